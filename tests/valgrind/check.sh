#!/usr/bin/env bash
# The programs under valgrind's memcheck, in a temporary folder of their own:
# vard over the sample disc and over a disc cut short; then the way back with
# one picture edited, vardpack into a folder and vard over that folder,
# vardpack patching an ISO image of the disc by xorriso, and vard over a CHD
# of that image made by chdman where the build reads CHDs. Valgrind is slow:
# one picture only is edited, and the checks of what the new disc and the new
# image hold run without it.
# Usage: tests/valgrind/check.sh BUILD-DIR   (the folder of a build with
#        vard, vardpack/vardpack and mkdisc/mkdisc, e.g. build/default)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)

# A program under memcheck: a memory error or a definite or indirect leak
# ends it with status 99, which neither vard nor vardpack gives.
memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect "$@"
}

# The runs in the folder $1.
runs() {
  local work=$1 disc status
  "$bin/mkdisc/mkdisc" "$work/disc" >/dev/null || return 1
  mkdir -p "$work/cut/OLM" && cp "$work/disc/OLM/"*.BIN "$work/cut/OLM/" || return 1
  truncate -s 1000000 "$work/cut/OLM/FGTGRAPH.BIN" || return 1
  for disc in disc cut; do
    echo "-- vard under valgrind on the $disc disc"
    mkdir -p "$work/$disc-pictures"
    status=0
    (cd "$work/$disc-pictures" && VARD_DRIVE_Q="$work/$disc" memcheck "$bin/vard" q >/dev/null) || status=$?
    # The cut disc ends with status 1 (a data error); anything else is a fault.
    case "$disc:$status" in
      disc:0|cut:1) ;;
      *) echo "valgrind run on the $disc disc: status $status" >&2; return 1 ;;
    esac
  done

  # The edit: 16 pixels of one 8-bit picture, at the middle of a row, set to
  # colour indexes 0x00 to 0xF0. bfOffBits, at byte 10, is where its pixels begin.
  local picture=EVEGR_1A.BMP pixels
  mkdir -p "$work/edits"
  cp "$work/disc-pictures/$picture" "$work/edits/" || return 1
  pixels=$(od -An -tu4 -j10 -N4 "$work/edits/$picture" | tr -d ' ')
  printf '\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0' |
    dd of="$work/edits/$picture" bs=1 seek=$((pixels + 100 * 320 + 152)) conv=notrunc status=none || return 1
  if cmp -s "$work/edits/$picture" "$work/disc-pictures/$picture"; then
    echo "the edit of $picture changed none of its pixels" >&2
    return 1
  fi

  echo "-- vardpack under valgrind into a folder"
  memcheck "$bin/vardpack/vardpack" "$work/disc" "$work/edits" "$work/new" >/dev/null ||
    { echo "vardpack under valgrind into a folder: status $?" >&2; return 1; }
  echo "-- vard under valgrind on the new disc"
  mkdir -p "$work/new-pictures"
  (cd "$work/new-pictures" && VARD_DRIVE_Q="$work/new" memcheck "$bin/vard" q >/dev/null) ||
    { echo "vard under valgrind on the new disc: status $?" >&2; return 1; }
  # The edited picture comes back as it was edited, every other as it was.
  cmp "$work/edits/$picture" "$work/new-pictures/$picture" || return 1
  diff -r -x "$picture" "$work/disc-pictures" "$work/new-pictures" >/dev/null ||
    { echo "the new disc changed more pictures than $picture" >&2; return 1; }

  echo "-- vardpack under valgrind patching an ISO image"
  xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 -o "$work/disc.iso" "$work/disc" 2>"$work/xorriso.log" ||
    { cat "$work/xorriso.log" >&2; return 1; }
  memcheck "$bin/vardpack/vardpack" "$work/disc.iso" "$work/edits" --image "$work/new.iso" >/dev/null ||
    { echo "vardpack under valgrind patching an ISO image: status $?" >&2; return 1; }
  # The patched image holds the same pictures as the new disc.
  mkdir -p "$work/iso-pictures"
  (cd "$work/iso-pictures" && VARD_DRIVE_Q="$work/new.iso" "$bin/vard" q >/dev/null) || return 1
  diff -r "$work/new-pictures" "$work/iso-pictures" >/dev/null ||
    { echo "the patched image's pictures differ from the new disc's" >&2; return 1; }

  # A CHD of the disc's ISO image, read through libchdr, where the build has it.
  if "$bin/vard" --help | grep -q 'this build has libchdr'; then
    echo "-- vard under valgrind on a CHD image"
    chdman createcd -i "$work/disc.iso" -o "$work/disc.chd" >"$work/chdman.log" 2>&1 ||
      { cat "$work/chdman.log" >&2; return 1; }
    mkdir -p "$work/chd-pictures"
    (cd "$work/chd-pictures" && VARD_DRIVE_Q="$work/disc.chd" memcheck "$bin/vard" q >/dev/null) ||
      { echo "vard under valgrind on a CHD image: status $?" >&2; return 1; }
    diff -r "$work/disc-pictures" "$work/chd-pictures" >/dev/null ||
      { echo "the CHD image's pictures differ from the disc's" >&2; return 1; }
  fi
}

work=$(mktemp -d)
status=0
runs "$work" || status=$?
rm -rf "$work"
exit $status
