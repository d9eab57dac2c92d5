#!/usr/bin/env bash
# Cuts the interface font into the four files the pages load by character
# range (web/fonts/), from Debian's variable Inter (fonts-inter-variable),
# with fontTools' subsetter (python3-fonttools, python3-brotli for woff2).
# The outputs are committed; run again only to change the font or ranges.
# Usage: tools/fonts/subset.sh
set -euo pipefail

src=/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/web/fonts"
py=/usr/bin/python3  # Debian's python, which has fontTools

# Each range as the style sheet declares it (web/theme.css): keep both in step.
declare -A ranges=(
  [latin]="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+2074,U+20AC,U+2122,U+2190-2193,U+2212,U+2215,U+FEFF,U+FFFD"
  [latin-ext]="U+0100-02AF,U+0304,U+0308,U+0329,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF"
  [cyrillic]="U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116"
  [cyrillic-ext]="U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F"
)

mkdir -p "$out"
for name in latin latin-ext cyrillic cyrillic-ext; do
  "$py" -m fontTools.subset "$src" --unicodes="${ranges[$name]}" --flavor=woff2 \
    --layout-features='*' --no-hinting --desubroutinize --output-file="$out/inter-$name.woff2"
done
# The font's licence travels with it.
zcat -f /usr/share/doc/fonts-inter-variable/copyright > "$out/LICENSE-Inter.txt"
ls -l "$out"
