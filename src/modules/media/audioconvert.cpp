// Audio conversion and compression: the streams and tags a job maps, the
// MP3 rate of a compression, and the output's length check.

#include "modules/audios.h"

#include "modules/functions.h"
#include "modules/media/audiostreams.h"
#include "modules/media/ffjob.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The picture codecs that each format holding cover art takes; a cover of
// another codec would fail the whole run.
QStringList coverCodecs(const QString &outPath)
{
    static const QHash<QString, QStringList> table{
        {QStringLiteral(".mp3"),
         {QStringLiteral("mjpeg"), QStringLiteral("png"), QStringLiteral("gif"), QStringLiteral("tiff"),
          QStringLiteral("bmp")}},
        {QStringLiteral(".flac"),
         {QStringLiteral("mjpeg"), QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("bmp")}},
        {QStringLiteral(".m4a"), {QStringLiteral("mjpeg"), QStringLiteral("png"), QStringLiteral("bmp")}},
    };
    return table.value(py::splitext(outPath).second.toLower());
}

// The -map options of a conversion to outPath (and the copy of the cover
// it keeps).
QStringList mapArgsOf(const AudioStreams &choice, const QString &outPath)
{
    // One audio stream (the default, else the first); attached pictures only
    // where the output format holds cover art of their codec.
    QStringList args{QStringLiteral("-map"), choice.known && choice.audio >= 0
                                                 ? QStringLiteral("0:%1").arg(choice.audio)
                                                 : QStringLiteral("0:a:0")};
    const QStringList codecs = coverCodecs(outPath);
    if (codecs.isEmpty())
        return args;
    if (!choice.known) {
        // Unknown: the attached pictures (video streams that are not "real"
        // video, 0:V), and ffmpeg decides.
        args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("-0:V?");
    } else {
        bool any = false;
        for (const auto &[index, codec] : choice.pictures)
            if (codecs.contains(codec) && !any) {
                // one cover: a format holds one picture stream at most as cover art
                args << QStringLiteral("-map") << QStringLiteral("0:%1").arg(index);
                any = true;
            }
        if (!any)
            return args;
    }
    args << QStringLiteral("-c:v") << QStringLiteral("copy");
    return args;
}

// Ogg and Opus files keep their tags in the audio stream: those are the
// ones carried over.
QStringList tagArgsOf(const AudioStreams &choice)
{
    if (!choice.known || !choice.tagsInStream)
        return {};
    return {QStringLiteral("-map_metadata"), QStringLiteral("0:s:") + streamSpecOf(choice)};
}

// Before a conversion's output takes its name: what it took of the audio
// of inPath against what that declares or holds, from the run's report.
// A moving picture (not a cover) may last longer than the sound: the
// container's length is then no measure of it, and nothing is checked.
bool audioLengthHolds(const QString &name, const QString &inPath, const QString &written, const QString &report,
                      double statusSeconds)
{
    static const QRegularExpression moving(QStringLiteral("^ +Stream #0:[0-9]+.*: Video: "));
    for (const QString &line : inputDescription(report).split('\n'))
        if (moving.match(line).hasMatch() && !line.contains(QStringLiteral("(attached pic)")))
            return true;
    const InputLength length = reportedInputLengths(report, {inPath}).value(0);
    const auto unread = unreadInputs(report, {inPath});
    const QString said = unread.isEmpty() ? QString() : unread.first().second;
    return checkLength(name, inPath, written, expectedSeconds(length, !unread.isEmpty()), statusSeconds,
                       length.measured, said);
}

} // namespace

QStringList audioMapArgs(const QString &inPath, const QString &outPath, const AudioStreams &streams)
{
    return mapArgsOf(knownOrProbed(inPath, streams), outPath);
}

QString compressBitRate(const QString &quality, qint64 inputBitRate)
{
    // The average rate of LAME's quality levels 0 to 9, in kb/s.
    static const int nominal[] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    bool ok = false;
    const int q = quality.isEmpty() ? 5 : quality.toInt(&ok);
    const int level = ok || quality.isEmpty() ? std::clamp(q, 0, 9) : 5;
    if (inputBitRate <= 0 || qint64(nominal[level]) * 1000 < inputBitRate)
        return {};
    // The highest rate an MP3 encoder takes that is below the input's.
    static const int rates[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32, 24, 16, 8};
    for (int r : rates)
        if (qint64(r) * 1000 < inputBitRate)
            return QString::number(r) + 'k';
    return QStringLiteral("8k");
}

bool convertAudio(const QString &inPath, const QString &outPath, const PercentFunc &func,
                  const AudioStreams &streams)
{
    const AudioStreams choice = knownOrProbed(inPath, streams);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath)};
    args << mapArgsOf(choice, outPath) << tagArgsOf(choice);
    // ADTS streams carry tags only in an ID3v2 tag, which is not written unasked.
    if (py::splitext(outPath).second.toLower() == QStringLiteral(".aac"))
        args << QStringLiteral("-write_id3v2") << QStringLiteral("1");
    args << argPath(outPath);
    FFmpegProgress progress(0, true);
    const QString name = QStringLiteral("Convert audio");
    ProcResult r;
    return runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return audioLengthHolds(name, inPath, written, reportText(r.err), progress.written());
    });
}

QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality,
                              const AudioStreams &streams)
{
    const AudioStreams choice = knownOrProbed(inPath, streams);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath)};
    args << mapArgsOf(choice, outPath) << tagArgsOf(choice) << QStringLiteral("-c:a") << QStringLiteral("libmp3lame");
    // A level never asks for more than the input has.
    const QString capped = compressBitRate(quality, choice.bitRate);
    if (capped.isEmpty())
        args << QStringLiteral("-q:a") << (quality.isEmpty() ? QStringLiteral("5") : quality);
    else
        args << QStringLiteral("-b:a") << capped;
    args << argPath(outPath) << QStringLiteral("-hide_banner");
    return args;
}

bool compressAudio(const QString &inPath, const QString &outPath, const PercentFunc &func, const QString &quality,
                   const AudioStreams &streams)
{
    const QStringList args = compressAudioArgs(inPath, outPath, quality, streams);
    FFmpegProgress progress(0, true);
    const QString name = QStringLiteral("Compress audio");
    // Judged on the written file, before it takes its name: all of the
    // input is in it, and it is smaller.
    ProcResult r;
    const OutputCheck smaller = smallerThanInput(name, inPath, outPath);
    return runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return audioLengthHolds(name, inPath, written, reportText(r.err), progress.written()) && smaller(written);
    });
}
