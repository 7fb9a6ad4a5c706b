#!/usr/bin/env bash
# Runs a command with a real sound server that needs no sound card: a JACK
# server on its dummy driver, paced by the clock like a sound card (44100 Hz,
# 1024-frame periods), with ALSA's default device played into it. The server
# runs synchronously (each cycle waits for its clients), so a client that
# records what arrives misses no cycle when the machine is busy. The server
# and the routing exist for that command only; the server is stopped when the
# command ends, however it ends.
#
#   bash scripts/soundserver.sh COMMAND [ARGUMENTS...]
#
# The command runs with:
#   JACK_DEFAULT_SERVER   the server's name, unique to this run (JACK clients,
#                         PortAudio's JACK devices included, connect to it)
#   JACK_NO_START_SERVER  set: no client starts a server of its own
#   ALSA_CONFIG_PATH      a temporary ALSA configuration: the system's and the
#                         user's as they are, then "default" played into the
#                         server's playback ports system:playback_1 and _2, or
#                         into the ports that SOUNDSERVER_PLAYBACK_1 and _2 name
#                         in the environment of the program opening the device
#                         (a recorder's inputs, connected before any sound)
# and exits with the command's status (2 when the server cannot start).
# jackd comes from the jackd2 package and the ALSA-to-JACK device from
# libasound2-plugins; scripts/setup.sh installs both. Nothing outside a
# temporary folder is written: the user's ALSA and JACK files stay untouched.
set -euo pipefail

if [ $# -eq 0 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi
if ! command -v jackd >/dev/null || ! command -v jack_wait >/dev/null ||
    ! ls /usr/lib/*/alsa-lib/libasound_module_pcm_jack.so >/dev/null 2>&1; then
    echo "soundserver: jackd or ALSA's JACK plugin is missing (bash scripts/setup.sh test installs them)" >&2
    exit 2
fi

rate=44100
period=1024
name="bellwick-$$-$RANDOM"
dir=$(mktemp -d "${TMPDIR:-/tmp}/bellwick-sound.XXXXXX")
server=""

stop_server() {
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        kill -TERM "$server" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

jackd --name "$name" --sync -d dummy --rate "$rate" --period "$period" >"$dir/jackd.log" 2>&1 &
server=$!
if ! jack_wait --server "$name" --wait --timeout 10 >/dev/null 2>&1 || ! kill -0 "$server" 2>/dev/null; then
    echo "soundserver: the JACK server did not start:" >&2
    cat "$dir/jackd.log" >&2
    exit 2
fi

# The system's configuration first (it loads the user's files through its
# hooks), then, as a hook that runs after those, "default" into the server.
{
    IFS=: read -r -a tops <<<"${ALSA_CONFIG_PATH:-${ALSA_CONFIG_DIR:-/usr/share/alsa}/alsa.conf}"
    for top in "${tops[@]}"; do
        echo "<$top>"
    done
    echo "@hooks.1 { func load files [ \"$dir/route.conf\" ] errors false }"
} >"$dir/asound.conf"
cat >"$dir/route.conf" <<EOF
pcm.!default {
    type plug
    slave.pcm "bellwick_jack"
}
pcm.bellwick_jack {
    type jack
    playback_ports {
        0 { @func getenv vars [ SOUNDSERVER_PLAYBACK_1 ] default "system:playback_1" }
        1 { @func getenv vars [ SOUNDSERVER_PLAYBACK_2 ] default "system:playback_2" }
    }
}
EOF

export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 ALSA_CONFIG_PATH="$dir/asound.conf"
# The command runs as a child that this script waits for, so that a signal to
# the script reaches the command too and the server still stops afterwards.
"$@" <&0 &
command=$!
trap 'kill -TERM "$command" 2>/dev/null || true' INT TERM HUP
status=0
wait "$command" || status=$?
while kill -0 "$command" 2>/dev/null; do
    status=0
    wait "$command" || status=$?
done
exit "$status"
