#!/usr/bin/env bash
# Runs one GTK test process on an X server of its own. A pointer or keyboard
# grab (a popup menu, a drag, the loading overlay) taken by one test process
# holds the whole display, so tests run in parallel on a shared server could
# not show their own menus. The server is started with -displayfd, which
# picks a free display number without the race of probing for one.
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 1000); do
  grep -q . "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.02
done
number=$(head -n 1 "$dir/display" 2>/dev/null)
if [ -z "$number" ]; then
  echo "own_display: the X server did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
