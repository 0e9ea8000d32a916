#!/usr/bin/env bash
# An exFAT folder whose FAT chain lost its link after its first cluster,
# where the entry set of one of its files runs from the end of that cluster
# into the next (fixtures/exfat-cutset.img: written by exfat-fuse, folders of
# 60 files whose second clusters lie after their files' data):
#   - the rest of the set is taken from the cluster whose entries complete it
#     so that the set's checksum holds, and the folder goes on there: quick
#     (which goes on as a deep scan), deep and save list and save all 161
#     files at their paths with their checksums, exit status 0;
#   - the same folder one level down: the quick scan walks the first cluster
#     and says, in the folder, that a file of it may be missing (exit 1);
#     the deep scan joins the set and saves every file;
#   - the cluster the set goes on in wiped: the files of the first cluster
#     are saved, and an entry of the folder says that a file of it may be
#     missing (exit status 1);
#   - the volume intact, and the folder whose 32nd set ends right at the end
#     of its first cluster with its link lost: no such entry is listed.
source "$(dirname "$0")/lib/common.sh"
fixtures=$(dirname "$0")/../media/fixtures
cutpy=$(dirname "$0")/lib/exfat_cut.py
manifest=$fixtures/exfat-cutset.manifest
xz -dc "$fixtures/exfat-cutset.img.xz" > "$work/intact.img"

# saved_right DIR: how many of the manifest's files DIR/#Root holds at their
# paths with their checksums.
saved_right() {
  python3 - "$1" "$manifest" <<'PY'
import hashlib, os, sys
root, manifest = sys.argv[1], sys.argv[2]
right = 0
for line in open(manifest, encoding='utf-8'):
    _, _, _, digest, path = line.rstrip('\n').split('\t')
    p = os.path.join(root, '#Root', path)
    right += os.path.isfile(p) and hashlib.sha256(open(p, 'rb').read()).hexdigest() == digest
print(right)
PY
}

# run IMAGE WHAT [--deep]: saves IMAGE into a new folder; sets status, right
# (files of the manifest saved right) and cut (entries that say a file may
# be missing).
run() {
  local img=$1 what=$2
  shift 2
  rm -rf "$work/save" && mkdir "$work/save"
  status=0
  "$BKPROBE" save "$img" "$work/save" "$@" > "$work/out" 2> "$work/err" || status=$?
  right=$(saved_right "$work/save")
  cut=$(grep -c "Entries cut at cluster [0-9]*: .*a file of the folder may be missing" "$work/out" || true)
  echo "$what: exit $status, $right of 161 right, $cut said cut"
}

# The volume intact: every file, nothing said.
run "$work/intact.img" "intact"
check_eq "$status $right $cut" "0 161 0" "intact volume"

# The link of "Cut Folder" lost: quick (it goes on as a deep scan) and deep.
cp "$work/intact.img" "$work/root.img"
read -r rootFirst rootSecond name < <(python3 "$cutpy" cut "$work/root.img" "Cut Folder")
check_eq "$name" "f-42.bin" "the set that crosses the first cluster's end"
for mode in quick deep; do
  deep=
  [ "$mode" = deep ] && deep=--deep
  run "$work/root.img" "Cut Folder's link lost $mode" $deep
  check_eq "$status $right $cut" "0 161 0" "Cut Folder's link lost $mode"
  "$BKPROBE" scan "$mode" "$work/root.img" > "$work/list" 2>/dev/null || fail "Cut Folder's link lost: scan $mode"
  check_eq "$(grep -cP '^f\t0\t\d+\t\d+\tCut Folder/f-\d\d\.bin$' "$work/list")" 60 \
    "Cut Folder's files listed in it ($mode)"
done

# The same one level down: the quick scan says it, the deep scan joins it.
cp "$work/intact.img" "$work/inner.img"
read -r innerFirst _ name < <(python3 "$cutpy" cut "$work/inner.img" "Outer/Cut Inner")
run "$work/inner.img" "Outer/Cut Inner's link lost quick"
check_eq "$status $cut" "1 1" "Outer/Cut Inner's link lost quick: exit status, said"
check_eq "$right" $((161 - 18)) "Outer/Cut Inner's link lost quick: files right"
grep -q "^  #Root/Outer/Cut Inner/Entries cut at cluster $innerFirst: " "$work/out" ||
  fail "the quick scan's notice does not name the folder: $(cat "$work/out")"
run "$work/inner.img" "Outer/Cut Inner's link lost deep" --deep
check_eq "$status $right $cut" "0 161 0" "Outer/Cut Inner's link lost deep"

# The cluster the set goes on in wiped: said, exit status 1.
cp "$work/root.img" "$work/gone.img"
python3 "$cutpy" zero "$work/gone.img" "$rootSecond"
for mode in "" --deep; do
  run "$work/gone.img" "rest wiped ${mode:-quick}" $mode
  check_eq "$status $right $cut" "1 $((161 - 18)) 1" "rest wiped ${mode:-quick}"
  grep -q "^  #Root/Cut Folder/Entries cut at cluster $rootFirst: " "$work/out" ||
    fail "rest wiped: the notice does not name the folder: $(cat "$work/out")"
done

# A set that ends right at the end of the first cluster: nothing is cut.
cp "$work/intact.img" "$work/even.img"
read -r _ _ name < <(python3 "$cutpy" cut "$work/even.img" "Even Folder")
check_eq "$name" "-" "no set crosses Even Folder's first cluster's end"
for mode in "" --deep; do
  run "$work/even.img" "Even Folder's link lost ${mode:-quick}" $mode
  check_eq "$cut" 0 "Even Folder's link lost ${mode:-quick}: said cut"
done
finish
