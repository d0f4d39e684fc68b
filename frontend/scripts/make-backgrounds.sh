#!/bin/sh
# Draws the two 1368x768 screen backgrounds (light and dark) as WebP.
# Run from frontend/: sh scripts/make-backgrounds.sh
set -eu
out=src/assets
w=1368
h=768

draw() { # name top bottom band1 band2
  convert -size ${w}x${h} gradient:"$2"-"$3" \
    \( -size ${w}x${h} xc:none -fill "$4" \
       -draw "path 'M 0 560 C 340 470 700 640 1368 500 L 1368 768 L 0 768 Z'" \
       -fill "$5" \
       -draw "path 'M 0 650 C 420 590 820 720 1368 610 L 1368 768 L 0 768 Z'" \
       -blur 0x2 \) -composite \
    \( -size ${w}x${h} xc:none -fill "$4" -draw "circle 1180 120 1180 420" -blur 0x40 \) -composite \
    -quality 82 -define webp:method=6 "$out/background-$1.webp"
}

draw light '#ffffff' '#eef2f6' '#e3e9f0' '#d8e0ea'
draw dark '#15181d' '#07080a' '#1b2029' '#222935'
