#include "modules/media.h"

#include "modules/functions.h"
#include "modules/inplace.h"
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
#include <limits>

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

QString reportText(const QByteArray &bytes)
{
    QString t = QString::fromUtf8(bytes);
    t.remove(QChar::ReplacementCharacter);
    return normaliseLineEnds(std::move(t));
}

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

QString ffPath(const QString &path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

SideFile::SideFile(const QString &target) : m_target(target)
{
    const QFileInfo info(target);
    m_temp = std::make_unique<JournaledTemp>(info.absolutePath(), info.fileName(), QStringLiteral("katmp"));
    if (m_temp->isValid())
        m_path = m_temp->path();
    else
        m_error = m_temp->errorString();
}

SideFile::~SideFile() = default;

bool SideFile::commit()
{
    if (m_path.isEmpty())
        return false;
    const QFileInfo target(m_target);
    QFile::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                               | QFileDevice::ReadOther;
    if (target.exists())
        perms = target.permissions();
    QFile::setPermissions(m_path, perms);
    QString error;
    if (!m_temp->renameTo(m_target, &error)) {
        m_error = QStringLiteral("cannot replace ") + m_target + QStringLiteral(": ") + error;
        return false;
    }
    m_path.clear();
    return true;
}

void writePictureAside(const QStringList &argsBeforeOutput, const QString &target, ProcResult *result)
{
    SideFile side(target);
    // Without a temporary file (a folder we cannot write), ffmpeg gets the
    // target itself and fails or writes it as it would.
    const QString out = side.isValid() ? side.path() : target;
    ProcOptions opts;
    opts.outputs = {out};
    *result = runProcess(FFMPEG, argsBeforeOutput + QStringList{ffPath(out)}, opts);
    if (side.isValid() && result->ok() && QFileInfo(side.path()).size() > 0 && !side.commit())
        logError(QStringLiteral("Write picture: ") + side.errorString());
}

std::optional<int> progressPercent(double seconds, double total)
{
    if (!(total > 0) || !std::isfinite(seconds))
        return std::nullopt;
    const double v = std::trunc((seconds / total) * 100);
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

FFmpegProgress::FFmpegProgress(double total, bool findTotal)
    : m_total(findTotal ? 0 : total), m_findTotal(findTotal)
{
}

std::optional<int> FFmpegProgress::feed(const QString &line)
{
    if (line.isEmpty())
        return std::nullopt;
    // Only ffmpeg's own "Duration:" line sets the total, never a tag value or
    // a file name that happens to hold the word.
    if (m_findTotal && m_total <= 0 && line.trimmed().startsWith(QStringLiteral("Duration:"), Qt::CaseInsensitive)) {
        try {
            m_total = double(time2second(searchMediaMeta(DURATION_PATTERN, line)));
        } catch (const std::exception &) {
            m_total = 0;
        }
        return std::nullopt;
    }
    // Status lines start at the margin; the description's lines are indented
    // and its "Input #"/"Output #" lines carry file names.
    if (leadingBlanks(line) > 0 || line.startsWith(QStringLiteral("Input #"))
        || line.startsWith(QStringLiteral("Output #")))
        return std::nullopt;
    const QString time = searchMediaMeta(TIME_PATTERN, line);
    if (time.isEmpty())
        return std::nullopt;
    static const QRegularExpression written(QStringLiteral("time=([0-9]{2,}):([0-9]{2}):([0-9]{2}(?:\\.[0-9]+)?)"));
    if (const QRegularExpressionMatch m = written.match(line); m.hasMatch())
        m_written = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    qint64 seconds = 0;
    try {
        seconds = time2second(time);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (m_total <= 0) {
        m_missedTotal = true;
        return std::nullopt;
    }
    const auto percent = progressPercent(double(seconds) + m_offset, m_total);
    if (!percent || *percent <= m_last)
        return std::nullopt;
    m_last = *percent;
    return percent;
}

namespace {
// Lines of a program's report that tell why it failed.
bool saysWhy(const QString &line)
{
    static const QRegularExpression re(
        QStringLiteral("error|fail|invalid|no space|denied|cannot|can't|could not|unable|not found|no such|"
                       "not supported|unsupported|does not|too large|refused|read-only|i/o"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(line).hasMatch();
}

bool statusLine(const QString &line)
{
    return line.contains(QStringLiteral("time=")) && line.contains(QStringLiteral("size="));
}
} // namespace

QString failureReason(const QString &report, int maxLines)
{
    QStringList lines;
    for (const QString &l : report.split('\n')) {
        const QString t = l.trimmed();
        if (!t.isEmpty() && !statusLine(t))
            lines << t;
    }
    if (lines.isEmpty())
        return {};
    // The lines that say why, then the last line (often only "Conversion
    // failed!"), at most maxLines in all, in the report's order.
    QStringList why;
    for (int i = 0; i < lines.size() - 1; ++i)
        if (saysWhy(lines[i]) && !why.contains(lines[i]))
            why << lines[i];
    while (why.size() > maxLines - 1)
        why.removeFirst();
    why << lines.last();
    return why.join(QStringLiteral(" | "));
}

bool hasMediaContent(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return false;
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), ffPath(path)});
    if (!r.started)
        return true; // no way to look inside: its size has to do
    bool ok = false;
    const double seconds = reportText(r.out).trimmed().toDouble(&ok);
    return r.ok() && ok && seconds > 0;
}

bool runFFmpegJob(const QString &name, const QStringList &args, const QString &outPath,
                  FFmpegProgress &progress, const PercentFunc &report, ProcResult *result,
                  const OutputCheck &check)
{
    // ffmpeg writes a hidden file beside the output, listed in the journal;
    // it takes the output's name only once it is checked.
    SideFile side(outPath);
    QStringList runArgs = args;
    qsizetype at = -1;
    for (qsizetype i = runArgs.size() - 1; i >= 0 && at < 0; --i)
        if (runArgs[i] == ffPath(outPath) || runArgs[i] == outPath)
            at = i;
    if (!side.isValid() || at < 0) {
        if (result)
            *result = ProcResult{};
        logError(name + QStringLiteral(" failed: ")
                 + (at < 0 ? QStringLiteral("the output is not among the arguments: ") + outPath : side.errorString()));
        return false;
    }
    runArgs[at] = ffPath(side.path());
    ProcOptions opts;
    opts.lines = ProcOptions::Lines::Stderr;
    QStringList reportLines; // the lines that are not status lines, for the log
    opts.onLine = [&](const QString &line) {
        if (!line.trimmed().isEmpty() && !line.contains(QStringLiteral("time="))) {
            reportLines << line.trimmed();
            if (reportLines.size() > 400)
                reportLines.removeFirst();
        }
        const auto percent = progress.feed(line);
        if (!percent || !report)
            return;
        try {
            report(*percent);
        } catch (const std::exception &e) {
            logError(name + QStringLiteral(" progress: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(name + QStringLiteral(" progress: unknown error"));
        }
    };
    opts.outputs = {side.path()};
    ProcResult r = runProcess(FFMPEG, runArgs, opts);
    if (result)
        *result = r;
    if (!r.started) {
        logError(name + QStringLiteral(": cannot start ") + FFMPEG + QStringLiteral(": ") + r.describe());
        return false;
    }
    if (progress.findsTotal() && progress.missedTotal())
        logError(name + QStringLiteral(" progress: no duration found, progress not reported"));
    const QFileInfo out(side.path());
    const bool exists = out.exists() && out.size() > 0;
    if (r.ok() && exists) {
        // The checks see the written file before it takes its name; a
        // failed one has logged why.
        if (check && !check(side.path()))
            return false;
        if (side.commit())
            return true;
        logError(name + QStringLiteral(" failed: ") + side.errorString());
        return false;
    }
    const QString why = failureReason(reportLines.join('\n'));
    logError(name + QStringLiteral(" failed: ") + r.describe() + QStringLiteral(", out file exist: ")
             + (exists ? QStringLiteral("True") : QStringLiteral("False"))
             + (r.ok() && out.exists() ? QStringLiteral(", the output is empty") : QString())
             + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    return false;
}

// ---- probing ----------------------------------------------------------------

namespace {
QString jsonText(const nlohmann::ordered_json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return {};
    return QString::fromStdString(v.dump());
}
} // namespace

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
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                              QStringLiteral("-show_streams"), QStringLiteral("-of"),
                                              QStringLiteral("json"), ffPath(path)});
    if (!r.ok()) {
        QStringList lines = reportText(r.err).split('\n', Qt::SkipEmptyParts);
        p.error = r.describe() + (lines.isEmpty() ? QString() : QStringLiteral(": ") + lines.last().trimmed());
        return p;
    }
    try {
        const auto doc = nlohmann::ordered_json::parse(r.out.toStdString());
        const auto format = doc.value("format", nlohmann::ordered_json::object());
        if (format.is_object()) {
            bool ok = false;
            const double d = jsonText(format.value("duration", nlohmann::ordered_json())).toDouble(&ok);
            p.duration = ok && std::isfinite(d) && d > 0 ? d : 0;
            const auto tags = format.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items())
                    p.tags.append({QString::fromStdString(k), jsonText(v)});
        }
        const auto streams = doc.value("streams", nlohmann::ordered_json::array());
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
                                                 QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inPath),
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

Splits genSplits(qint64 dur, qint64 step, bool segment)
{
    Splits out;
    if (step <= 0)
        return out;
    qint64 start = 0;
    qint64 end = step;
    bool last = false;
    while (start < dur && !last) {
        if (end > dur)
            end = dur;
        if (segment && end + step > dur) {
            end = dur;
            last = true;
        }
        out.append({QString::number(start), QString::number(end - start), {}});
        start += step;
        end += step;
    }
    return out;
}

bool splitMedia(const QString &inPath, const QString &outPath, qint64 duration,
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
    const double length = probe.ok && probe.duration > 0 ? probe.duration : double(duration);
    QTemporaryDir work;
    StreamCopy copy;
    if (video) {
        copy = streamCopyArgs(inPath, probe, inPath, work.path());
        if (!copy.error.isEmpty()) {
            logError(QStringLiteral("Split media: ") + copy.error);
            return false;
        }
    }
    FFmpegProgress progress(double(duration), false);
    double done = 0; // seconds of the pieces before the current one
    bool allOk = true;
    int n = 0;
    for (const Piece &piece : splits) {
        ++n;
        bool startOk = false, lengthOk = false;
        const double start = piece.start.toDouble(&startOk);
        const double len = piece.length.toDouble(&lengthOk);
        if (!startOk || !lengthOk || start < 0 || !(len > 0)) {
            logError(QStringLiteral("Split media: piece %1 (start %2, length %3) has no length").arg(n).arg(piece.start, piece.length));
            allOk = false;
            continue;
        }
        if (length > 0 && start >= length) {
            logError(QStringLiteral("Split media: piece %1 starts at %2 s, after the end of the file (%3 s)")
                         .arg(n)
                         .arg(piece.start)
                         .arg(length));
            allOk = false;
            continue;
        }
        const QString planned = QDir(outPath).filePath(stem + QStringLiteral(" - ") + QString::number(n) + suffix);
        NameReservation outFile(genUniqueFileName(planned));
        QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner")};
        if (video) {
            // Seeking on the input starts the piece at the keyframe before
            // the start, so its picture begins at once.
            args << QStringLiteral("-ss") << piece.start << QStringLiteral("-i") << ffPath(inPath) << QStringLiteral("-t")
                 << piece.length << copy.args;
        } else {
            args << QStringLiteral("-i") << ffPath(inPath) << QStringLiteral("-ss") << piece.start << QStringLiteral("-t")
                 << piece.length;
            if (audioOnly)
                args << QStringLiteral("-map") << QStringLiteral("0:a");
        }
        args << QStringLiteral("-c") << QStringLiteral("copy") << ffPath(outFile.path());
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
