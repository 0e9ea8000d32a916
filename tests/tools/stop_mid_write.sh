#!/usr/bin/env bash
# A stop signal that comes while a file is being written (sent by the
# preloaded stop_signal_writes library at a chosen write, so every run
# stops at the same place):
#   - scan --extract of NTFS (quick and deep), scan-disc --extract of UDF
#     and ISO 9660 images, scanstate load --extract of an NTFS scan, and
#     save of an NTFS volume (the saving thread), each stopped while a file
#     of several writes is under way: the status is that of SIGTERM, and
#     every file left under its name is whole; the one being written is
#     not kept, under its name or another;
#   - on a destination without anonymous files (opening O_TMPFILE fails
#     there, as on FUSE or FAT), a second signal 2 to 10 ms after the first
#     does not wait for the writer, and still leaves no temporary file.
source "$(dirname "$0")/lib/common.sh"
source "$BK_TEST_SOURCE_DIR/media/lib.sh"
: "${BK_STOP_SIGNAL_WRITES:?BK_STOP_SIGNAL_WRITES must point to the stop_signal_writes library}"
export MTOOLS_SKIP_CHECK=1
export XDG_CONFIG_HOME=$work/config
cd "$work"
# A sanitizer's runtime, when bkprobe has one, goes first.
preload=$BK_STOP_SIGNAL_WRITES
asan=$(ldd "$BKPROBE" | awk '/libasan/ { print $3 }')
[ -z "$asan" ] || preload=$asan:$preload

# The sources: files of 2,880,148 and 1,054,567 bytes (written in pieces
# of 1 MiB from NTFS, 512 KiB from a disc image).
mkdir -p files
pattern_file files/big.bin 2880148 stop-big
pattern_file files/mid.bin 1054567 stop-mid
mk_ntfs ntfs.img 32 -L STOP 2> /dev/null
ntfs_put ntfs.img files/big.bin big.bin
ntfs_put ntfs.img files/mid.bin mid.bin
xorriso -as mkisofs -quiet -J -R -o iso.iso files 2> /dev/null || fail "xorriso failed"
mk_blank udf.img 32
mkudffs --media-type=hd --blocksize=2048 --label=STOPUDF udf.img > /dev/null
vol=$(printf 'ls\nquit\n' | udfclient -b 2048 "$work/udf.img" 2> /dev/null |
  awk '!done && /^Directory listing of \/$/ { getline; print $NF; done = 1 }')
(cd files && printf '%s\n' "cd /$vol" "put big.bin" quit | udfclient -W -b 2048 "$work/udf.img" > /dev/null 2>&1)
"$BKPROBE" scanstate save ntfs.img ntfs.dat > /dev/null || fail "scanstate save of the NTFS volume"

# command_of ROAD DIR: sets cmd to ROAD writing into DIR.
command_of() {
  case $1 in
    ntfs-quick) cmd=("$BKPROBE" scan quick ntfs.img --extract "$2") ;;
    ntfs-deep) cmd=("$BKPROBE" scan deep ntfs.img --extract "$2") ;;
    udf) cmd=("$BKPROBE" scan-disc udf.img --extract "$2") ;;
    iso) cmd=("$BKPROBE" scan-disc iso.iso --extract "$2") ;;
    state) cmd=("$BKPROBE" scanstate load ntfs.dat --extract "$2") ;;
    save) cmd=("$BKPROBE" save ntfs.img "$2") ;;
  esac
}

# What each road writes when nothing stops it: the truth of the runs below.
# The NTFS files extracted are the source's.
roads=(ntfs-quick ntfs-deep udf iso state save)
for road in "${roads[@]}"; do
  mkdir -p "whole-$road"
  command_of "$road" "whole-$road"
  "${cmd[@]}" > /dev/null 2> "whole-$road.err" || fail "$road: $(cat "whole-$road.err")"
done
"$BKPROBE" scan quick ntfs.img > ntfs.list
for f in big.bin mid.bin; do
  id=$(awk -F'\t' -v n="$f" '$5 == n { print $4 }' ntfs.list)
  cmp -s "whole-ntfs-quick/$id" "files/$f" || fail "ntfs-quick: $f is not the source's"
  cmp -s "whole-save/#Root/$f" "files/$f" || fail "save: $f is not the source's"
done

# stopped WHAT ROAD END MATCH [VAR=VALUE...]: ROAD into a new folder, sent
# SIGTERM during the MATCH-th write that ends at byte END of its file (the
# VARs set for the library too); checks the status, that no file is left
# under a temporary or hidden name, and that every file left is whole.
# Sets left to the number of files left.
stopped() {
  local what=$1 road=$2 end=$3 match=$4 dest=$work/out-$1 status=0 f
  shift 4
  rm -rf "$dest"
  mkdir -p "$dest"
  command_of "$road" "$dest"
  env "$@" STOP_AT_WRITE_END="$end" STOP_AT_MATCH="$match" LD_PRELOAD="$preload" \
    "${cmd[@]}" > "$dest.out" 2>&1 || status=$?
  check_eq "$status" 143 "$what: exit status"
  check_eq "$(find "$dest" -name '.*' -printf '%P\n')" "" "$what: temporary files left"
  left=0
  while IFS= read -r -d '' f; do
    left=$((left + 1))
    cmp -s "$dest/$f" "whole-$road/$f" || fail "$what: $f is left cut short ($(stat -c %s "$dest/$f") bytes)"
  done < <(cd "$dest" && find . -type f -printf '%P\0')
}

# The write that ends at 2 MiB of big.bin (the first one is $LogFile's),
# at 1 MiB of mid.bin in the order of the deep scan, at 512 KiB of a disc
# file; a save copies the file's clusters in pieces of 1 MiB.
stopped "scan quick" ntfs-quick 2097152 2
stopped "scan deep" ntfs-deep 1048576 3
stopped "scan-disc UDF" udf 524288 1
stopped "scan-disc ISO" iso 524288 1
stopped "scanstate load" state 2097152 2
stopped "save" save 2097152 2

# Two signals on a destination without anonymous files.
for road in ntfs-quick save; do
  for gap in 2 5 10; do
    stopped "$road, a second signal after $gap ms, no anonymous files" "$road" 1048576 1 NO_TMPFILE=1 STOP_AGAIN_MS=$gap
  done
done
finish
