#!/usr/bin/env bash
# make-images.sh OUTDIR: makes every test image of this run in OUTDIR.
# Each group of images lives in its own images-*.sh script beside this one;
# committed fixtures (fixtures/*.xz) are unpacked too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cd "$out"
source "$here/lib.sh"
for script in "$here"/images-*.sh; do
  [ -e "$script" ] || continue
  source "$script"
done
if compgen -G "$here/fixtures/*.xz" >/dev/null; then
  for f in "$here"/fixtures/*.xz; do
    name=$(basename "$f" .xz)
    [ "$out/$name" -nt "$f" ] || xz -dc "$f" > "$out/$name"
  done
fi
echo "test media ready in $out"
