#include "modules/media.h"

#include "modules/ffjob.h"
#include "modules/functions.h"
#include "modules/jsontext.h"
#include "modules/inplace.h"
#include "modules/probe.h"
#include "modules/process.h"
#include "modules/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

const QString DURATION_PATTERN = QStringLiteral("(?<=Duration: )([0-9]+:){2}[0-9]{2}");
const QString TIME_PATTERN = QStringLiteral("(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})");
const QString CHAPTER_PATTERN = QStringLiteral(
    "(Chapter *#[0-9]+:[0-9]+: *)(start *)([0-9]+\\.[0-9]{6})(, *end *)([0-9]+\\.[0-9]{6})"
    "\\r*\\n +Metadata:\\r*\\n +title +: +?(.*)?\\n");

namespace {

QRegularExpression compile(const QString &pattern, QString *error)
{
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        *error = re.errorString();
    return re;
}

// compile() once per pattern and thread: readers search every file with
// the same few patterns.
QRegularExpression compiled(const QString &pattern, QString *error)
{
    thread_local QHash<QString, std::pair<QRegularExpression, QString>> cache;
    auto it = cache.constFind(pattern);
    if (it == cache.constEnd()) {
        QString err;
        QRegularExpression re = compile(pattern, &err);
        // Compiled now, not at the first match.
        re.optimize();
        it = cache.insert(pattern, {re, err});
    }
    *error = it->second;
    return it->first;
}

void logSearchError(const QString &pattern, const QString &content, const QString &error)
{
    logError(QStringLiteral("Search pattern: ") + pattern + QStringLiteral(", content: ") + content
             + QStringLiteral(", error: ") + error);
}

int leadingBlanks(const QString &line)
{
    int n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t'))
        ++n;
    return n;
}

QString normaliseLineEnds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace('\r', '\n');
    return text;
}

QStringList splitLines(const QString &text)
{
    return normaliseLineEnds(text).split('\n');
}

} // namespace

QString searchMediaMeta(const QString &pattern, const QString &content)
{
    QString error;
    const QRegularExpression re = compiled(pattern, &error);
    if (!error.isEmpty()) {
        logSearchError(pattern, content, error);
        return {};
    }
    const QRegularExpressionMatch m = re.match(content);
    if (!m.hasMatch())
        return {};
    const int groups = re.captureCount();
    return groups > 1 ? m.captured(groups) : m.captured(0);
}

Chapters searchMediaChapters(const QString &pattern, const QString &content)
{
    Chapters out;
    QString error;
    const QRegularExpression re = compiled(pattern, &error);
    if (!error.isEmpty() || re.captureCount() < 6) {
        logSearchError(pattern, content, error.isEmpty() ? QStringLiteral("fewer than six groups") : error);
        return out;
    }
    auto it = re.globalMatch(content);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.captured(3), m.captured(5), m.captured(6).trimmed()});
    }
    return out;
}

Chapters rm_repeat(const Chapters &chps)
{
    Chapters out;
    for (const Chapter &c : chps)
        if (!out.contains(c))
            out.append(c);
    return out;
}

QString inputDescription(const QString &report)
{
    QStringList out;
    bool inside = false;
    for (const QString &line : splitLines(report)) {
        if (line.startsWith(QStringLiteral("Output #")))
            break;
        if (line.startsWith(QStringLiteral("Input #"))) {
            if (inside)
                break; // only the first input
            inside = true;
            continue;
        }
        if (inside)
            out.append(line);
    }
    return out.join('\n');
}

QString metadataLines(const QString &description)
{
    QStringList out;
    int blockIndent = -1; // indent of the open "Metadata:" line
    for (const QString &line : splitLines(description)) {
        const int indent = leadingBlanks(line);
        const QString t = line.trimmed();
        if (blockIndent >= 0 && indent > blockIndent && !t.isEmpty()) {
            out.append(line);
            continue;
        }
        blockIndent = -1;
        if (t.compare(QStringLiteral("Metadata:"), Qt::CaseInsensitive) == 0)
            blockIndent = indent;
    }
    return out.join('\n');
}

QString linesStartingWith(const QString &text, const QString &prefix)
{
    QStringList out;
    for (const QString &line : splitLines(text))
        if (line.trimmed().startsWith(prefix, Qt::CaseInsensitive))
            out.append(line);
    return out.join('\n');
}

void writePictureAside(const QStringList &argsBeforeOutput, const QString &target, ProcResult *result)
{
    SideFile side(target);
    // Without a temporary file (a folder we cannot write), ffmpeg gets the
    // target itself and fails or writes it as it would.
    const QString out = side.isValid() ? side.path() : target;
    ProcOptions opts;
    opts.outputs = {out};
    *result = runProcess(FFMPEG, argsBeforeOutput + QStringList{argPath(out)}, opts);
    if (side.isValid() && result->ok() && QFileInfo(side.path()).size() > 0 && !side.commit(IfTaken::Replace))
        logError(QStringLiteral("Write picture: ") + side.errorString());
}

bool hasMediaContent(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return false;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.started)
        return true; // no way to look inside: its size has to do
    bool ok = false;
    const double seconds = reportText(r.out).trimmed().toDouble(&ok);
    return r.ok() && ok && seconds > 0;
}

// ---- probing ----------------------------------------------------------------

int MediaProbe::count(const QString &type) const
{
    int n = 0;
    for (const MediaStream &s : streams)
        if (s.type == type && !s.isPicture())
            ++n;
    return n;
}

int MediaProbe::pictures() const
{
    int n = 0;
    for (const MediaStream &s : streams)
        n += s.isPicture() ? 1 : 0;
    return n;
}

MediaProbe probeMedia(const QString &path)
{
    MediaProbe p;
    const auto doc = probeFormatAndStreams(path, &p.error);
    if (!doc)
        return p;
    try {
        const auto format = doc->value("format", nlohmann::ordered_json::object());
        if (format.is_object()) {
            bool ok = false;
            const double d = jsonText(format.value("duration", nlohmann::ordered_json())).toDouble(&ok);
            p.duration = ok && std::isfinite(d) && d > 0 ? d : 0;
            const auto tags = format.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items())
                    p.tags.append({QString::fromStdString(k), jsonText(v)});
        }
        const auto streams = doc->value("streams", nlohmann::ordered_json::array());
        for (const auto &s : streams) {
            if (!s.is_object())
                continue;
            MediaStream m;
            m.index = s.value("index", 0);
            m.type = jsonText(s.value("codec_type", nlohmann::ordered_json()));
            m.codec = jsonText(s.value("codec_name", nlohmann::ordered_json()));
            const auto disp = s.value("disposition", nlohmann::ordered_json::object());
            m.attachedPic = disp.is_object() && disp.value("attached_pic", 0) == 1;
            const auto tags = s.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items()) {
                    const QString key = QString::fromStdString(k).toLower();
                    if (key == QLatin1String("filename"))
                        m.filename = jsonText(v);
                    else if (key == QLatin1String("mimetype"))
                        m.mimetype = jsonText(v);
                }
            p.streams.append(m);
        }
        p.ok = true;
    } catch (const std::exception &e) {
        p.error = QStringLiteral("unreadable probe output: ") + QString::fromUtf8(e.what());
    }
    return p;
}

bool isMatroska(const QString &path)
{
    const QString ext = py::splitext(path).second.toLower();
    return ext == QLatin1String(".mkv") || ext == QLatin1String(".mka") || ext == QLatin1String(".webm");
}

namespace {
QString pictureExt(const MediaStream &s)
{
    const QString fromName = py::splitext(s.filename).second.toLower();
    static const QStringList known{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                   QStringLiteral(".webp"), QStringLiteral(".gif"), QStringLiteral(".bmp")};
    if (known.contains(fromName))
        return fromName;
    if (s.codec == QLatin1String("png"))
        return QStringLiteral(".png");
    if (s.codec == QLatin1String("webp"))
        return QStringLiteral(".webp");
    if (s.codec == QLatin1String("gif"))
        return QStringLiteral(".gif");
    if (s.codec == QLatin1String("bmp"))
        return QStringLiteral(".bmp");
    return QStringLiteral(".jpg");
}
} // namespace

StreamCopy streamCopyArgs(const QString &inPath, const MediaProbe &probe, const QString &outPath,
                          const QString &workDir, const QList<int> &drop)
{
    StreamCopy c;
    const bool mkv = isMatroska(outPath);
    c.args << QStringLiteral("-map") << QStringLiteral("0");
    QList<MediaStream> reattach;
    for (const MediaStream &s : probe.streams) {
        const bool dropped = s.type == QLatin1String("data") || drop.contains(s.index);
        const bool asAttachment = !dropped && mkv && s.isPicture();
        if (dropped || asAttachment)
            c.args << QStringLiteral("-map") << QStringLiteral("-0:%1").arg(s.index);
        else
            ++c.outStreams;
        if (asAttachment)
            reattach.append(s);
    }
    for (const MediaStream &s : reattach) {
        const QString file = QDir(workDir).filePath(QStringLiteral("picture%1%2").arg(s.index).arg(pictureExt(s)));
        const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath),
                                                 QStringLiteral("-map"), QStringLiteral("0:%1").arg(s.index),
                                                 QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                                 QStringLiteral("image2"), QStringLiteral("-update"),
                                                 QStringLiteral("1"), file});
        if (!r.ok() || QFileInfo(file).size() <= 0) {
            c.error = QStringLiteral("cannot copy out the picture of stream %1 (%2)").arg(s.index).arg(r.describe());
            return c;
        }
        const QString spec = QStringLiteral("-metadata:s:%1").arg(c.outStreams);
        c.args << QStringLiteral("-attach") << file << spec
               << QStringLiteral("mimetype=") + (s.mimetype.isEmpty() ? QStringLiteral("image/jpeg") : s.mimetype)
               << spec << QStringLiteral("filename=") + (s.filename.isEmpty() ? py::name(file) : s.filename);
        ++c.outStreams;
    }
    return c;
}

// ---- splitting --------------------------------------------------------------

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

QString secondsText(double seconds)
{
    QString t = QString::number(std::round(seconds * 1000) / 1000, 'f', 3);
    while (t.endsWith('0'))
        t.chop(1);
    if (t.endsWith('.'))
        t.chop(1);
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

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

bool estimatesDuration(const QString &report)
{
    return report.contains(QLatin1String("Estimating duration from bitrate"), Qt::CaseInsensitive);
}

double measureDuration(const QString &path)
{
    // Every packet's time and length, read without decoding; the play time
    // ends where the last packet of any stream ends.
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time,dts_time,duration_time:format=start_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return 0;
    double end = 0;
    bool any = false;
    double start = 0;
    const QStringList lines = reportText(r.out).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.trimmed().split(',');
        if (f.size() == 1) {
            // the format section's start time comes last
            bool ok = false;
            const double v = f[0].toDouble(&ok);
            if (ok && std::isfinite(v))
                start = v;
            continue;
        }
        bool okPts = false, okDts = false, okDur = false;
        const double pts = f.value(0).toDouble(&okPts);
        const double dts = f.value(1).toDouble(&okDts);
        const double len = f.value(2).toDouble(&okDur);
        const double at = okPts ? pts : okDts ? dts : NAN;
        if (!std::isfinite(at))
            continue;
        end = any ? std::max(end, at + (okDur ? len : 0)) : at + (okDur ? len : 0);
        any = true;
    }
    const double seconds = end - start;
    return any && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

double mediaSeconds(const QString &path)
{
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return 0;
    if (estimatesDuration(reportText(r.err))) {
        const double measured = measureDuration(path);
        if (measured > 0)
            return measured;
    }
    bool ok = false;
    const double seconds = reportText(r.out).trimmed().toDouble(&ok);
    return ok && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

QList<Keyframe> videoKeyframes(const QString &path)
{
    QList<Keyframe> out;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("V:0"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time,dts_time,flags:format=start_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), argPath(path)});
    if (!r.ok())
        return out;
    double start = 0;
    qint64 packet = 0;
    for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(',');
        if (f.size() < 3) {
            bool ok = false;
            const double v = f.value(0).toDouble(&ok);
            if (ok && std::isfinite(v))
                start = v;
            continue;
        }
        const qint64 n = packet++;
        if (!f.last().contains('K'))
            continue;
        bool okPts = false, okDts = false;
        const double pts = f[0].toDouble(&okPts);
        const double dts = f[1].toDouble(&okDts);
        if (!okPts && !okDts)
            continue;
        out.append({n, okPts ? pts : dts});
    }
    for (Keyframe &k : out)
        k.time -= start;
    return out;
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

// The keyframe nearest `t` among those after the first one; -1 when there
// is none.
int nearestKeyframe(const QList<Keyframe> &keys, double t)
{
    int best = -1;
    for (int i = 1; i < keys.size(); ++i)
        if (best < 0 || std::abs(keys[i].time - t) < std::abs(keys[best].time - t))
            best = i;
    return best;
}

// The pieces follow each other from the start of the file without a gap.
bool consecutive(const QList<PieceTimes> &pieces)
{
    if (pieces.size() < 2 || std::abs(pieces[0].start) > 0.001)
        return false;
    for (int i = 1; i < pieces.size(); ++i)
        if (std::abs(pieces[i].start - (pieces[i - 1].start + pieces[i - 1].length)) > 0.001)
            return false;
    return true;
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
    // The folder is made here when missing, and removed again when the job
    // fails; a folder that was there before keeps everything but our pieces.
    const bool folderExisted = QFileInfo(outPath).isDir();
    // The folder and the pieces are in the journal until the job ends well:
    // a quit or a kill leaves no part of the job behind.
    JobOutputs outputs;
    if (!folderExisted && (!outputs.declare(outPath) || !QDir().mkpath(outPath))) {
        logError(QStringLiteral("Split media: cannot create the folder ") + outPath);
        return false;
    }
    QStringList written;
    auto fail = [&] {
        if (!folderExisted) {
            rmDir(outPath);
        } else {
            for (const QString &f : std::as_const(written))
                QFile::remove(f);
        }
        return false;
    };
    const QString name = py::name(inPath);
    const auto [stem, suffix] = py::splitext(name);
    const bool audioOnly = coverlessAudioFormat(name);
    // What the file holds decides how it is cut; a file ffprobe cannot read
    // is cut as before and ffmpeg's answer decides.
    const MediaProbe probe = probeMedia(inPath);
    const bool video = probe.ok && !audioOnly && probe.hasVideoTrack();
    const double length = duration > 0 ? duration : probe.ok ? probe.duration : 0;
    auto plannedName = [&](int n) {
        return QDir(outPath).filePath(stem + QStringLiteral(" - ") + QString::number(n) + suffix);
    };

    // Every piece is checked before anything runs.
    QList<PieceTimes> times;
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
        times.append({startOk ? start : 0, lengthOk ? len : 0});
    }
    if (!allOk)
        return fail();

    QTemporaryDir work;
    StreamCopy copy;
    QList<Keyframe> keys;
    if (video) {
        copy = streamCopyArgs(inPath, probe, inPath, work.path());
        if (!copy.error.isEmpty()) {
            logError(QStringLiteral("Split media: ") + copy.error);
            return fail();
        }
        keys = videoKeyframes(inPath);
    }
    FFmpegProgress progress(length, false);

    if (video && !keys.isEmpty() && !suffix.isEmpty() && consecutive(times)) {
        // One run of the segment muxer cuts at the chosen keyframes: every
        // packet goes to exactly one piece.
        QList<int> cutAt; // keyframe index where piece i starts (0 for the first)
        cutAt.append(0);
        for (int i = 1; i < times.size(); ++i)
            cutAt.append(std::max(0, nearestKeyframe(keys, times[i].start)));
        QList<int> emptyParts;
        QList<int> kept; // pieces that get a file, in order
        for (int i = 0; i < times.size(); ++i) {
            const int next = i + 1 < times.size() ? cutAt[i + 1] : -1;
            if (next == cutAt[i] || (i > 0 && cutAt[i] == 0)) {
                emptyParts.append(i);
                continue;
            }
            kept.append(i);
        }
        for (int i : std::as_const(emptyParts)) {
            const double end = times[i].start + times[i].length;
            logError(QStringLiteral("Split media: piece %1 is empty: no keyframe of its own between %2 s and %3 s "
                                    "(the nearest is at %4 s); its frames are in the pieces around it")
                         .arg(i + 1)
                         .arg(secondsText(times[i].start), secondsText(end), secondsText(keys[cutAt[i]].time)));
        }
        if (kept.isEmpty())
            return fail();
        QStringList frames;
        for (int j = 1; j < kept.size(); ++j)
            frames << QString::number(keys[cutAt[kept[j]]].packet);
        // The output stream the muxer cuts by: the video track.
        int reference = -1, outIndex = 0;
        const bool mkv = isMatroska(inPath);
        for (const MediaStream &st : probe.streams) {
            if (st.type == QLatin1String("data") || (mkv && st.isPicture()))
                continue;
            if (reference < 0 && st.type == QLatin1String("video") && !st.isPicture())
                reference = outIndex;
            ++outIndex;
        }
        // Hidden, journaled names until every piece is written.
        JournaledTemp base(outPath, name, QStringLiteral("katmp"));
        if (!base.isValid()) {
            logError(QStringLiteral("Split media: ") + base.errorString());
            return fail();
        }
        const QString baseStem = base.path().chopped(suffix.size());
        QString pattern = baseStem;
        pattern.replace('%', QStringLiteral("%%"));
        pattern += QStringLiteral("-%d") + suffix;
        std::vector<std::unique_ptr<JournaledTemp>> segments;
        QStringList segmentPaths;
        for (int j = 0; j < kept.size(); ++j) {
            segmentPaths << baseStem + QStringLiteral("-%1").arg(j) + suffix;
            segments.push_back(JournaledTemp::adopt(segmentPaths.last()));
        }
        QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), argPath(inPath)};
        args << copy.args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f")
             << QStringLiteral("segment") << QStringLiteral("-reset_timestamps") << QStringLiteral("1");
        if (reference >= 0)
            args << QStringLiteral("-reference_stream") << QString::number(reference);
        if (!frames.isEmpty())
            args << QStringLiteral("-segment_frames") << frames.join(',');
        else
            args << QStringLiteral("-segment_time") << QStringLiteral("1000000000");
        args << argPath(pattern);
        logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
        QStringList report;
        const ProcResult r = runReported(args, segmentPaths, progress, func, &report);
        if (r.started)
            logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode));
        // Pieces past those planned would be nobody's: none is left.
        bool extra = false;
        for (int j = kept.size(); QFileInfo::exists(baseStem + QStringLiteral("-%1").arg(j) + suffix); ++j) {
            QFile::remove(baseStem + QStringLiteral("-%1").arg(j) + suffix);
            extra = true;
        }
        if (extra && r.ok()) {
            logError(QStringLiteral("Split media: ffmpeg wrote more pieces than planned"));
            return fail();
        }
        if (!r.ok()) {
            const QString why = failureReason(report.join('\n'));
            logError(QStringLiteral("Split media failed: ") + r.describe() + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return fail();
        }
        for (int j = 0; j < kept.size(); ++j) {
            if (!hasMediaContent(segmentPaths[j])) {
                logError(QStringLiteral("Split media: piece %1 came out empty").arg(kept[j] + 1));
                return fail();
            }
        }
        for (int j = 0; j < kept.size(); ++j) {
            const int i = kept[j];
            const double realStart = i == 0 ? 0 : keys[cutAt[i]].time;
            const double realEnd = j + 1 < kept.size() ? keys[cutAt[kept[j + 1]]].time : length;
            NameReservation outFile(genUniqueFileName(plannedName(i + 1)));
            if (QString why; !segments[j]->renameTo(outFile.path(), &why)) {
                logError(QStringLiteral("Split media: cannot name the piece ") + outFile.path() + QStringLiteral(": ") + why);
                return fail();
            }
            segments[j]->release();
            written << outFile.path();
            logInfo(QStringLiteral("Split media: piece %1 starts at %2 s (asked %3 s) and lasts %4 s: ")
                        .arg(i + 1)
                        .arg(secondsText(realStart), secondsText(times[i].start),
                             realEnd > realStart ? secondsText(realEnd - realStart) : QStringLiteral("?"))
                    + outFile.path());
        }
        return emptyParts.isEmpty();
    }

    double done = 0; // seconds of the pieces before the current one
    for (int i = 0; i < splits.size(); ++i) {
        const Piece &piece = splits[i];
        const int n = i + 1;
        const double start = times[i].start;
        const double len = times[i].length;
        // A piece that reaches the end of the file takes all of it.
        const bool toEnd = length > 0 && start + len >= length - 0.001;
        NameReservation outFile(genUniqueFileName(plannedName(n)));
        QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner")};
        if (video) {
            // Seeking on the input starts the piece at the keyframe at or
            // before its start, so its picture begins at once.
            double from = start;
            if (!keys.isEmpty()) {
                from = keys.first().time;
                for (const Keyframe &k : std::as_const(keys))
                    if (k.time <= start + 0.001)
                        from = std::max(from, k.time);
                from = std::max(from, 0.0);
                logInfo(QStringLiteral("Split media: piece %1 starts at the keyframe at %2 s (asked %3 s)")
                            .arg(n)
                            .arg(secondsText(from), piece.start));
            }
            // At the keyframe's own time: the seek finds it, and none of its
            // frames falls before the piece's start.
            const double seek = keys.isEmpty() ? start : from;
            args << QStringLiteral("-ss") << (keys.isEmpty() ? piece.start : QString::number(seek, 'f', 6))
                 << QStringLiteral("-i") << argPath(inPath);
            if (!toEnd)
                args << QStringLiteral("-t") << (keys.isEmpty() ? piece.length : QString::number(start + len - seek, 'f', 6));
            args << copy.args;
        } else {
            args << QStringLiteral("-i") << argPath(inPath) << QStringLiteral("-ss") << piece.start;
            if (!toEnd)
                args << QStringLiteral("-t") << piece.length;
            if (audioOnly)
                args << QStringLiteral("-map") << QStringLiteral("0:a");
        }
        args << QStringLiteral("-c") << QStringLiteral("copy") << argPath(outFile.path());
        logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
        progress.setOffset(done);
        ProcResult r;
        if (!outputs.declare(outFile.path()))
            return fail();
        // A piece with nothing in it (a range past the end) is no piece:
        // ffmpeg ends well with a piece that holds nothing.
        const auto check = [&](const QString &piecePath) {
            if (!hasMediaContent(piecePath)) {
                logError(QStringLiteral("Split media: piece %1 is empty (from %2 s for %3 s: past the end of the file?)")
                             .arg(n)
                             .arg(piece.start, piece.length));
                return false;
            }
            if (probe.ok) {
                const MediaProbe got = probeMedia(piecePath);
                if (!got.ok || got.streams.isEmpty() || !(got.duration > 0)) {
                    logError(QStringLiteral("Split media: piece %1 came out empty: ").arg(n) + outFile.path());
                    return false;
                }
            }
            return true;
        };
        const bool ok = runFFmpegJob(QStringLiteral("Split media"), args, outFile.path(), progress, func, &r, check);
        const bool exists = QFileInfo::exists(outFile.path());
        if (r.started)
            logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode)
                    + QStringLiteral(", out file exist: ") + (exists ? QStringLiteral("True") : QStringLiteral("False")));
        if (!r.started)
            return fail(); // the program is missing: the other pieces would fail the same way
        if (ok)
            written << outFile.path();
        allOk = allOk && ok;
        done += len;
    }
    if (!allOk)
        return fail();
    outputs.keep();
    return true;
}
