#!/usr/bin/env bash
# Draws the program's artwork into main/resources/: the 468 x 60 sponsor
# banner (GIF) and the window icon (PNG). Needs ImageMagick (Debian package
# imagemagick), the DejaVu fonts and rsvg-convert (librsvg2-bin). The results are kept in the repository,
# so building the program never runs this script.
set -euo pipefail
cd "$(dirname "$0")/.."
out=main/resources
mkdir -p "$out"
convert=${CONVERT:-convert}
bold=DejaVu-Sans-Bold
plain=DejaVu-Sans

# Banner: a deep blue to teal band, a flow mark on the left, the maker's name
# and a line on what the maker does.
"$convert" -size 60x468 gradient:'#1b8a8f-#0b2a55' -rotate -90 \
    -fill none -stroke '#8fe3d9' -strokewidth 3 \
    -draw "path 'M 14,40 C 24,16 34,16 44,30 S 62,44 72,20'" \
    -stroke '#ffd166' -strokewidth 3 \
    -draw "path 'M 14,26 C 24,46 36,46 46,32 S 62,12 72,36'" \
    -stroke none -fill '#ffd166' -draw "circle 72,20 75,20" \
    -fill '#8fe3d9' -draw "circle 72,36 75,36" \
    -fill white -font "$bold" -pointsize 20 -annotate +88+28 'Dornvale Software' \
    -fill '#cfeff0' -font "$plain" -pointsize 11 \
    -annotate +89+46 'Tools for people who run and test NetFlow exporters' \
    -fill '#ffd166' -font "$bold" -pointsize 10 -gravity east -annotate +10+0 'www.dornvale.example' \
    +dither -colors 64 "$out/banner.gif"

# Window icon: the program's icon drawing (packaging/, also the menu entry's
# icon) rendered at 64 x 64. Needs rsvg-convert (Debian package librsvg2-bin).
${RSVG_CONVERT:-rsvg-convert} -w 64 -h 64 -o "$out/trevanix.png" \
    packaging/example.dornvale.trevanix.svg

echo "wrote $out/banner.gif and $out/trevanix.png"
