#!/usr/bin/env bash
# Sets up, builds and runs ZEL Audio against the simulated device.
#
# The streaming driver host (tolvar-zel) is started first with its simulated USB device in a
# private run folder, then the program, which finds it there. Stopping the program stops the
# host. Without a display the program runs on a virtual X server for ZEL_RUN_SECONDS seconds
# (default 8) and a screenshot is saved to out/screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEL_BUILD_DIR:-$root/build}"
out="$root/out"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

bin="$build/bin"
program="$bin/ZEL Audio"
host="$bin/tolvar-zel"
mkdir -p "$out"
export TOLVAR_ZEL_RUN_DIR="$out/run"
mkdir -p "$TOLVAR_ZEL_RUN_DIR" && chmod 700 "$TOLVAR_ZEL_RUN_DIR"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# Unless ZEL_HOST_ARGS says otherwise, the simulated headset's microphone plays a voice-like demo
# with hiss, the system plays a short melody, and both ends are recorded: out/headphones.wav is
# the melody after the program's equaliser and virtual 7.1, out/recording.wav what the system
# records from the device.
if [ -z "${ZEL_HOST_ARGS+set}" ]; then
    demo="$out/demo"
    mkdir -p "$demo"
    if [ ! -f "$demo/music.wav" ]; then
        notes=()
        for chord in "C4 E4" "E4 G4" "G4 C5" "C5 E5"; do
            read -r low high <<<"$chord"
            notes+=(synth 0.5 sine "$low" sine "$high" fade 0.01 0.5 0.1 :)
        done
        sox -q -n -r 48000 -b 16 -c 2 "$demo/melody.wav" "${notes[@]::${#notes[@]}-1}"
        sox -q "$demo/melody.wav" "$demo/music.wav" norm -6 && rm -f "$demo/melody.wav"
    fi
    if [ ! -f "$demo/microphone.wav" ]; then
        sox -q -n -r 48000 -c 1 -e floating-point "$demo/voice.wav" \
            synth 4 sine 140 sine 280 sine 420 pinknoise remix - tremolo 3 80
        sox -q "$demo/voice.wav" -b 16 "$demo/microphone.wav" norm -9 && rm -f "$demo/voice.wav"
    fi
    ZEL_HOST_ARGS="--mic wav:$demo/microphone.wav --render wav:$demo/music.wav"
    ZEL_HOST_ARGS+=" --headphones-wav $out/headphones.wav --capture-wav $out/recording.wav"
fi

# System audio: the host's own choice unless ZEL_SYSTEM_AUDIO says sim or pipewire. With PipeWire
# (on a desktop where it runs) the headset is the sink and source "ZEL USB Audio": applications
# play to it instead of the melody above, e.g.
#   pw-play --target tolvar-zel.usb-3206-6002-0001.sink music.wav
if [ -n "${ZEL_SYSTEM_AUDIO:-}" ]; then
    ZEL_HOST_ARGS="--system-audio $ZEL_SYSTEM_AUDIO $ZEL_HOST_ARGS"
fi

if [ -x "$host" ]; then
    # shellcheck disable=SC2086 # the options are split on purpose
    "$host" --run-dir "$TOLVAR_ZEL_RUN_DIR" --state-dir "$out/state" $ZEL_HOST_ARGS &
    pids+=($!)
fi

if [ -n "${DISPLAY:-}" ] && [ -z "${ZEL_HEADLESS:-}" ]; then
    "$program" "$@"
    exit 0
fi

# Headless: a virtual X server, the program for a while, and a screenshot.
display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Its own runtime folder, so an instance already running on the real display is not the one asked
# to show its window.
export XDG_RUNTIME_DIR="$out/xdg-run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$program" "$@" &
program_pid=$!
pids+=($program_pid)
sleep "${ZEL_RUN_SECONDS:-8}"
if kill -0 "$program_pid" 2>/dev/null; then
    import -window root "$out/screenshot.png"
    echo "run: ZEL Audio is running; screenshot saved to $out/screenshot.png"
    # Ctrl-C ends the program through its normal shutdown (settings saved).
    kill -INT "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
else
    wait "$program_pid" || true
    echo "run: ZEL Audio exited early" >&2
    exit 1
fi
