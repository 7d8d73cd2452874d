#!/usr/bin/env bash
# Makes docs/gallery.png, the README's screenshot of the page: the gallery of
# the drawn sample disc (mkdisc --drawn, as an ISO image) in build/web/vard.html,
# in headless Chromium at 1280 x 720 once the page says 670 pictures
# (scripts/screenshots.mjs), its PNG then made smaller by optipng, losslessly.
# It builds mkdisc and the page first. Commit the file it writes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --stage sample
scripts/deps.sh chromium xorriso optipng
command -v npm >/dev/null || scripts/deps.sh nodejs npm
scripts/deps.sh --sources
cmake --preset default >/dev/null
cmake --build --preset default --target mkdisc
# The page, with the tests' packages, puppeteer-core among them.
VARD_WEB_TESTS=1 scripts/web.sh

shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
VARD_PAGE="$PWD/build/web/vard.html" VARD_MKDISC="$PWD/build/default/mkdisc/mkdisc" VARD_CHROMIUM=/usr/bin/chromium \
  node scripts/screenshots.mjs "$shot"
optipng -quiet -o2 -strip all "$shot"
cp "$shot" docs/gallery.png
ls -l docs/gallery.png
