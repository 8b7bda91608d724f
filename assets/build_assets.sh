#!/usr/bin/env bash
# Regenerates the game's assets in assets/generated/ from the sources in assets/art/ and the
# generators, and writes assets/contact_sheet.png to look at them all at once.
#
# usage: build_assets.sh BEXFONT ZELSONG    (the CMake target `assets` passes both tools)
# needs: rsvg-convert (librsvg2-bin), ImageMagick, fonts-liberation2, fonts-urw-base35
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: build_assets.sh BEXFONT ZELSONG" >&2
  exit 2
fi
bexfont=$1
zelsong=$2
here=$(cd "$(dirname "$0")" && pwd)
art=$here/art
out=$here/generated
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
for tool in rsvg-convert convert montage; do
  command -v "$tool" >/dev/null || { echo "build_assets.sh: $tool is missing" >&2; exit 1; }
done
[ -r "$font" ] || { echo "build_assets.sh: $font is missing (fonts-liberation2)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
step() { echo "== $*"; }

# Transparent pixels take the colour of their neighbours, so bilinear filtering at a sprite's
# edge blends towards the sprite's own colour instead of black. Alpha is kept as drawn.
bleed() {
  convert "$1" \
    \( -clone 0 -channel RGBA -blur 0x2 +channel -alpha off \) \
    \( -clone 0 -alpha extract -threshold 0 \) \
    \( -clone 0 -alpha off -clone 2 -compose CopyOpacity -composite \) \
    \( -clone 1 -clone 3 -compose Over -composite \) \
    \( -clone 0 -alpha extract \) \
    -delete 0-3 -compose CopyOpacity -composite -define png:color-type=6 -strip "$2"
}

step "objects.png"
rsvg-convert "$art/objects.svg" -o "$tmp/objects.png"
bleed "$tmp/objects.png" "$out/objects.png"

step "halo.png"
rsvg-convert "$art/halo.svg" -o "$tmp/halo.png"
convert -size 256x256 xc:white \( "$tmp/halo.png" -alpha extract \) -alpha off \
  -compose CopyOpacity -composite -define png:color-type=6 -strip "$out/halo.png"

for picture in title lost; do
  step "$picture.jpg"
  rsvg-convert "$art/$picture.svg" -o "$tmp/$picture.png"
  convert "$tmp/$picture.png" -background black -flatten -sampling-factor 1x1 -quality 92 \
    -strip "$out/$picture.jpg"
done

step "arial30b.fnt, arial30b.png"
"$bexfont" "$font" 30 "$tmp/arial30b"
convert "$tmp/arial30b.png" -define png:color-type=6 -strip "$out/arial30b.png"
cp "$tmp/arial30b.fnt" "$out/arial30b.fnt"

step "zelsong.ogg"
"$zelsong" "$out/zelsong.ogg"

step "contact_sheet.png"
bash "$here/contact_sheet.sh" "$out" "$here/contact_sheet.png"
echo "done: $out, $here/contact_sheet.png"
