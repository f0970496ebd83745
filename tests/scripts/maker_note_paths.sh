#!/usr/bin/env bash
# Compares exiftool's maker-note listing of real camera JPEGs with that of outputs whose EXIF the
# driver rebuilt: from TIFFs that carry the camera's EXIF (as a camera lays them out, the EXIF as
# they stand; as an editor writes them, through exiftool), and from WebP and HEIC files whose EXIF
# is over 64 KiB (the camera's own followed by zeros; or padded with a thumbnail, which the
# rebuild leaves out).
#   maker_note_paths.sh DRIVER OUT_DIR CAMERA.jpg...
# Prints one line per file and path: maker, model, byte order, tags listed, and "same" or the
# lines that differ from the listing of the TIFF, WebP or HEIC file converted (listings kept
# under OUT_DIR, the camera JPEG's as NAME.source.txt). Needs exiftool, djpeg, cjpeg, raw2tiff, cwebp,
# webpmux and heif-enc. Not part of `make test`: the camera files are not in the repository.
set -uo pipefail
driver=$1 out=$2
shift 2
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)

listing() { exiftool -a -G1 -s -MakerNotes:all -n "$1" 2>/dev/null | sort; }

# A JPEG of noise, so that its size is what the padding needs.
noise_jpeg() {  # bytes wanted, file
  local side=64
  while :; do
    { printf 'P6\n%d %d\n255\n' $side $side; head -c $((side * side * 3)) /dev/urandom; } | cjpeg -quality 95 >"$2"
    [ "$(stat -c %s "$2")" -ge "$1" ] && return
    side=$((side + 16))
  done
}

convert() {  # input, name of the output wanted
  local dir
  dir=$(dirname "$1")
  rm -rf "$dir/JPEG_64px"
  python3 "$here/maker_note_paths_drive.py" "$driver" jpeg "$1" >/dev/null
  mv "$dir/JPEG_64px/$(basename "${1%.*}").jpg" "$2" 2>/dev/null
}

# exiftool gives a preview's start as a position in the file, which differs between files
# that hold the same EXIF at different places. The bytes it names tell whether it is the same;
# for a preview of no bytes, its place relative to the maker note does.
preview_bytes() {  # file, group, start tag
  local start length note
  start=$(exiftool -s3 -n "-$2:$3" "$1" | sed -n 1p)
  length=$(exiftool -s3 -n "-$2:${3/Start/Length}" "$1" | sed -n 1p)
  [ -n "$start" ] || return 1
  if [ "${length:-0}" -eq 0 ]; then
    note=$(exiftool -v3 "$1" | grep -A1 'Tag 0x927c' | sed -n 2p | grep -o '[0-9a-f]*:' | head -1 | tr -d :)
    [ -n "$note" ] || return 1
    echo "empty, $((start - 0x$note)) bytes from the note's start"
    return
  fi
  head -c $((start + length)) "$1" | tail -c "$length" | md5sum
}

# True when every line that differs is a preview start whose bytes are the same in both files.
same_previews() {  # changed lines, output, file converted
  local line group tag a b
  grep -qv 'ImageStart :' <<<"$1" && return 1
  while read -r line; do
    group=$(sed 's/^[<>] \[\([^]]*\)\].*/\1/' <<<"$line")
    tag=$(sed 's/^[<>] \[[^]]*\] \([^ ]*\) :.*/\1/' <<<"$line")
    a=$(preview_bytes "$2" "$group" "$tag") || return 1
    b=$(preview_bytes "$3" "$group" "$tag") || return 1
    [ "$a" = "$b" ] || return 1
  done <<<"$1"
}

compare() {  # label, reference listing, output file, file converted
  local got="$out/$name.$1.txt" tags result changed
  listing "$3" >"$got"
  tags=$(wc -l <"$2")
  changed=$(diff "$2" "$got" | grep '^[<>]' | sed 's/  */ /g')
  if [ ! -s "$3" ]; then
    result="NO OUTPUT"
  elif [ -z "$changed" ]; then
    result="same"
  elif same_previews "$changed" "$3" "$4"; then
    result="same (PreviewImageStart as a file position; the preview is the same)"
  else
    result="differs: $(tr '\n' ';' <<<"$changed")"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$make" "$model" "$order" "$tags" "$1" "$result"
}

for src in "$@"; do
  name=$(basename "${src%.*}")
  work="$out/$name"
  mkdir -p "$work"
  make=$(exiftool -s3 -Make "$src")
  model=$(exiftool -s3 -Model "$src")
  order=$(exiftool -s3 -ExifByteOrder "$src" | cut -c1-3)
  listing "$src" >"$out/$name.source.txt"

  # The camera's EXIF in a TIFF, as an editor writes it.
  # The pixels do not matter, and some of the files hold none.
  head -c $((96 * 64 * 3)) /dev/urandom >"$work/small.rgb"
  { printf 'P6\n96 64\n255\n'; cat "$work/small.rgb"; } | cjpeg >"$work/small.jpg"
  raw2tiff -w 96 -l 64 -b 3 -d byte -c none -p rgb -i pixel "$work/small.rgb" "$work/plain.tif" 2>/dev/null
  cwebp -quiet "$work/small.jpg" -o "$work/plain.webp"
  cp "$work/plain.tif" "$work/camera.tif"
  exiftool -q -q -m -overwrite_original -tagsfromfile "$src" -all:all "$work/camera.tif"
  listing "$work/camera.tif" >"$out/$name.tiff-source.txt"
  convert "$work/camera.tif" "$work/from-tiff.jpg"

  # The camera's EXIF as they stand, as a camera lays out a TIFF: every value where the
  # camera put it, the strip and a new IFD0 after them.
  exiftool -q -b -exif "$src" >"$work/camera.exif"
  python3 "$here/maker_note_paths_tiff.py" "$work/camera.exif" "$work/camera-layout.tif"
  listing "$work/camera-layout.tif" >"$out/$name.camera-tiff-source.txt"
  convert "$work/camera-layout.tif" "$work/from-camera-tiff.jpg"

  # The camera's EXIF as they stand followed by zeros past 64 KiB, in a WebP file.
  cp "$work/camera.exif" "$work/raw.exif"
  head -c $((66000 - $(stat -c %s "$work/camera.exif"))) /dev/zero >>"$work/raw.exif"
  webpmux -set exif "$work/raw.exif" "$work/plain.webp" -o "$work/raw.webp" >/dev/null 2>&1
  listing "$work/raw.webp" >"$out/$name.raw-source.txt"
  convert "$work/raw.webp" "$work/from-raw-webp.jpg"

  # The camera's EXIF padded past 64 KiB with a thumbnail, in a WebP and in a HEIC file.
  pad=$((66000 - $(stat -c %s "$work/camera.exif")))
  while :; do
    noise_jpeg "$pad" "$work/pad.jpg"
    cp "$work/camera.exif" "$work/big.exif"
    exiftool -q -q -m -overwrite_original "-ThumbnailImage<=$work/pad.jpg" "$work/big.exif"
    [ "$(stat -c %s "$work/big.exif")" -gt 65600 ] && break
    pad=$((pad + 4000))
  done
  webpmux -set exif "$work/big.exif" "$work/plain.webp" -o "$work/big.webp" >/dev/null 2>&1
  heif-enc -q 50 "$work/small.jpg" -o "$work/big.heic" >/dev/null 2>&1
  exiftool -q -q -m -overwrite_original "-exif<=$work/big.exif" "$work/big.heic"
  listing "$work/big.exif" >"$out/$name.big-source.txt"
  echo "# $name: EXIF $(stat -c %s "$work/big.exif") bytes in the WebP and HEIC sources" >&2
  convert "$work/big.webp" "$work/from-webp.jpg"
  convert "$work/big.heic" "$work/from-heic.jpg"

  compare camera-tiff "$out/$name.camera-tiff-source.txt" "$work/from-camera-tiff.jpg" "$work/camera-layout.tif"
  compare editor-tiff "$out/$name.tiff-source.txt" "$work/from-tiff.jpg" "$work/camera.tif"
  compare raw-webp "$out/$name.raw-source.txt" "$work/from-raw-webp.jpg" "$work/raw.webp"
  compare webp "$out/$name.big-source.txt" "$work/from-webp.jpg" "$work/big.webp"
  compare heic "$out/$name.big-source.txt" "$work/from-heic.jpg" "$work/big.heic"
done
