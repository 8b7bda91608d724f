#!/usr/bin/env bash
# Writes a contact sheet of the generated assets: a playfield put together the way the game
# draws it (tiles, halos, candles, window, lighter, moths, captions in the font), the sprite
# sheet enlarged with every rectangle outlined, the title and lost pictures, the halo and the
# font bitmap.
#
# usage: contact_sheet.sh GENERATED_DIR OUT.png
set -euo pipefail
gen=$1
sheet=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
obj=$gen/objects.png

# name x y w h, as the game cuts them from objects.png
rects=(
  "tile 40 56 62 49" "candle-base 40 112 63 26" "candle-body 0 0 76 47"
  "candle-flame 103 6 14 21" "lighter-body 9 57 23 54" "lighter-flame 86 6 12 20"
  "gas-gauge 0 199 23 30" "window 121 34 135 103" "moth-0 3 151 32 32" "moth-1 35 151 32 32"
  "moth-2 67 151 32 32"
)

# --- the playfield ----------------------------------------------------------------------------
scene=(-size 800x600 xc:black)
for ((y = 50; y < 600; y += 49)); do
  for ((x = 0; x <= 800; x += 62)); do scene+=("$obj[62x49+40+56]" -geometry "+$x+$y" -composite); done
done
# halo: white at alpha 48 of 255, hot spot (128, 138)
convert "$gen/halo.png" -channel A -evaluate multiply 0.188 +channel "$tmp/halo48.png"
sprite() { # file-with-crop x y hotX hotY
  scene+=("$1" -geometry "+$(($2 - $4))+$(($3 - $5))" -composite)
}
candle() { # flame point x y
  sprite "$tmp/halo48.png" "$1" "$2" 128 138
  sprite "$obj[63x26+40+112]" "$1" "$2" 32 -46
  sprite "$obj[76x47+0+0]" "$1" "$2" 31 0
  sprite "$obj[14x21+103+6]" "$1" "$2" 7 18
}
candle 150 360
candle 330 470
candle 560 300
sprite "$obj[135x103+121+34]" 800 150 135 51
# the lighter, lit, its gauge at level 0.5 (15 rows, hot spot y 15 - 20 - 30)
sprite "$tmp/halo48.png" 420 250 128 138
sprite "$obj[23x54+9+57]" 420 250 4 3
sprite "$obj[23x15+0+214]" 420 250 4 -35
sprite "$obj[12x20+86+6]" 420 250 5 19
# moths: flying right, flying left (mirrored), and one burning (frame 2 upside down, grey)
sprite "$obj[32x32+3+151]" 250 300 17 19
sprite "$obj[32x32+35+151]" 640 210 17 19
convert "$obj[32x32+67+151]" -flop "$tmp/moth_left.png"
sprite "$tmp/moth_left.png" 480 420 17 19
convert "$obj[32x32+67+151]" -flip -channel RGB -evaluate multiply 0.439 +channel "$tmp/burning.png"
sprite "$tmp/burning.png" 560 380 17 19

# Captions through the font description: pen += pre, glyph at the pen, pen += width + post.
caption() { # text x y colour
  local text=$1 pen=$2 top=$3 colour=$4 i c code line x y w h pre post
  local glyphs=$tmp/glyphs-${colour#\#}.png
  convert "$gen/arial30b.png" -channel RGB -fill "$colour" -colorize 100 +channel "$glyphs"
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    code=$(printf '%X' "'$c")
    line=$(grep -m1 -e "^Char=\"$c\"," -e "^Char=$code," "$gen/arial30b.fnt" || true)
    [ -n "$line" ] || continue
    IFS=, read -r _ x y w h pre post <<<"${line#Char=}"
    pen=$((pen + pre))
    [ "$w" -gt 0 ] && scene+=("$glyphs[${w}x${h}+${x}+${y}]" -geometry "+$pen+$top" -composite)
    pen=$((pen + w + post))
  done
}
caption "LEVEL 3" 5 5 "#5050FF"
caption "GET READY" 300 275 "#FF4040"
convert "${scene[@]}" "$tmp/scene.png"

# --- the sprite sheet, 3 times, rectangles outlined --------------------------------------------
draw=()
for r in "${rects[@]}"; do
  read -r name x y w h <<<"$r"
  draw+=(-draw "rectangle $((x * 3)),$((y * 3)) $((x * 3 + w * 3 - 1)),$((y * 3 + h * 3 - 1))")
done
convert -size 768x768 pattern:checkerboard -fill '#202028' -opaque white -fill '#2c2c36' -opaque black \
  \( "$obj" -filter point -resize 300% \) -composite -fill none -stroke '#40ff90' "${draw[@]}" \
  "$tmp/objects3.png"
convert -size 256x256 xc:black "$gen/halo.png" -composite "$tmp/halo_on_black.png"
convert -size 512x512 xc:'#181820' "$gen/arial30b.png" -composite "$tmp/font.png"

montage -background '#101014' -fill '#d8d8e0' -font Liberation-Sans -pointsize 16 \
  -label 'playfield, drawn by the game rules' "$tmp/scene.png" \
  -label 'objects.png x3, rectangles outlined' "$tmp/objects3.png" \
  -label 'title.jpg' "$gen/title.jpg" -label 'lost.jpg' "$gen/lost.jpg" \
  -label 'halo.png on black' "$tmp/halo_on_black.png" -label 'arial30b.png' "$tmp/font.png" \
  -tile 2x -geometry '640x614+10+10' -depth 8 -define png:color-type=2 -strip "$sheet"
