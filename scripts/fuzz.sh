#!/usr/bin/env bash
# Builds the MIDI file reader's fuzzer with clang in its own build folder and
# runs it briefly. Fails when the fuzzer finds a crash, a leak or a hang.
#   scripts/fuzz.sh [seconds]     (default 25)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
seconds=${1:-25}
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBELLWICK_FUZZ=ON -DBELLWICK_GUI=OFF -DBELLWICK_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_midifile -j "$jobs"

# A few small valid files to start from: format 0 and format 1 with tempo,
# time signature, running status and a system exclusive message.
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\43\0\377\121\3\7\241\40\0\377\130\4\4\2\30\10\0\231\44\144\60\46\120\0\360\2\1\367\60\211\44\0\0\377\57\0' \
    >"$corpus/seed0.mid"
printf 'MThd\0\0\0\6\0\1\0\2\1\340MTrk\0\0\0\13\0\377\121\3\3\320\220\0\377\57\0MTrk\0\0\0\22\0\300\31\0\220\74\100\203\140\200\74\0\0\377\57\0' \
    >"$corpus/seed1.mid"

mkdir -p "$build/fuzz-artifacts"
"$build/bin/fuzz_midifile" "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/"
