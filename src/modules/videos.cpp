#include "modules/videos.h"

#include "modules/functions.h"
#include "modules/media.h"
#include "modules/process.h"
#include "modules/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cmath>

namespace {

QString jsonText(const nlohmann::ordered_json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// Runs a program and logs a run that did not start (startPrefix and why) or
// ended badly (resultPrefix and the program's standard error). True when it
// ended with exit code 0.
bool runLogged(const QString &program, const QStringList &args, const QString &startPrefix,
               const QString &resultPrefix, ProcResult *result)
{
    *result = runProcess(program, args);
    if (!result->started) {
        logError(startPrefix + result->describe());
        return false;
    }
    if (!result->ok()) {
        const QString why = failureReason(reportText(result->err));
        logError(resultPrefix + (why.isEmpty() ? result->describe() : why));
        return false;
    }
    return true;
}

} // namespace

QString hmsText(qint64 seconds)
{
    const HMS t = second2time(seconds);
    return QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second);
}

double VideoInfo::seconds() const
{
    if (!origin.is_object() || !origin.contains("format") || !origin["format"].is_object())
        return 0;
    const auto &format = origin["format"];
    if (!format.contains("duration"))
        return 0;
    bool ok = false;
    const double v = jsonText(format["duration"]).toDouble(&ok);
    return ok && std::isfinite(v) && v > 0 ? v : 0;
}

VideoInfo getVideoMeta(const QString &inPath, const QString &cover)
{
    VideoInfo info;
    const QStringList probeCmd{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                               QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                               ffPath(inPath)};
    const ProcResult r = runProcess(FFPROBE, probeCmd);
    if (!r.started) {
        logError(QStringLiteral("Get video meta: ") + r.describe());
    } else {
        if (!r.ok())
            logError(QStringLiteral("Get video meta: ffprobe could not read ") + inPath + QStringLiteral(" (")
                     + r.describe() + QStringLiteral(")"));
        try {
            auto doc = nlohmann::ordered_json::parse(r.out.toStdString());
            if (!doc.is_object())
                throw std::runtime_error("the probe output is not a JSON object");
            const auto format = doc.value("format", nlohmann::ordered_json::object());
            if (!format.is_object())
                throw std::runtime_error("the probe's format is not an object");
            const auto tags = format.value("tags", nlohmann::ordered_json::object());
            if (tags.is_object())
                for (const auto &[k, v] : tags.items())
                    info.tags.insert(QString::fromStdString(k), jsonText(v));
            info.origin = std::move(doc);
            info.probed = true;
            double secs = 0;
            if (format.contains("duration")) {
                bool ok = false;
                secs = jsonText(format["duration"]).toDouble(&ok);
                if (!ok || !std::isfinite(secs) || secs < 0) {
                    logError(QStringLiteral("Get video meta: duration is not a number: ") + jsonText(format["duration"]));
                    secs = 0;
                }
            }
            info.duration = hmsText(qint64(std::trunc(secs)));
        } catch (const std::exception &e) {
            logError(QStringLiteral("Get video meta: ") + QString::fromUtf8(e.what()));
            info = VideoInfo{};
        }
    }
    if (!cover.isEmpty()) {
        const QStringList cmd{QStringLiteral("-ss"), QStringLiteral("00:00:05"), QStringLiteral("-i"), ffPath(inPath),
                              QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y")};
        ProcResult c;
        writePictureAside(cmd, cover, &c);
        if (!c.started)
            logError(QStringLiteral("Get video cover: ") + c.describe());
    }
    return info;
}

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

bool extractAudioFromVideo(const QString &inFile, const QString &outPath)
{
    if (!QFileInfo::exists(inFile)) {
        logError(QStringLiteral("Video file is not exist."));
        return false;
    }
    const QStringList probe{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("a"), QStringLiteral("-show_streams"), QStringLiteral("-of"),
                            QStringLiteral("json"), ffPath(inFile)};
    ProcResult r;
    if (!runLogged(FFPROBE, probe, QStringLiteral("Read video with error: "), QStringLiteral("Read video result: "), &r))
        return false;
    QStringList codecs;
    try {
        const auto doc = nlohmann::ordered_json::parse(r.out.toStdString());
        const auto &streams = doc.at("streams");
        if (!streams.is_array())
            throw std::runtime_error("streams is not a list");
        for (const auto &s : streams) {
            if (!s.is_object())
                throw std::runtime_error("a stream is not an object");
            // A track without a codec name still has its audio: Matroska holds any.
            codecs << (s.contains("codec_name") ? jsonText(s.at("codec_name")) : QString());
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("Read video with error: ") + QString::fromUtf8(e.what()));
        return false;
    }
    if (codecs.isEmpty()) {
        logError(QStringLiteral("Extract audio from video: the video has no audio track: ") + inFile);
        return false;
    }
    // The folder is made here, and removed again when the job fails; in a
    // folder that was there before only the tracks written are removed.
    const bool folderExisted = QFileInfo(outPath).isDir();
    if (!folderExisted && !QDir().mkpath(outPath)) {
        logError(QStringLiteral("Extract audio from video with error: cannot create the folder ") + outPath);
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
    const QString stem = py::splitext(py::name(inFile)).first;
    for (int i = 0; i < codecs.size(); ++i) {
        const NameReservation out(
            genUniqueFileName(QDir(outPath).filePath(stem + '_' + QString::number(i) + '.' + codecExt(codecs[i]))));
        const QStringList cmd{QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inFile), QStringLiteral("-map"),
                              QStringLiteral("0:a:%1").arg(i), QStringLiteral("-c"), QStringLiteral("copy"),
                              ffPath(out.path())};
        ProcResult t;
        const bool ran = runLogged(FFMPEG, cmd, QStringLiteral("Extract audio from video with error: "),
                                   QStringLiteral("Extract audio from video result: "), &t);
        if (QFileInfo::exists(out.path()))
            written << out.path();
        if (!ran)
            return fail();
        // A track counts only when its file is there and holds audio.
        if (!QFileInfo::exists(out.path())) {
            logError(QStringLiteral("Extract audio from video result: no output file ") + out.path());
            return fail();
        }
        if (!hasMediaContent(out.path())) {
            logError(QStringLiteral("Extract audio from video result: track %1 came out empty: ").arg(i) + out.path());
            return fail();
        }
    }
    return true;
}
