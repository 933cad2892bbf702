// Video readers and jobs on ffprobe/ffmpeg.
#pragma once

#include "modules/item.h"

#include <QString>

#include <nlohmann/json.hpp>

// What getVideoMeta reads. The container tags stay in their own map, so a
// tag can never stand in for a record key (inPath, cover, duration, ...).
struct VideoInfo {
    bool probed = false;               // ffprobe ran and its output was read
    nlohmann::ordered_json origin = nlohmann::ordered_json::object(); // format, streams
    OrderedMapT<QString> tags;         // format.tags, names and order as reported
    QString duration;                  // "h:m:s" without leading zeros; "" when not probed

    // Seconds of format.duration, 0 when missing or not a number.
    double seconds() const;
};

// ffprobe's description of inPath and, when cover is not empty, the frame at
// five seconds written to cover. Never fails.
VideoInfo getVideoMeta(const QString &inPath, const QString &cover = {});

// Copies every audio track of inFile into outPath (created when missing) as
// "<stem>_<n>.<ext>" (a free name), the extension chosen from the codec
// ("mka" when it has no name). True when every track was copied and holds
// audio; a video without an audio track fails. A failure removes what it
// wrote, and the folder when it made it.
bool extractAudioFromVideo(const QString &inFile, const QString &outPath);

// ---- helpers (exposed for tests) ----------------------------------------------

// Output extension for an audio codec name ("mka" for names not known).
QString codecExt(const QString &codecName);
// Whole seconds as "h:m:s" without leading zeros (1358 gives "0:22:38").
QString hmsText(qint64 seconds);
