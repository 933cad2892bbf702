#include "modules/audios.h"

#include "modules/media/audiostreams.h"
#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

// The bits a second of a file whose length was measured: its size over
// that length, as ffmpeg gives a file's rate.
qint64 measuredBitRate(const QString &path, double seconds)
{
    return seconds > 0 ? qint64(double(QFileInfo(path).size()) * 8 / seconds) : 0;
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
        // A whole key at the start of a line: "artist" is not "album_artist".
        return searchMediaMeta(QStringLiteral("(?m)(^[ \\t]*%1 *: *)(.*)").arg(QLatin1String(name)), meta);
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
    const QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath),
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
    AudioInfo info = parseAudioMeta(inPath, report);
    info.streams = parseAudioStreams(report);
    if (estimatesDuration(report)) {
        // Raw ADTS and the like: the estimate can be far off, the packets tell.
        const double measured = measureDuration(inPath);
        if (measured >= 1) {
            info.duration = durationText(measured);
            info.bitrate = QString::number(measuredBitRate(inPath, measured) / 1000);
        }
    }
    return info;
}

// ---- metadata through ffprobe -------------------------------------------------

QString durationText(double seconds)
{
    const HMS t = second2time(qint64(seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

namespace {

// The record of ffprobe's document on inPath; where its warnings (report)
// tell that it only estimated the length, the measured length and rate.
AudioProbe probeRecord(nlohmann::ordered_json doc, const QString &inPath, const QString &report)
{
    AudioProbe probe;
    probe.origin = std::move(doc);
    const auto format = probe.origin.value("format", nlohmann::ordered_json::object());
    if (format.is_object()) {
        if (format.contains("duration"))
            probe.duration = jsonText(format["duration"]);
        if (format.contains("bit_rate"))
            probe.bitRate = jsonText(format["bit_rate"]);
    }
    probe.tags = tagsOfProbe(probe.origin);
    if (estimatesDuration(report)) {
        const double measured = measureDuration(inPath);
        if (measured > 0) {
            probe.duration = QString::number(measured, 'f', 6);
            probe.origin["format"]["duration"] = probe.duration.toStdString();
            probe.bitRate = QString::number(measuredBitRate(inPath, measured));
            probe.origin["format"]["bit_rate"] = probe.bitRate.toStdString();
        }
    }
    return probe;
}

} // namespace

AudioProbe getAudioMeta2(const QString &inPath, const QString &cover, AudioStreams *streams)
{
    logInfo(QStringLiteral("Use ffprobe to get audio meta"));
    const QString prefix = QStringLiteral("Use ffprobe to get audio meta: ");
    // Warnings kept: they tell a duration ffprobe only estimated.
    ProcResult r;
    ProbeOptions options;
    options.level = QStringLiteral("warning");
    options.result = &r;
    QString why;
    auto doc = probeJson(inPath, {QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                  QStringLiteral("-show_chapters")},
                         &why, options);
    if (!doc) {
        logError(prefix + why);
        return {};
    }
    AudioProbe probe;
    try {
        probe = probeRecord(std::move(*doc), inPath, reportText(r.err));
    } catch (const std::exception &e) {
        logError(prefix + QString::fromUtf8(e.what()));
        return {};
    }
    // The document lists the streams: no second probe for the cover.
    const AudioStreams found = streamsOfProbe(probe.origin);
    if (streams)
        *streams = found;
    getAudioCover(inPath, cover, found);
    return probe;
}

void getAudioCover(const QString &file_path, const QString &cover, const AudioStreams &streams)
{
    // A file without a picture is the normal case: nothing to do, nothing to log.
    const AudioStreams choice = knownOrProbed(file_path, streams);
    if (choice.known && !choice.hasVideo)
        return;
    const QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                           argPath(file_path), QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("copy"),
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
