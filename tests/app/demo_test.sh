#!/usr/bin/env bash
# The README's demo, as a newcomer runs it. Without a display it shows the comparison and the
# run through quillmar-cli and ends with status 0, also a second time. Under Xvfb it opens the
# program on the Demo profile: F5 shows the proposals, F9 carries out every kind of them, and
# closing the window ends the demo (and its FTP server) with status 0.
set -euo pipefail
source=${1:?source dir} build=${2:?build dir} shots=${3:?screenshot dir}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

work=$(mktemp -d /tmp/quillmar-demo-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/demo.log" ] && tail -n 30 "$work/demo.log"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
export QUILLMAR_DEMO_BUILD=$build

# Without a display, twice.
for round in 1 2; do
  status=0
  DISPLAY= WAYLAND_DISPLAY= QUILLMAR_DEMO_DIR=$work/cli timeout 120 bash "$source/demo.sh" \
    >"$work/demo.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "demo without a display, round $round: status $status"
  for line in "Keine grafische Anzeige gefunden" $'Pumpen\tindex.html' $'Saugen\tnews.html' \
      $'Löschen Remote\talt.html' $'·\timg/logo.txt' "Demo beendet"; do
    grep -qF -- "$line" "$work/demo.log" || fail "round $round: no line \"$line\""
  done
  [ ! -e "$work/cli" ] || fail "round $round: the demo left its files behind"
done

# In a window.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
demo=$work/gui
QUILLMAR_DEMO_DIR=$demo bash "$source/demo.sh" >"$work/demo.log" 2>&1 &
demo_pid=$!
pids+=($demo_pid)
wait_for 60 xdotool search --onlyvisible --name '^Quillmar' >/dev/null || fail "no window"
window=$(xdotool search --onlyvisible --name '^Quillmar' | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.5

protocol=$demo/config/FTP-Protokoll.txt
ended() { [ -f "$protocol" ] && grep -q 'QUIT' "$protocol"; }
xdotool key --clearmodifiers F5
wait_for 30 ended || fail "F5 did not compare"
sleep 0.5
mkdir -p "$shots"
import -window "$window" "$shots/demo_after_compare.png"

rm -f "$protocol"
xdotool key --clearmodifiers F9
synced() {
  [ ! -e "$demo/remote/alt.html" ] && cmp -s "$demo/local/index.html" "$demo/remote/index.html" &&
    cmp -s "$demo/local/news.html" "$demo/remote/news.html" && [ -f "$demo/remote/css/style.css" ]
}
wait_for 60 synced || fail "F9 did not carry out every kind of proposal"
wait_for 10 ended || fail "the run did not end"

xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key --clearmodifiers Up Return
wait_for 20 bash -c "! kill -0 $demo_pid 2>/dev/null" || fail "closing the window did not end the demo"
status=0
wait "$demo_pid" || status=$?
[ "$status" = 0 ] || fail "the demo ended with status $status"
[ ! -e "$demo" ] || fail "the demo left its files behind"
echo "demo: ok"
