#!/usr/bin/env bash
# Installs what building and testing need, on Debian, only where it is missing.
# Usage: scripts/deps.sh PACKAGE...
#        scripts/deps.sh --sources
# While another install or update holds the package manager's locks, it waits
# for them, up to DEPS_LOCK_TIMEOUT seconds (default 600), then gives up.
# --sources fetches, checks and unpacks once the Debian source packages that
# the build compiles itself (scripts/deps_sources.sh).
set -euo pipefail
if [ "${1:-}" = --sources ]; then
  exec "$(dirname "$0")/deps_sources.sh"
fi
missing=()
# A package counts as there when dpkg has it fully installed, whatever is
# wanted of it (a package on hold is there); one unpacked or half-configured
# goes to apt-get, which finishes it.
for package in "$@"; do
  status=$(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null || true)
  grep -qx installed <<<"$status" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

timeout=${DEPS_LOCK_TIMEOUT:-600}
deadline=$((SECONDS + timeout))
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# apt-get with the given arguments, again every few seconds while one of the
# locks is held by another process. apt's own DPkg::Lock::Timeout waits only
# for the two locks of dpkg; "update" fails at once on the lock of the package
# lists and "install" on that of the download folder, so the retry covers all
# four. Taking them fails before anything is changed, which makes a retry safe.
apt_get() {
  local waiting=
  while :; do
    if $sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$log" 2>&1; then
      return 0
    fi
    local busy
    busy=$(grep -m 1 '^E: Could not get lock' "$log" || true)
    if [ -z "$busy" ]; then
      cat "$log" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "deps.sh: the package manager is still busy after $timeout s (${busy#E: });" \
        "run this again when that install or update has ended, or set DEPS_LOCK_TIMEOUT to wait longer" >&2
      return 1
    fi
    if [ -z "$waiting" ]; then
      echo "waiting for the package manager (up to $timeout s): ${busy#E: }"
      waiting=yes
    fi
    sleep 3
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
