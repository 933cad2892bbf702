// Audio jobs and readers on ffmpeg/ffprobe: metadata, cover, conversion,
// compression, merging and tag writing.
#pragma once

#include "modules/media/audiostreams.h"
#include "modules/media/ffjob.h"
#include "modules/core/item.h"
#include "modules/media.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <type_traits>

// What getAudioMeta reads from ffmpeg's description of a file.
struct AudioInfo {
    QString title;       // never empty: the file name without extension
    QString author;
    QString description;
    QString album;
    QString date;
    QString copyright;
    QString genre;
    QString duration;    // "hh:mm:ss", "00:00:01" when unknown
    Chapters chapters;
    QString bitrate;     // kb/s digits, "" when unknown
    AudioStreams streams; // the streams of the same report (not part of the map)

    // The record as an ordered map, keys in the order above; chapters as a
    // list of [start, end, title] string lists.
    OrderedMap toMap() const;
};

// One ffmpeg run: the metadata of inPath, and its embedded picture written
// to cover (when it has one). Never fails: a missing program or an unreadable
// file gives the defaults.
AudioInfo getAudioMeta(const QString &inPath, const QString &cover = {});

// ffprobe's description of an audio file.
struct AudioProbe {
    nlohmann::ordered_json origin = nlohmann::ordered_json::object(); // format, streams, chapters
    QString duration;                  // format.duration ("" when absent)
    QString bitRate;                   // format.bit_rate ("" when absent)
    OrderedMapT<QString> tags;         // format.tags in the document's order
    bool isEmpty() const { return origin.empty(); }
};

// ffprobe's JSON for inPath, and the cover extracted to cover; an empty
// record when the probe fails. streams, when given, receives the streams of
// the same document.
AudioProbe getAudioMeta2(const QString &inPath, const QString &cover = {}, AudioStreams *streams = nullptr);
// Writes the embedded picture's bytes of file_path to cover; nothing when
// the file has none. Never fails; everything goes to the log. Known streams
// spare the probe that finds out whether there is a picture.
void getAudioCover(const QString &file_path, const QString &cover, const AudioStreams &streams = {});

// Progress callbacks: the key/item given by the caller comes back unchanged.
template <typename K>
using KeyPercentFunc = std::function<void(const K &, int)>;

// Converts inPath into the format of outPath's extension. Audio streams are
// mapped; an embedded cover is kept where the output format holds one. The
// input's streams, when known, spare a probe (see audioMapArgs). An output
// much shorter than the input declares is not kept (not checked for a file
// with a moving picture, whose length may be the picture's).
bool convertAudio(const QString &inPath, const QString &outPath, const PercentFunc &func,
                  const AudioStreams &streams = {});
template <typename K>
bool convertAudio(const QString &inPath, const QString &outPath, const K &key,
                  const std::type_identity_t<KeyPercentFunc<K>> &func, const AudioStreams &streams = {})
{
    return convertAudio(inPath, outPath, PercentFunc([&](int p) { if (func) func(key, p); }), streams);
}

// Re-encodes inPath as MP3 at LAME VBR quality `quality` ("5" when empty),
// or at a constant rate below the input's where the level's rate would not
// be lower. An output larger than the input is removed and the job fails.
bool compressAudio(const QString &inPath, const QString &outPath, const PercentFunc &func,
                   const QString &quality = {}, const AudioStreams &streams = {});
template <typename K>
bool compressAudio(const QString &inPath, const QString &outPath, const K &item,
                   const std::type_identity_t<KeyPercentFunc<K>> &func, const QString &quality = {},
                   const AudioStreams &streams = {})
{
    return compressAudio(inPath, outPath, PercentFunc([&](int p) { if (func) func(item, p); }), quality, streams);
}

// Joins the audio of inPaths in order into outPath at the highest sample
// rate and the most channels among them (where the streams tell them); allDuration (whole
// seconds) is the total for the percentage, 0 for none. streams holds the
// known streams of the inputs, in their order (an input without an entry,
// or with an unknown one, is probed). The output is kept only when it lasts
// about as long as its inputs declare; a failure names the inputs that
// broke it (one that holds much less than it declares, or that ffmpeg
// could not open or decode).
bool mergeAudio(const QStringList &inPaths, const QString &outPath, const PercentFunc &func,
                qint64 allDuration = 0, const QList<AudioStreams> &streams = {});


// Writes tags (every entry but "cover") and, when cover is not empty, a new
// cover picture into inFile without re-encoding. The input is replaced only
// by a checked, complete result: every edited tag holds its new value and
// every other tag is still there; on any failure it stays as it was. Ogg and
// Opus files get their tags and cover in the audio stream's comments, ADTS
// files an ID3v2 tag, MP3 files ID3v2.3; MP4 files are edited by ExifTool,
// every tag in its form. A file with a data track, or with a comment given
// twice (which ffmpeg would merge), is refused before anything runs.
bool setAudioMeta(const QString &inFile, const OrderedMapT<QString> &editMeta = {},
                  const QString &cover = {});

// ---- helpers (exposed for tests) ----------------------------------------------

// Whether a probe document's tags live in its audio stream (Ogg and Opus:
// Vorbis comments) rather than in the container.
bool tagsInStream(const nlohmann::ordered_json &doc);
// The tags of a probe document, in its order: the container's, or those of
// the first audio stream where the tags live there.
OrderedMapT<QString> tagsOfProbe(const nlohmann::ordered_json &doc);

// Seconds as "hh:mm:ss", whole seconds.
QString durationText(double seconds);
// The record built from ffmpeg's report on stderr.
AudioInfo parseAudioMeta(const QString &inPath, const QString &report);
// The streams of input #0 from the stream lines of ffmpeg's report on
// stderr; not known when the report describes no input or its stream lines
// contradict each other.
AudioStreams parseAudioStreams(const QString &report);
// The MP3 rate ("96k") a compression at LAME quality `quality` uses for an
// input of inputBitRate bits per second: "" when the level's own average
// is below the input's (or the input's is unknown), else the highest
// encoder rate below the input's.
QString compressBitRate(const QString &quality, qint64 inputBitRate);
// The ffmpeg arguments compressAudio runs (the input probed when its
// streams are not known).
QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality = {},
                              const AudioStreams &streams = {});
// The sample format of a merge: the highest rate and the most channels of
// its inputs (0 and "" when none is known).
struct MergeFormat {
    int sampleRate = 0;
    int channels = 0;
    QString layout;
};
MergeFormat mergeFormat(const QList<AudioStreams> &inputs);
// Channels of a layout as ffmpeg names it ("stereo" 2, "5.1(side)" 6,
// "3 channels" 3); 0 when not known.
int channelCount(const QString &layout);
// The streams of a probe document that lists them (index, codec_type,
// codec_name, disposition).
AudioStreams streamsOfProbe(const nlohmann::ordered_json &doc);
// The streams of path through one ffprobe run; not known when it fails.
AudioStreams probeAudioStreams(const QString &path);
// Stream selection of a conversion of inPath to outPath: one audio stream
// (the default, else the first), plus the first attached picture whose
// codec the output format holds as cover art. Streams not known are probed.
QStringList audioMapArgs(const QString &inPath, const QString &outPath, const AudioStreams &streams = {});
// The stream of inPath that a job takes as its audio, as an ffmpeg stream
// specifier without the input number: "<index>", or "a:0" when unknown.
QString audioStreamSpec(const QString &inPath, const AudioStreams &streams = {});
