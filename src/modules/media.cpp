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
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <cerrno>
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
            length.seconds = measureDuration(paths[i]);
            length.measured = true;
        }
        previous = body;
        out.append(length);
    }
    return out;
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

// The keyframe of `keys` at which ffmpeg starts reading after an input
// seek to `seek` (its "-ss" text); -1 when it cannot be told. Demuxers land
// before the keyframe asked for (ffmpeg seeks earlier on streams with
// B-frames), so where it lands is read from ffmpeg itself.
int seekLanding(const QString &path, const QList<Keyframe> &keys, const QString &seek)
{
    const ProcResult origin = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                   QStringLiteral("format=start_time"), QStringLiteral("-of"),
                                                   QStringLiteral("csv=p=0"), argPath(path)});
    bool okStart = false;
    double start = origin.ok() ? reportText(origin.out).trimmed().toDouble(&okStart) : 0;
    if (!okStart || !std::isfinite(start))
        start = 0;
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
        logError(QStringLiteral("Split media: cannot create the folder ") + outPath);
        return false;
    }
    auto fail = [&] { return folder.fail(); };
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
    // A finished piece takes its final name, never replacing a file another
    // program wrote meanwhile.
    auto namePiece = [](JournaledTemp &piece, const QString &to) {
        QString why;
        if (piece.renameTo(to, &why))
            return true;
        logError(QStringLiteral("Split media: cannot name the piece ") + to + QStringLiteral(": ") + why);
        return false;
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
        // Cuts that meet at one keyframe leave the pieces between them
        // without frames: of the pieces cut there, the one whose asked
        // range holds the keyframe (else the one asked nearest it) gets the
        // frames up to the next cut, the others none.
        QList<int> emptyParts;
        QList<int> kept; // pieces that get frames, in order
        for (int i = 0; i < times.size();) {
            int j = i;
            while (j + 1 < times.size() && cutAt[j + 1] == cutAt[i])
                ++j;
            const double at = cutAt[i] == 0 ? 0 : keys[cutAt[i]].time;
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
                (p == owner ? kept : emptyParts).append(p);
            i = j + 1;
        }
        if (!emptyParts.isEmpty()) {
            // A split that cannot make every piece keeps none.
            QStringList pieceNames, nearestTimes;
            for (int i : std::as_const(emptyParts)) {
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
                         .arg(emptyParts.size() > 1 ? QStringLiteral("pieces") : QStringLiteral("piece"), listText(pieceNames),
                              nearestTimes.size() > 1 ? QStringLiteral("s") : QString(), listText(nearestTimes)));
            return fail();
        }
        QStringList frames;
        for (int j = 1; j < kept.size(); ++j)
            frames << QString::number(keys[cutAt[kept[j]]].packet);
        // The output stream the muxer cuts by: the video track.
        const int reference = videoOutputIndex(probe, isMatroska(inPath));
        // Hidden, journaled names until every piece is written.
        JournaledTemp base(outPath, name, QStringLiteral("katmp"));
        if (!base.isValid()) {
            logError(QStringLiteral("Split media: ") + base.errorString());
            return fail();
        }
        const QString baseStem = base.path().chopped(suffix.size());
        const QString pattern = segmentPattern(baseStem, suffix);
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
            if (!namePiece(*segments[j], outFile.path()))
                return fail();
            segments[j]->release();
            folder.wrote(outFile.path());
            logInfo(QStringLiteral("Split media: piece %1 starts at %2 s (asked %3 s) and lasts %4 s: ")
                        .arg(i + 1)
                        .arg(secondsText(realStart), secondsText(times[i].start),
                             realEnd > realStart ? secondsText(realEnd - realStart) : QStringLiteral("?"))
                    + outFile.path());
        }
        folder.keep();
        return true;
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
        int skip = 0; // video packets read before the piece's keyframe
        if (video) {
            // The piece starts at the keyframe at or before its start, so
            // its picture begins at once.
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
                const int landing = seekLanding(inPath, keys, seek);
                if (landing < 0 || landing > key) {
                    seek.clear();
                    seekAt = 0;
                    skip = int(keys[key].packet);
                } else {
                    skip = int(keys[key].packet - keys[landing].packet);
                }
            }
            if (!seek.isEmpty())
                args << QStringLiteral("-ss") << seek;
            args << QStringLiteral("-i") << argPath(inPath);
            if (!toEnd)
                args << QStringLiteral("-t") << (key < 0 ? piece.length : QString::number(start + len - seekAt, 'f', 6));
            args << copy.args;
        } else {
            // An output seek to 0 would drop the packets that start before
            // 0 (an encoder's delay).
            args << QStringLiteral("-i") << argPath(inPath);
            if (start > 0)
                args << QStringLiteral("-ss") << piece.start;
            // Up to where the next piece starts, to the same microsecond.
            const bool joined = i + 1 < splits.size() && std::abs(times[i + 1].start - (start + len)) <= 0.0015;
            if (!toEnd)
                args << QStringLiteral("-t") << (joined ? secondsText(times[i + 1].start - start) : piece.length);
            if (audioOnly)
                args << QStringLiteral("-map") << QStringLiteral("0:a");
        }
        args << QStringLiteral("-c") << QStringLiteral("copy");
        progress.setOffset(done);
        ProcResult r;
        if (!folder.declare(outFile.path()))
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
        bool ok = false;
        if (skip > 0) {
            // The segment muxer cuts at the keyframe's packet: the first
            // segment holds what the seek read before it.
            JournaledTemp base(outPath, name, QStringLiteral("katmp"));
            if (!base.isValid()) {
                logError(QStringLiteral("Split media: ") + base.errorString());
                return fail();
            }
            const QString baseStem = base.path().chopped(suffix.size());
            const QString pattern = segmentPattern(baseStem, suffix);
            const QStringList segmentPaths{baseStem + QStringLiteral("-0") + suffix, baseStem + QStringLiteral("-1") + suffix};
            const std::unique_ptr<JournaledTemp> before = JournaledTemp::adopt(segmentPaths[0]);
            const std::unique_ptr<JournaledTemp> mine = JournaledTemp::adopt(segmentPaths[1]);
            args << QStringLiteral("-f") << QStringLiteral("segment") << QStringLiteral("-reset_timestamps")
                 << QStringLiteral("1");
            const int reference = videoOutputIndex(probe, isMatroska(inPath));
            if (reference >= 0)
                args << QStringLiteral("-reference_stream") << QString::number(reference);
            args << QStringLiteral("-segment_frames") << QString::number(skip) << argPath(pattern);
            logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
            QStringList report;
            r = runReported(args, segmentPaths, progress, func, &report);
            bool extra = false;
            for (int j = 2; QFileInfo::exists(baseStem + QStringLiteral("-%1").arg(j) + suffix); ++j) {
                QFile::remove(baseStem + QStringLiteral("-%1").arg(j) + suffix);
                extra = true;
            }
            if (r.started && !r.ok()) {
                const QString why = failureReason(report.join('\n'));
                logError(QStringLiteral("Split media failed: ") + r.describe() + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            } else if (extra) {
                logError(QStringLiteral("Split media: ffmpeg wrote more pieces than planned"));
            }
            ok = r.ok() && !extra && check(segmentPaths[1]) && namePiece(*mine, outFile.path());
            if (ok)
                mine->release();
        } else {
            args << argPath(outFile.path());
            logInfo(QStringLiteral("Split media command: ") + (QStringList{FFMPEG} + args).join(' '));
            ok = runFFmpegJob(QStringLiteral("Split media"), args, outFile.path(), progress, func, &r, check);
        }
        const bool exists = QFileInfo::exists(outFile.path());
        if (r.started)
            logInfo(QStringLiteral("Split media return code: ") + QString::number(r.exitCode)
                    + QStringLiteral(", out file exist: ") + (exists ? QStringLiteral("True") : QStringLiteral("False")));
        if (!r.started)
            return fail(); // the program is missing: the other pieces would fail the same way
        if (ok)
            folder.wrote(outFile.path());
        allOk = allOk && ok;
        done += len;
    }
    if (!allOk)
        return fail();
    folder.keep();
    return true;
}
