#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes
# of it with the repository's .clang-format, and names the files. The fix is
# `clang-format -i FILE...`. Exits 77 (a skipped test) without clang-format.
#
#   bash scripts/check_format.sh [SOURCE_DIR]
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "check_format: no clang-format (scripts/setup.sh installs it)"
    exit 77
fi
# The tracked files in a clone, the source folders elsewhere (a release tarball).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
# One clang-format run over all of them; each difference is reported as
# "FILE:LINE:COL: error: code should be clang-formatted".
status=0
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(sed -n -E \
    's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    echo "$report"
    echo "check_format: clang-format failed (exit $status)"
    exit 1
fi
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "check_format: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format; run clang-format -i on:"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "check_format: all ${#files[@]} C++ files follow .clang-format"
