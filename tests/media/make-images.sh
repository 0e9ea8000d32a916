#!/usr/bin/env bash
# make-images.sh OUTDIR: makes the test media of this run.
set -euo pipefail
out=$1
mkdir -p "$out"
