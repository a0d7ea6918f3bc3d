#!/usr/bin/env bash
# Builds quillmar-cli of an earlier commit (default: the last main before the engine spoke to
# sites through one interface) beside this tree's and runs bench_against_main on both.
#   bench/against_main.sh [COMMIT] [bench_against_main options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-70f97ff}
shift || true
work=${BENCH_BASELINE_DIR:-/tmp/quillmar-baseline-$base}
if [ ! -x "$work/build/src/cli/quillmar-cli" ]; then
  rm -rf "$work"
  git -C "$here" worktree add --detach "$work" "$base" >/dev/null
  cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$work/build" --target quillmar-cli -j"$(nproc)" >/dev/null
fi
cmake --build "$here/build" --target quillmar-cli bench_against_main -j"$(nproc)" >/dev/null
exec "$here/build/bench/cli/bench_against_main" --baseline "$work/build/src/cli/quillmar-cli" "$@"
