#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, run and test.
# Idempotent: when everything is installed it asks apt nothing and returns at once.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-svg-dev fonts-open-sans fonts-liberation2
  # TIFF and WebP readers for the picture preview
  qt6-image-formats-plugins
  # PDF pages of the document preview (pdfinfo for its tests)
  libpoppler-qt6-dev poppler-utils
  # audio and video in the preview pane: Qt's player and the GStreamer
  # demuxers and decoders of the previewed formats
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libgl1-mesa-dev libblkid-dev libudev-dev zlib1g-dev
  # X11: window hints beside Qt's and the user's presses on any window
  # (ui/kit/X11Windows)
  libxcb1-dev libxcb-xinput-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth
  # walking the windows by hand under Xvfb: a window manager, clicks and keys,
  # window readings (xprop, xwininfo), another program to switch to
  openbox xdotool x11-utils xterm
  # real file systems for the test media, and independent readers to compare with
  dosfstools mtools ntfs-3g exfatprogs xorriso genisoimage udftools udfclient hfsutils
  fdisk e2fsprogs sleuthkit p7zip-full xz-utils ldmtool testdisk
  # ddrescuelog reads the maps of unreadable sectors that imaging writes
  gddrescue
  # sample files for the carving corpus
  imagemagick ghostscript qpdf zip macutils
  ffmpeg sox lame vorbis-tools speex abcmidi libimage-exiftool-perl
  # byte dumps of the signature database in the shell tests
  xxd
  # optical test media: BIN/CUE track splitting
  bchunk
  # saving: archive checks and a read-only file system for the write-failure tests
  unzip
  # the update check: signature of the version file; its tests run a local HTTPS server
  libssl-dev openssl python3
  # saving: counting the kernel copies (strace); bench_save's exFAT image (exfat-fuse on a loop device)
  strace exfat-fuse
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
