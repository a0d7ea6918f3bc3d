#!/usr/bin/env bash
# The README's demo, as a newcomer runs it. Without a display it shows the comparison and the
# run through quillmar-cli and ends with status 0, also a second time. Under Xvfb it opens the
# program on the Demo profile: F5 shows the proposals, F9 carries out every kind of them, and
# closing the window ends the demo (and its FTP server) with status 0.
set -euo pipefail
source=${1:?source dir} build=${2:?build dir} shots=${3:?screenshot dir}

work=$(mktemp -d /tmp/quillmar-demo-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/demo.log" ] && tail -n 30 "$work/demo.log"; exit 1; }
source "$(dirname "$0")/xvfb_lib.sh"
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
start_xvfb
demo=$work/gui
QUILLMAR_DEMO_DIR=$demo bash "$source/demo.sh" >"$work/demo.log" 2>&1 &
demo_pid=$!
pids+=($demo_pid)
find_window 60
protocol=$demo/config/FTP-Protokoll.txt
compare_with_f5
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

close_by_menu "$demo_pid"
status=0
wait "$demo_pid" || status=$?
[ "$status" = 0 ] || fail "the demo ended with status $status"
[ ! -e "$demo" ] || fail "the demo left its files behind"
echo "demo: ok"
