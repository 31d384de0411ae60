#!/usr/bin/env bash
# Tries the README's start command the way a new user would: a fresh HOME,
# no display but Xvfb. Fails when the application never logs "App started"
# or exits within a few seconds of it.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
tmp=$(mktemp -d)
runpid=""
cleanup() {
  if [ -n "$runpid" ]; then
    kill -- -"$runpid" 2>/dev/null; sleep 1; kill -9 -- -"$runpid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# The start command works in the checkout, so app.log there may hold earlier
# runs: only what this run appends counts.
offset=$(stat -c %s "$top/app.log" 2>/dev/null || echo 0)
setsid bash -c 'HOME="$1" XDG_DATA_HOME="$1/.local/share" XDG_CONFIG_HOME="$1/.config" NO_AT_BRIDGE=1 \
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$2/scripts/run.sh"' _ "$tmp" "$top" >"$tmp/out" 2>&1 </dev/null &
runpid=$!
new_log() { tail -c +"$((offset + 1))" "$top/app.log" 2>/dev/null; }
started=0
for _ in $(seq 1 120); do
  sleep 1
  if new_log | grep -q 'App started'; then started=1; break; fi
  kill -0 "$runpid" 2>/dev/null || break
done
if [ "$started" -ne 1 ]; then
  echo "FAIL: 'bash scripts/run.sh' did not log \"App started\":" >&2
  tail -n 20 "$tmp/out" >&2
  new_log | tail -n 20 >&2
  exit 1
fi
sleep 4
if ! kill -0 "$runpid" 2>/dev/null; then
  echo "FAIL: the application exited within seconds of starting:" >&2
  tail -n 20 "$tmp/out" >&2
  new_log | tail -n 20 >&2
  exit 1
fi
echo "start command: OK (App started, still running 4 s later)"
