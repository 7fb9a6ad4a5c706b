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
    qt6-base-dev qt6-pdf-dev qt6-image-formats-plugins
    libfluidsynth-dev fluidsynth
    fluid-soundfont-gm fluid-soundfont-gs avldrums.lv2-soundfont
    portaudio19-dev libcurl4-openssl-dev
    clang libclang-rt-14-dev
    xvfb xauth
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
    # The core under ASan+UBSan and under ThreadSanitizer (for the audio
    # threads), the MIDI file reader's fuzzer for a short run, and last the
    # whole program with its windows, so its summary closes the output.
    configure_and_build build-asan -DBELLWICK_GUI=OFF -DBELLWICK_BENCH=OFF -DBELLWICK_SANITIZE=ON
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
    configure_and_build build-tsan -DBELLWICK_GUI=OFF -DBELLWICK_BENCH=OFF -DBELLWICK_TSAN=ON
    TSAN_OPTIONS="suppressions=$here/tests/audio/tsan.supp halt_on_error=1" \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs"
    bash scripts/fuzz.sh
    configure_and_build build
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
