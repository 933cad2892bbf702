// Splitting a media file into pieces by stream copy: the plan of the
// pieces, keyframe cuts of a video, and the runs that write them.
#include "modules/media.h"

#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/media/jobfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {
// Audio formats whose files cannot hold a cover picture, although their
// readers may report one (a Vorbis comment picture, an ID3 tag in a WAV).
bool coverlessAudioFormat(const QString &path)
{
    static const QStringList exts{QStringLiteral(".wav"), QStringLiteral(".aac"), QStringLiteral(".ogg"),
                                  QStringLiteral(".oga"), QStringLiteral(".opus")};
    return exts.contains(py::splitext(path).second.toLower());
}
} // namespace

Splits genSplits(double dur, double step, bool segment)
{
    Splits out;
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(dur))
        return out;
    // A rest this short is timestamp noise, not a piece of its own.
    const double noise = 0.5;
    for (qint64 i = 0;; ++i) {
        const double start = double(i) * step;
        if (start >= dur)
            break;
        double end = std::min(double(i + 1) * step, dur);
        const bool tailFolds = segment ? double(i + 2) * step > dur : dur - end < noise;
        if (tailFolds)
            end = dur;
        out.append({secondsText(start), secondsText(end - start), {}});
        if (end >= dur)
            break;
    }
    return out;
}

Splits equalSplits(double dur, qint64 parts)
{
    Splits out;
    if (parts < 1 || !(dur > 0) || !std::isfinite(dur))
        return out;
    for (qint64 i = 0; i < parts; ++i) {
        const double start = dur * double(i) / double(parts);
        const double end = i + 1 == parts ? dur : dur * double(i + 1) / double(parts);
        out.append({secondsText(start), secondsText(end - start), {}});
    }
    return out;
}

namespace {

// A packet of the first video stream, in file order: its times from the
// file's start time (NaN where the file gives none) and whether it is a
// keyframe.
struct VideoPacket {
    double pts = std::numeric_limits<double>::quiet_NaN();
    double dts = std::numeric_limits<double>::quiet_NaN();
    bool key = false;
    // When its picture shows: its showing time, else its decoding time.
    double shows() const { return std::isnan(pts) ? dts : pts; }
};

// Some packets have no showing time (AVI with B-frames).
bool anyUnshown(const QList<VideoPacket> &packets)
{
    return std::any_of(packets.begin(), packets.end(), [](const VideoPacket &p) { return std::isnan(p.pts); });
}

QList<VideoPacket> videoPackets(const QString &path, double *startTime)
{
    QList<VideoPacket> out;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("V:0"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time,dts_time,flags:format=start_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return out;
    double start = 0;
    for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(',');
        if (f.size() < 3) {
            bool ok = false;
            const double v = f.value(0).toDouble(&ok);
            if (ok && std::isfinite(v))
                start = v;
            continue;
        }
        VideoPacket p;
        bool okPts = false, okDts = false;
        const double pts = f[0].toDouble(&okPts);
        const double dts = f[1].toDouble(&okDts);
        if (okPts && std::isfinite(pts))
            p.pts = pts;
        if (okDts && std::isfinite(dts))
            p.dts = dts;
        p.key = f.last().contains('K');
        out.append(p);
    }
    for (VideoPacket &p : out) {
        p.pts -= start;
        p.dts -= start;
    }
    if (startTime)
        *startTime = start;
    return out;
}

QList<Keyframe> keyframesOf(const QList<VideoPacket> &packets)
{
    QList<Keyframe> out;
    for (qsizetype n = 0; n < packets.size(); ++n) {
        const VideoPacket &p = packets[n];
        if (p.key && (!std::isnan(p.pts) || !std::isnan(p.dts)))
            out.append({n, p.shows()});
    }
    return out;
}

} // namespace

QList<Keyframe> videoKeyframes(const QString &path, double *startTime)
{
    return keyframesOf(videoPackets(path, startTime));
}

namespace {

struct PieceTimes {
    double start = 0;
    double length = 0;
};

// Runs ffmpeg for a job that writes several files, feeding progress.
ProcResult runReported(const QStringList &args, const QStringList &outputs, FFmpegProgress &progress,
                       const PercentFunc &report, QStringList *lines)
{
    ProcOptions opts;
    opts.lines = ProcOptions::Lines::Stderr;
    opts.outputs = outputs;
    opts.onLine = ffmpegLineSink(QStringLiteral("Split media"), progress, report, lines);
    return runProcess(FFMPEG, args, opts);
}

// The output index of the video track among the streams a stream copy of
// the probed file writes (-1 when there is none).
int videoOutputIndex(const MediaProbe &probe, bool mkv)
{
    int outIndex = 0;
    for (const MediaStream &st : probe.streams) {
        if (st.type == QLatin1String("data") || (mkv && st.isPicture()))
            continue;
        if (st.type == QLatin1String("video") && !st.isPicture())
            return outIndex;
        ++outIndex;
    }
    return -1;
}

// "2", "2 and 3", "2, 3 and 5"
QString listText(const QStringList &items)
{
    if (items.size() < 2)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// The pieces follow each other from the start of the file without a gap
// (texts of three decimals each: a sum may be a thousandth off).
bool consecutive(const QList<PieceTimes> &pieces)
{
    if (pieces.size() < 2 || std::abs(pieces[0].start) > 0.001)
        return false;
    for (int i = 1; i < pieces.size(); ++i)
        if (std::abs(pieces[i].start - (pieces[i - 1].start + pieces[i - 1].length)) > 0.0015)
            return false;
    return true;
}

// The segment muxer's output names for pieces named after baseStem: the
// stem, "-%d" and the extension, a "%" of the name doubled.
QString segmentPattern(const QString &baseStem, const QString &suffix)
{
    QString pattern = baseStem;
    pattern.replace('%', QStringLiteral("%%"));
    return pattern + QStringLiteral("-%d") + suffix;
}

// What both ways of cutting share: the file, what it holds, where its
// pieces go and the run's progress.
struct SplitJob {
    QString inPath;
    QString outPath;
    QString name; // file name of inPath
    QString stem;
    QString suffix;
    bool audioOnly = false;
    MediaProbe probe;
    bool video = false; // cut by its video track's keyframes
    double length = 0;  // play time in seconds, 0 when unknown
    StreamCopy copy;    // video: the streams a copy keeps
    QList<VideoPacket> packets; // of the video track, times from the file's start time
    QList<Keyframe> keys;
    double startTime = 0; // the file's start time, keyframe times are from it
    // audio in PCM or FLAC: decoded and encoded again in this codec, cut to
    // the sample at this rate
    QString losslessCodec;
    int sampleRate = 0;
    FFmpegProgress progress;
    const PercentFunc *func = nullptr;
    OutputFolder *folder = nullptr;

    QString plannedName(int n) const
    {
        return QDir(outPath).filePath(stem + QStringLiteral(" - ") + QString::number(n) + suffix);
    }
};

// Every piece has a start and a length and starts before the end of the
// file; *times gets them as numbers. Logs each piece that does not.
bool checkPieces(const Splits &splits, double length, QList<PieceTimes> *times)
{
    bool allOk = true;
    for (int i = 0; i < splits.size(); ++i) {
        const Piece &piece = splits[i];
        const int n = i + 1;
        bool startOk = false, lengthOk = false;
        const double start = piece.start.toDouble(&startOk);
        const double len = piece.length.toDouble(&lengthOk);
        if (!startOk || !lengthOk || start < 0 || !(len > 0)) {
            logError(QStringLiteral("Split media: piece %1 (start %2, length %3) has no length").arg(n).arg(piece.start, piece.length));
            allOk = false;
        } else if (length > 0 && start >= length) {
            logError(QStringLiteral("Split media: piece %1 starts at %2 s, after the end of the file (%3 s)")
                         .arg(n)
                         .arg(piece.start, secondsText(length)));
            allOk = false;
        }
        times->append({startOk ? start : 0, lengthOk ? len : 0});
    }
    return allOk;
}

// A finished piece takes its final name, never replacing a file another
// program wrote meanwhile.
bool namePiece(JournaledTemp &piece, const QString &to, JobOutputs *outputs)
{
    QString why;
    if (piece.renameTo(to, &why, nullptr, IfTaken::NextFreeName, outputs))
        return true;
    logError(QStringLiteral("Split media: cannot name the piece ") + to + QStringLiteral(": ") + why);
    return false;
}

void logRunFailure(const ProcResult &r, const QStringList &report)
{
    const QString why = failureReason(report.join('\n'));
    logError(QStringLiteral("Split media failed: ") + r.describe() + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

// The pieces one run of ffmpeg's segment muxer writes, under hidden,
// journaled names beside the final pieces ("<hidden stem>-<j><suffix>")
// until they are renamed.
class SegmentFiles {
public:
    SegmentFiles(const SplitJob &job, int count)
        : m_base(job.outPath, job.name, QStringLiteral("katmp")), m_suffix(job.suffix)
    {
        if (!m_base.isValid())
            return;
        m_stem = m_base.path().chopped(m_suffix.size());
        for (int j = 0; j < count; ++j) {
            m_paths << path(j);
            m_files.push_back(JournaledTemp::adopt(m_paths.last()));
        }
    }
    bool isValid() const { return m_base.isValid(); }
    QString errorString() const { return m_base.errorString(); }
    QString pattern() const { return segmentPattern(m_stem, m_suffix); }
    const QStringList &paths() const { return m_paths; }
    JournaledTemp &file(int j) { return *m_files[j]; }
    // Removes the pieces past those planned, which would be nobody's; true
    // when there was one.
    bool removeExtra() const
    {
        bool extra = false;
        for (int j = int(m_paths.size()); QFileInfo::exists(path(j)); ++j) {
            QFile::remove(path(j));
            extra = true;
        }
        return extra;
    }

private:
    QString path(int j) const { return m_stem + QStringLiteral("-%1").arg(j) + m_suffix; }

    JournaledTemp m_base; // holds the hidden name
    QString m_suffix;
    QString m_stem;
    QStringList m_paths;
    std::vector<std::unique_ptr<JournaledTemp>> m_files;
};

// Output options that cut with the segment muxer by the video track.
QStringList segmentOptions(const SplitJob &job)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("segment"), QStringLiteral("-reset_timestamps"), QStringLiteral("1")};
    const int reference = videoOutputIndex(job.probe, isMatroska(job.inPath));
    if (reference >= 0)
        args << QStringLiteral("-reference_stream") << QString::number(reference);
    return args;
}

// Runs the segment muxer with args, which end before the output pattern.
ProcResult runSegments(SplitJob &job, QStringList args, const SegmentFiles &segments, QStringList *report)
{
    args << argPath(segments.pattern());
    logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
    const ProcResult r = runReported(args, segments.paths(), job.progress, *job.func, report);
    if (r.started)
        logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode));
    return r;
}

// ---- consecutive pieces of a video, in one run of the segment muxer ----

// Where each piece is cut: cutAt[i] is the keyframe where piece i starts
// (0 for the first) and `kept` the pieces that get frames, in order; both
// empty when there are fewer `usable` keyframes (those a piece after the
// first can start at) than pieces after the first.
struct KeyframeCuts {
    QList<int> cutAt;
    QList<int> kept;
    QList<int> usable;
};

// The keyframes a piece after the first can start at: later than the first
// and than each other.
QList<int> usableKeyframes(const QList<Keyframe> &keys)
{
    QList<int> usable;
    for (int k = 1; k < keys.size(); ++k) {
        const double after = usable.isEmpty() ? keys[0].time : keys[usable.last()].time;
        if (keys[k].time > after + 0.0005)
            usable.append(k);
    }
    return usable;
}

// Cut i (of m) takes usable keyframe i + choice[i], choice[i] in [0,
// spare], never before the cut ahead of it: the least total distance
// cost(i, w), by rows of a table whose prefix minima are remembered one bit
// each.
template <typename Cost>
QList<qsizetype> cheapestChoice(qsizetype m, qsizetype spare, const Cost &cost)
{
    const qsizetype width = spare + 1;
    std::vector<double> prev(size_t(width), 0), cur(size_t(width), 0);
    std::vector<bool> newMin(size_t(std::max<qsizetype>(m, 1) * width), false);
    for (qsizetype i = 0; i < m; ++i) {
        double least = std::numeric_limits<double>::infinity();
        for (qsizetype w = 0; w < width; ++w) {
            double before = 0;
            if (i > 0) {
                if (prev[size_t(w)] < least) {
                    least = prev[size_t(w)];
                    newMin[size_t((i - 1) * width + w)] = true;
                }
                before = least;
            }
            cur[size_t(w)] = before + cost(i, w);
        }
        std::swap(prev, cur);
    }
    QList<qsizetype> choice(m, 0);
    if (m > 0) {
        for (qsizetype w = 1; w < width; ++w)
            if (prev[size_t(w)] < prev[size_t(choice[m - 1])])
                choice[m - 1] = w;
        for (qsizetype i = m - 1; i > 0; --i) {
            qsizetype w = choice[i];
            while (!newMin[size_t((i - 1) * width + w)])
                --w;
            choice[i - 1] = w;
        }
    }
    return choice;
}

// Every piece after the first starts at a keyframe of its own, in order:
// the one nearest its asked start where no other piece wants it, else where
// the cuts together lie nearest their asked starts.
KeyframeCuts planKeyframeCuts(const QList<Keyframe> &keys, const QList<PieceTimes> &times)
{
    KeyframeCuts cuts;
    cuts.usable = usableKeyframes(keys);
    const qsizetype m = times.size() - 1; // cuts
    const qsizetype spare = cuts.usable.size() - m;
    if (m < 0 || spare < 0)
        return cuts;
    const QList<qsizetype> choice = cheapestChoice(m, spare, [&](qsizetype i, qsizetype w) {
        return std::abs(keys[cuts.usable[i + w]].time - times[i + 1].start);
    });
    cuts.cutAt.append(0);
    cuts.kept.append(0);
    for (qsizetype i = 0; i < m; ++i) {
        cuts.cutAt.append(cuts.usable[i + choice[i]]);
        cuts.kept.append(int(i + 1));
    }
    return cuts;
}

// Says that the video has fewer keyframes than the pieces need.
void logTooFewKeyframes(const QList<Keyframe> &keys, const QList<int> &usable, qsizetype pieces)
{
    QString has;
    if (usable.isEmpty()) {
        has = QStringLiteral("none");
    } else if (usable.size() <= 8) {
        QStringList at;
        for (int k : usable)
            at << secondsText(keys[k].time);
        has = QStringLiteral("only %1 (at %2 s)").arg(usable.size()).arg(listText(at));
    } else {
        has = QStringLiteral("only %1 (from %2 s to %3 s)")
                  .arg(usable.size())
                  .arg(secondsText(keys[usable.first()].time), secondsText(keys[usable.last()].time));
    }
    logError(QStringLiteral("Split media: %1 pieces need %2 keyframes after the start of the video, but it has %3, "
                            "so no piece is kept")
                 .arg(pieces)
                 .arg(pieces - 1)
                 .arg(has));
}

// Logs where piece i, cut at its keyframe, really starts and how long it
// lasts: up to the keyframe of piece `next` (-1: to the end of the file).
void logKeyframePiece(const SplitJob &job, const QList<PieceTimes> &times, const KeyframeCuts &cuts, int i, int next,
                      const QString &path)
{
    const double realStart = i == 0 ? 0 : job.keys[cuts.cutAt[i]].time;
    const double realEnd = next >= 0 ? job.keys[cuts.cutAt[next]].time : job.length;
    logInfo(QStringLiteral("Split media: piece %1 starts at %2 s (asked %3 s) and lasts %4 s: ")
                .arg(i + 1)
                .arg(secondsText(realStart), secondsText(times[i].start),
                     realEnd > realStart ? secondsText(realEnd - realStart) : QStringLiteral("?"))
            + path);
}

// Gives the written segments their final names, logging where each piece
// really starts and how long it lasts.
bool nameKeyframePieces(SplitJob &job, const QList<PieceTimes> &times, const KeyframeCuts &cuts, SegmentFiles &segments)
{
    for (int j = 0; j < cuts.kept.size(); ++j) {
        const int i = cuts.kept[j];
        NameReservation outFile(genUniqueFileName(job.plannedName(i + 1)));
        if (!namePiece(segments.file(j), outFile.path(), job.folder->outputs()))
            return false;
        logKeyframePiece(job, times, cuts, i, j + 1 < cuts.kept.size() ? cuts.kept[j + 1] : -1, outFile.path());
    }
    return true;
}

// ffmpeg's options that cut a video at its planned keyframes with the
// segment muxer, up to the output pattern.
QStringList keyframeSegmentArgs(const SplitJob &job, const KeyframeCuts &cuts)
{
    QStringList frames;
    for (int j = 1; j < cuts.kept.size(); ++j)
        frames << QString::number(job.keys[cuts.cutAt[cuts.kept[j]]].packet);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), argPath(job.inPath)};
    args << job.copy.args << QStringLiteral("-c") << QStringLiteral("copy") << segmentOptions(job);
    if (!frames.isEmpty())
        args << QStringLiteral("-segment_frames") << frames.join(',');
    else
        args << QStringLiteral("-segment_time") << QStringLiteral("1000000000");
    return args;
}

// The run ended well and wrote the planned pieces, no more, each holding
// something; logs what went wrong.
bool segmentsWritten(const ProcResult &r, const QStringList &report, const KeyframeCuts &cuts,
                     const SegmentFiles &segments)
{
    if (segments.removeExtra() && r.ok()) {
        logError(QStringLiteral("Split media: ffmpeg wrote more pieces than planned"));
        return false;
    }
    if (!r.ok()) {
        logRunFailure(r, report);
        return false;
    }
    for (int j = 0; j < cuts.kept.size(); ++j) {
        if (!hasMediaContent(segments.paths()[j])) {
            logError(QStringLiteral("Split media: piece %1 came out empty").arg(cuts.kept[j] + 1));
            return false;
        }
    }
    return true;
}

// Cuts consecutive pieces of a video at the keyframes nearest their starts
// in one run: every packet goes to exactly one piece.
bool splitAtKeyframes(SplitJob &job, const QList<PieceTimes> &times)
{
    const KeyframeCuts cuts = planKeyframeCuts(job.keys, times);
    if (cuts.cutAt.isEmpty()) {
        // A split that cannot make every piece keeps none.
        logTooFewKeyframes(job.keys, cuts.usable, times.size());
        return false;
    }
    SegmentFiles segments(job, int(cuts.kept.size()));
    if (!segments.isValid()) {
        logError(QStringLiteral("Split media: ") + segments.errorString());
        return false;
    }
    QStringList report;
    const ProcResult r = runSegments(job, keyframeSegmentArgs(job, cuts), segments, &report);
    return segmentsWritten(r, report, cuts, segments) && nameKeyframePieces(job, times, cuts, segments);
}

// ---- one piece at a time ----

// The packet before which a piece of the video that starts at packet
// `first` ends: the first place where every frame before it in decoding
// order shows before every frame after it (none of them waits for a frame
// the piece does not hold) and no frame after it shows before `end`, whose
// decoding time is past `after`. packets.size() when the piece runs to the
// end. Where the file gives no showing time for some packets (AVI with
// B-frames), those are the frames others wait for, and cuts go before them.
qsizetype pieceEndPacket(const QList<VideoPacket> &packets, qsizetype first, double end, double after)
{
    const qsizetype count = packets.size();
    const bool someUnshown = anyUnshown(packets);
    // the earliest showing time from each packet on
    std::vector<double> later(size_t(count) + 1, std::numeric_limits<double>::infinity());
    for (qsizetype i = count - 1; i >= 0; --i) {
        const double t = packets[i].shows();
        later[size_t(i)] = std::isnan(t) ? later[size_t(i) + 1] : std::min(t, later[size_t(i) + 1]);
    }
    double shown = -std::numeric_limits<double>::infinity(); // the latest showing time before e
    for (qsizetype e = first + 1; e < count; ++e) {
        const double t = packets[e - 1].shows();
        if (!std::isnan(t))
            shown = std::max(shown, t);
        const bool clean = someUnshown ? std::isnan(packets[e].pts) : shown < later[size_t(e)];
        if (clean && later[size_t(e)] >= end - 0.0005 && packets[e].dts - 0.0005 > after + 0.001)
            return e;
    }
    return count;
}

// The latest keyframe at or before `time` (the first when none is), -1 when
// there is none.
int keyframeAtOrBefore(const QList<Keyframe> &keys, double time)
{
    int key = keys.isEmpty() ? -1 : 0;
    for (int k = 1; k < keys.size(); ++k)
        if (keys[k].time <= time + 0.001 && keys[k].time > keys[key].time)
            key = k;
    return key;
}

// ffmpeg's options up to the stream copy for a piece of a video. It starts
// at the keyframe at or before its start, so its picture begins at once:
// the file is read from its start and the packets before that keyframe
// dropped (a demuxer's seek puts the sound of some files, AVI among them,
// elsewhere than the picture), the sound starting with the picture. It
// ends, with its sound, at the packet pieceEndPacket finds.
QStringList videoPieceArgs(const SplitJob &job, const Piece &piece, int n, const PieceTimes &times, bool toEnd)
{
    const QList<Keyframe> &keys = job.keys;
    const double start = times.start;
    const int key = keyframeAtOrBefore(keys, start);
    QStringList args;
    if (key < 0) {
        // no keyframe known: where asked
        args << QStringLiteral("-ss") << piece.start << QStringLiteral("-i") << argPath(job.inPath);
        if (!toEnd)
            args << QStringLiteral("-t") << piece.length;
        return args << job.copy.args;
    }
    logInfo(QStringLiteral("Split media: piece %1 starts at the keyframe at %2 s (asked %3 s)")
                .arg(n)
                .arg(secondsText(std::max(keys[key].time, 0.0)), piece.start));
    args << QStringLiteral("-i") << argPath(job.inPath);
    // ffmpeg drops the packets of a copied stream decoded before -ss: just
    // before the keyframe's decoding time, the video starts with it. The
    // sound starts where the keyframe shows, later with B-frames.
    const VideoPacket &at = job.packets.value(keys[key].packet);
    const double decoded = std::isnan(at.dts) ? keys[key].time : at.dts;
    const double from = key > 0 ? decoded - 0.0005 : 0;
    if (key > 0) {
        args << QStringLiteral("-ss") << QString::number(from, 'f', 6);
        if (keys[key].time - decoded > 0.001)
            args << QStringLiteral("-bsf:a")
                 << QStringLiteral("noise=drop=lt(pts*tb\\,%1)").arg(QString::number(keys[key].time - from - 0.002, 'f', 6));
    }
    if (!toEnd) {
        const qsizetype end = pieceEndPacket(job.packets, keys[key].packet, start + times.length, from);
        // ffmpeg stops a copied stream at the first packet decoded at or
        // after -t
        if (end < job.packets.size())
            args << QStringLiteral("-t") << QString::number(job.packets[end].dts - 0.0005 - from, 'f', 6);
    }
    return args << job.copy.args;
}

// ---- consecutive pieces of a video whose keyframes show after they are decoded ----

// Where consecutive pieces meet at the keyframe packet k: the showing time
// of its picture, from which the later piece's sound runs, and the packet
// from which the later piece's video runs on its own. Frames that follow
// the keyframe in decoding order but show before it (open GOP: in AVI,
// those with no showing time of their own) need the frame before it: they
// stay in the earlier piece, with the keyframe they also need, and are
// dropped from the later one.
struct Seam {
    qsizetype key = 0; // the keyframe's packet
    double shows = 0;  // when its picture shows
    qsizetype end = 0; // the packet before which the earlier piece's video ends
};

Seam seamAt(const QList<VideoPacket> &packets, qsizetype k)
{
    Seam s;
    s.key = k;
    s.shows = packets[k].shows();
    s.end = k;
    const bool someUnshown = anyUnshown(packets);
    qsizetype leading = k + 1; // past the frames after it that show before it
    if (someUnshown) {
        while (leading < packets.size() && !std::isnan(packets[leading].pts))
            ++leading;
    } else {
        for (qsizetype j = k + 1; j < std::min(packets.size(), k + 33); ++j)
            if (packets[j].pts < s.shows - 0.0005)
                leading = j + 1;
    }
    if (leading > k + 1)
        s.end = leading;
    return s;
}

// True when the segment muxer, which cuts every stream where the keyframe is
// decoded, would start a piece's sound before its picture or leave frames
// that show before a keyframe without the frames they need.
bool seamsNeedOwnRuns(const SplitJob &job, const KeyframeCuts &cuts)
{
    for (int j = 1; j < cuts.kept.size(); ++j) {
        const qsizetype k = job.keys[cuts.cutAt[cuts.kept[j]]].packet;
        const Seam s = seamAt(job.packets, k);
        for (const qsizetype p : {k - 1, k, s.end - 1, s.end})
            if (p >= 0 && p < job.packets.size() && std::isnan(job.packets[p].dts))
                return false; // cut where the muxer cuts
        if (s.end > k || s.shows - job.packets[k].dts > 0.001)
            return true;
    }
    return false;
}

// Where the sound is cut for a seam at `at` seconds: halfway between the
// last packet of the first audio track before it and the first at or after
// it, so a timestamp rounded to a coarse time base (AVI) stays on its side.
double soundCut(const SplitJob &job, double at)
{
    const double abs = at + job.startTime;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("a:0"), QStringLiteral("-read_intervals"),
                                              QString::number(std::max(abs - 3, 0.0), 'f', 6) + QLatin1Char('%')
                                                  + QString::number(abs + 3, 'f', 6),
                                              QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), argPath(job.inPath)});
    double last = -std::numeric_limits<double>::infinity(), next = std::numeric_limits<double>::infinity();
    if (r.ok())
        for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts)) {
            bool ok = false;
            const double t = line.trimmed().split(',').value(0).toDouble(&ok) - job.startTime;
            if (!ok)
                continue;
            if (t < at - 0.0005)
                last = std::max(last, t);
            else
                next = std::min(next, t);
        }
    if (std::isfinite(last) && std::isfinite(next))
        return (last + next) / 2;
    return at - 0.0005;
}

// ffmpeg's options up to the stream copy for consecutive piece j of a video
// whose pieces are cut each in a run of its own: it holds the packets from
// its keyframe's on (the file read from its start, those decoded before
// dropped) and the sound from where that keyframe shows; it ends with the
// frames that show before the next keyframe, and the sound up to where the
// next keyframe shows. Every packet goes to one piece, but for an open
// GOP's keyframe, which the earlier piece also holds.
QStringList seamPieceArgs(const SplitJob &job, const KeyframeCuts &cuts, int j)
{
    auto seam = [&](int at) { return seamAt(job.packets, job.keys[cuts.cutAt[cuts.kept[at]]].packet); };
    auto number = [](double t) { return QString::number(std::max(t, 0.0), 'f', 6); };
    // halfway between the decoding times of packet p and the one before it,
    // so a timestamp rounded to the output's time base stays on its side
    const QList<VideoPacket> &packets = job.packets;
    auto before = [&](qsizetype p) {
        if (p >= packets.size())
            return job.length;
        return p > 0 ? (packets[p - 1].dts + packets[p].dts) / 2 : packets[p].dts - 0.0005;
    };
    QStringList args{QStringLiteral("-i"), argPath(job.inPath)};
    QStringList dropVideo, dropAudio;
    double from = 0;
    if (j > 0) {
        const Seam s = seam(j);
        const double decoded = job.packets[s.key].dts;
        from = decoded - 0.0005;
        args << QStringLiteral("-ss") << number(from);
        const double sound = soundCut(job, std::max(s.shows, from));
        if (sound > from)
            dropAudio << QStringLiteral("lt(pts*tb\\,%1)").arg(number(sound - from));
        if (s.end > s.key)
            dropVideo << QStringLiteral("between(dts*tb\\,%1\\,%2)").arg(number(before(s.key + 1) - from), number(before(s.end) - from));
    }
    if (j + 1 < cuts.kept.size()) {
        const Seam next = seam(j + 1);
        const double soundEnd = soundCut(job, std::max(next.shows, job.packets[next.key].dts - 0.0005)) - from;
        double end = soundEnd;
        if (next.end < job.packets.size()) {
            const double videoEnd = before(next.end) - from;
            dropVideo << QStringLiteral("gte(dts*tb\\,%1)").arg(number(videoEnd));
            end = std::max(end, videoEnd);
        }
        dropAudio << QStringLiteral("gte(pts*tb\\,%1)").arg(number(soundEnd));
        args << QStringLiteral("-t") << number(end + 0.001);
    }
    if (!dropVideo.isEmpty())
        args << QStringLiteral("-bsf:v") << QStringLiteral("noise=drop=") + dropVideo.join('+');
    if (!dropAudio.isEmpty())
        args << QStringLiteral("-bsf:a") << QStringLiteral("noise=drop=") + dropAudio.join('+');
    return args << job.copy.args;
}

// ffmpeg's options up to the stream copy for piece i of a file that is not
// cut by keyframes.
QStringList plainPieceArgs(const SplitJob &job, const Splits &splits, const QList<PieceTimes> &times, int i, bool toEnd)
{
    const double start = times[i].start;
    const double len = times[i].length;
    QStringList args{QStringLiteral("-i"), argPath(job.inPath)};
    // Up to where the next piece starts, to the same microsecond.
    const bool joined = i + 1 < splits.size() && std::abs(times[i + 1].start - (start + len)) <= 0.0015;
    if (job.sampleRate > 0) {
        // To the sample: consecutive pieces meet at one sample.
        const double rate = job.sampleRate;
        QString trim = QStringLiteral("atrim=start_sample=%1").arg(std::llround(start * rate));
        if (!toEnd)
            trim += QStringLiteral(":end_sample=%1").arg(std::llround((joined ? times[i + 1].start : start + len) * rate));
        args << QStringLiteral("-af") << trim + QStringLiteral(",asetpts=PTS-STARTPTS");
    } else {
        // An output seek to 0 would drop the packets that start before 0
        // (an encoder's delay).
        if (start > 0)
            args << QStringLiteral("-ss") << splits[i].start;
        if (!toEnd)
            args << QStringLiteral("-t") << (joined ? secondsText(times[i + 1].start - start) : splits[i].length);
    }
    if (job.audioOnly)
        args << QStringLiteral("-map") << QStringLiteral("0:a");
    return args;
}

// A piece with nothing in it (a range past the end) is no piece: ffmpeg
// ends well with a piece that holds nothing. *empty tells that case apart.
bool pieceHasContent(const SplitJob &job, int n, const Piece &piece, const QString &piecePath, const QString &finalPath,
                     bool *empty)
{
    if (!hasMediaContent(piecePath)) {
        *empty = true;
        logError(QStringLiteral("Split media: piece %1 is empty (from %2 s for %3 s: past the end of the file?)")
                     .arg(n)
                     .arg(piece.start, piece.length));
        return false;
    }
    if (job.probe.ok) {
        const MediaProbe got = probeMedia(piecePath);
        if (!got.ok || got.streams.isEmpty() || !(got.duration > 0)) {
            logError(QStringLiteral("Split media: piece %1 came out empty: ").arg(n) + finalPath);
            return false;
        }
    }
    return true;
}

// Names the pieces that came out empty and says what the file holds.
void logEmptyPieces(const SplitJob &job, const QStringList &empty)
{
    const double held = measureDuration(job.inPath);
    QString holds;
    if (!(held > 0))
        holds = job.name + QStringLiteral(" holds nothing from where they start");
    else if (job.length > held + 0.5)
        holds = QStringLiteral("%1 holds %2 s of the %3 s it declares").arg(job.name, secondsText(held), secondsText(job.length));
    else
        holds = QStringLiteral("%1 holds %2 s").arg(job.name, secondsText(held));
    logError(QStringLiteral("Split media: %1 %2 %3 empty: %4, so no piece is kept")
                 .arg(empty.size() > 1 ? QStringLiteral("pieces") : QStringLiteral("piece"), listText(empty),
                      empty.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"), holds));
}

// ffmpeg's options for piece i up to its output: where it is cut, and the
// stream copy (PCM and FLAC encoded again, to the sample).
QStringList pieceArgs(const SplitJob &job, const Splits &splits, const QList<PieceTimes> &times, int i,
                      const KeyframeCuts *seams)
{
    // A piece that reaches the end of the file takes all of it.
    const bool toEnd = job.length > 0 && times[i].start + times[i].length >= job.length - 0.001;
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner")};
    if (seams)
        args << seamPieceArgs(job, *seams, i);
    else
        args << (job.video ? videoPieceArgs(job, splits[i], i + 1, times[i], toEnd) : plainPieceArgs(job, splits, times, i, toEnd));
    args << QStringLiteral("-c") << QStringLiteral("copy");
    if (!job.losslessCodec.isEmpty())
        args << QStringLiteral("-c:a") << job.losslessCodec;
    return args;
}

enum class PieceOutcome { Written, Failed, NoProgram };

// Writes piece i under a free name in a run of its own; *empty gets its
// number when it came out empty.
PieceOutcome writePiece(SplitJob &job, const Splits &splits, const QList<PieceTimes> &times, int i,
                        const KeyframeCuts *seams, QStringList *empty)
{
    const int n = i + 1;
    NameReservation outFile(genUniqueFileName(job.plannedName(n)));
    QStringList args = pieceArgs(job, splits, times, i, seams);
    const OutputCheck check = [&](const QString &piecePath) {
        bool isEmpty = false;
        const bool has = pieceHasContent(job, n, splits[i], piecePath, outFile.path(), &isEmpty);
        if (isEmpty)
            *empty << QString::number(n);
        return has;
    };
    ProcResult r;
    args << argPath(outFile.path());
    logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
    const bool ok = runFFmpegJob(QStringLiteral("Split media"), args, outFile.path(), job.progress, *job.func, &r, check,
                                 job.folder->outputs());
    const bool exists = QFileInfo::exists(outFile.path());
    if (!r.started)
        return PieceOutcome::NoProgram;
    logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode) + QStringLiteral(", out file exist: ")
            + (exists ? QStringLiteral("True") : QStringLiteral("False")));
    if (ok && seams)
        logKeyframePiece(job, times, *seams, i, i + 1 < seams->cutAt.size() ? i + 1 : -1, outFile.path());
    return ok ? PieceOutcome::Written : PieceOutcome::Failed;
}

// Cuts each piece in a run of its own; a piece that fails is logged and the
// others are still tried, but the split then keeps none.
bool splitPieceByPiece(SplitJob &job, const Splits &splits, const QList<PieceTimes> &times, const KeyframeCuts *seams = nullptr)
{
    bool allOk = true;
    QStringList empty;
    double done = 0; // seconds of the pieces before the current one
    for (int i = 0; i < splits.size(); ++i) {
        job.progress.setOffset(done);
        const PieceOutcome outcome = writePiece(job, splits, times, i, seams, &empty);
        if (outcome == PieceOutcome::NoProgram)
            return false; // the program is missing: the other pieces would fail the same way
        allOk = allOk && outcome == PieceOutcome::Written;
        done += times[i].length;
    }
    if (!allOk && !empty.isEmpty())
        logEmptyPieces(job, empty);
    return allOk;
}

// The file, what it holds, and where its pieces go. What the file holds
// decides how it is cut; a file ffprobe cannot read is cut as before and
// ffmpeg's answer decides.
SplitJob describeJob(const QString &inPath, const QString &outPath, double duration, const PercentFunc &func,
                     OutputFolder &folder)
{
    SplitJob job;
    job.inPath = inPath;
    job.outPath = outPath;
    job.name = py::name(inPath);
    std::tie(job.stem, job.suffix) = py::splitext(job.name);
    job.audioOnly = coverlessAudioFormat(job.name);
    job.probe = probeMedia(inPath);
    job.video = job.probe.ok && !job.audioOnly && job.probe.hasVideoTrack();
    job.length = duration > 0 ? duration : job.probe.ok ? job.probe.duration : 0;
    job.func = &func;
    job.folder = &folder;
    return job;
}

// A video is cut by its keyframes, with the streams a copy keeps (its
// pictures copied out into `work`). False, logged, when that fails.
bool readVideoTrack(SplitJob &job, const JournaledTempDir &work)
{
    if (!work.isValid()) {
        logError(QStringLiteral("Split media: ") + work.errorString());
        return false;
    }
    job.copy = streamCopyArgs(job.inPath, job.probe, job.inPath, work.path());
    if (!job.copy.error.isEmpty()) {
        logError(QStringLiteral("Split media: ") + job.copy.error);
        return false;
    }
    job.packets = videoPackets(job.inPath, &job.startTime);
    job.keys = keyframesOf(job.packets);
    return true;
}

// PCM and FLAC are cut to the sample by decoding: stream copy cuts between
// packets and keeps a FLAC header's length of the whole file. Every audio
// track has to share the codec and rate.
void findLosslessAudio(SplitJob &job)
{
    QString codec;
    int rate = 0, audio = 0;
    bool same = true;
    for (const MediaStream &st : job.probe.streams) {
        if (st.type != QLatin1String("audio"))
            continue;
        if (audio++ == 0) {
            codec = st.codec;
            rate = st.sampleRate;
        } else if (st.codec != codec || st.sampleRate != rate) {
            same = false;
        }
    }
    if (same && rate > 0 && (codec == QLatin1String("flac") || codec.startsWith(QLatin1String("pcm_")))) {
        job.losslessCodec = codec;
        job.sampleRate = rate;
    }
}

// Cuts the checked pieces the way the file needs.
bool cutPieces(SplitJob &job, const Splits &splits, const QList<PieceTimes> &times)
{
    if (job.video && !job.keys.isEmpty() && !job.suffix.isEmpty() && consecutive(times)) {
        // Where keyframes show after they are decoded, each piece is cut in
        // a run of its own, so its sound starts with its picture.
        const KeyframeCuts cuts = planKeyframeCuts(job.keys, times);
        if (!cuts.cutAt.isEmpty() && seamsNeedOwnRuns(job, cuts))
            return splitPieceByPiece(job, splits, times, &cuts);
        return splitAtKeyframes(job, times);
    }
    return splitPieceByPiece(job, splits, times);
}

} // namespace

bool splitMedia(const QString &inPath, const QString &outPath, double duration,
                const Splits &splits, const PercentFunc &func)
{
    logInfo(QStringLiteral("Start split media file"));
    if (splits.isEmpty()) {
        logError(QStringLiteral("Split media: no pieces to cut (check the piece length or the number of parts)"));
        return false;
    }
    return inOutputFolder(outPath, QStringLiteral("Split media: "), [&](OutputFolder &folder) {
        SplitJob job = describeJob(inPath, outPath, duration, func, folder);
        // Every piece is checked before anything runs.
        QList<PieceTimes> times;
        if (!checkPieces(splits, job.length, &times))
            return false;
        JournaledTempDir work(QDir::tempPath(), QStringLiteral("split"), QStringLiteral("katmp"));
        if (job.video && !readVideoTrack(job, work))
            return false;
        if (!job.video && job.probe.ok)
            findLosslessAudio(job);
        job.progress = FFmpegProgress(job.length, false);
        return cutPieces(job, splits, times);
    });
}
