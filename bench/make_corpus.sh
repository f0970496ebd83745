#!/usr/bin/env bash
# Builds the whole-job benchmark's photo corpus outside the repository, once: 48 JPEGs of
# 6000 x 4000 (quality 90, 4:2:0, with EXIF) and 24 PNGs of 4000 x 3000, cut from the
# desktop wallpapers with seeded crops, flips and grain so that no two files are alike.
# A finished corpus (its stamp file) is reused as it is.
set -euo pipefail

corpus=${TOSVIK_BENCH_CORPUS:-$HOME/.cache/tosvik-bench}
jpeg_count=48
png_count=24
wallpapers=/usr/share/backgrounds/gnome
stamp="$corpus/corpus-v1.done"

if [[ -f $stamp ]]; then
  echo "corpus: $corpus (reused)"
  exit 0
fi
for tool in vips vipsheader exiftool; do
  command -v "$tool" >/dev/null || { echo "make_corpus: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

# Sources: the wallpapers of at least 2048 px on both sides.
mapfile -t sources < <(for f in "$wallpapers"/*.webp "$wallpapers"/*.jpg "$wallpapers"/*.png; do
  [[ -f $f ]] || continue
  [[ $(vipsheader -f width "$f") -ge 2048 && $(vipsheader -f height "$f") -ge 2048 ]] && echo "$f"
done)
if [[ ${#sources[@]} -eq 0 ]]; then
  echo "make_corpus: no wallpapers in $wallpapers (install gnome-backgrounds)" >&2
  exit 1
fi

rm -rf "$corpus/jpeg" "$corpus/png" "$corpus/tmp"
mkdir -p "$corpus/jpeg" "$corpus/png" "$corpus/tmp"

# make_one INDEX KIND WIDTH HEIGHT OUT: a crop of the source picked by INDEX, scaled to
# WIDTH x HEIGHT, flipped by the index's bits, with grain seeded by the index.
make_one() {
  local index=$1 kind=$2 width=$3 height=$4 out=$5
  local src=${sources[$((index % ${#sources[@]}))]}
  local tmp="$corpus/tmp/$kind-$index"
  local sw sh cw ch x y
  sw=$(vipsheader -f width "$src")
  sh=$(vipsheader -f height "$src")
  # The largest crop of the target's aspect, shrunk by up to 30 % by the index.
  cw=$(( sw * (100 - (index * 7) % 31) / 100 ))
  ch=$(( cw * height / width ))
  if (( ch > sh )); then ch=$sh; cw=$(( ch * width / height )); fi
  x=$(( (sw - cw) * ((index * 37) % 101) / 100 ))
  y=$(( (sh - ch) * ((index * 53) % 101) / 100 ))
  vips crop "$src" "$tmp-crop.v" "$x" "$y" "$cw" "$ch"
  vips resize "$tmp-crop.v" "$tmp-big.v" "$(echo "$width / $cw" | bc -l)" \
    --vscale "$(echo "$height / $ch" | bc -l)" --kernel lanczos3
  local flipped="$tmp-big.v"
  if (( index & 1 )); then vips flip "$flipped" "$tmp-fh.v" horizontal; flipped="$tmp-fh.v"; fi
  if (( index & 2 )); then vips flip "$flipped" "$tmp-fv.v" vertical; flipped="$tmp-fv.v"; fi
  vips gaussnoise "$tmp-noise.v" "$width" "$height" --sigma 5 --mean 0 --seed "$((index + 1))"
  vips add "$flipped" "$tmp-noise.v" "$tmp-grain.v"
  vips cast "$tmp-grain.v" "$tmp-final.v" uchar
  if [[ $kind == jpeg ]]; then
    vips jpegsave "$tmp-final.v" "$out" --Q 90 --subsample-mode on --strip
  else
    vips pngsave "$tmp-final.v" "$out" --compression 6 --strip
  fi
  rm -f "$tmp"-*.v
}

pids=()
run_limited() {
  "$@" &
  pids+=($!)
  if (( ${#pids[@]} >= 4 )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
}
for ((i = 0; i < jpeg_count; i++)); do
  run_limited make_one "$i" jpeg 6000 4000 "$(printf '%s/jpeg/photo-%02d.jpg' "$corpus" "$i")"
done
for ((i = 0; i < png_count; i++)); do
  run_limited make_one "$((i + 100))" png 4000 3000 "$(printf '%s/png/picture-%02d.png' "$corpus" "$i")"
done
for pid in "${pids[@]}"; do wait "$pid"; done

# Camera-like EXIF in every JPEG, in one exiftool call.
exiftool -q -overwrite_original -Make=Tosvik -Model="Bench Camera" -Orientation#=1 \
  -DateTimeOriginal="2026:01:02 03:04:05" -ExposureTime=1/250 -FNumber=5.6 -ISO=200 \
  -FocalLength=35 -Artist="Tosvik benchmark" "$corpus"/jpeg/*.jpg

rm -rf "$corpus/tmp"
touch "$stamp"
echo "corpus: $corpus ($jpeg_count JPEGs, $png_count PNGs)"
