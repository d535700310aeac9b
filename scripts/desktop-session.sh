#!/usr/bin/env bash
# Runs a command inside a private desktop session and tears it down afterwards:
#   Xvfb on a free display, openbox, a private D-Bus session bus, PulseAudio with two null sinks
#   ("speakers" as the default output, "speech" whose monitor is remapped as the default
#   microphone "microphone"), a StatusNotifier watcher for the tray, and an unlocked
#   gnome-keyring for libsecret. HOME, XDG_RUNTIME_DIR and the XDG folders are private.
#   With OV_DESKTOP_SOUND=pipewire the sound server is PipeWire instead (pipewire, wireplumber and
#   pipewire-pulse), with the same devices; programs reach it through its PulseAudio service.
# Usage: scripts/desktop-session.sh COMMAND [ARGS...]; exits with the command's status.
# Inside, OV_SESSION_DIR names the session's folder; PULSE_SERVER and DISPLAY are set.
# With OV_DESKTOP_A11Y=1 the session also runs the accessibility bus (at-spi-bus-launcher and its
# registry) and programs started in it expose their widgets and web pages there; without it GTK's
# accessibility bridge stays off, as it costs start-up time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

scaled() { # scaled SECONDS: the seconds times the harness's time scale (OV_TEST_TIME_SCALE), rounded up
  awk -v s="$1" -v f="${OV_TEST_TIME_SCALE:-1}" 'BEGIN { if (f + 0 < 1) f = 1; v = s * f; printf "%d", (v == int(v)) ? v : int(v) + 1 }'
}

wait_for() { # wait_for SECONDS COMMAND...: polls until the command succeeds (SECONDS scaled)
  local deadline=$((SECONDS + $(scaled "$1"))); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

if [ "${1:-}" != "--inner" ]; then
  [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  session=$(mktemp -d /tmp/ov-desktop.XXXXXX)
  xvfb_pid=""
  cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$session"
  }
  trap cleanup EXIT
  mkdir -p "$session"/{home,run,config,data,cache,state}
  chmod 700 "$session/run" "$session/home"
  mkfifo "$session/displayfd"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR +extension XInputExtension \
    3>"$session/displayfd" >"$session/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r display < "$session/displayfd" || { cat "$session/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$display"
  export HOME="$session/home" XDG_RUNTIME_DIR="$session/run" XDG_CONFIG_HOME="$session/config"
  export XDG_DATA_HOME="$session/data" XDG_CACHE_HOME="$session/cache" XDG_STATE_HOME="$session/state"
  export OV_SESSION_DIR="$session"
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
  if [ "${OV_DESKTOP_A11Y:-0}" = 1 ]; then
    unset NO_AT_BRIDGE GTK_A11Y AT_SPI_BUS_ADDRESS
    export ACCESSIBILITY_ENABLED=1
  fi
  status=0
  dbus-run-session -- "$0" --inner "$@" || status=$?
  exit $status
fi

# Inner half: on the private session bus.
shift
session=$OV_SESSION_DIR
pids=()
cleanup_inner() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup_inner EXIT

openbox --sm-disable >"$session/openbox.log" 2>&1 &
pids+=($!)

mkdir -p "$XDG_RUNTIME_DIR/pulse"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
case "${OV_DESKTOP_SOUND:-pulseaudio}" in
  pulseaudio)
    cat > "$session/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=speech sink_properties=device.description=Speech
load-module module-remap-source master=speech.monitor source_name=microphone source_properties=device.description=Microphone
set-default-sink speakers
set-default-source microphone
PA
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n -F "$session/pulse.pa" \
      --log-target=file:"$session/pulse.log" >/dev/null 2>&1 &
    pids+=($!)
    wait_for 10 pactl info || { echo "desktop-session: PulseAudio did not start" >&2; cat "$session/pulse.log" >&2; exit 1; }
    ;;
  pipewire)
    # PipeWire with its session manager and its PulseAudio service (Debian 12's default sound
    # server), holding the same devices, made through the PulseAudio service's own modules.
    pipewire >"$session/pipewire.log" 2>&1 &
    pids+=($!)
    wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" ||
      { echo "desktop-session: PipeWire did not start" >&2; cat "$session/pipewire.log" >&2; exit 1; }
    wireplumber >"$session/wireplumber.log" 2>&1 &
    pids+=($!)
    pipewire-pulse >"$session/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    wait_for 10 pactl info ||
      { echo "desktop-session: PipeWire's PulseAudio service did not start" >&2; cat "$session/pipewire-pulse.log" >&2; exit 1; }
    pactl load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers >/dev/null
    pactl load-module module-null-sink sink_name=speech sink_properties=device.description=Speech >/dev/null
    pactl load-module module-remap-source master=speech.monitor source_name=microphone \
      source_properties=device.description=Microphone >/dev/null
    wait_for 10 sh -c 'pactl list short sources | grep -q "^[0-9]*[[:space:]]microphone[[:space:]]"' ||
      { echo "desktop-session: PipeWire's devices did not appear" >&2; exit 1; }
    pactl set-default-sink speakers
    pactl set-default-source microphone
    ;;
  *) echo "desktop-session: OV_DESKTOP_SOUND is pulseaudio or pipewire" >&2; exit 2 ;;
esac
# An idle null sink is not clocked: keep a silent stream playing into each.
for sink in speakers speech; do
  pacat --playback --raw --format=s16le --rate=48000 --channels=2 -d "$sink" --client-name="silence-$sink" /dev/zero &
  pids+=($!)
done

/usr/bin/python3 "$here/fake-sni-watcher.py" 2>"$session/sni.log" &
pids+=($!)

printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$session/keyring.log" 2>&1 &
pids+=($!)

wait_for 10 xdpyinfo || { echo "desktop-session: X server not answering" >&2; exit 1; }
if [ "${OV_DESKTOP_A11Y:-0}" = 1 ]; then
  # Asking for the bus's address starts its launcher through the session bus (which ends it with
  # the session); the registry is started on the accessibility bus when the first program asks.
  wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
    { echo "desktop-session: accessibility bus did not start" >&2; exit 1; }
  # Toolkits that ask whether a screen reader runs are told one does.
  dbus-send --session --type=method_call --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 || true
fi
wait_for 10 grep -q ready "$session/sni.log" || echo "desktop-session: tray watcher not ready" >&2
wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets || echo "desktop-session: keyring not ready" >&2

status=0
"$@" || status=$?
exit $status
