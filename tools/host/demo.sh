#!/usr/bin/env bash
# The demo: a local Lumora stand-in on free loopback ports and the host
# program on the example document, talking to it.
#   tools/host/demo.sh <build dir>
# With a display the plug-in's windows show on screen and the sign-in opens
# your browser on the stand-in's plain-http sign-in page (loopback only): pick
# a user, then use the upload screen. Without one the host runs headless under xvfb-run and
# performs a whole run by itself: sign-in, new project and collection, upload
# of every artboard, summary. It prints what happened (each screenshot's
# path once), the stand-in's state, and exits 0 on success. Needs jq and curl
# (deps/apt-packages.txt).
set -euo pipefail

BUILD=${1:?usage: demo.sh <build dir>}
BUILD=$(cd "$BUILD" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
HOST="$BUILD/tools/host/lumora-host"
STANDIN="$BUILD/tools/lumora-standin/lumora-standin"
for program in "$HOST" "$STANDIN"; do
  [[ -x "$program" ]] || { echo "demo: $program is not built" >&2; exit 2; }
done
# Checked before anything starts, so a missing tool never ends a finished run.
for tool in jq curl; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (deps/apt-packages.txt lists it)" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumora-demo.XXXXXX")
chmod 700 "$WORK"
SHOTS="$BUILD/demo-screenshots"
rm -rf "$SHOTS"
STANDIN_PID=""
cleanup() {
  if [[ -n "$STANDIN_PID" ]] && kill -0 "$STANDIN_PID" 2>/dev/null; then
    kill "$STANDIN_PID" 2>/dev/null || true
    wait "$STANDIN_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# With a person at a display, the sign-in pages go to their browser over
# plain http on loopback (it does not trust the stand-in's CA), and they pick
# the user on the stand-in's page; without one the stand-in signs in at once.
STANDIN_ARGS=(--sign-in automatic)
[[ -n "${DISPLAY:-}" ]] && STANDIN_ARGS=(--plain-http-pages --sign-in page)

# The stand-in binds 127.0.0.1 only, on free ports, and stops by itself.
"$STANDIN" --cert-dir "$WORK/certs" --urls-file "$WORK/urls.json" --time-limit 900 \
  --scope-prefix "$("$HOST" --print-scope-prefix)" --client-id lumora-sketch-plugin \
  "${STANDIN_ARGS[@]}" --log-requests 2>"$WORK/standin.log" &
STANDIN_PID=$!
for _ in $(seq 100); do
  [[ -s "$WORK/urls.json" ]] && break
  kill -0 "$STANDIN_PID" 2>/dev/null || { cat "$WORK/standin.log" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$WORK/urls.json" ]] || { echo "demo: the stand-in did not start" >&2; exit 1; }
echo "demo: stand-in running (pid $STANDIN_PID)"

# Its URL file becomes the plug-in's settings (0600, never on a command line).
"$HOST" --write-settings "$WORK/urls.json" "$WORK/settings.json"

# The plug-in's memory and sign-in stay inside the demo's folder.
export XDG_CONFIG_HOME="$WORK/config"
HOST_ARGS=(--document "$HERE/examples/document.json" --settings "$WORK/settings.json"
  --strings "$HERE/examples/Localizable.strings" --export-dir "$WORK/export" --memory-keychain)

status=0
if [[ -n "${DISPLAY:-}" ]]; then
  echo "demo: showing the plug-in's window on $DISPLAY; Sign In opens your browser"
  "$HOST" "${HOST_ARGS[@]}" || status=$?
else
  HOST_ARGS+=(--browser-stand-in)
  echo "demo: no display; a scripted run under xvfb-run"
  RUNNER=()
  command -v xvfb-run >/dev/null && RUNNER=(xvfb-run -a)
  "${RUNNER[@]}" "$HOST" "${HOST_ARGS[@]}" --headless --screenshots "$SHOTS" --time-limit 60 \
    --project "Demo project" --collection "Onboarding" --description "First upload from the demo" \
    || status=$?
fi

# What the stand-in holds now (the control secret travels in a 0600 header file).
HEADER="$WORK/control-header"
(umask 077; printf 'X-Standin-Control: %s\n' "$(jq -r .controlToken "$WORK/urls.json")" >"$HEADER")
CONTROL=$(jq -r .controlRoot "$WORK/urls.json")
if curl -sS --cacert "$WORK/certs/ca.pem" -H @"$HEADER" "${CONTROL}state" -o "$WORK/state.json"; then
  echo "demo: the stand-in now holds:"
  jq -r '"  projects: " + ([.projects[].displayName] | join(", ")),
         "  collections and iterations: " + ([.files[] | select(.isFolder == true) | .displayName] | join(", ")),
         "  images: " + ([.files[] | select(.isFolder != true) | .displayName] | join(", ")),
         "  storage uploads: " + (.counters.storagePosts | tostring)' "$WORK/state.json"
fi
# The host printed each screenshot's path as it wrote it.
[[ -d "$SHOTS" ]] && echo "demo: the screenshots are in $SHOTS"
echo "demo: $([[ $status -eq 0 ]] && echo "finished" || echo "FAILED ($status)")"
exit "$status"
