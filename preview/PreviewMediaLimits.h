#pragma once
// How much of a found audio or video file its preview copies.
//
// The pane plays the start of a file: at most the first 15 MiB of a video,
// the first 10 MiB of an audio file and 2 MiB of anything else, chosen by
// the name's final extension (the video and audio tables of
// PreviewFileKinds.h). A camera movie that is rebuilt from its parts is
// copied whole (PreviewExtract.h).

#include <QStringView>
#include <cstdint>

constexpr std::uint64_t kVideoPreviewBytes = 15728640;
constexpr std::uint64_t kAudioPreviewBytes = 10485760;
constexpr std::uint64_t kOtherMediaPreviewBytes = 2097152;

std::uint64_t MediaPreviewLimit(QStringView name);
