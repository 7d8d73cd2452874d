#!/usr/bin/env bash
# Builds the page, build/web/vard.html: vard's run compiled to WebAssembly by
# Debian's emscripten (the CMake preset web, through emcmake), zlib,
# libdeflate, zstd and libchdr compiled with it from Debian's source
# packages, and the page's script, style and zip writer (fflate, as
# web/package-lock.json pins it) around it, all in the one file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh emscripten cmake ninja-build patch
scripts/deps.sh --sources
# Debian's emcc finds its JavaScript tools (acorn) among Debian's node
# modules, which a node of another origin does not look in.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# fflate, which the page inlines; with VARD_WEB_TESTS set, the tests' driver
# (puppeteer-core) too.
omit=(--omit=dev)
[ -n "${VARD_WEB_TESTS:-}" ] && omit=()
(cd web && npm ci "${omit[@]}" --no-audit --no-fund --silent)
emcmake cmake --preset web >/dev/null
cmake --build --preset web
ls -l build/web/vard.html
