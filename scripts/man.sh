#!/usr/bin/env bash
# Makes the manual pages vard.1, vardpack.1 and vardpatch.1 from
# docs/vard.md, docs/vardpack.md and docs/vardpatch.md with pandoc, into
# man/ or the folder given:
#   scripts/man.sh [FOLDER]
# Each page's first line, "# NAME — what it does", becomes its NAME
# section; its "##" sections become the page's sections. The footer names
# the project version, so a new version makes new pages. The man test stage
# (scripts/test.sh man) makes them into a folder of its own and compares.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-man}
mkdir -p "$out"

version=$(sed -n 's/^project(vard VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

# No hyphenation (an empty hyphenate): it would split the names of files
# and options at the ends of lines.
for page in vard vardpack vardpatch; do
  sed '1s/^# \([^ ]*\) — \(.*\)$/## Name\n\n\1 - \2/' "docs/$page.md" |
    pandoc --from markdown --to man --standalone --shift-heading-level-by=-1 \
      --lua-filter scripts/man.lua --metadata title="${page^^}" --metadata section=1 \
      --metadata footer="vard $version" --metadata header="User Commands" --variable hyphenate= --output "$out/$page.1"
done
