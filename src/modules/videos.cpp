#include "modules/videos.h"

#include "modules/functions.h"
#include "modules/media.h"
#include "modules/process.h"
#include "modules/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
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
        logError(resultPrefix + reportText(result->err).trimmed());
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

VideoProps videoProps(const nlohmann::ordered_json &probe)
{
    VideoProps p;
    if (!probe.is_object())
        return p;
    auto number = [](const nlohmann::ordered_json &v) -> double {
        if (v.is_number())
            return v.get<double>();
        bool ok = false;
        const double d = jsonText(v).toDouble(&ok);
        return ok && std::isfinite(d) ? d : 0;
    };
    const auto streams = probe.value("streams", nlohmann::ordered_json::array());
    if (streams.is_array()) {
        for (const auto &s : streams) {
            if (!s.is_object())
                continue;
            const std::string type = s.value("codec_type", std::string());
            if (type == "audio") {
                p.hasAudio = true;
                continue;
            }
            // A cover picture is a video stream too, but not the video.
            const auto disposition = s.value("disposition", nlohmann::ordered_json::object());
            const bool picture = disposition.is_object() && disposition.value("attached_pic", 0) == 1;
            if (type != "video" || picture || p.hasVideo)
                continue;
            p.hasVideo = true;
            p.width = std::max(0, int(number(s.value("width", nlohmann::ordered_json(0)))));
            p.height = std::max(0, int(number(s.value("height", nlohmann::ordered_json(0)))));
            for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
                // "30000/1001"; "0/0" when the stream does not say
                const QStringList parts = jsonText(s.value(key, nlohmann::ordered_json(""))).split('/');
                const double num = parts.value(0).toDouble();
                const double den = parts.size() > 1 ? parts.value(1).toDouble() : 1;
                if (p.frameRate <= 0 && num > 0 && den > 0 && std::isfinite(num / den))
                    p.frameRate = num / den;
            }
            // The display matrix's angle, else the older "rotate" tag.
            double angle = 0;
            bool found = false;
            const auto sideData = s.value("side_data_list", nlohmann::ordered_json::array());
            if (sideData.is_array())
                for (const auto &d : sideData)
                    if (d.is_object() && d.contains("rotation")) {
                        angle = number(d["rotation"]);
                        found = true;
                    }
            const auto tags = s.value("tags", nlohmann::ordered_json::object());
            if (!found && tags.is_object() && tags.contains("rotate"))
                angle = number(tags["rotate"]);
            const int quarter = int(std::lround(angle / 90.0));
            p.rotation = ((quarter % 4) + 4) % 4 * 90;
        }
    }
    const auto format = probe.value("format", nlohmann::ordered_json::object());
    if (format.is_object() && format.contains("duration")) {
        const double d = number(format["duration"]);
        p.duration = d > 0 ? d : 0;
    }
    return p;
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
            info.props = videoProps(doc);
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
    if (!QDir().mkpath(outPath)) {
        logError(QStringLiteral("Extract audio from video with error: cannot create the folder ") + outPath);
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
        for (const auto &s : streams)
            codecs << jsonText(s.at("codec_name"));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Read video with error: ") + QString::fromUtf8(e.what()));
        return false;
    }
    const QString stem = py::splitext(py::name(inFile)).first;
    for (int i = 0; i < codecs.size(); ++i) {
        const QString out =
            QDir(outPath).filePath(stem + '_' + QString::number(i) + '.' + codecExt(codecs[i]));
        const QStringList cmd{QStringLiteral("-y"), QStringLiteral("-i"), ffPath(inFile), QStringLiteral("-map"),
                              QStringLiteral("0:a:%1").arg(i), QStringLiteral("-c"), QStringLiteral("copy"),
                              ffPath(out)};
        ProcResult t;
        if (!runLogged(FFMPEG, cmd, QStringLiteral("Extract audio from video with error: "),
                       QStringLiteral("Extract audio from video result: "), &t))
            return false;
        // A track counts only when its file is there.
        if (!QFileInfo::exists(out)) {
            logError(QStringLiteral("Extract audio from video result: no output file ") + out);
            return false;
        }
    }
    return true;
}

