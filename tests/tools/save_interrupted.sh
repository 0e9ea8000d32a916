#!/usr/bin/env bash
# bkprobe save interrupted from outside, with its writes slowed down by
# strace (each write waits), so that it is caught in the middle of a file:
#   - SIGTERM: what is left is never a file under its final name that is
#     shorter than its item (the file being written has no name of its
#     own yet), in every output mode;
#   - the destination removed, or moved away, during the run: exit 1 with
#     a message, nothing reported as saved that is not where it was put.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
export MTOOLS_SKIP_CHECK=1
skip_without_strace

# 12 files of 200 KiB in a folder.
img=$work/slow.img
twelve_files_fat "$img" SLOW "$work/src"
listing=$("$BKPROBE" scan quick "$img")

# writing: bkprobe ($pid) holds a file of $folder that has no name of its
# own yet (an anonymous file, or one under a temporary name).
writing() {
  ls -l "/proc/$pid/fd" 2> /dev/null | grep -qE "$folder/(#[0-9]+ \(deleted\)|\.bksave-)"
}

# slow_save DEST MODE: bkprobe save (MODE plain, each or single) in the
# background, its writes (and kernel copies) held back, until it is well
# into its work: a few files written in `folder` (where the files go; none
# for the single archive) and the next one being written. A plain save
# copies each file with one call, so its calls are held 500 ms (the whole
# save takes 6 s, 4.5 s of it in the state waited for); the archives are
# written in many calls of 100 ms each. The wait is measured in seconds,
# not in rounds, so that a loaded machine, where each round is slow, still
# sees that state. Sets tracer (strace) and pid (bkprobe).
slow_save() {
  local dest=$1 mode=$2 opts=() delay=100000 want=3 ready=
  [ "$mode" = plain ] || opts=(--zip "$mode")
  [ "$mode" = plain ] && delay=500000
  [ "$mode" = single ] && want=0
  folder=$dest/#Root/Docs
  [ "$mode" = single ] && folder=$dest
  slowed_start "$delay" "$dest.summary" "$BKPROBE" save "$img" "$dest" "${opts[@]}"
  local until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ] && [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; do
    if [ "$(find "$folder" -maxdepth 1 -type f 2> /dev/null | wc -l)" -ge "$want" ] && writing; then
      ready=1
      break
    fi
    sleep 0.02
  done
  [ -n "$ready" ] || fail "$mode: no file was being written"
}

# ---- SIGTERM in the middle of a file
for mode in plain each single; do
  dest=$work/term-$mode
  mkdir -p "$dest"
  slow_save "$dest" "$mode"
  kill -TERM "$pid" || fail "$mode: the save was over before SIGTERM"
  wait "$tracer" && fail "$mode: the save ended well after SIGTERM"
  case $mode in
    plain)
      while IFS= read -r -d '' f; do
        want=$(awk -F'\t' -v p="Docs/$(basename "$f")" '$1 == "f" && $5 == p { print $3 }' <<< "$listing")
        check_eq "$(stat -c %s "$f")" "$want" "plain: $(basename "$f") under its final name"
      done < <(find "$dest/#Root" -type f ! -name '.bksave-*' -print0)
      ;;
    each)
      while IFS= read -r -d '' z; do
        unzip -tq "$z" > /dev/null || fail "each: $(basename "$z") under its final name is not whole"
      done < <(find "$dest/#Root" -type f -name '*.zip' -print0)
      ;;
    single)
      [ -e "$dest/Recovered Data.zip" ] && fail "single: an archive under its final name"
      ;;
  esac
done

# ---- The destination removed, or moved away, during the run
for how in removed moved; do
  for mode in plain single; do
    parent=$work/gone-$how-$mode
    dest=$parent/dest
    mkdir -p "$dest"
    slow_save "$dest" "$mode"
    if [ "$how" = removed ]; then rm -rf "$dest"; else mv "$dest" "$parent/elsewhere"; fi
    wait "$tracer" && fail "$how, $mode: exit 0: $(cat "$dest.summary")"
    head -1 "$dest.summary" | grep -qx '0 files saved' || fail "$how, $mode: $(head -1 "$dest.summary")"
    grep -qE 'not where it was written|cannot be written' "$dest.summary" ||
      fail "$how, $mode: no message: $(cat "$dest.summary")"
  done
done
finish
