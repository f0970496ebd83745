// Resizes files with sharp, as many at a time as asked, for the whole-job benchmark.
// Usage: node resize.mjs CONCURRENCY JOB_JSON where JOB_JSON is
// {"files": [...], "outputs": [{"dir": "...", "size": 1920, "format": "jpeg", "options": {...}}]}.
// Every file is decoded once and cloned for each output, so two sizes share one decode.
import { readFileSync } from 'node:fs';
import { basename, extname, join } from 'node:path';
import sharp from 'sharp';

const [concurrencyText, jobPath] = process.argv.slice(2);
const concurrency = Number(concurrencyText);
const job = JSON.parse(readFileSync(jobPath, 'utf8'));
const extensionOf = { jpeg: '.jpg', webp: '.webp', avif: '.avif', png: '.png' };

sharp.concurrency(1);
sharp.cache(false);

async function convert(file) {
  const source = sharp(file, { failOn: 'error' }).keepExif();
  const stem = basename(file, extname(file));
  await Promise.all(
    job.outputs.map((output) =>
      source
        .clone()
        .resize(output.size, output.size, { fit: 'inside', withoutEnlargement: true, kernel: 'lanczos3' })
        .toFormat(output.format, output.options)
        .toFile(join(output.dir, stem + extensionOf[output.format])),
    ),
  );
}

let next = 0;
async function worker() {
  while (next < job.files.length) {
    await convert(job.files[next++]);
  }
}

await Promise.all(Array.from({ length: concurrency }, worker));
