#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: a normal build
# (engine, GUI and tool tests) and an AddressSanitizer + UndefinedBehaviorSanitizer
# build of the engine and its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
bash "$root/scripts/install-deps.sh"

echo "== normal build"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" --timeout 900)

echo "== sanitizer build (ASan + UBSan)"
bash "$root/scripts/build.sh" "$root/build-asan" -DBK_SANITIZE=ON -DBK_BUILD_GUI=OFF -DBK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$jobs" --timeout 1800)

echo "== fuzz targets (clang, libFuzzer + ASan + UBSan), a short run each"
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$root/build-fuzz" -DBK_FUZZ=ON -DBK_BUILD_GUI=OFF \
  -DBK_BUILD_TESTS=OFF -DBK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The whole-volume modes patch copies of media the normal build made.
export BK_FUZZ_NTFS_IMAGE="$root/build/media/fuzz-ntfs.img" BK_FUZZ_FAT_IMAGE="$root/build/media/fuzz-fat.img"
# A target with seeds in fuzz/corpus/NAME starts from them; what it finds
# goes to a scratch folder, never into the committed seeds.
for target in "$root"/build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  echo "-- $name"
  corpus=()
  if [ -d "$root/fuzz/corpus/$name" ]; then
    scratch=$(mktemp -d)
    corpus=("$scratch" "$root/fuzz/corpus/$name")
  fi
  (cd "$root/build-fuzz" && "$target" "${corpus[@]}" -max_total_time=20 -rss_limit_mb=4096 -timeout=10 -print_final_stats=0 2>&1 | tail -n 20)
  [ ${#corpus[@]} -eq 0 ] || rm -rf "$scratch"
done
