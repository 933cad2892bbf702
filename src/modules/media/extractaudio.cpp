// Extracting the audio tracks of a video, each by stream copy into a file
// of its own.
#include "modules/videos.h"

#include "modules/core/jsontext.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/functions.h"
#include "modules/media/jobfolder.h"
#include "modules/media/probe.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <optional>
#include <stdexcept>

QString codecExt(const QString &codecName)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("aac"), QStringLiteral("aac")},       {QStringLiteral("mp3"), QStringLiteral("mp3")},
        {QStringLiteral("opus"), QStringLiteral("opus")},     {QStringLiteral("vorbis"), QStringLiteral("ogg")},
        {QStringLiteral("flac"), QStringLiteral("flac")},     {QStringLiteral("alac"), QStringLiteral("m4a")},
        {QStringLiteral("ac3"), QStringLiteral("ac3")},       {QStringLiteral("eac3"), QStringLiteral("eac3")},
        {QStringLiteral("dts"), QStringLiteral("dts")},       {QStringLiteral("truehd"), QStringLiteral("thd")},
        {QStringLiteral("pcm_s16le"), QStringLiteral("wav")}, {QStringLiteral("pcm_s24le"), QStringLiteral("wav")},
        {QStringLiteral("pcm_f32le"), QStringLiteral("wav")},
    };
    return table.value(codecName, QStringLiteral("mka"));
}

namespace {

const QString kErrorPrefix = QStringLiteral("Extract audio from video with error: ");
const QString kResultPrefix = QStringLiteral("Extract audio from video result: ");

// One audio track of the video: its codec ("" when it has no name) and
// what it says it lasts (0 when it does not).
struct AudioTrack {
    QString codec;
    double declared = 0;
};

// Runs a program and logs a run that did not start (startPrefix and why) or
// ended badly (resultPrefix and the program's standard error, which names
// `output` as `shown`). True when it ended with exit code 0.
bool runLogged(const QString &program, const QStringList &args, const QString &startPrefix,
               const QString &resultPrefix, ProcResult *result, const QString &output, const QString &shown)
{
    ProcOptions opts;
    if (!output.isEmpty())
        opts.outputs = {output};
    *result = runProcess(program, args, opts);
    if (!result->started) {
        logError(startPrefix + result->describe());
        return false;
    }
    if (!result->ok()) {
        const QString why = ofOutput(failureReason(reportText(result->err)), output, shown);
        logError(resultPrefix + (why.isEmpty() ? result->describe() : why));
        return false;
    }
    return true;
}

// The length a probed stream declares: its own (wherever it starts: the
// copy starts at 0), or Matroska's DURATION tag.
double declaredSeconds(const nlohmann::ordered_json &stream)
{
    nlohmann::ordered_json track = stream;
    track.erase("start_time");
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["streams"] = nlohmann::ordered_json::array({track});
    return avSeconds(one);
}

// The audio tracks of ffprobe's "streams" list; throws on a list that is
// not one.
QList<AudioTrack> tracksOf(const nlohmann::ordered_json &doc)
{
    QList<AudioTrack> tracks;
    const auto &streams = doc.at("streams");
    if (!streams.is_array())
        throw std::runtime_error("streams is not a list");
    for (const auto &s : streams) {
        if (!s.is_object())
            throw std::runtime_error("a stream is not an object");
        // A track without a codec name still has its audio: Matroska holds any.
        tracks.append({s.contains("codec_name") ? jsonText(s.at("codec_name")) : QString(), declaredSeconds(s)});
    }
    return tracks;
}

// The audio tracks of inFile; nothing (logged) when ffprobe cannot read them.
std::optional<QList<AudioTrack>> audioTracks(const QString &inFile)
{
    ProcResult r;
    ProbeOptions options;
    options.result = &r;
    QString why;
    const auto doc = probeJson(
        inFile, {QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_streams")}, &why, options);
    if (!doc) {
        logError((r.started && !r.ok() ? QStringLiteral("Read video result: ") : QStringLiteral("Read video with error: "))
                 + why);
        return std::nullopt;
    }
    try {
        return tracksOf(*doc);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Read video with error: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Copies track i of inFile into `written`, the hidden file of the track
// `shown`; *run gets the run.
bool copyTrack(const QString &inFile, int i, const QString &written, const QString &shown, ProcResult *run)
{
    const QStringList cmd{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inFile), QStringLiteral("-map"),
                          QStringLiteral("0:a:%1").arg(i), QStringLiteral("-c"), QStringLiteral("copy"),
                          argPath(written)};
    return runLogged(FFMPEG, cmd, kErrorPrefix, kResultPrefix, run, written, shown);
}

// A track counts only when its file is there and holds audio.
bool holdsAudio(int i, const QString &written, const QString &finalPath)
{
    if (QFileInfo(written).size() <= 0) {
        logError(kResultPrefix + QStringLiteral("no output file ") + finalPath);
        return false;
    }
    if (!hasMediaContent(written)) {
        logError(kResultPrefix + QStringLiteral("track %1 came out empty: ").arg(i) + finalPath);
        return false;
    }
    return true;
}

// All of what the track declares is in its file; a track that says nothing
// (Matroska cut before its tags) is held to the length the file declares,
// from ffmpeg's report of the run.
bool holdsWholeTrack(const QString &inFile, int i, const AudioTrack &track, const QString &written,
                     const ProcResult &run)
{
    const QString report = reportText(run.err);
    const auto unread = unreadInputs(report, {inFile});
    const double want = track.declared > 0 ? track.declared : reportedInputLengths(report, {inFile}).value(0).seconds;
    return checkLength(QStringLiteral("Extract audio from video"), QStringLiteral("track %1 of ").arg(i) + inFile, written,
                       want, writtenSeconds(report), false, unread.isEmpty() ? QString() : unread.first().second);
}

// Writes track i as "<stem>_<i>.<ext>" in the folder, under a hidden name
// until it is whole.
bool extractTrack(const QString &inFile, const QString &outPath, int i, const AudioTrack &track, OutputFolder &folder)
{
    const QString stem = py::splitext(py::name(inFile)).first;
    const NameReservation out(
        genUniqueFileName(QDir(outPath).filePath(stem + '_' + QString::number(i) + '.' + codecExt(track.codec))));
    SideFile side(out.path());
    if (!side.isValid()) {
        logError(kErrorPrefix + side.errorString());
        return false;
    }
    ProcResult run;
    if (!copyTrack(inFile, i, side.path(), out.path(), &run) || !holdsAudio(i, side.path(), out.path())
        || !holdsWholeTrack(inFile, i, track, side.path(), run))
        return false;
    if (!side.commit(IfTaken::NextFreeName, folder.outputs())) {
        logError(kErrorPrefix + side.errorString());
        return false;
    }
    return true;
}

} // namespace

bool extractAudioFromVideo(const QString &inFile, const QString &outPath)
{
    if (!QFileInfo::exists(inFile)) {
        logError(QStringLiteral("Video file is not exist."));
        return false;
    }
    const auto tracks = audioTracks(inFile);
    if (!tracks)
        return false;
    if (tracks->isEmpty()) {
        logError(QStringLiteral("Extract audio from video: the video has no audio track: ") + inFile);
        return false;
    }
    // Each track is written under a hidden name first.
    return inOutputFolder(outPath, kErrorPrefix, [&](OutputFolder &folder) {
        for (int i = 0; i < tracks->size(); ++i)
            if (!extractTrack(inFile, outPath, i, tracks->at(i), folder))
                return false;
        return true;
    });
}
