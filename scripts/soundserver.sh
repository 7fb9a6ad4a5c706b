#!/usr/bin/env bash
# Runs a command with a real sound server that needs no sound card, private
# to that command; the server is stopped when the command ends, however it
# ends. Nothing outside a temporary folder is written: the user's ALSA, JACK,
# PipeWire and PulseAudio files stay untouched.
#
#   bash scripts/soundserver.sh [--pipewire] COMMAND [ARGUMENTS...]
#
# JACK (the default): a JACK server on its dummy driver, paced by the clock
# like a sound card (44100 Hz, 1024-frame periods), with ALSA's default
# device played into it. The server runs synchronously (each cycle waits for
# its clients), so a client that records what arrives misses no cycle when
# the machine is busy. The command runs with:
#   SOUNDSERVER           jack
#   JACK_DEFAULT_SERVER   the server's name, unique to this run
#   JACK_NO_START_SERVER  set: no client starts a server of its own
#   ALSA_CONFIG_PATH      a temporary ALSA configuration: the system's and the
#                         user's as they are, then "default" played into the
#                         server's playback ports system:playback_1 and _2, or
#                         into the ports that SOUNDSERVER_PLAYBACK_1 and _2 name
#                         in the environment of the program opening the device
#                         (a recorder's inputs, connected before any sound)
#
# --pipewire: PipeWire (pipewire, wireplumber, pipewire-pulse and a D-Bus
# session bus of their own) at 44100 Hz with a null sink "bellwick-null" as
# the default output, ALSA's default device played into it through its
# PulseAudio service, and PipeWire's JACK client library in place of jackd's
# for the command, as pipewire-jack makes it on a desktop. The command runs
# with:
#   SOUNDSERVER           pipewire
#   XDG_RUNTIME_DIR, PULSE_SERVER   the servers' sockets
#   LD_LIBRARY_PATH       PipeWire's libjack first
#   ALSA_CONFIG_PATH      as above, "default" into the PulseAudio service
#   SOUNDSERVER_MONITOR_1, _2   the sink's monitor ports, as JACK names them
#   SOUNDSERVER_CONTROL   a command that takes "stop" or "start": stops the
#                         servers or starts them again (a restart under a
#                         playing program)
#
# Exits with the command's status (2 when the server cannot start). jackd
# comes from the jackd2 package, the ALSA plug-ins from libasound2-plugins,
# PipeWire from pipewire, pipewire-pulse, wireplumber and pipewire-jack;
# scripts/setup.sh installs them.
set -euo pipefail

script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
rate=44100
period=1024

# --- PipeWire ---------------------------------------------------------------
# Everything of an instance lives in its folder: sockets in run/, the
# configuration in config/, the session manager's state in state/, the
# servers' process ids and logs beside them.
pw_environment() { # dir
    export XDG_RUNTIME_DIR="$1/run" XDG_CONFIG_HOME="$1/config" XDG_STATE_HOME="$1/state"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$1/run/bus" PULSE_SERVER="unix:$1/run/pulse/native"
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH JACK_DEFAULT_SERVER
}
pw_stop() { # dir
    # All three at once: each takes about two seconds to quit, one after
    # the other they kept the sound away for six.
    local dir=$1 pid f pids=()
    for f in pipewire-pulse wireplumber pipewire; do
        [ -f "$dir/$f.pid" ] || continue
        pid=$(cat "$dir/$f.pid")
        rm -f "$dir/$f.pid"
        kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
pw_start() { # dir
    local dir=$1
    (
        pw_environment "$dir"
        cd "$dir"
        pipewire >>"$dir/pipewire.log" 2>&1 &
        echo $! >"$dir/pipewire.pid"
        for _ in $(seq 100); do
            [ -S "$dir/run/pipewire-0" ] && break
            sleep 0.1
        done
        wireplumber >>"$dir/wireplumber.log" 2>&1 &
        echo $! >"$dir/wireplumber.pid"
        pipewire-pulse >>"$dir/pipewire-pulse.log" 2>&1 &
        echo $! >"$dir/pipewire-pulse.pid"
        # Ready once the sink is the PulseAudio service's default.
        for _ in $(seq 100); do
            pactl info 2>/dev/null | grep -q '^Default Sink: bellwick-null$' && exit 0
            sleep 0.1
        done
        exit 1
    ) </dev/null
}
pw_configure() { # dir
    local dir=$1
    mkdir -m 700 "$dir/run"
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/state"
    # One rate everywhere, so that nothing is resampled on the way; the
    # sink is paced by PipeWire's dummy driver. Cycles of at least $period
    # frames, as the JACK server's: a client asking for less would shrink
    # them to a few milliseconds, which a busy machine cannot keep (the
    # recorder then misses cycles).
    printf '%s\n' \
        "context.properties = {" \
        "    default.clock.rate = $rate" \
        "    default.clock.allowed-rates = [ $rate ]" \
        "    default.clock.quantum = $period" \
        "    default.clock.min-quantum = $period" \
        "}" \
        "context.objects = [" \
        "    { factory = adapter" \
        "      args = {" \
        "          factory.name = support.null-audio-sink" \
        "          node.name = \"bellwick-null\"" \
        "          node.description = \"bellwick-null\"" \
        "          media.class = \"Audio/Sink\"" \
        "          audio.position = [ FL FR ]" \
        "          audio.rate = $rate" \
        "      }" \
        "    }" \
        "]" >"$dir/config/pipewire/pipewire.conf.d/bellwick.conf"
}

if [ "${1:-}" = "--control" ]; then
    if [ $# -ne 3 ] || { [ "$3" != stop ] && [ "$3" != start ]; }; then
        echo "usage: $0 --control DIR stop|start" >&2
        exit 2
    fi
    "pw_$3" "$2"
    exit
fi

mode=jack
if [ "${1:-}" = "--pipewire" ]; then
    mode=pipewire
    shift
fi
if [ $# -eq 0 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi
if [ "$mode" = jack ] && { ! command -v jackd >/dev/null || ! command -v jack_wait >/dev/null ||
    ! ls /usr/lib/*/alsa-lib/libasound_module_pcm_jack.so >/dev/null 2>&1; }; then
    echo "soundserver: jackd or ALSA's JACK plugin is missing (bash scripts/setup.sh test installs them)" >&2
    exit 2
fi
pwjack=$(ls -d /usr/lib/*/pipewire-0.3/jack 2>/dev/null | head -n 1 || true)
if [ "$mode" = pipewire ] && { ! command -v pipewire >/dev/null || ! command -v wireplumber >/dev/null ||
    ! command -v pipewire-pulse >/dev/null || ! command -v pactl >/dev/null ||
    ! command -v dbus-daemon >/dev/null || [ -z "$pwjack" ] ||
    ! ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1; }; then
    echo "soundserver: PipeWire, its JACK library or ALSA's PulseAudio plugin is missing (bash scripts/setup.sh test installs them)" >&2
    exit 2
fi

name="bellwick-$$-$RANDOM"
dir=$(mktemp -d "${TMPDIR:-/tmp}/bellwick-sound.XXXXXX")
server=""
bus=""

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
    if [ "$mode" = pipewire ]; then
        pw_stop "$dir"
        if [ -n "$bus" ]; then
            kill -TERM "$bus" 2>/dev/null || true
            wait "$bus" 2>/dev/null || true
        fi
    fi
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$mode" = jack ]; then
    jackd --name "$name" --sync -d dummy --rate "$rate" --period "$period" >"$dir/jackd.log" 2>&1 &
    server=$!
    if ! jack_wait --server "$name" --wait --timeout 10 >/dev/null 2>&1 || ! kill -0 "$server" 2>/dev/null; then
        echo "soundserver: the JACK server did not start:" >&2
        cat "$dir/jackd.log" >&2
        exit 2
    fi
else
    pw_configure "$dir"
    (
        pw_environment "$dir"
        exec dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
    ) >"$dir/dbus.log" 2>&1 </dev/null &
    bus=$!
    for _ in $(seq 50); do
        [ -S "$dir/run/bus" ] && break
        sleep 0.1
    done
    if ! pw_start "$dir"; then
        echo "soundserver: PipeWire did not start:" >&2
        tail -n 20 "$dir"/*.log >&2
        exit 2
    fi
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
if [ "$mode" = jack ]; then
    printf '%s\n' \
        'pcm.!default {' \
        '    type plug' \
        '    slave.pcm "bellwick_jack"' \
        '}' \
        'pcm.bellwick_jack {' \
        '    type jack' \
        '    playback_ports {' \
        '        0 { @func getenv vars [ SOUNDSERVER_PLAYBACK_1 ] default "system:playback_1" }' \
        '        1 { @func getenv vars [ SOUNDSERVER_PLAYBACK_2 ] default "system:playback_2" }' \
        '    }' \
        '}' >"$dir/route.conf"
    export SOUNDSERVER=jack JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1
else
    printf '%s\n' 'pcm.!default { type pulse }' 'ctl.!default { type pulse }' >"$dir/route.conf"
    pw_environment "$dir"
    unset XDG_CONFIG_HOME XDG_STATE_HOME DBUS_SESSION_BUS_ADDRESS
    export SOUNDSERVER=pipewire LD_LIBRARY_PATH="$pwjack${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export SOUNDSERVER_MONITOR_1=bellwick-null:monitor_FL SOUNDSERVER_MONITOR_2=bellwick-null:monitor_FR
    export SOUNDSERVER_CONTROL="bash $script --control $dir"
fi
export ALSA_CONFIG_PATH="$dir/asound.conf"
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
