#!/usr/bin/env bash
# Makes the README's screenshots of the page, of the sample disc that mkdisc
# draws (mkdisc --drawn, as an ISO image) in build/web/vard.html, in headless
# Chromium at 1280 x 720 once the page says 670 pictures
# (scripts/screenshots.mjs): docs/gallery.png, the gallery, and
# docs/before-after.png, an edit of the tests' (web/test/make_edits.py, from
# vard's pictures of that disc) beside the disc's picture. Their PNG files
# are then made smaller by optipng, losslessly. It builds vard, mkdisc and
# the page first. Commit the files it writes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --stage sample
scripts/deps.sh chromium xorriso optipng python3-pil imagemagick
command -v npm >/dev/null || scripts/deps.sh nodejs npm
scripts/deps.sh --sources
cmake --preset default >/dev/null
cmake --build --preset default --target vard mkdisc
# The page, with the tests' packages, puppeteer-core among them.
VARD_WEB_TESTS=1 scripts/web.sh

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
VARD_PAGE="$PWD/build/web/vard.html" VARD_MKDISC="$PWD/build/default/mkdisc/mkdisc" VARD_BIN="$PWD/build/default/vard" \
  VARD_CHROMIUM=/usr/bin/chromium node scripts/screenshots.mjs "$shots/gallery.png" "$shots/before-after.png"
for shot in gallery before-after; do
  optipng -quiet -o2 -strip all "$shots/$shot.png"
  cp "$shots/$shot.png" "docs/$shot.png"
done
ls -l docs/gallery.png docs/before-after.png
