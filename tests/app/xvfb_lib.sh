# Shared steps of the tests that drive the real program in an Xvfb window. The sourcing script
# sets `work` (its temporary directory) and `pids` (processes to end on exit) first.

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n 1 "$work/display")
}

# Waits for the main window, focuses it and sets `window`.
find_window() {
  wait_for "${1:-20}" xdotool search --onlyvisible --name '^Quillmar' >/dev/null || fail "no window"
  window=$(xdotool search --onlyvisible --name '^Quillmar' | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.5
}

# True once the connection logged to `protocol` has ended.
ended() { [ -f "$protocol" ] && grep -q 'QUIT' "$protocol"; }

# Presses F5 and waits for the comparison's connection to end.
compare_with_f5() {
  xdotool key --clearmodifiers F5
  wait_for 30 ended || fail "F5 did not compare"
  sleep 0.5
}

# "Pro&fil", then its last item "&Beenden"; waits until the process PID has ended.
close_by_menu() {
  xdotool key --clearmodifiers alt+f
  sleep 0.3
  xdotool key --clearmodifiers Up Return
  wait_for 20 bash -c "! kill -0 $1 2>/dev/null" || fail "the window did not close"
}
