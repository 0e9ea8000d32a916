#!/usr/bin/env bash
# bkprobe save of the hostile-names volume into destinations that refuse
# names: a name refused (EINVAL, ENOENT as FUSE's exFAT says it,
# ENAMETOOLONG) is written once more in its portable form and listed as
# renamed; nothing is lost.
#   - an injected refusal (tests/tools/lib/refuse_names, preloaded), with
#     each of the three errors;
#   - NTFS mounted by ntfs-3g with Windows name rules (an image file, no
#     loop device needed) and exFAT by exfat-fuse (on a loop device): each
#     left out with a message where it cannot be mounted.
source "$(dirname "$0")/lib/common.sh"
export LC_ALL=C.UTF-8
img=$BK_TEST_MEDIA/save-hostile.img
files=$("$BKPROBE" scan quick "$img" | awk -F'\t' '$1 == "f"' | wc -l)
[ "$files" -ge 25 ] || fail "the hostile volume lists $files files"

# portable_ok DIR RULES: the names below DIR that RULES refuse ("windows":
# Windows name rules; "chars": only their characters, as exFAT), listed.
portable_ok() {
  python3 - "$1" "$2" <<'PY'
import os, re, sys
bad = []
for top, dirs, names in os.walk(sys.argv[1]):
    for n in dirs + names:
        stem = n.split('.')[0].rstrip(' ')
        if re.search(r'[<>:"\\|?*\x00-\x1f\x7f]', n) or (sys.argv[2] == 'windows' and (
                n.endswith(('.', ' ')) or re.fullmatch(r'(?i)con|prn|aux|nul|com\d|lpt\d', stem))):
            bad.append(os.path.join(top, n))
print('\n'.join(bad))
sys.exit(1 if bad else 0)
PY
}

# save_into DEST WHAT RULES [env...]: every file of the volume saved (exit
# 0, all counted, each with its bytes), the refused names renamed and
# listed.
save_into() {
  local dest=$1 what=$2 rules=$3
  shift 3
  mkdir -p "$dest"
  env "$@" "$BKPROBE" save "$img" "$dest" > "$dest.summary" 2>&1 || fail "$what: exit $?: $(head -20 "$dest.summary")"
  grep -qx "$files files saved ([0-9]* under another name)" "$dest.summary" ||
    fail "$what: $(head -3 "$dest.summary")"
  check_eq "$(find "$dest/#Root" -type f | wc -l)" "$files" "$what: files written"
  portable_ok "$dest" "$rules" > "$dest.bad" || fail "$what: names the destination refuses: $(head -3 "$dest.bad")"
  grep -q '#Root/colon_name.txt: named "colon:name.txt" on the medium' "$dest.summary" ||
    grep -q '#Root/colon_name.txt: named "colon:name.txt" on the medium' "$dest/Saving report.txt" 2> /dev/null ||
    fail "$what: the renamed file is not listed"
  check_eq "$(find "$dest/#Root" -type f -exec cat {} + | grep -c '^one$')" "$files" "$what: the files' bytes"
}

# ---- An injected refusal (a sanitizer's runtime, when bkprobe has one, goes first)
preload=$BK_REFUSE_NAMES
asan=$(ldd "$BKPROBE" | awk '/libasan/ { print $3 }')
[ -z "$asan" ] || preload=$asan:$preload
for e in EINVAL ENOENT; do
  save_into "$work/injected-$e" "refused with $e" windows LD_PRELOAD="$preload" REFUSE_ERRNO=$e
done
d=$work/injected-long
mkdir -p "$d"
LD_PRELOAD="$preload" REFUSE_ERRNO=ENAMETOOLONG "$BKPROBE" save "$img" "$d" > "$d.summary" ||
  fail "refused as too long: $(head -5 "$d.summary")"
check_eq "$(find "$d/#Root" -type f | wc -l)" "$files" "refused as too long: files written"
while IFS= read -r -d '' f; do
  [ "$(basename "$f" | wc -c)" -le 144 ] || fail "refused as too long: a name of $(basename "$f" | wc -c) bytes"
done < <(find "$d/#Root" -print0)

# ---- Real destinations with Windows name rules
mnt=$work/ntfs
mkdir -p "$mnt"
truncate -s 32M "$work/ntfs.img"
if mkntfs -F -Q -q "$work/ntfs.img" 2> /dev/null && ntfs-3g -o windows_names "$work/ntfs.img" "$mnt" 2> /dev/null; then
  save_into "$mnt/dest" "NTFS with Windows names" windows
  umount "$mnt"
else
  echo "skipped: NTFS cannot be mounted here (ntfs-3g, FUSE)"
fi
mnt=$work/exfat
mkdir -p "$mnt"
truncate -s 32M "$work/exfat.img"
loop=
if mkfs.exfat "$work/exfat.img" > /dev/null 2>&1 && loop=$(losetup -f --show "$work/exfat.img" 2> /dev/null) &&
  mount.exfat-fuse "$loop" "$mnt" > /dev/null 2>&1; then
  save_into "$mnt/dest" "exFAT" chars
  umount "$mnt"
else
  echo "skipped: exFAT cannot be mounted here (a loop device, FUSE)"
fi
[ -n "$loop" ] && losetup -d "$loop"
finish
