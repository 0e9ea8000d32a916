#!/usr/bin/env bash
# bkprobe save as user nobody into a folder it may read but not search: each
# lookup of a name there fails with EACCES, which is neither "exists" nor
# "no such name". The save ends at once, says why and writes nothing
# (it used to take every such name as taken and try "Copy<n>_" names
# without end). In every mode: the folder tree and an archive per file
# ("#Root" not searchable) and the single archive (the destination itself
# not searchable). Every run is bounded by timeout.
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8
nobody=65534
as_nobody() { setpriv --reuid=$nobody --regid=$nobody --clear-groups env HOME="$work/home" "$@"; }
chmod 755 "$work"
mkdir -p "$work/home"
chown $nobody:$nobody "$work/home"
if ! command -v setpriv > /dev/null || ! as_nobody test -x "$BKPROBE"; then
  echo "skipped: bkprobe cannot be run as user nobody here"
  finish
  exit 0
fi

# A FAT16 volume of three files, made with mkfs.fat and mtools.
img=$work/fat16.img
mkfs.fat -F 16 -C "$img" 32768 > /dev/null
mkdir "$work/src"
for i in 1 2 3; do printf 'file %s\n' "$i" > "$work/src/file$i.txt"; done
mcopy -i "$img" "$work"/src/* ::/
chmod 644 "$img"

for mode in plain each single; do
  d=$work/dest-$mode
  mkdir -p "$d/#Root"
  chown -R $nobody:$nobody "$d"
  args=()
  if [ "$mode" = single ]; then
    chmod 644 "$d"
    args=(--zip single)
  else
    chmod 644 "$d/#Root"
    [ "$mode" = plain ] || args=(--zip each)
  fi
  start=$(date +%s)
  status=0
  timeout 60 setpriv --reuid=$nobody --regid=$nobody --clear-groups env HOME="$work/home" \
    "$BKPROBE" save "$img" "$d" "${args[@]}" > "$d.out" 2>&1 || status=$?
  took=$(($(date +%s) - start))
  out=$(cat "$d.out")
  check_eq "$status" 1 "$mode: exit status (124: the save did not end in 60 s; took $took s)"
  [[ $out == *"Permission denied"* ]] || fail "$mode: the error is not named: $(head -5 "$d.out")"
  [[ $out == *"0 files saved"* ]] || fail "$mode: $(head -3 "$d.out")"
  chmod 755 "$d" "$d/#Root"
  check_eq "$(find "$d" -mindepth 1 | sed "s|^$d/||" | sort | tr '\n' ' ')" "#Root " "$mode: what the save left"
done

finish
