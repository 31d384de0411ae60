#!/usr/bin/env bash
# Starts quelt_app twice at once, each in a fresh working directory (one empty,
# one holding the icon asset), and checks for each: the start-up lines of
# app.log in their order, the window's title and size on this screen, the
# icon messages, and that a close request ends the process with status 0.
# A third launch whose application-support folder cannot be made must log the
# failed start-up, keep its window, and still close cleanly.
# Usage: startup.sh PATH_OF_QUELT_APP SOURCE_DIR
set -euo pipefail

APP=$(realpath "$1")
SRC=$(realpath "$2")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
PY=/usr/bin/python3
X11="$PY $SRC/tests/runner/x11_window.py"

root=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

start_app() {  # DIR: starts the app there with its own home; its pid goes to $started
  local dir=$1
  mkdir -p "$dir/home/.local/share" "$dir/home/.config"
  ( cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config" \
      NO_AT_BRIDGE=1 exec "$APP" --first-arg second >"$dir/stdout" 2>"$dir/stderr" ) &
  started=$!
  pids+=("$started")
}

empty="$root/empty"
bundle="$root/with-assets"
broken="$root/broken"
mkdir -p "$empty" "$bundle/assets/icons" "$broken/home/.local/share"
cp "$SRC/assets/icons/app_icon_linux.png" "$bundle/assets/icons/"
: >"$broken/home/.local/share/com.example.quelt_app"  # a file where the folder must go

# These two quit on a close request ("closeActionKey" 1); without the key a
# close would hide the window behind a tray icon.
for d in "$empty" "$bundle"; do
  mkdir -m 700 -p "$d/home/.local/share/com.example.quelt_app"
  echo '{"closeActionKey": 1}' >"$d/home/.local/share/com.example.quelt_app/settings.json"
  chmod 600 "$d/home/.local/share/com.example.quelt_app/settings.json"
done

start_app "$empty"
pid_empty=$started
start_app "$bundle"
pid_bundle=$started
start_app "$broken"
pid_broken=$started

read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
exp_w=$(( screen_w - 16 < 1600 ? screen_w - 16 : 1600 ))
exp_h=$(( screen_h - 16 < 1200 ? screen_h - 16 : 1200 ))

expected_order=(
  "[startup-timing] binding elapsedMs="
  "[startup-timing] window_manager_init elapsedMs="
  "[startup-timing] window_ready_hidden elapsedMs="
  "[startup-timing] hicache elapsedMs="
  "[startup-timing] services elapsedMs="
  "App started"
  "[startup-timing] first_frame"
  "[startup-timing] screen visible=${screen_w}x${screen_h} window=${exp_w}x${exp_h} minimum=${exp_w}x${exp_h}"
  "[startup-timing] resize_frame_ready elapsedMs="
  "[startup-timing] first_frame_window_show elapsedMs="
  "[startup-timing] second_frame_after_show"
)

check_one() {  # DIR PID
  local dir=$1 pid=$2
  wait_for 60 grep -q "second_frame_after_show" "$dir/app.log" 2>/dev/null \
    || fail "$dir: start-up did not finish; app.log: $(cat "$dir/app.log" 2>/dev/null)"

  # The start-up lines, in order (other lines may come between them).
  local messages i=0
  messages=$(sed -E 's/^\[[0-9-]{10} [0-9:.]{12}\] \[i\] //' "$dir/app.log")
  while IFS= read -r line; do
    [ $i -lt ${#expected_order[@]} ] || break
    if [[ "$line" == "${expected_order[$i]}"* ]]; then i=$((i + 1)); fi
  done <<<"$messages"
  [ $i -eq ${#expected_order[@]} ] || fail "$dir: missing or out of order: '${expected_order[$i]}' in:
$messages"
  grep -qE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[i\] App started$' "$dir/app.log" \
    || fail "$dir: log line form"

  local wid
  wid=$($X11 find "$pid") || fail "$dir: no window of pid $pid"
  [ "$(wc -w <<<"$wid")" -eq 1 ] || fail "$dir: expected one window, got: $wid"
  xprop -id "$wid" WM_NAME | grep -q '"Orvane Quelt"' || fail "$dir: title: $(xprop -id "$wid" WM_NAME)"
  local size
  size=$($X11 geometry "$wid")
  [ "$size" = "${exp_w}x${exp_h}" ] || fail "$dir: window size $size, expected ${exp_w}x${exp_h}"
  echo "$wid"
}

wid_empty=$(check_one "$empty" "$pid_empty")
wid_bundle=$(check_one "$bundle" "$pid_bundle")

# Icon: the checkout path when the asset is beside the working directory,
# else the bundle path under that same directory (and no icon without it).
grep -q "debug环境的路径" "$bundle/stdout" || fail "bundle: $(cat "$bundle/stdout")"
grep -qF "Icon successfully loaded from $bundle/assets/icons/app_icon_linux.png" "$bundle/stdout" \
  || fail "bundle icon: $(cat "$bundle/stdout")"
xprop -id "$wid_bundle" _NET_WM_ICON | grep -q "CARDINAL" || fail "bundle: window has no icon"
grep -q "rlease环境的路径" "$empty/stdout" || fail "empty: $(cat "$empty/stdout")"
grep -qF "Failed to load icon from $empty/data/" "$empty/stderr" || fail "empty icon: $(cat "$empty/stderr")"

# The failed start-up is logged; the window stays, titled, and can be closed.
wait_for 60 grep -q "\[e\] \[startup\] start-up failed: " "$broken/app.log" 2>/dev/null \
  || fail "broken: no failure line; app.log: $(cat "$broken/app.log" 2>/dev/null)"
! grep -q "App started" "$broken/app.log" || fail "broken: started anyway"
wid_broken=$($X11 find "$pid_broken") || fail "broken: no window"
xprop -id "$wid_broken" WM_NAME | grep -q '"Orvane Quelt"' || fail "broken: title"

# A close request ends the process cleanly; the others keep running until their own.
for pair in "$wid_empty:$pid_empty" "$wid_bundle:$pid_bundle" "$wid_broken:$pid_broken"; do
  wid=${pair%%:*}
  pid=${pair##*:}
  $X11 close "$wid"
  status=0
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "pid $pid did not end after the close request"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "pid $pid ended with status $status"
done
pids=()
echo "startup: OK"
