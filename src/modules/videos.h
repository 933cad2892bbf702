// Video readers and jobs on ffprobe/ffmpeg.
#pragma once

#include "modules/media/ffjob.h"
#include "modules/media/videoprops.h"
#include "modules/core/item.h"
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
// constant quality for WebM, the picture's rate capped at the input's and a
// sound track's at its own. Streams are kept as by convertVideo. An output
// larger than the input is removed and the job fails, the log giving both
// sizes.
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
// Bits per second a compression may use (0: no cap): the picture's (its
// stream's rate, else what the file's rate leaves it), and each audio
// track's in order.
struct CompressCaps {
    qint64 video = 0;
    QList<qint64> audio;
};
CompressCaps compressCaps(const nlohmann::ordered_json &probe, qint64 fileSize);

// The stream and encoder options of a conversion or compression of the file
// that probe describes into outPath with the video encoder `encoder`; empty
// when it has no video stream. Every audio track gets a layout its encoder
// takes; titles and languages of the kept tracks go where the container
// keeps them.
QStringList videoStreamArgs(const nlohmann::ordered_json &probe, const QString &outPath,
                            const QString &encoder = QStringLiteral("libx264"));

// The video encoder and its options of a conversion into outPath's
// container: VP9 for WebM, MPEG-4 Part 2 at a fixed quantiser for AVI,
// H.264 for the rest. The list starts with "-c:v" and the encoder's name.
QStringList videoEncoderArgs(const QString &outPath);

// The filters that follow the size for a picture of `video` going to
// `encoder`: 4:2:0 at 8 bits; 10 bits with the picture's colour when it has
// more than 8 bits or is HDR and the encoder takes 10 (H.264 High 10, VP9
// profile 2); an HDR picture for an 8-bit encoder is tone-mapped to BT.709.
QString pictureFormatFilter(const VideoProps &video, const QString &encoder);

// Bits per sample of an ffmpeg pixel format name (yuv420p10le gives 10);
// 0 for an empty name.
int pixelFormatDepth(const QString &pixFmt);

// The channel layout the Opus encoder takes for a track of `channels`
// (5.1(side) sound becomes "5.1").
QString opusLayout(int channels);

// The track language as the QuickTime (.mov) writer can store it: the
// Macintosh table's form of an ISO 639-2 code ("deu" gives "ger").
QString movLanguage(const QString &language);

// Turns off the first subtitle track of an MP4 or MOV file that is on (the
// track header's "enabled" flag), in place. True when done or when no such
// track is on; false when the file cannot be read as MP4 or written.
bool disableFirstSubtitleTrack(const QString &path);

// The merge's frame size: the widest shown size (the first of equal widths)
// with its height, made even; 1920x1080 when nothing is known.
QSize mergeFrameSize(const ItemList &items);
// The merge's frame rate: the highest of the clips, at most 60; 30 when none
// is known.
QString mergeFrameRate(const ItemList &items);
// The merge's filter graph for items, frame size and rate, for the video
// encoder `encoder` (depth and colour as by pictureFormatFilter).
QString mergeFilter(const ItemList &items, QSize size, const QString &rate,
                    const QString &encoder = QStringLiteral("libx264"));

// A cover picture is a video stream too, but not the video.
bool isAttachedPicture(const nlohmann::ordered_json &stream);
// Size, rotation, duration and stream kinds of a probe document.
VideoProps videoProps(const nlohmann::ordered_json &probe);
// How long the video and audio streams (pictures left out) of a probe
// document last: their latest end (start_time + duration, or Matroska's
// DURATION tag, which ffmpeg writes as the end) less the file's start time.
// 0 when no such stream says.
double avSeconds(const nlohmann::ordered_json &probe);
// As avSeconds, of the video streams alone: how long the picture lasts
// from the file's start, whatever sound or subtitles go on after it.
double pictureSeconds(const nlohmann::ordered_json &probe);
// Output extension for an audio codec name ("mka" for names not known).
QString codecExt(const QString &codecName);
// Whole seconds as "h:m:s" without leading zeros (1358 gives "0:22:38").
QString hmsText(qint64 seconds);
