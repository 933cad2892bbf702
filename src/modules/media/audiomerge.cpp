// Joining audio files into one: the merge's format, its filter graph, and
// the check that every input reached the output.

#include "modules/audios.h"

#include "modules/functions.h"
#include "modules/media/audiostreams.h"
#include "modules/media/ffjob.h"
#include "modules/core/process.h"
#include "modules/videos.h"

#include <QFileInfo>

#include <algorithm>

MergeFormat mergeFormat(const QList<AudioStreams> &inputs)
{
    MergeFormat f;
    for (const AudioStreams &s : inputs) {
        f.sampleRate = std::max(f.sampleRate, s.sampleRate);
        const int channels = s.channels > 0 ? s.channels : channelCount(s.layout);
        if (channels > f.channels) {
            f.channels = channels;
            f.layout = s.layout.isEmpty() || channelCount(s.layout) != channels ? QString() : s.layout;
        }
    }
    if (f.layout.isEmpty() && f.channels > 0)
        f.layout = f.channels == 1 ? QStringLiteral("mono") : f.channels == 2 ? QStringLiteral("stereo")
                                                                              : QStringLiteral("%1c").arg(f.channels);
    return f;
}

namespace {

const QString S_TRUE = QStringLiteral("True");
const QString S_FALSE = QStringLiteral("False");

// The filter graph that joins one audio stream of each input (its default,
// else its first), each brought to the merge's format where that is known.
// Only the joined audio goes out: no cover or video stream of an input.
QString mergeFilter(const QList<AudioStreams> &choices, const MergeFormat &format)
{
    QString filter, joins;
    for (int i = 0; i < choices.size(); ++i) {
        const QString in = QStringLiteral("[%1:%2]").arg(i).arg(streamSpecOf(choices[i]));
        if (format.sampleRate > 0 && format.channels > 0) {
            filter += in + QStringLiteral("aresample=%1,aformat=sample_rates=%1:channel_layouts=%2[a%3];")
                               .arg(format.sampleRate)
                               .arg(format.layout)
                               .arg(i);
            joins += QStringLiteral("[a%1]").arg(i);
        } else {
            joins += in;
        }
    }
    return filter + joins + QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(choices.size());
}

// ffmpeg's arguments for the merge. The verbose level makes the concat
// filter say where each input ends. The joined file takes the best of its
// inputs, whatever their order: the highest sample rate and the most
// channels.
QStringList mergeArgs(const QStringList &inPaths, const QList<AudioStreams> &choices, const QString &outPath)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("verbose")};
    for (const QString &path : inPaths)
        args << QStringLiteral("-i") << argPath(path);
    const QString filter = mergeFilter(choices, mergeFormat(choices));
    // The first input's chapters would not fit the joined file.
    args << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map") << QStringLiteral("[a]")
         << QStringLiteral("-map_chapters") << QStringLiteral("-1") << argPath(outPath) << QStringLiteral("-hide_banner");
    return args;
}

// Each input against what it declares (or holds, where ffmpeg only
// estimated its length): a file cut after its header was written, or
// damaged, gives only what is left of it. False, logged, when one falls
// short.
bool mergeKeepsEveryInput(const QString &name, const QStringList &inPaths, const QList<AudioStreams> &choices,
                          const QString &report, const QString &written, double statusSeconds)
{
    const QList<InputLength> lengths = reportedInputLengths(report, inPaths);
    const QList<QPair<int, QString>> unread = unreadInputs(report, inPaths);
    QList<double> wants;
    QList<bool> measured;
    for (int i = 0; i < inPaths.size(); ++i) {
        bool errors = false;
        for (const auto &u : unread)
            errors = errors || u.first == i;
        // A moving picture may last longer than the sound: the file's
        // length is no measure of the sound then.
        const bool moving = choices[i].known && choices[i].hasVideo && choices[i].pictures.isEmpty();
        wants << (moving ? 0 : expectedSeconds(lengths.value(i), errors));
        measured << lengths.value(i).measured;
    }
    return mergeHoldsEveryInput(name, inPaths, wants, measured, report, written, statusSeconds);
}

// A failed merge's reason: the inputs that broke it.
void logUnreadInputs(const QString &name, const QStringList &inPaths, const QString &report)
{
    QStringList why;
    for (const auto &[i, what] : unreadInputs(report, inPaths))
        why << mergeInputName(inPaths, i) + QStringLiteral(" cannot be read: ") + what;
    if (!why.isEmpty())
        logError(name + QStringLiteral(" failed: ") + why.join(QStringLiteral("; ")));
}

} // namespace

bool mergeAudio(const QStringList &inPaths, const QString &outPath, const PercentFunc &func, qint64 allDuration,
                const QList<AudioStreams> &streams)
{
    logInfo(QStringLiteral("Start merge audio files"));
    QList<AudioStreams> choices;
    for (int i = 0; i < inPaths.size(); ++i)
        choices.append(knownOrProbed(inPaths[i], streams.value(i)));
    const QStringList args = mergeArgs(inPaths, choices, outPath);
    logInfo(QStringLiteral("Merge audio command: ") + (QStringList{FFMPEG} + args).join(' '));
    if (inPaths.isEmpty()) {
        logError(QStringLiteral("Merge audio: no input files"));
        return false;
    }
    const QString name = QStringLiteral("Merge audio");
    FFmpegProgress progress(double(allDuration), false);
    ProcResult r;
    bool judged = false; // the length check failed, and said why
    const bool ok = runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        judged = !mergeKeepsEveryInput(name, inPaths, choices, reportText(r.err), written, progress.written());
        return !judged;
    });
    if (!ok && r.started && !judged)
        logUnreadInputs(name, inPaths, reportText(r.err));
    if (r.started)
        logInfo(QStringLiteral("Merge audio return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + (QFileInfo::exists(outPath) ? S_TRUE : S_FALSE));
    return ok;
}
