#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a packager does, and checks what
# lands there: the program in one folder with every file it looks for next to
# its executable, a link to it in bin/, the desktop entry, the metainfo, the
# icon in the hicolor sizes and the manual page. Then, from the prefix made
# read-only and with no display at all, --version and --help answer and end.
#
#   check_install.sh SOURCE_DIR BUILD_DIR APP_ID APPDIR VERSION ICON_SIZE...
set -euo pipefail

source=$1 build=$2 id=$3 appdir=$4 version=$5
shift 5
sizes=("$@")
prefix=$(mktemp -d)
trap 'chmod -R u+w "$prefix"; rm -rf "$prefix"' EXIT

faults=0
fault() {
    echo "FAULT: $*"
    faults=$((faults + 1))
}
want_file() {
    [ -f "$prefix/$1" ] && [ -s "$prefix/$1" ] || fault "no $1"
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat "$prefix.log"
    rm -f "$prefix.log"
    echo "cmake --install failed"
    exit 1
}
rm -f "$prefix.log"

# The program's folder: what it reads next to its executable.
[ -x "$prefix/$appdir/bellwick" ] || fault "no executable $appdir/bellwick"
for f in sbankdrum.dat NOTICE quickreference.txt; do want_file "$appdir/$f"; done
# Every style file of the list that was built, and nothing else (the tests'
# own style files, written into the build while they run, stay out).
expected=$(grep -E '^[^# ]' "$source/data/styles.txt" | awk '{ f = $1; gsub(/\.mid/, ".wsty", f); print f }' |
    sort -u | while read -r f; do [ -f "$build/bin/styles/$f" ] && echo "$f"; done)
installed=$(cd "$prefix/$appdir/styles" 2>/dev/null && ls | sort)
[ -n "$expected" ] && [ "$installed" = "$expected" ] ||
    fault "$appdir/styles holds $(wc -w <<<"$installed") files, not the $(wc -w <<<"$expected") style files built"
cmp -s "$build/bin/sbankdrum.dat" "$prefix/$appdir/sbankdrum.dat" || fault "sbankdrum.dat differs from the built one"

# bin/bellwick: a relative link to the program, so the tree can move.
link="$prefix/bin/bellwick"
if [ -L "$link" ]; then
    case $(readlink "$link") in /*) fault "bin/bellwick links to an absolute path" ;; esac
    [ "$(readlink -f "$link")" = "$(readlink -f "$prefix/$appdir/bellwick")" ] ||
        fault "bin/bellwick leads to $(readlink -f "$link")"
else
    fault "bin/bellwick is not a link"
fi

# What the desktop reads.
want_file "share/applications/$id.desktop"
want_file "share/metainfo/$id.metainfo.xml"
want_file "share/icons/hicolor/scalable/apps/$id.svg"
for s in "${sizes[@]}"; do
    png="share/icons/hicolor/${s}x${s}/apps/$id.png"
    want_file "$png"
    # The PNG header holds the width and height at bytes 16..23.
    [ -f "$prefix/$png" ] &&
        [ "$(od -An -tx1 -j16 -N8 "$prefix/$png" | tr -d ' \n')" = "$(printf '%08x%08x' "$s" "$s")" ] ||
        fault "$png is not ${s}x${s}"
done
want_file "share/man/man1/bellwick.1"
grep -q "^Exec=bellwick$" "$prefix/share/applications/$id.desktop" 2>/dev/null ||
    fault "the desktop entry does not start bellwick"
grep -q "version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" 2>/dev/null ||
    fault "the metainfo does not carry version $version"

# Read-only, no display, a fresh home: the answers come without a window.
chmod -R a-w "$prefix"
home=$(mktemp -d)
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$home" "$link" "$@"
}
out=$(run --version 2>&1) && [ "$out" = "Bellwick $version" ] || fault "--version said: $out"
out=$(run --help 2>&1) && grep -q "^Usage: bellwick" <<<"$out" || fault "--help said: $out"
[ -z "$(ls -A "$home")" ] || fault "--help or --version wrote into the home folder"
rm -rf "$home"

if [ "$faults" -gt 0 ]; then
    echo "check_install: $faults fault(s) in the installed tree"
    exit 1
fi
echo "check_install: the installed tree under $prefix is complete"
