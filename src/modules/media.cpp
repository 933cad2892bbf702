#include "modules/media.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/core/journal.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <stdexcept>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

namespace {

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

QString mediaUnreadable(const QString &path)
{
    // Checked before ffprobe opens it: a pipe would keep ffprobe waiting.
    const QString refusal = unreadableReason(path);
    if (!refusal.isEmpty())
        return refusal;
    const MediaProbe probe = probeMedia(path);
    if (!probe.ok)
        return probe.error.isEmpty() ? QStringLiteral("ffprobe could not read it") : probe.error;
    if (probe.streams.isEmpty())
        return QStringLiteral("ffprobe found no stream in it");
    return {};
}

void throwIfUnreadable(const QString &path)
{
    if (const QString why = mediaUnreadable(path); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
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

namespace {
// Where the line "Input #<index>, <formats>, from '<path>':" of a report
// starts and where the line after it starts; -1 when there is none.
QPair<qsizetype, qsizetype> inputHeader(const QString &report, int index, const QString &path)
{
    const QString head = QStringLiteral("Input #%1, ").arg(index);
    const QString from = QStringLiteral(" from '") + argPath(path) + QStringLiteral("':\n");
    for (qsizetype at = report.indexOf(head); at >= 0; at = report.indexOf(head, at + 1)) {
        if (at > 0 && report[at - 1] != '\n')
            continue;
        // The format names lie between, on the same line.
        const qsizetype f = report.indexOf(from, at + head.size());
        if (f >= 0 && report.indexOf('\n', at) >= f)
            return {at, f + from.size()};
    }
    return {-1, -1};
}
} // namespace

QList<InputLength> reportedInputLengths(const QString &report, const QStringList &paths)
{
    static const QRegularExpression duration(
        QStringLiteral("^  Duration: ([0-9]+):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    QList<InputLength> out;
    qsizetype previous = 0; // where the lines of the input before end
    for (int i = 0; i < paths.size(); ++i) {
        InputLength length;
        const auto [at, body] = inputHeader(report, i, paths[i]);
        if (at < 0) {
            out.append(length);
            continue;
        }
        // The description: its metadata (indented deeper), then the length.
        for (qsizetype from = body; from < report.size();) {
            const qsizetype end = report.indexOf('\n', from) < 0 ? report.size() : report.indexOf('\n', from);
            const QString line = report.mid(from, end - from);
            from = end + 1;
            if (line.startsWith(QStringLiteral("    ")) || line == QStringLiteral("  Metadata:"))
                continue;
            if (const auto m = duration.match(line); m.hasMatch()) {
                const double s = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
                length.seconds = std::isfinite(s) && s > 0 ? s : 0;
            }
            break;
        }
        // ffmpeg's warnings on an input come while it opens it, before its
        // description.
        if (length.seconds > 0 && estimatesDuration(report.mid(previous, at - previous))) {
            length.estimate = length.seconds;
            length.seconds = measureDuration(paths[i]);
            length.measured = true;
        }
        previous = body;
        out.append(length);
    }
    return out;
}

double expectedSeconds(const InputLength &length, bool decodeErrors)
{
    return length.measured && decodeErrors ? std::max(length.seconds, length.estimate) : length.seconds;
}

QList<QPair<int, QString>> unreadInputs(const QString &report, const QStringList &paths)
{
    // "Error while decoding stream #1:0: ..."; later ffmpeg versions say
    // "[aist#1:0/mp3 @ 0x...] Decoding error: ..." or "[in#1/mp3 @ 0x...] ...".
    static const QRegularExpression decoding(QStringLiteral(
        "^(?:Error while decoding stream #([0-9]+):[0-9]+: |\\[(?:in|[a-z]?ist)#([0-9]+)[:/][^\\]]*\\] )(.*)$"));
    QList<QPair<int, QString>> out;
    auto add = [&](int i, const QString &what) {
        for (const auto &seen : std::as_const(out))
            if (seen.first == i)
                return;
        out.append({i, what.trimmed()});
    };
    for (const QString &line : report.split('\n')) {
        if (const auto m = decoding.match(line); m.hasMatch()) {
            bool ok = false;
            const bool old = m.hasCaptured(1);
            const int i = (old ? m.captured(1) : m.captured(2)).toInt(&ok);
            static const QRegularExpression error(QStringLiteral("error|invalid|corrupt"),
                                                  QRegularExpression::CaseInsensitiveOption);
            // the newer form tags every line of that input, not only its errors
            if (ok && i >= 0 && i < paths.size() && (old || error.match(m.captured(3)).hasMatch()))
                add(i, m.captured(3));
            continue;
        }
        // "<path>: <why>" when an input cannot be opened; the longest path
        // that starts the line is the one.
        int found = -1;
        for (int i = 0; i < paths.size(); ++i) {
            const QString p = argPath(paths[i]) + QStringLiteral(": ");
            if (line.startsWith(p) && (found < 0 || argPath(paths[found]).size() < argPath(paths[i]).size()))
                found = i;
        }
        if (found >= 0)
            add(found, line.mid(argPath(paths[found]).size() + 2));
    }
    return out;
}

QList<Keyframe> videoKeyframes(const QString &path, double *startTime)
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
    if (startTime)
        *startTime = start;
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

// The keyframe of `keys` (times from the file's `start` time) at which
// ffmpeg starts reading after an input seek to `seek` (its "-ss" text); -1
// when it cannot be told. Demuxers land before the keyframe asked for
// (ffmpeg seeks earlier on streams with B-frames), so where it lands is
// read from ffmpeg itself.
int seekLanding(const QString &path, const QList<Keyframe> &keys, double start, const QString &seek)
{
    // The first packet of the video track, with the file's own timestamps.
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-ss"), seek, QStringLiteral("-copyts"), QStringLiteral("-i"),
                                             argPath(path), QStringLiteral("-map"), QStringLiteral("0:V:0"),
                                             QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-frames:v"),
                                             QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("framemd5"),
                                             QStringLiteral("-")});
    if (!r.ok())
        return -1;
    double unit = 0;
    for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("#tb 0:"))) {
            const QStringList frac = t.mid(6).trimmed().split('/');
            bool okNum = false, okDen = false;
            const double num = frac.value(0).toDouble(&okNum), den = frac.value(1).toDouble(&okDen);
            unit = okNum && okDen && den > 0 ? num / den : 0;
            continue;
        }
        if (t.startsWith('#'))
            continue;
        const QStringList f = t.split(',');
        bool okDts = false, okPts = false;
        const qint64 dts = f.value(1).trimmed().toLongLong(&okDts);
        const qint64 pts = f.value(2).trimmed().toLongLong(&okPts);
        // ffmpeg writes a missing timestamp as the lowest number there is
        const bool hasPts = okPts && pts != std::numeric_limits<qint64>::min();
        if (!(unit > 0) || (!hasPts && !okDts))
            return -1;
        const double at = double(hasPts ? pts : dts) * unit - start;
        int best = -1;
        for (int i = 0; i < keys.size(); ++i)
            if (best < 0 || std::abs(keys[i].time - at) < std::abs(keys[best].time - at))
                best = i;
        return best >= 0 && std::abs(keys[best].time - at) < 0.002 ? best : -1;
    }
    return -1;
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
    QList<Keyframe> keys;
    double startTime = 0; // the file's start time, keyframe times are from it
    FFmpegProgress progress;
    const PercentFunc *func = nullptr;
    OutputFolder *folder = nullptr;

    QString plannedName(int n) const
    {
        return QDir(outPath).filePath(stem + QStringLiteral(" - ") + QString::number(n) + suffix);
    }
    bool fail() const { return folder->fail(); }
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

ProcResult runSegments(SplitJob &job, QStringList args, const SegmentFiles &segments, QStringList *report)
{
    args << argPath(segments.pattern());
    logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
    return runReported(args, segments.paths(), job.progress, *job.func, report);
}

// ---- consecutive pieces of a video, in one run of the segment muxer ----

// Where each piece is cut: cutAt[i] is the keyframe where piece i starts
// (0 for the first), `kept` the pieces that get frames, in order, and
// `empty` those that get none.
struct KeyframeCuts {
    QList<int> cutAt;
    QList<int> kept;
    QList<int> empty;
};

KeyframeCuts planKeyframeCuts(const QList<Keyframe> &keys, const QList<PieceTimes> &times)
{
    KeyframeCuts cuts;
    cuts.cutAt.append(0);
    for (int i = 1; i < times.size(); ++i)
        cuts.cutAt.append(std::max(0, nearestKeyframe(keys, times[i].start)));
    // Cuts that meet at one keyframe leave the pieces between them without
    // frames: of the pieces cut there, the one whose asked range holds the
    // keyframe (else the one asked nearest it) gets the frames up to the
    // next cut, the others none.
    for (int i = 0; i < times.size();) {
        int j = i;
        while (j + 1 < times.size() && cuts.cutAt[j + 1] == cuts.cutAt[i])
            ++j;
        const double at = cuts.cutAt[i] == 0 ? 0 : keys[cuts.cutAt[i]].time;
        int owner = -1;
        for (int p = i; p <= j && owner < 0; ++p)
            if (times[p].start <= at + 0.001 && at < times[p].start + times[p].length)
                owner = p;
        if (owner < 0) {
            owner = i;
            for (int p = i + 1; p <= j; ++p)
                if (std::abs(times[p].start - at) < std::abs(times[owner].start - at))
                    owner = p;
        }
        for (int p = i; p <= j; ++p)
            (p == owner ? cuts.kept : cuts.empty).append(p);
        i = j + 1;
    }
    return cuts;
}

// Logs, for each piece left without frames, the keyframe nearest its range.
void logEmptyPieces(const QList<Keyframe> &keys, const QList<PieceTimes> &times, const QList<int> &empty)
{
    QStringList pieceNames, nearestTimes;
    for (int i : empty) {
        const double begin = times[i].start;
        const double end = i + 1 < times.size() ? times[i + 1].start : begin + times[i].length;
        int nearest = 0;
        auto distance = [&](int k) { return std::max({0.0, begin - keys[k].time, keys[k].time - end}); };
        for (int k = 1; k < keys.size(); ++k)
            if (distance(k) < distance(nearest))
                nearest = k;
        const QString at = secondsText(keys[nearest].time);
        logError(QStringLiteral("Split media: piece %1 is empty: no keyframe of its own between %2 s and %3 s "
                                "(the nearest is at %4 s)")
                     .arg(i + 1)
                     .arg(secondsText(begin), secondsText(end), at));
        pieceNames << QString::number(i + 1);
        if (!nearestTimes.contains(at + QStringLiteral(" s")))
            nearestTimes << at + QStringLiteral(" s");
    }
    logError(QStringLiteral("Split media: keyframes leave %1 %2 empty (nearest keyframe%3 at %4), so no piece is kept")
                 .arg(empty.size() > 1 ? QStringLiteral("pieces") : QStringLiteral("piece"), listText(pieceNames),
                      nearestTimes.size() > 1 ? QStringLiteral("s") : QString(), listText(nearestTimes)));
}

// Gives the written segments their final names, logging where each piece
// really starts and how long it lasts.
bool nameKeyframePieces(SplitJob &job, const QList<PieceTimes> &times, const KeyframeCuts &cuts, SegmentFiles &segments)
{
    const QList<Keyframe> &keys = job.keys;
    for (int j = 0; j < cuts.kept.size(); ++j) {
        const int i = cuts.kept[j];
        const double realStart = i == 0 ? 0 : keys[cuts.cutAt[i]].time;
        const double realEnd = j + 1 < cuts.kept.size() ? keys[cuts.cutAt[cuts.kept[j + 1]]].time : job.length;
        NameReservation outFile(genUniqueFileName(job.plannedName(i + 1)));
        if (!namePiece(segments.file(j), outFile.path(), job.folder->outputs()))
            return false;
        logInfo(QStringLiteral("Split media: piece %1 starts at %2 s (asked %3 s) and lasts %4 s: ")
                    .arg(i + 1)
                    .arg(secondsText(realStart), secondsText(times[i].start),
                         realEnd > realStart ? secondsText(realEnd - realStart) : QStringLiteral("?"))
                + outFile.path());
    }
    return true;
}

// Cuts consecutive pieces of a video at the keyframes nearest their starts
// in one run: every packet goes to exactly one piece.
bool splitAtKeyframes(SplitJob &job, const QList<PieceTimes> &times)
{
    const KeyframeCuts cuts = planKeyframeCuts(job.keys, times);
    if (!cuts.empty.isEmpty()) {
        // A split that cannot make every piece keeps none.
        logEmptyPieces(job.keys, times, cuts.empty);
        return job.fail();
    }
    QStringList frames;
    for (int j = 1; j < cuts.kept.size(); ++j)
        frames << QString::number(job.keys[cuts.cutAt[cuts.kept[j]]].packet);
    SegmentFiles segments(job, int(cuts.kept.size()));
    if (!segments.isValid()) {
        logError(QStringLiteral("Split media: ") + segments.errorString());
        return job.fail();
    }
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), argPath(job.inPath)};
    args << job.copy.args << QStringLiteral("-c") << QStringLiteral("copy") << segmentOptions(job);
    if (!frames.isEmpty())
        args << QStringLiteral("-segment_frames") << frames.join(',');
    else
        args << QStringLiteral("-segment_time") << QStringLiteral("1000000000");
    QStringList report;
    const ProcResult r = runSegments(job, args, segments, &report);
    if (r.started)
        logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode));
    if (segments.removeExtra() && r.ok()) {
        logError(QStringLiteral("Split media: ffmpeg wrote more pieces than planned"));
        return job.fail();
    }
    if (!r.ok()) {
        logRunFailure(r, report);
        return job.fail();
    }
    for (int j = 0; j < cuts.kept.size(); ++j) {
        if (!hasMediaContent(segments.paths()[j])) {
            logError(QStringLiteral("Split media: piece %1 came out empty").arg(cuts.kept[j] + 1));
            return job.fail();
        }
    }
    if (!nameKeyframePieces(job, times, cuts, segments))
        return job.fail();
    job.folder->keep();
    return true;
}

// ---- one piece at a time ----

// ffmpeg's options up to the stream copy for piece i of a video: it starts
// at the keyframe at or before its start, so its picture begins at once.
// *skip gets the video packets a seek reads before that keyframe.
QStringList videoPieceArgs(const SplitJob &job, const Piece &piece, int n, const PieceTimes &times, bool toEnd, int *skip)
{
    const QList<Keyframe> &keys = job.keys;
    const double start = times.start;
    int key = keys.isEmpty() ? -1 : 0;
    for (int k = 1; k < keys.size(); ++k)
        if (keys[k].time <= start + 0.001 && keys[k].time > keys[key].time)
            key = k;
    QString seek = key < 0 ? piece.start : QString(); // none: from the start of the file
    double seekAt = key < 0 ? start : 0;
    if (key >= 0) {
        logInfo(QStringLiteral("Split media: piece %1 starts at the keyframe at %2 s (asked %3 s)")
                    .arg(n)
                    .arg(secondsText(std::max(keys[key].time, 0.0)), piece.start));
    }
    if (key > 0) {
        // A seek may land on an earlier keyframe (B-frames, some
        // containers): the packets before ours then go to a piece of
        // their own that is dropped.
        seek = QString::number(keys[key].time, 'f', 6);
        seekAt = keys[key].time;
        const int landing = seekLanding(job.inPath, keys, job.startTime, seek);
        if (landing < 0 || landing > key) {
            seek.clear();
            seekAt = 0;
            *skip = int(keys[key].packet);
        } else {
            *skip = int(keys[key].packet - keys[landing].packet);
        }
    }
    QStringList args;
    if (!seek.isEmpty())
        args << QStringLiteral("-ss") << seek;
    args << QStringLiteral("-i") << argPath(job.inPath);
    if (!toEnd)
        args << QStringLiteral("-t") << (key < 0 ? piece.length : QString::number(start + times.length - seekAt, 'f', 6));
    return args << job.copy.args;
}

// ffmpeg's options up to the stream copy for piece i of a file that is not
// cut by keyframes.
QStringList plainPieceArgs(const SplitJob &job, const Splits &splits, const QList<PieceTimes> &times, int i, bool toEnd)
{
    const double start = times[i].start;
    const double len = times[i].length;
    // An output seek to 0 would drop the packets that start before 0 (an
    // encoder's delay).
    QStringList args{QStringLiteral("-i"), argPath(job.inPath)};
    if (start > 0)
        args << QStringLiteral("-ss") << splits[i].start;
    // Up to where the next piece starts, to the same microsecond.
    const bool joined = i + 1 < splits.size() && std::abs(times[i + 1].start - (start + len)) <= 0.0015;
    if (!toEnd)
        args << QStringLiteral("-t") << (joined ? secondsText(times[i + 1].start - start) : splits[i].length);
    if (job.audioOnly)
        args << QStringLiteral("-map") << QStringLiteral("0:a");
    return args;
}

// A piece with nothing in it (a range past the end) is no piece: ffmpeg
// ends well with a piece that holds nothing.
bool pieceHasContent(const SplitJob &job, int n, const Piece &piece, const QString &piecePath, const QString &finalPath)
{
    if (!hasMediaContent(piecePath)) {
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

// Cuts a piece whose seek reads `skip` video packets before its keyframe:
// the segment muxer cuts at the keyframe's packet, and the first segment,
// what the seek read before it, is dropped.
bool cutAfterSkip(SplitJob &job, QStringList args, int skip, const QString &outPath, const OutputCheck &check, ProcResult *r)
{
    SegmentFiles segments(job, 2);
    if (!segments.isValid()) {
        logError(QStringLiteral("Split media: ") + segments.errorString());
        return false;
    }
    args << segmentOptions(job) << QStringLiteral("-segment_frames") << QString::number(skip);
    QStringList report;
    *r = runSegments(job, args, segments, &report);
    const bool extra = segments.removeExtra();
    if (r->started && !r->ok())
        logRunFailure(*r, report);
    else if (extra)
        logError(QStringLiteral("Split media: ffmpeg wrote more pieces than planned"));
    return r->ok() && !extra && check(segments.paths()[1]) && namePiece(segments.file(1), outPath, job.folder->outputs());
}

// Cuts each piece in a run of its own; a piece that fails is logged and the
// others are still tried, but the split then keeps none.
bool splitPieceByPiece(SplitJob &job, const Splits &splits, const QList<PieceTimes> &times)
{
    bool allOk = true;
    double done = 0; // seconds of the pieces before the current one
    for (int i = 0; i < splits.size(); ++i) {
        const Piece &piece = splits[i];
        const int n = i + 1;
        // A piece that reaches the end of the file takes all of it.
        const bool toEnd = job.length > 0 && times[i].start + times[i].length >= job.length - 0.001;
        NameReservation outFile(genUniqueFileName(job.plannedName(n)));
        int skip = 0; // video packets read before the piece's keyframe
        QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner")};
        args << (job.video ? videoPieceArgs(job, piece, n, times[i], toEnd, &skip) : plainPieceArgs(job, splits, times, i, toEnd));
        args << QStringLiteral("-c") << QStringLiteral("copy");
        job.progress.setOffset(done);
        const OutputCheck check = [&](const QString &piecePath) {
            return pieceHasContent(job, n, piece, piecePath, outFile.path());
        };
        ProcResult r;
        bool ok = false;
        if (skip > 0) {
            ok = cutAfterSkip(job, args, skip, outFile.path(), check, &r);
        } else {
            args << argPath(outFile.path());
            logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
            ok = runFFmpegJob(QStringLiteral("Split media"), args, outFile.path(), job.progress, *job.func, &r, check,
                              job.folder->outputs());
        }
        const bool exists = QFileInfo::exists(outFile.path());
        if (r.started)
            logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode)
                    + QStringLiteral(", out file exist: ") + (exists ? QStringLiteral("True") : QStringLiteral("False")));
        if (!r.started)
            return job.fail(); // the program is missing: the other pieces would fail the same way
        allOk = allOk && ok;
        done += times[i].length;
    }
    if (!allOk)
        return job.fail();
    job.folder->keep();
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
    // Made here when missing, and removed again when the job fails; a folder
    // that was there before keeps everything but our pieces. The folder and
    // the pieces are in the journal until the job ends well.
    OutputFolder folder(outPath);
    if (!folder.isValid()) {
        logError(QStringLiteral("Split media: ") + folder.errorString());
        return false;
    }
    SplitJob job;
    job.inPath = inPath;
    job.outPath = outPath;
    job.name = py::name(inPath);
    std::tie(job.stem, job.suffix) = py::splitext(job.name);
    job.audioOnly = coverlessAudioFormat(job.name);
    // What the file holds decides how it is cut; a file ffprobe cannot read
    // is cut as before and ffmpeg's answer decides.
    job.probe = probeMedia(inPath);
    job.video = job.probe.ok && !job.audioOnly && job.probe.hasVideoTrack();
    job.length = duration > 0 ? duration : job.probe.ok ? job.probe.duration : 0;
    job.func = &func;
    job.folder = &folder;

    // Every piece is checked before anything runs.
    QList<PieceTimes> times;
    if (!checkPieces(splits, job.length, &times))
        return job.fail();

    JournaledTempDir work(QDir::tempPath(), QStringLiteral("split"), QStringLiteral("katmp"));
    if (job.video) {
        if (!work.isValid()) {
            logError(QStringLiteral("Split media: ") + work.errorString());
            return job.fail();
        }
        job.copy = streamCopyArgs(inPath, job.probe, inPath, work.path());
        if (!job.copy.error.isEmpty()) {
            logError(QStringLiteral("Split media: ") + job.copy.error);
            return job.fail();
        }
        job.keys = videoKeyframes(inPath, &job.startTime);
    }
    job.progress = FFmpegProgress(job.length, false);

    if (job.video && !job.keys.isEmpty() && !job.suffix.isEmpty() && consecutive(times))
        return splitAtKeyframes(job, times);
    return splitPieceByPiece(job, splits, times);
}
