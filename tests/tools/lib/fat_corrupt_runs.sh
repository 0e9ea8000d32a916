# Runs of bkprobe on damaged FAT volumes, for the shell tests that count
# what they give back (fat_corrupt.sh, fat_corrupt_folders.sh). Source it
# after lib/common.sh; it uses $work.
here_fat_runs=$(dirname "${BASH_SOURCE[0]}")
export MTOOLS_SKIP_CHECK=1
damage_py=$here_fat_runs/fat_damage.py
# run_modes DIR [MODE...]: the quick scan, deep scan and save of DIR/img
# (or the MODEs named; load: the quick scan saved to a scan-state file and
# loaded from it), each extracted to DIR/MODE-1.d with its output, errors
# and exit status beside.
export XDG_CONFIG_HOME=$work/config
run_modes() {
  local d=$1 mode
  shift
  [ $# -gt 0 ] || set -- quick deep save
  for mode in "$@"; do
    mkdir -p "$d/$mode-1.d"
    if [ "$mode" = save ]; then
      timeout 120 "$BKPROBE" save "$d/img" "$d/$mode-1.d"
    elif [ "$mode" = load ]; then
      timeout 120 "$BKPROBE" scanstate save "$d/img" "$d/scan.dat" > /dev/null 2>&1 &&
        timeout 120 "$BKPROBE" scanstate load "$d/scan.dat" --extract "$d/$mode-1.d"
    else
      timeout 120 "$BKPROBE" scan "$mode" "$d/img" --extract "$d/$mode-1.d"
    fi > "$d/$mode-1.out" 2> "$d/$mode-1.err" && echo 0 > "$d/$mode-1.rc" || echo $? > "$d/$mode-1.rc"
    echo 0 > "$d/$mode-1.ms"
  done
}

seeded=$here_fat_runs/seeded_files.py

# runs_counted DIR TRUTH NAME [MODE...]: the runs of run_modes, their counts
# (fat_damage.py count) on standard output.
runs_counted() {
  local d=$1 truth=$2 name=$3 mode runs=()
  shift 3
  [ $# -gt 0 ] || set -- quick deep save
  run_modes "$d" "$@"
  for mode in "$@"; do runs+=("$mode-1"); done
  python3 "$damage_py" count "$truth" "$name" "$d" "${runs[@]}"
}
