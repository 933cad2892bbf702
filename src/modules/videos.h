// Video readers and jobs on ffprobe/ffmpeg.
#pragma once

#include "modules/item.h"
#include "modules/media.h"

#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

// What getVideoMeta reads. The container tags stay in their own map, so a
// tag can never stand in for a record key (inPath, cover, duration, ...).
struct VideoInfo {
    bool probed = false;               // ffprobe ran and its output was read
    nlohmann::ordered_json origin = nlohmann::ordered_json::object(); // format, streams
    OrderedMapT<QString> tags;         // format.tags, names and order as reported
    QString duration;                  // "h:m:s" without leading zeros; "" when not probed
    VideoProps props;                  // size and rotation of the first video stream, play time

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

// Re-encodes inPath into the container of outPath's extension with ffmpeg's
// encoders for it: the video (at an even size, 4:2:0), every audio track,
// and the subtitles and font attachments where the container holds them.
// Reports grown percentages to func. True when ffmpeg ended well and wrote a
// complete, non-empty output; a failed job removes what it wrote. probe: the
// reader's ffprobe document of inPath, when known (else it is probed).
bool convertVideo(const QString &inPath, const QString &outPath, const PercentFunc &func,
                  const nlohmann::ordered_json *probe = nullptr);

// Compresses inPath into outPath (same container) at a quality level: "high",
// "medium" or "low" (anything else counts as "medium"); H.264, or VP9 at a
// constant quality for WebM. Streams are kept as by convertVideo. An output
// larger than the input still succeeds, with a log line saying so.
bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality,
                   const PercentFunc &func, const nlohmann::ordered_json *probe = nullptr);

// Joins the videos of items, in order, into outPath with one ffmpeg run: one
// frame size (the widest picture as a player shows it, even), one frame rate,
// 4:2:0, and silence for a clip without sound. Reads each record's `video`
// fields. Progress is measured against the sum of the durations.
bool mergeVideo(const ItemList &items, const QString &outPath, const PercentFunc &func);

// ---- helpers (exposed for tests) ----------------------------------------------

// The crf and preset (or speed, for VP9) of a compression quality level.
struct CompressLevel {
    QString crf;
    QString speed;
};
CompressLevel compressLevel(const QString &quality, bool vp9);

// The stream and encoder options of a conversion or compression of the file
// that probe describes into outPath; empty when it has no video stream.
QStringList videoStreamArgs(const nlohmann::ordered_json &probe, const QString &outPath);

// The merge's frame size: the widest shown size (the first of equal widths)
// with its height, made even; 1920x1080 when nothing is known.
QSize mergeFrameSize(const ItemList &items);
// The merge's frame rate: the highest of the clips, at most 60; 30 when none
// is known.
QString mergeFrameRate(const ItemList &items);
// The merge's filter graph for items, frame size and rate.
QString mergeFilter(const ItemList &items, QSize size, const QString &rate);

// Size, rotation, duration and stream kinds of a probe document.
VideoProps videoProps(const nlohmann::ordered_json &probe);
// How long the video and audio streams (pictures left out) of a probe
// document last: their latest end (start_time + duration, or Matroska's
// DURATION tag, which ffmpeg writes as the end) less the file's start time.
// 0 when no such stream says.
double avSeconds(const nlohmann::ordered_json &probe);

// Output extension for an audio codec name ("mka" for names not known).
QString codecExt(const QString &codecName);
// Whole seconds as "h:m:s" without leading zeros (1358 gives "0:22:38").
QString hmsText(qint64 seconds);
