#!/usr/bin/env bash
# One set-up script behind the README's two commands.
#   scripts/setup.sh run    install what is missing, build, start Bellwick
#   scripts/setup.sh test   install what is missing, build, run every test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
mode=${1:-test}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
    g++ cmake ninja-build pkg-config git
    libgtest-dev
    qt6-base-dev qt6-pdf-dev qt6-svg-dev qt6-image-formats-plugins
    libfluidsynth-dev fluidsynth
    fluid-soundfont-gm fluid-soundfont-gs avldrums.lv2-soundfont
    portaudio19-dev libcurl4-openssl-dev
    clang libclang-rt-14-dev clang-format
    xvfb xauth
    # The sound server the output test plays into (scripts/soundserver.sh):
    # JACK, and ALSA's device that plays into it.
    jackd2 libjack-jackd2-dev libasound2-plugins
    # PipeWire as today's desktops run it, for the second output stage: the
    # server, its session manager, its PulseAudio service and its JACK
    # library, a bus for them and the PulseAudio tools the script waits with.
    pipewire pipewire-pulse wireplumber pipewire-jack dbus-daemon pulseaudio-utils
    # The fixed-pitch font of the information window's quick reference.
    fonts-dejavu-core
    # The validators of the installed desktop entry and AppStream metainfo.
    desktop-file-utils appstream
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() { # dir, cmake options...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$jobs"
}

# The test stages. Each runs to its end or its first failing step; a failing
# stage does not stop the ones after it.

# The sanitizer builds run their tests on this machine's own sound system, then
# the tests that open devices once more with a JACK server running and ALSA's
# default device played into it, as on a musician's JACK machine.
device_tests='^(Devices|PlayerDevice)\.'
asan_stage() {
    configure_and_build build-asan -DBELLWICK_GUI=OFF -DBELLWICK_BENCH=OFF -DBELLWICK_SANITIZE=ON
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" -LE checks
    bash scripts/soundserver.sh \
        ctest --test-dir build-asan --output-on-failure --no-tests=error -R "$device_tests"
}
tsan_stage() {
    configure_and_build build-tsan -DBELLWICK_GUI=OFF -DBELLWICK_BENCH=OFF -DBELLWICK_TSAN=ON
    export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1"
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" -LE checks
    bash scripts/soundserver.sh \
        ctest --test-dir build-tsan --output-on-failure --no-tests=error -R "$device_tests"
}
fuzz_stage() {
    bash scripts/fuzz.sh
}
program_stage() {
    configure_and_build build
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" -LE checks
}
# The sources themselves: the layer order of the includes, the formatting.
checks_stage() {
    configure_and_build build
    ctest --test-dir build --output-on-failure --no-tests=error -L checks
}
# Alone, after the others: real-time playback wants a quiet machine.
output_stage() {
    cmake --build build -j "$jobs" --target output_tests
    bash scripts/soundserver.sh build/bin/output_tests
}
# The same against PipeWire, with PipeWire's JACK library loaded.
pipewire_stage() {
    cmake --build build -j "$jobs" --target output_tests
    bash scripts/soundserver.sh --pipewire build/bin/output_tests
}

stage_lines=()
all_passed=0
all_failed=0
stages_failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Counts the tests a stage's log reports (ctest's summaries, or GoogleTest's);
# a stage that fails without a failed test (a build error, a fuzzer finding)
# counts as one failed test, and one that passes without any as one passed.
count_tests() { # log, status -> "passed failed"
    local log=$1 status=$2 passed=0 failed=0 line lines
    if lines=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log"); then
        while read -r line; do
            local f t
            f=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
            t=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
            failed=$((failed + f))
            passed=$((passed + t - f))
        done <<<"$lines"
    else
        line=$(grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$log" | tail -n 1) &&
            passed=$(sed -E 's/^\[  PASSED  \] ([0-9]+).*/\1/' <<<"$line")
        line=$(grep -E '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log" | tail -n 1) &&
            failed=$(sed -E 's/^\[  FAILED  \] ([0-9]+).*/\1/' <<<"$line")
    fi
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
    elif [ "$status" -eq 0 ] && [ "$passed" -eq 0 ]; then
        passed=1
    fi
    echo "$passed $failed"
}

run_stage() { # name, description, function
    local name=$1 what=$2 fn=$3 start=$SECONDS status counts verdict
    echo
    echo "=== Stage $name: $what ==="
    set +e
    (set -e; "$fn") 2>&1 | tee "$logs/$name.log"
    status=${PIPESTATUS[0]}
    set -e
    read -r passed failed < <(count_tests "$logs/$name.log" "$status")
    all_passed=$((all_passed + passed))
    all_failed=$((all_failed + failed))
    verdict="passed"
    if [ "$status" -ne 0 ]; then
        verdict="FAILED (exit $status)"
        stages_failed=$((stages_failed + 1))
    fi
    local took=$((SECONDS - start))
    stage_lines+=("$(printf '%-8s %-16s %5d passed, %d failed  %dm%02ds  %s' "$name" "$verdict" \
        "$passed" "$failed" $((took / 60)) $((took % 60)) "$what")")
}

install_missing

case "$mode" in
run)
    configure_and_build build
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No desktop display found: starting Bellwick on a virtual display."
        exec xvfb-run -a build/bin/bellwick
    fi
    exec build/bin/bellwick
    ;;
test)
    start=$SECONDS
    run_stage asan "the core under AddressSanitizer and UndefinedBehaviorSanitizer" asan_stage
    run_stage tsan "the core under ThreadSanitizer" tsan_stage
    run_stage fuzz "a short fuzzing run of the MIDI file reader" fuzz_stage
    run_stage program "the whole program with its windows, and its install" program_stage
    run_stage checks "the sources: includes keep to the layer order, every file formatted" checks_stage
    run_stage output "playback through the default device into a JACK server, against the offline render" output_stage
    run_stage pipewire "the same through PipeWire, with its JACK library" pipewire_stage
    took=$((SECONDS - start))
    echo
    echo "=== Summary (${#stage_lines[@]} stages, $((took / 60))m$((took % 60))s) ==="
    printf '%s\n' "${stage_lines[@]}"
    echo "$all_passed passed, $all_failed failed"
    [ "$stages_failed" -eq 0 ]
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
