#!/usr/bin/env bash
# Starts quillmar under Xvfb on a demo site served by pyftpdlib, presses F5 (comparison), changes
# three proposals through the menu "&Bearbeiten" so that every action shows, presses F9 (compare
# and run). Then a review: new changes on both sides, F5 (only the changes are listed), a click on
# "Pumpen" in the statistics selects the uploads, Space holds them back, one download becomes a
# deletion, and "&Start" asks first: "Nein" leaves everything, "Ja" deletes. It closes through
# "Pro&fil" / "&Beenden" and checks what it left behind: the trees and the window settings in the
# INI file. Screenshots of the window after the comparisons and during the run go to the
# screenshot directory.
set -euo pipefail
quillmar=${1:?program} support=${2:?tests/support} shots=${3:?screenshot dir}

work=$(mktemp -d /tmp/quillmar-xvfb.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/config/FTP-Protokoll.txt" ] && tail -n 20 "$work/config/FTP-Protokoll.txt"; exit 1; }
source "$(dirname "$0")/xvfb_lib.sh"
start_xvfb

# The site: one page newer locally, one only on the server, one only locally, a large file only
# on the server (the server sends at 2 MB/s, so the run lasts a few seconds), two pages in step,
# two more only or newer on the server.
mkdir -p "$work/local/css" "$work/remote/video" "$work/config"
echo "<h1>neu</h1>" >"$work/local/index.html"
echo "body {}" >"$work/local/css/style.css"
echo "<h1>alt</h1>" >"$work/remote/index.html"
touch -d '2 days ago' "$work/remote/index.html"
echo "vom Server" >"$work/remote/news.html"
head -c 8388608 /dev/urandom >"$work/remote/video/film.bin"
in_step=$(date -d '3 days ago' '+%Y-%m-%d %H:%M:00')
for name in gleich.html same.html; do
  echo "$name" >"$work/local/$name"
  echo "$name" >"$work/remote/$name"
  touch -d "$in_step" "$work/local/$name" "$work/remote/$name"
done
echo "alt" >"$work/remote/a-alt.html"
echo "Foto lokal" >"$work/local/b-foto.jpg"
touch -d '3 days ago' "$work/local/b-foto.jpg"
echo "Foto auf dem Server" >"$work/remote/b-foto.jpg"
touch -d '1 day ago' "$work/remote/b-foto.jpg"

/usr/bin/python3 "$support/pyftpd_server.py" "$work/remote" e2e geheim --max-rate 2000000 >"$work/port" \
  2>"$work/server.log" &
pids+=($!)
wait_for 10 test -s "$work/port" || fail "pyftpdlib did not start"
port=$(head -n 1 "$work/port")

cat >"$work/config/Quillmar.ini" <<INI
[*Global*]
File Log=1
Max Delete Percent=0
Max Delete Files=0
Last Profile=E2E
[*Profile* E2E]
FTP Server=127.0.0.1:$port
PASV Mode=1
LIST Type=NOP
User Name=e2e
Password=67656865696D
Local Root=$work/local/
Remote Root=/
Test Filename=timeslip.txt
INI
chmod 600 "$work/config/Quillmar.ini"

QUILLMAR_CONFIG_DIR=$work/config "$quillmar" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
find_window
protocol=$work/config/FTP-Protokoll.txt
compare_with_f5
mkdir -p "$shots"
import -window root "$shots/xvfb_after_compare.png"

# The grid has the focus, sorted by action: a-alt.html, b-foto.jpg, news.html, video/film.bin
# (Saugen), the uploads, then gleich.html and same.html (Keine Aktion); the first row is the
# current one but not selected yet. The menu "&Bearbeiten" opens on its first item: Pumpen,
# Saugen, Löschen Lokal, Löschen Remote, Zeitsync, Keine Aktion.
choose_action() {
  xdotool key --clearmodifiers alt+b
  sleep 0.3
  for _ in $(seq "$1"); do xdotool key --clearmodifiers Down; done
  xdotool key --clearmodifiers Return
  sleep 0.3
}
xdotool key --clearmodifiers Down Up
sleep 0.2
choose_action 3 # a-alt.html: Löschen Remote
xdotool key --clearmodifiers Down
sleep 0.2
choose_action 4 # b-foto.jpg: Zeitsync
xdotool key --clearmodifiers Next
sleep 0.2
choose_action 2 # same.html: Löschen Lokal
import -window "$window" "$shots/xvfb_main_window_every_action.png"

rm -f "$protocol"
xdotool key --clearmodifiers F9
running() { xdotool getwindowname "$window" | grep -q '% Quillmar'; }
wait_for 30 running || fail "F9 did not start a run"
sleep 1
import -window "$window" "$shots/xvfb_main_window_during_run.png"
synced() { [ -f "$work/remote/css/style.css" ] && [ -f "$work/local/news.html" ] &&
  cmp -s "$work/local/index.html" "$work/remote/index.html" &&
  cmp -s "$work/local/video/film.bin" "$work/remote/video/film.bin"; }
wait_for 60 synced || fail "F9 did not synchronise"
wait_for 10 ended || fail "the run did not end"
sleep 0.5
import -window root "$shots/xvfb_after_run.png"

# --- The review -------------------------------------------------------------------------------
echo "<h1>neuer</h1>" >"$work/local/index.html"
echo "neu" >"$work/local/neu.html"
echo "weg damit" >"$work/remote/alt-weg.html"
rm -f "$protocol"
compare_with_f5
import -window "$window" "$shots/xvfb_review_changes_only.png"

# The statistics box is the bottom panel's left box; its first row, "Pumpen", holds the first navy
# value label from the top there.
pump_row() {
  local geometry height
  geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')
  height=${geometry#*x}
  import -window "$window" "$work/window.png"
  convert "$work/window.png" -crop "160x240+100+$((height - 240))" +repage txt:- |
    awk -F'[,: ]+' -v top=$((height - 240)) '/#000080/ {print $1 + 100, $2 + top; exit}'
}
read -r pump_x pump_y <<<"$(pump_row)"
[ -n "${pump_y:-}" ] || fail "no statistics row found"
xdotool mousemove --window "$window" "$pump_x" "$pump_y" click 1
sleep 0.3
xdotool key --clearmodifiers space # the uploads get "Keine Aktion"
sleep 0.3
xdotool key --clearmodifiers Escape ctrl+Home Down Up
sleep 0.2
choose_action 3 # alt-weg.html, the first row: Löschen Remote
import -window "$window" "$shots/xvfb_review_before_start.png"

rm -f "$protocol"
xdotool key --clearmodifiers alt+s
sleep 1
import -window root "$shots/xvfb_review_question.png"
xdotool key --clearmodifiers Return # "Nein" is the default
sleep 1
[ -f "$work/remote/alt-weg.html" ] || fail "the answer Nein deleted"
[ -f "$protocol" ] && fail "the answer Nein started a run"

# Without a window manager the closed box leaves no window focused.
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.3
xdotool key --clearmodifiers alt+s
sleep 1
xdotool key --clearmodifiers shift+Tab space # "Ja"
wait_for 20 bash -c "[ ! -f '$work/remote/alt-weg.html' ]" || fail "the answer Ja did not delete"
wait_for 10 ended || fail "the review's run did not end"
sleep 0.5
import -window root "$shots/xvfb_review_after_run.png"
# The closing box "Übertragung erfolgreich": focused by hand, as no window manager does it.
for box in $(xdotool search --onlyvisible --name '^Quillmar'); do
  [ "$box" != "$window" ] && xdotool windowfocus --sync "$box" 2>/dev/null || true
done
xdotool key --clearmodifiers Return
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
[ -f "$work/remote/neu.html" ] && fail "an upload held back by Space went up"
cmp -s "$work/local/index.html" "$work/remote/index.html" && fail "index.html went up"

close_by_menu "$program"
wait "$program" || fail "the program exited with status $?"

ini=$work/config/Quillmar.ini
grep -q '^Main Form Size=' "$ini" || fail "no placement in the INI file"
grep -q '^Last Profile=E2E' "$ini" || fail "no last profile in the INI file"
echo "xvfb end-to-end: ok"
