#include "modules/videos.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/jsontext.h"
#include "modules/media.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The latest end of the video and audio streams (pictures left out, and the
// sound too when pictureOnly) less the file's start time; 0 when none says.
double streamSeconds(const nlohmann::ordered_json &probe, bool pictureOnly);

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

int pixelFormatDepth(const QString &pixFmt)
{
    // The bits of a sample end the name before its byte order: yuv420p10le,
    // p010le, y210le, gray12be, gbrpf32le; packed RGB names give the bits
    // of a pixel (rgb48le, rgba64be: 16 a sample; rgb565le, bgr444be: 8 at
    // most).
    static const QRegularExpression tail(QStringLiteral("(\\d+)(le|be)$"));
    const QRegularExpressionMatch m = tail.match(pixFmt);
    if (!m.hasMatch())
        return pixFmt.isEmpty() ? 0 : 8;
    const int n = m.captured(1).toInt();
    if (n == 444 || n == 555 || n == 565)
        return 8;
    if (n == 48 || n == 64)
        return 16;
    return n >= 100 ? n % 100 : n;
}

bool isAttachedPicture(const nlohmann::ordered_json &s)
{
    const auto disposition = s.value("disposition", nlohmann::ordered_json::object());
    return disposition.is_object() && disposition.value("attached_pic", 0) == 1;
}

namespace {

using Json = nlohmann::ordered_json;

// A probe field as a number, whether given as one or as text; 0 when it
// is neither.
double probeNumber(const Json &v)
{
    if (v.is_number())
        return v.get<double>();
    bool ok = false;
    const double d = jsonText(v).toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

// The stream's average frame rate, else its base rate; 0 when neither says.
double streamFrameRate(const Json &s)
{
    double rate = 0;
    for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
        // "30000/1001"; "0/0" when the stream does not say
        const QStringList parts = jsonText(s.value(key, Json(""))).split('/');
        const double num = parts.value(0).toDouble();
        const double den = parts.size() > 1 ? parts.value(1).toDouble() : 1;
        if (rate <= 0 && num > 0 && den > 0 && std::isfinite(num / den))
            rate = num / den;
    }
    return rate;
}

// The quarter turns a player gives the stream, in degrees: the display
// matrix's angle, else the older "rotate" tag.
int streamRotation(const Json &s)
{
    double angle = 0;
    bool found = false;
    const auto sideData = s.value("side_data_list", Json::array());
    if (sideData.is_array())
        for (const auto &d : sideData)
            if (d.is_object() && d.contains("rotation")) {
                angle = probeNumber(d["rotation"]);
                found = true;
            }
    const auto tags = s.value("tags", Json::object());
    if (!found && tags.is_object() && tags.contains("rotate"))
        angle = probeNumber(tags["rotate"]);
    const int quarter = int(std::lround(angle / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

// The depth and colour of the stream's samples.
void readSamples(const Json &s, VideoProps *p)
{
    const int raw = int(probeNumber(s.value("bits_per_raw_sample", Json(0))));
    p->bitDepth = std::max(raw, pixelFormatDepth(QString::fromStdString(s.value("pix_fmt", std::string()))));
    auto colour = [&](const char *key) {
        const QString v = QString::fromStdString(s.value(key, std::string()));
        return v == QLatin1String("unknown") ? QString() : v;
    };
    p->transfer = colour("color_transfer");
    p->primaries = colour("color_primaries");
    p->matrix = colour("color_space");
    p->range = colour("color_range");
}

// The shape of a stored pixel, when the stream says.
void readSampleAspect(const Json &s, VideoProps *p)
{
    // "64:45"; "0:1" or "N/A" when the stream does not say.
    const QStringList sar = jsonText(s.value("sample_aspect_ratio", Json(""))).split(':');
    bool okNum = false, okDen = false;
    const int num = sar.value(0).toInt(&okNum), den = sar.value(1).toInt(&okDen);
    if (sar.size() == 2 && okNum && okDen && num > 0 && den > 0) {
        p->sarNum = num;
        p->sarDen = den;
    }
}

// What the first video stream says of the picture.
void readVideoStream(const Json &s, VideoProps *p)
{
    p->hasVideo = true;
    p->width = std::max(0, int(probeNumber(s.value("width", Json(0)))));
    p->height = std::max(0, int(probeNumber(s.value("height", Json(0)))));
    p->frameRate = streamFrameRate(s);
    p->rotation = streamRotation(s);
    readSamples(s, p);
    readSampleAspect(s, p);
}

} // namespace

VideoProps videoProps(const nlohmann::ordered_json &probe)
{
    VideoProps p;
    if (!probe.is_object())
        return p;
    const auto streams = probe.value("streams", Json::array());
    if (streams.is_array()) {
        for (const auto &s : streams) {
            if (!s.is_object())
                continue;
            const std::string type = s.value("codec_type", std::string());
            if (type == "audio") {
                p.hasAudio = true;
                continue;
            }
            if (type == "video" && !isAttachedPicture(s) && !p.hasVideo)
                readVideoStream(s, &p);
        }
    }
    const auto format = probe.value("format", Json::object());
    if (format.is_object() && format.contains("duration")) {
        const double d = probeNumber(format["duration"]);
        p.duration = d > 0 ? d : 0;
    }
    p.avDuration = avSeconds(probe);
    p.pictureDuration = pictureSeconds(probe);
    return p;
}

double avSeconds(const nlohmann::ordered_json &probe)
{
    return streamSeconds(probe, false);
}

double pictureSeconds(const nlohmann::ordered_json &probe)
{
    return streamSeconds(probe, true);
}

namespace {

// A probe field as a finite number, whether given as one or as text.
std::optional<double> finiteNumber(const Json &v)
{
    bool ok = false;
    const double d = v.is_number() ? v.get<double>() : jsonText(v).toDouble(&ok);
    if (v.is_number())
        ok = true;
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Matroska's DURATION tag of a stream ("h:mm:ss.fraction"), which ffmpeg
// writes as the stream's end; nothing when it has none above 0.
std::optional<double> durationTag(const Json &s)
{
    const auto tags = s.value("tags", Json::object());
    if (!tags.is_object())
        return std::nullopt;
    QString tag;
    for (const auto &[k, v] : tags.items())
        if (QString::fromStdString(k).compare(QLatin1String("DURATION"), Qt::CaseInsensitive) == 0)
            tag = jsonText(v);
    const QStringList parts = tag.split(':');
    if (parts.size() != 3)
        return std::nullopt;
    bool okH = false, okM = false, okS = false;
    const double at = parts[0].toDouble(&okH) * 3600 + parts[1].toDouble(&okM) * 60 + parts[2].toDouble(&okS);
    if (!okH || !okM || !okS || !std::isfinite(at) || at <= 0)
        return std::nullopt;
    return at;
}

// Where a stream ends: its start (the file's when it says none) and its
// length, else its DURATION tag.
std::optional<double> streamEnd(const Json &s, double fileStart)
{
    const double streamStart = s.contains("start_time") ? finiteNumber(s["start_time"]).value_or(fileStart) : fileStart;
    const std::optional<double> length = s.contains("duration") ? finiteNumber(s["duration"]) : std::nullopt;
    if (length && *length > 0)
        return streamStart + *length;
    return durationTag(s);
}

double streamSeconds(const nlohmann::ordered_json &probe, bool pictureOnly)
{
    if (!probe.is_object())
        return 0;
    double start = 0;
    const auto format = probe.value("format", Json::object());
    if (format.is_object() && format.contains("start_time"))
        start = finiteNumber(format["start_time"]).value_or(start);
    const auto streams = probe.value("streams", Json::array());
    if (!streams.is_array())
        return 0;
    std::optional<double> end;
    for (const auto &s : streams) {
        if (!s.is_object())
            continue;
        const std::string type = s.value("codec_type", std::string());
        if ((type != "video" && (type != "audio" || pictureOnly)) || isAttachedPicture(s))
            continue;
        if (const std::optional<double> at = streamEnd(s, start))
            end = end ? std::max(*end, *at) : *at;
    }
    return end && *end - start > 0 ? *end - start : 0;
}

} // namespace

namespace {

// The whole seconds of the probe's format.duration as getVideoMeta gives
// them; 0, logged, when it is not a number.
QString durationText(const Json &format)
{
    double secs = 0;
    if (format.contains("duration")) {
        bool ok = false;
        secs = jsonText(format["duration"]).toDouble(&ok);
        if (!ok || !std::isfinite(secs) || secs < 0) {
            logError(QStringLiteral("Get video meta: duration is not a number: ") + jsonText(format["duration"]));
            secs = 0;
        }
    }
    return hmsText(qint64(std::trunc(secs)));
}

// What getVideoMeta reads of ffprobe's document of inPath; report: what
// ffprobe said of it. Nothing read (logged why) when the document is not
// one ffprobe writes.
VideoInfo videoInfoOf(Json doc, const QString &inPath, const QString &report)
{
    VideoInfo info;
    try {
        if (!doc.value("format", Json::object()).is_object())
            throw std::runtime_error("the probe's format is not an object");
        const auto tags = doc.value("format", Json::object()).value("tags", Json::object());
        if (tags.is_object())
            for (const auto &[k, v] : tags.items())
                info.tags.insert(QString::fromStdString(k), jsonText(v));
        // A duration ffprobe only estimated is measured instead.
        if (estimatesDuration(report)) {
            const double measured = measureDuration(inPath);
            if (measured > 0 && doc.contains("format"))
                doc["format"]["duration"] = QString::number(measured, 'f', 6).toStdString();
        }
        const auto format = doc.value("format", Json::object());
        info.props = videoProps(doc);
        info.origin = std::move(doc);
        info.probed = true;
        info.duration = durationText(format);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Get video meta: ") + QString::fromUtf8(e.what()));
        return VideoInfo{};
    }
    return info;
}

// The frame at five seconds written to cover; a shorter clip gives its
// middle frame instead of no picture. Square pixels, in the shape a player
// shows.
void writeCoverFrame(const QString &inPath, const QString &cover, double secs)
{
    const QString at = secs > 0 && secs < 5 ? QString::number(secs / 2, 'f', 3) : QStringLiteral("00:00:05");
    const QStringList cmd{QStringLiteral("-ss"), at, QStringLiteral("-i"), argPath(inPath),
                          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                          QStringLiteral("scale='max(1,round(iw*sar))':ih,setsar=1"), QStringLiteral("-y")};
    ProcResult c;
    writePictureAside(cmd, cover, &c);
    if (!c.started)
        logError(QStringLiteral("Get video cover: ") + c.describe());
}

} // namespace

VideoInfo getVideoMeta(const QString &inPath, const QString &cover)
{
    VideoInfo info;
    // Warnings kept: they tell a duration ffprobe only estimated. The
    // document ffprobe printed before it failed is read all the same.
    ProcResult r;
    ProbeOptions options;
    options.level = QStringLiteral("warning");
    options.result = &r;
    options.keepFailedDocument = true;
    QString why;
    auto probed = probeJson(inPath, {QStringLiteral("-show_format"), QStringLiteral("-show_streams")}, &why, options);
    const QString couldNotRead = QStringLiteral("Get video meta: ffprobe could not read ") + inPath
                                 + QStringLiteral(" (") + why + QStringLiteral(")");
    if (!probed) {
        logError(r.started && !r.ok() ? couldNotRead : QStringLiteral("Get video meta: ") + why);
    } else {
        if (!r.ok())
            logError(couldNotRead);
        info = videoInfoOf(std::move(*probed), inPath, reportText(r.err));
    }
    if (!cover.isEmpty())
        writeCoverFrame(inPath, cover, info.props.duration);
    return info;
}
