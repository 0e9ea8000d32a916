#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR
# (BK_JOBS sets the number of parallel jobs; all cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=${BK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$jobs"
