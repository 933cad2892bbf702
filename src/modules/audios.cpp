#include "modules/audios.h"

#include "modules/functions.h"
#include "modules/process.h"
#include "modules/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <optional>

namespace {

const QString S_TRUE = QStringLiteral("True");
const QString S_FALSE = QStringLiteral("False");

QString jsonText(const nlohmann::ordered_json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

QString lastLines(const QByteArray &err, int n = 3)
{
    QStringList lines = reportText(err).split('\n', Qt::SkipEmptyParts);
    if (lines.size() > n)
        lines = lines.mid(lines.size() - n);
    return lines.join(QStringLiteral(" | "));
}

// Streams of a media file by kind ("audio", "video", ...); empty when
// ffprobe cannot read it.
QHash<QString, int> countStreams(const QString &path)
{
    const ProcResult r = runProcess(FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"),
                                              QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), ffPath(path)});
    QHash<QString, int> n;
    if (!r.ok())
        return n;
    for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts))
        ++n[line.trimmed()];
    return n;
}

} // namespace

// ---- metadata through ffmpeg ------------------------------------------------

OrderedMap AudioInfo::toMap() const
{
    QVariantList chps;
    for (const Chapter &c : chapters)
        chps.append(QStringList{c.start, c.end, c.title});
    OrderedMap m;
    m.insert(QStringLiteral("title"), title);
    m.insert(QStringLiteral("author"), author);
    m.insert(QStringLiteral("description"), description);
    m.insert(QStringLiteral("album"), album);
    m.insert(QStringLiteral("date"), date);
    m.insert(QStringLiteral("copyright"), copyright);
    m.insert(QStringLiteral("genre"), genre);
    m.insert(QStringLiteral("duration"), duration);
    m.insert(QStringLiteral("chapters"), chps);
    m.insert(QStringLiteral("bitrate"), bitrate);
    return m;
}

AudioInfo parseAudioMeta(const QString &inPath, const QString &report)
{
    // Only ffmpeg's description of the input is read, never the lines that
    // carry file names, and tags only from its metadata lines.
    const QString desc = inputDescription(report);
    const QString meta = metadataLines(desc);
    const QString durationLines = linesStartingWith(desc, QStringLiteral("Duration:"));
    auto tag = [&](const char *name) {
        return searchMediaMeta(QStringLiteral("(%1 *: *)(.*)").arg(QLatin1String(name)), meta);
    };

    AudioInfo info;
    QString title = tag("title");
    while (title.startsWith('\r'))
        title.remove(0, 1);
    while (title.endsWith('\r'))
        title.chop(1);
    info.title = title.trimmed();
    if (info.title.isEmpty())
        info.title = py::splitext(py::name(inPath)).first;
    info.author = tag("artist");
    if (info.author.isEmpty())
        info.author = tag("author");
    info.description = tag("description");
    if (info.description.isEmpty())
        info.description = tag("comment");
    info.album = tag("album");
    info.date = tag("date");
    info.copyright = tag("copyright");
    info.genre = tag("genre");
    info.duration = searchMediaMeta(DURATION_PATTERN, durationLines);
    if (info.duration.isEmpty())
        info.duration = QStringLiteral("00:00:01");
    info.chapters = rm_repeat(searchMediaChapters(CHAPTER_PATTERN, desc + '\n'));
    info.bitrate = searchMediaMeta(QStringLiteral("(?<=bitrate:)( )([0-9]+) kb"), durationLines);
    return info;
}

AudioInfo getAudioMeta(const QString &inPath, const QString &cover)
{
    const QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inPath),
                           QStringLiteral("-hide_banner"), QStringLiteral("-an"), QStringLiteral("-vcodec"),
                           QStringLiteral("copy")};
    ProcResult r;
    if (cover.isEmpty())
        r = runProcess(FFMPEG, args + QStringList{cover});
    else
        writePictureAside(args, cover, &r);
    QString report;
    if (!r.started)
        logError(QStringLiteral("Get audio meta data: ") + r.describe());
    else
        report = reportText(r.err);
    return parseAudioMeta(inPath, report);
}

// ---- metadata through ffprobe -------------------------------------------------

AudioProbe getAudioMeta2(const QString &inPath, const QString &cover)
{
    const QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                           QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                           QStringLiteral("-print_format"), QStringLiteral("json"), ffPath(inPath)};
    logInfo(QStringLiteral("Use ffprobe to get audio meta"));
    const QString prefix = QStringLiteral("Use ffprobe to get audio meta: ");
    const ProcResult r = runProcess(FFPROBE, args);
    if (!r.ok()) {
        logError(prefix + r.describe() + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + lastLines(r.err)));
        return {};
    }
    AudioProbe probe;
    try {
        probe.origin = nlohmann::ordered_json::parse(r.out.toStdString());
        if (!probe.origin.is_object())
            throw std::runtime_error("the probe output is not a JSON object");
        const auto format = probe.origin.value("format", nlohmann::ordered_json::object());
        if (format.is_object()) {
            if (format.contains("duration"))
                probe.duration = jsonText(format["duration"]);
            if (format.contains("bit_rate"))
                probe.bitRate = jsonText(format["bit_rate"]);
            const auto tags = format.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items())
                    probe.tags.insert(QString::fromStdString(k), jsonText(v));
        }
    } catch (const std::exception &e) {
        logError(prefix + QString::fromUtf8(e.what()));
        return {};
    }
    getAudioCover(inPath, cover);
    return probe;
}

void getAudioCover(const QString &file_path, const QString &cover)
{
    const QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                           ffPath(file_path), QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("copy"),
                           QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-f"),
                           QStringLiteral("image2pipe"), QStringLiteral("-")};
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.started) {
        logError(QStringLiteral("Get audio cover:  ") + r.describe());
        return;
    }
    if (!r.ok()) {
        logError(QStringLiteral("There is no cover in audio: Command '") + (QStringList{FFMPEG} + args).join(' ')
                 + QStringLiteral("' returned ") + r.describe());
        return;
    }
    if (r.out.isEmpty())
        return;
    if (cover.isEmpty()) {
        logError(QStringLiteral("Get audio cover:  no cover path given"));
        return;
    }
    // Written aside and renamed over, so a reader never sees half a picture.
    QSaveFile f(cover);
    if (!f.open(QIODevice::WriteOnly) || f.write(r.out) != r.out.size() || !f.commit())
        logError(QStringLiteral("Get audio cover:  ") + cover + QStringLiteral(": ") + f.errorString());
}

// ---- jobs ---------------------------------------------------------------------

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

// Attached pictures of a media file as (stream index, codec name); nothing
// when ffprobe cannot read the file.
std::optional<QList<QPair<int, QString>>> attachedPictures(const QString &path)
{
    const ProcResult r = runProcess(
        FFPROBE, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v"),
                  QStringLiteral("-show_entries"), QStringLiteral("stream=index,codec_name:stream_disposition=attached_pic"),
                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), ffPath(path)});
    if (!r.ok())
        return std::nullopt;
    QList<QPair<int, QString>> pics;
    for (const QString &line : reportText(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(',');
        if (f.size() >= 3 && f[2] == QStringLiteral("1"))
            pics.append({f[0].toInt(), f[1]});
    }
    return pics;
}
} // namespace

QStringList audioMapArgs(const QString &inPath, const QString &outPath)
{
    // Every audio stream; attached pictures only where the output format
    // holds cover art of their codec.
    QStringList args{QStringLiteral("-map"), QStringLiteral("0:a")};
    const QStringList codecs = coverCodecs(outPath);
    if (codecs.isEmpty())
        return args;
    const auto pics = attachedPictures(inPath);
    if (!pics) {
        // Unknown: the attached pictures (video streams that are not "real"
        // video, 0:V), and ffmpeg decides.
        args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("-0:V?");
    } else {
        const int before = args.size();
        for (const auto &[index, codec] : *pics)
            if (codecs.contains(codec))
                args << QStringLiteral("-map") << QStringLiteral("0:%1").arg(index);
        if (args.size() == before)
            return args;
    }
    args << QStringLiteral("-c:v") << QStringLiteral("copy");
    return args;
}

bool convertAudio(const QString &inPath, const QString &outPath, const PercentFunc &func)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inPath)};
    args << audioMapArgs(inPath, outPath) << ffPath(outPath);
    FFmpegProgress progress(0, true);
    return runFFmpegJob(QStringLiteral("Convert audio"), args, outPath, progress, func);
}

bool compressAudio(const QString &inPath, const QString &outPath, const PercentFunc &func, const QString &quality)
{
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inPath)};
    args << audioMapArgs(inPath, outPath) << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-q:a")
         << (quality.isEmpty() ? QStringLiteral("5") : quality) << ffPath(outPath) << QStringLiteral("-hide_banner");
    FFmpegProgress progress(0, true);
    return runFFmpegJob(QStringLiteral("Compress audio"), args, outPath, progress, func);
}

bool mergeAudio(const QStringList &inPaths, const QString &outPath, const PercentFunc &func, qint64 allDuration)
{
    logInfo(QStringLiteral("Start merge audio files"));
    QStringList args{QStringLiteral("-y")};
    QString filter;
    for (int i = 0; i < inPaths.size(); ++i) {
        args << QStringLiteral("-i") << ffPath(inPaths[i]);
        filter += QStringLiteral("[%1:a]").arg(i);
    }
    filter += QStringLiteral("concat=n=%1:v=0:a=1").arg(inPaths.size());
    args << QStringLiteral("-filter_complex") << filter << ffPath(outPath) << QStringLiteral("-hide_banner");
    logInfo(QStringLiteral("Merge audio command: ") + (QStringList{FFMPEG} + args).join(' '));
    if (inPaths.isEmpty()) {
        logError(QStringLiteral("Merge audio: no input files"));
        return false;
    }
    FFmpegProgress progress(double(allDuration), false);
    ProcResult r;
    const bool ok = runFFmpegJob(QStringLiteral("Merge audio"), args, outPath, progress, func, &r);
    if (r.started)
        logInfo(QStringLiteral("Merge audio return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + (QFileInfo::exists(outPath) ? S_TRUE : S_FALSE));
    return ok;
}

// ---- tag writer -----------------------------------------------------------------

bool setAudioMeta(const QString &inFile, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    const QString errPrefix = QStringLiteral("Error setting audio metadata: ");
    const QFileInfo inInfo(inFile);
    if (!inInfo.isFile()) {
        logError(errPrefix + QStringLiteral("no such file: ") + inFile);
        return false;
    }
    // The real file (a link is followed), rewritten through a temporary file
    // beside it that replaces it only once it is complete and checked.
    const QString target = inInfo.canonicalFilePath();
    SideFile tmp(target);
    if (!tmp.isValid()) {
        logError(errPrefix + tmp.errorString());
        return false;
    }
    const QString tmpPath = tmp.path();

    QStringList args{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                     ffPath(target)};
    const bool newCover = !cover.isEmpty();
    // Every stream is kept; data streams (the chapter track of MP4 files)
    // are rebuilt by the muxer from the chapters.
    if (newCover)
        args << QStringLiteral("-i") << ffPath(cover) << QStringLiteral("-map") << QStringLiteral("0")
             << QStringLiteral("-map") << QStringLiteral("-0:v?") << QStringLiteral("-map") << QStringLiteral("-0:d?")
             << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-disposition:v")
             << QStringLiteral("attached_pic");
    else
        args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map") << QStringLiteral("-0:d?");
    if (newCover && tmpPath.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    args << QStringLiteral("-c") << QStringLiteral("copy");
    for (const QString &key : editMeta.keys()) {
        if (key == QStringLiteral("cover"))
            continue;
        args << QStringLiteral("-metadata") << key + '=' + editMeta.value(key);
    }
    args << tmpPath;
    logInfo(QStringLiteral("Set audio meta command: ") + (QStringList{FFMPEG} + args).join(' '));

    bool ok = false;
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.started) {
        logError(QStringLiteral("FFmpeg not found: ") + r.describe());
    } else if (!r.ok()) {
        logError(QStringLiteral("Call error: ") + r.describe()
                 + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + lastLines(r.err)));
    } else if (QFileInfo(tmpPath).size() <= 0) {
        logError(errPrefix + QStringLiteral("ffmpeg wrote an empty file"));
    } else {
        const QString audio = QStringLiteral("audio");
        const int inAudio = countStreams(target).value(audio);
        const QHash<QString, int> out = countStreams(tmpPath);
        const int outAudio = out.value(audio);
        if (outAudio < 1 || outAudio != inAudio) {
            logError(errPrefix + QStringLiteral("the rewritten file does not check out (audio streams: %1, before: %2)")
                                     .arg(outAudio)
                                     .arg(inAudio));
        } else if (newCover && out.value(QStringLiteral("video")) < 1) {
            // ffmpeg may leave out a picture the format cannot hold and still succeed
            logError(errPrefix + QStringLiteral("the new cover is not in the rewritten file"));
        } else {
            if (!tmp.commit())
                logError(errPrefix + tmp.errorString());
            else
                ok = true;
        }
    }
    return ok;
}
