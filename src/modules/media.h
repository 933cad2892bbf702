// Media work on ffmpeg and ffprobe: probing, stream copies, play times and
// media splitting (media/split.cpp). The job runner is in media/ffjob.h,
// the reading of ffmpeg's report in media/ffreport.h.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "modules/media/ffjob.h"
#include "modules/media/ffreport.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"

struct ProcResult;
class JournaledTemp;

// Runs an ffmpeg command whose last argument is a picture output through a
// SideFile: the picture replaces `target` only when ffmpeg ended well and
// wrote one. The run's outcome goes to result.
void writePictureAside(const QStringList &argsBeforeOutput, const QString &target, ProcResult *result);

// The file holds media: not empty, and ffprobe reads it and finds a
// duration above 0 (without ffprobe, its size has to do).
bool hasMediaContent(const QString &path);

// ---- probing ----------------------------------------------------------------

// One stream of a media file as ffprobe reports it.
struct MediaStream {
    int index = 0;
    QString type;        // codec_type: "video", "audio", "subtitle", "data", "attachment"
    QString codec;       // codec_name ("" when unknown)
    bool attachedPic = false;
    QString filename;    // "filename" tag (Matroska attachments)
    QString mimetype;    // "mimetype" tag
    int sampleRate = 0;  // audio: samples a second, 0 when unknown
    // A picture of the file (cover art), not a moving video track.
    bool isPicture() const { return type == QLatin1String("video") && attachedPic; }
};

// ffprobe's description of a media file.
struct MediaProbe {
    bool ok = false;          // ffprobe ran, exit code 0, JSON read
    double duration = 0;      // format.duration in seconds, 0 when missing
    QList<MediaStream> streams;
    QList<QPair<QString, QString>> tags; // format tags, names and order as reported
    QString error;            // why it is not ok
    // Streams of a kind, pictures counted apart from video tracks.
    int count(const QString &type) const;
    int pictures() const;
    bool hasVideoTrack() const { return count(QStringLiteral("video")) > 0; }
};

MediaProbe probeMedia(const QString &path);
// Why path cannot be read as media, "" when it can: the file itself cannot
// be opened (gone, not a file, no rights), or ffprobe fails on it (its
// words) or finds no stream in it.
QString mediaUnreadable(const QString &path);
// Throws std::runtime_error with mediaUnreadable's reason, when there is one.
void throwIfUnreadable(const QString &path);

// Arguments that copy every stream of a probed input (input 0) into a file
// of the kind `outPath` names, without data streams (the muxers rebuild
// those or cannot hold them) and without the pictures listed in `drop`.
// Matroska writes its pictures as attachments: they are copied out into
// `workDir` and attached again under their own names and types.
struct StreamCopy {
    QStringList args;    // "-map" ... options and "-attach" options
    int outStreams = 0;  // streams the output gets from these arguments
    QString error;       // set when a picture could not be copied out
};
bool isMatroska(const QString &path);
// Tags the muxers write by themselves, whatever the input held (brands,
// encoder; any letter case): never edited, never counted as kept or lost.
bool containerOwnTag(const QString &key);
StreamCopy streamCopyArgs(const QString &inPath, const MediaProbe &probe, const QString &outPath,
                          const QString &workDir, const QList<int> &drop = {});

// ---- splitting --------------------------------------------------------------

// One piece of a split: start and length in seconds as texts; title is
// carried along (chapters) and not used by the splitter.
struct Piece {
    QString start;
    QString length;
    QString title;
    bool operator==(const Piece &) const = default;
};
using Splits = QList<Piece>;

// Seconds as text with at most three decimals and no trailing zeros
// ("11.75", "47"); never depends on the locale.
QString secondsText(double seconds);

// Pieces of `step` seconds covering `dur`, the last one ending with the rest
// of the file (a rest under half a second joins the piece before it); with
// segment, a tail shorter than a step is folded into the last piece. A step
// <= 0 gives no pieces.
Splits genSplits(double dur, double step, bool segment = false);
// `parts` pieces of equal length covering `dur`; the last one ends where
// the file ends. Nothing for parts < 1 or dur <= 0.
Splits equalSplits(double dur, qint64 parts);

// The play time of path measured from its packets (where the last one
// ends), without decoding; 0 when it cannot be read.
double measureDuration(const QString &path);
// The play time of path in seconds: ffprobe's, or measured where ffprobe
// only estimates it; 0 when unknown.
double mediaSeconds(const QString &path);

// A keyframe of the first video stream that is not a picture: its packet
// number in that stream (from 0, in file order) and its time in seconds
// from the start of the file.
struct Keyframe {
    qint64 packet = 0;
    double time = 0;
};
// The keyframes of path in file order, their times from the file's start
// time (*startTime, when given); empty when there are none or ffprobe
// cannot read it.
QList<Keyframe> videoKeyframes(const QString &path, double *startTime = nullptr);

// Cuts every piece out of inPath into the folder outPath by stream copy,
// named "<stem> - <n><suffix>" (a free name); `duration` is the file's play
// time in seconds (0: ffprobe's), and a piece that reaches it runs to the
// end of the file. Consecutive pieces of a video (fixed length, equal parts)
// are cut in one run of the segment muxer, each at a keyframe of its own,
// in order, the one nearest its start where they do not compete, so they
// neither overlap nor leave a gap (where a keyframe shows after it is
// decoded, with B-frames, each is cut in a run of its own, so its sound
// starts with its picture, and the frames that show before an open GOP's
// keyframe stay whole in the piece before it, with that keyframe); other pieces of a video start at the
// keyframe at or before their start (its very packet, read from the start
// of the file so every stream keeps its place) and end before the first
// picture of their end that no earlier frame in decoding order follows, so
// each decodes whole, its sound starting with its picture. Audio is cut
// where asked: PCM (WAV) and FLAC files to the sample, by decoding and
// encoding again, so each piece's header gives its own length; other audio
// by stream copy, consecutive pieces sharing out every packet of the file.
// The log gives where each video
// piece really starts and how long it is. True when every piece was
// written; an empty list writes nothing and fails. Any failure keeps no
// piece: a video with fewer keyframes than consecutive pieces fails, saying
// so, before anything runs. Files of an audio format that cannot hold a
// cover picture keep their audio streams only, so an embedded cover never
// fails the cut.
bool splitMedia(const QString &inPath, const QString &outPath, double duration,
                const Splits &splits, const PercentFunc &func);
