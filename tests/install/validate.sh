#!/usr/bin/env bash
# Runs a desktop validator on a file the build writes for the desktop, and
# fails on what it reports. Exits 77 (a skipped test) when the validator is
# not installed (scripts/setup.sh installs desktop-file-utils and appstream).
#
#   validate.sh desktop FILE | metainfo FILE
set -euo pipefail

case $1 in
desktop) tool=desktop-file-validate; args=("$2") ;;
metainfo) tool=appstreamcli; args=(validate --no-net --pedantic "$2") ;;
*) echo "usage: $0 desktop|metainfo FILE" >&2; exit 2 ;;
esac
if ! command -v "$tool" >/dev/null; then
    echo "validate: no $tool"
    exit 77
fi
status=0
out=$("$tool" "${args[@]}" 2>&1) || status=$?
echo "$out"
# desktop-file-validate prints nothing but hints and exits 0 for a good file;
# appstreamcli exits non-zero on warnings and errors.
if [ "$1" = desktop ] && grep -qE ': (error|warning):' <<<"$out"; then status=1; fi
exit "$status"
