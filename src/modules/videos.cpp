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

// A cover picture is a video stream too, but not the video.
bool isAttachedPicture(const Json &s)
{
    const auto disposition = s.value("disposition", Json::object());
    return disposition.is_object() && disposition.value("attached_pic", 0) == 1;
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

// ---- conversion, compression, merge ---------------------------------------------

namespace {

const QString kEvenScale = QStringLiteral("scale=trunc(iw/2+0.5)*2:trunc(ih/2+0.5)*2");

bool takesTenBits(const QString &encoder)
{
    return encoder == QLatin1String("libx264") || encoder == QLatin1String("libvpx-vp9")
           || encoder == QLatin1String("libx265");
}

// zscale's names for the input's colour; BT.2020 where an HDR stream does
// not say.
QString zscaleInput(const VideoProps &v)
{
    const QString primaries = v.primaries == QLatin1String("bt709") ? QStringLiteral("709") : QStringLiteral("2020");
    QString matrix = QStringLiteral("2020_ncl");
    if (v.matrix == QLatin1String("bt2020c"))
        matrix = QStringLiteral("2020_cl");
    else if (v.matrix == QLatin1String("bt709"))
        matrix = QStringLiteral("709");
    const QString range = v.range == QLatin1String("pc") ? QStringLiteral("pc") : QStringLiteral("tv");
    return QStringLiteral("tin=%1:pin=%2:min=%3:rin=%4").arg(v.transfer, primaries, matrix, range);
}

QString lowerExt(const QString &path)
{
    return py::splitext(path).second.toLower();
}

bool isTextSubtitle(const QString &codec)
{
    static const QStringList text{QStringLiteral("subrip"), QStringLiteral("srt"), QStringLiteral("ass"),
                                  QStringLiteral("ssa"), QStringLiteral("webvtt"), QStringLiteral("mov_text"),
                                  QStringLiteral("text")};
    return text.contains(codec);
}

// The encoder a subtitle stream gets in the container of ext; "" when the
// container cannot hold it.
QString subtitleCodec(const QString &ext, const QString &codec)
{
    if (ext == QStringLiteral(".mkv")) {
        static const QStringList bitmap{QStringLiteral("dvd_subtitle"), QStringLiteral("hdmv_pgs_subtitle"),
                                        QStringLiteral("dvb_subtitle")};
        if (codec == QStringLiteral("mov_text"))
            return QStringLiteral("srt");
        return isTextSubtitle(codec) || bitmap.contains(codec) ? QStringLiteral("copy") : QString();
    }
    if (!isTextSubtitle(codec))
        return {};
    if (ext == QStringLiteral(".mp4") || ext == QStringLiteral(".mov"))
        return QStringLiteral("mov_text");
    if (ext == QStringLiteral(".webm"))
        return QStringLiteral("webvtt");
    return {};
}

// What the video and audio of a probed file last; the container's length
// less its start time when no stream says.
double mappedSeconds(const nlohmann::ordered_json &probe)
{
    if (const double av = avSeconds(probe); av > 0)
        return av;
    double start = 0;
    const auto format = probe.value("format", nlohmann::ordered_json::object());
    if (format.is_object() && format.contains("start_time"))
        start = jsonText(format["start_time"]).toDouble();
    const double d = videoProps(probe).duration - (std::isfinite(start) ? start : 0);
    return d > 0 ? d : 0;
}

} // namespace

bool lengthFallsShort(double want, double got)
{
    if (!(want > 0))
        return false;
    const double missing = want - std::max(got, 0.0);
    return missing >= 1 || (want < 2 && missing > want / 2);
}

QString shortfallText(const QString &input, double want, double got, bool measured, const QString &said)
{
    return QStringLiteral("%1 gives %2 s of the %3 s it %4; it is cut short or damaged")
               .arg(input)
               .arg(std::max(got, 0.0), 0, 'f', 1)
               .arg(want, 0, 'f', 1)
               .arg(measured ? QStringLiteral("holds") : QStringLiteral("declares"))
           + (said.isEmpty() ? QString() : QStringLiteral(" (") + said + QStringLiteral(")"));
}

// Only the streams count: subtitles that end later, and the input's start
// time, are no part of the output's length.
bool checkLength(const QString &name, const QString &input, const QString &written, double wantSeconds,
                 double statusSeconds, bool measured, const QString &said)
{
    if (!(wantSeconds > 0))
        return true;
    QString why;
    const auto doc = statusSeconds > 0 ? std::nullopt : probeFormatAndStreams(written, &why);
    const double got = statusSeconds > 0 ? statusSeconds : doc ? mappedSeconds(*doc) : 0;
    if (!lengthFallsShort(wantSeconds, got))
        return true;
    logError(name + QStringLiteral(": ") + shortfallText(input, wantSeconds, got, measured, said));
    return false;
}

QString mergeInputName(const QStringList &paths, int i)
{
    return QStringLiteral("\"%1\" (input %2 of %3)").arg(QFileInfo(paths[i]).fileName()).arg(i + 1).arg(paths.size());
}

bool mergeHoldsEveryInput(const QString &name, const QStringList &paths, const QList<double> &wants,
                          const QList<bool> &measured, const QString &report, const QString &written,
                          double statusSeconds)
{
    const QList<QPair<int, QString>> unread = unreadInputs(report, paths);
    auto said = [&](int i) {
        for (const auto &[j, what] : unread)
            if (j == i)
                return what;
        return QString();
    };
    QStringList why;
    const QList<double> parts = concatSegmentSeconds(report);
    if (parts.size() == paths.size()) {
        for (int i = 0; i < paths.size(); ++i)
            if (lengthFallsShort(wants.value(i), parts[i]))
                why << shortfallText(mergeInputName(paths, i), wants.value(i), parts[i], measured.value(i), said(i));
    } else {
        // The filter did not say where each input ended: the whole against
        // the sum, and the inputs ffmpeg could not decode whole are named.
        double want = 0;
        for (int i = 0; i < paths.size(); ++i)
            want += std::max(wants.value(i), 0.0);
        QString probeWhy;
        const auto doc = statusSeconds > 0 || !(want > 0) ? std::nullopt : probeFormatAndStreams(written, &probeWhy);
        const double got = statusSeconds > 0 ? statusSeconds : doc ? mappedSeconds(*doc) : 0;
        if (lengthFallsShort(want, got)) {
            for (const auto &[i, what] : unread)
                why << mergeInputName(paths, i) + QStringLiteral(" cannot be read whole: ") + what;
            if (why.isEmpty())
                why << QStringLiteral("the output lasts %1 s of the %2 s its inputs declare; one of them is cut short or damaged")
                           .arg(std::max(got, 0.0), 0, 'f', 1)
                           .arg(want, 0, 'f', 1);
        }
    }
    if (why.isEmpty())
        return true;
    logError(name + QStringLiteral(" failed: ") + why.join(QStringLiteral("; ")));
    return false;
}

namespace {

// The checks before a job: the input is a readable video. known: the
// reader's probe document of it, when there is one (no second probe).
std::optional<nlohmann::ordered_json> readVideo(const QString &name, const QString &inPath,
                                                const nlohmann::ordered_json *known)
{
    if (!QFileInfo(inPath).isFile()) {
        logError(name + QStringLiteral(": no such file: ") + inPath);
        return std::nullopt;
    }
    QString why;
    auto doc = known && known->is_object() && known->contains("streams") ? std::optional(*known)
                                                                        : probeFormatAndStreams(inPath, &why);
    if (!doc) {
        logError(name + QStringLiteral(": cannot read ") + inPath + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    if (!videoProps(*doc).hasVideo) {
        logError(name + QStringLiteral(": no video stream in ") + inPath);
        return std::nullopt;
    }
    return doc;
}

// The MP4 or MOV output keeps subtitles of which none is on by default.
// Its writer then turns the first one on, so players show it unasked.
bool subtitlesWithoutDefault(const nlohmann::ordered_json &probe, const QString &outPath)
{
    const QString ext = lowerExt(outPath);
    if (ext != QStringLiteral(".mp4") && ext != QStringLiteral(".mov"))
        return false;
    const auto streams = probe.value("streams", nlohmann::ordered_json::array());
    bool kept = false;
    for (const auto &s : streams) {
        if (!s.is_object() || s.value("codec_type", std::string()) != "subtitle"
            || subtitleCodec(ext, QString::fromStdString(s.value("codec_name", std::string()))).isEmpty())
            continue;
        const auto disposition = s.value("disposition", nlohmann::ordered_json::object());
        if (disposition.is_object() && disposition.value("default", 0) == 1)
            return false;
        kept = true;
    }
    return kept;
}

} // namespace

namespace {

bool transcode(const QString &name, const QString &inPath, const QString &outPath, const QStringList &codecArgs,
               const PercentFunc &func, const nlohmann::ordered_json *known, const OutputCheck &extra = {})
{
    const auto probe = readVideo(name, inPath, known);
    if (!probe)
        return false;
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath)};
    // codecArgs start with the video encoder ("-c:v" and its name).
    args << videoStreamArgs(*probe, outPath, codecArgs.value(1)) << codecArgs << argPath(outPath) << QStringLiteral("-hide_banner");
    FFmpegProgress progress(0, true);
    const double want = mappedSeconds(*probe);
    ProcResult r;
    return runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        // MP4 and MOV switch the first subtitle on when none is the default.
        if (subtitlesWithoutDefault(*probe, outPath) && !disableFirstSubtitleTrack(written)) {
            logError(name + QStringLiteral(": cannot keep the subtitles off by default in ") + outPath);
            return false;
        }
        // What the input lacks is said with what ffmpeg said of it.
        const auto unread = unreadInputs(reportText(r.err), {inPath});
        return checkLength(name, inPath, written, want, progress.written(), false,
                           unread.isEmpty() ? QString() : unread.first().second)
               && (!extra || extra(written));
    });
}

} // namespace

namespace {

// An HDR picture to SDR BT.709: linear light, BT.709 primaries, then
// Hable's curve.
QString toneMapFilter(const VideoProps &video)
{
    return QStringLiteral("zscale=%1:t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=hable:desat=0,"
                          "zscale=t=709:m=709:r=tv")
        .arg(zscaleInput(video));
}

bool deepPicture(const VideoProps &video)
{
    return video.bitDepth > 8 || video.hdr();
}

} // namespace

QString pictureFormatFilter(const VideoProps &video, const QString &encoder)
{
    if (takesTenBits(encoder) && deepPicture(video))
        return QStringLiteral("format=yuv420p10le");
    if (video.hdr())
        return toneMapFilter(video) + QStringLiteral(",format=yuv420p");
    return QStringLiteral("format=yuv420p");
}

QString opusLayout(int channels)
{
    // The layouts of the Vorbis channel order, which Opus's surround
    // mapping uses.
    static const char *const layouts[] = {"mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
    return QString::fromLatin1(layouts[std::clamp(channels, 1, 8) - 1]);
}

QString movLanguage(const QString &language)
{
    // The QuickTime writer keeps only the languages of the Macintosh
    // table, some of them under the other ISO 639-2 code.
    static const QHash<QString, QString> names{
        {QStringLiteral("deu"), QStringLiteral("ger")}, {QStringLiteral("nld"), QStringLiteral("dut")},
        {QStringLiteral("swe"), QStringLiteral("sve")}, {QStringLiteral("ell"), QStringLiteral("gre")},
        {QStringLiteral("isl"), QStringLiteral("ice")}, {QStringLiteral("zho"), QStringLiteral("chi")},
        {QStringLiteral("sqi"), QStringLiteral("alb")}, {QStringLiteral("mkd"), QStringLiteral("mac")},
        {QStringLiteral("hye"), QStringLiteral("arm")}, {QStringLiteral("kat"), QStringLiteral("geo")},
        {QStringLiteral("mya"), QStringLiteral("bur")}, {QStringLiteral("msa"), QStringLiteral("may")},
        {QStringLiteral("cym"), QStringLiteral("wel")}, {QStringLiteral("eus"), QStringLiteral("baq")},
        {QStringLiteral("bod"), QStringLiteral("tib")}, {QStringLiteral("gle"), QStringLiteral("iri")},
        {QStringLiteral("hrv"), QStringLiteral("hr ")}, {QStringLiteral("srp"), QStringLiteral("sr ")},
        {QStringLiteral("fao"), QStringLiteral("fo ")}, {QStringLiteral("pan"), QStringLiteral("pa ")},
        {QStringLiteral("fre"), QStringLiteral("fra")}, {QStringLiteral("rum"), QStringLiteral("ron")},
        {QStringLiteral("cze"), QStringLiteral("ces")}, {QStringLiteral("slo"), QStringLiteral("slk")},
    };
    const QString lower = language.toLower();
    return names.value(lower, lower);
}

CompressLevel compressLevel(const QString &quality, bool vp9)
{
    if (vp9) {
        if (quality == QStringLiteral("high"))
            return {QStringLiteral("24"), QStringLiteral("2")};
        if (quality == QStringLiteral("low"))
            return {QStringLiteral("42"), QStringLiteral("5")};
        return {QStringLiteral("33"), QStringLiteral("4")};
    }
    if (quality == QStringLiteral("high"))
        return {QStringLiteral("18"), QStringLiteral("slow")};
    if (quality == QStringLiteral("low"))
        return {QStringLiteral("35"), QStringLiteral("fast")};
    return {QStringLiteral("28"), QStringLiteral("medium")};
}

namespace {

// The streams a conversion keeps, by kind, as "-map" inputs ("0:3").
struct StreamPlan {
    QStringList video, audio, subs, subCodecs, attachments;
    QList<int> channels; // of each audio track, 0 when it does not say
    // The kept streams by their output specifier ("a:1"), for their tags.
    QList<std::pair<QString, const nlohmann::ordered_json *>> kept;
};

// The streams of a probe that the container of ext keeps: the video
// (cover pictures left out), every audio track, the subtitles it holds,
// and Matroska's attachments.
StreamPlan planStreams(const nlohmann::ordered_json &streams, const QString &ext)
{
    StreamPlan plan;
    for (const auto &s : streams) {
        if (!s.is_object() || !s.contains("index"))
            continue;
        const QString map = QStringLiteral("0:") + jsonText(s["index"]);
        const QString type = QString::fromStdString(s.value("codec_type", std::string()));
        const QString codec = QString::fromStdString(s.value("codec_name", std::string()));
        if (type == QStringLiteral("video") && !isAttachedPicture(s)) {
            plan.kept.append({QStringLiteral("v:%1").arg(plan.video.size()), &s});
            plan.video << map;
        } else if (type == QStringLiteral("audio")) {
            plan.kept.append({QStringLiteral("a:%1").arg(plan.audio.size()), &s});
            plan.audio << map;
            plan.channels << (s.contains("channels") && s["channels"].is_number_integer() ? s["channels"].get<int>() : 0);
        } else if (type == QStringLiteral("subtitle")) {
            const QString enc = subtitleCodec(ext, codec);
            if (!enc.isEmpty()) {
                plan.kept.append({QStringLiteral("s:%1").arg(plan.subs.size()), &s});
                plan.subs << map;
                plan.subCodecs << enc;
            }
        } else if (type == QStringLiteral("attachment") && ext == QStringLiteral(".mkv")) {
            plan.attachments << map;
        }
    }
    return plan;
}

// The sound's filters in the container of ext.
QStringList audioFilterArgs(const StreamPlan &plan, const QString &ext)
{
    QStringList args;
    // Opus takes up to 8 channels in the Vorbis order only (not 5.1(side)).
    if (ext == QStringLiteral(".webm"))
        for (int i = 0; i < plan.channels.size(); ++i)
            if (plan.channels[i] > 0)
                args << QStringLiteral("-filter:a:%1").arg(i)
                     << QStringLiteral("aformat=channel_layouts=") + opusLayout(plan.channels[i]);
    // AVI keeps no stream's start: sound that starts after the picture gets
    // silence before it, so it plays at its time.
    if (ext == QStringLiteral(".avi"))
        for (int i = 0; i < plan.audio.size(); ++i)
            args << QStringLiteral("-filter:a:%1").arg(i) << QStringLiteral("aresample=async=1:first_pts=0");
    return args;
}

// MP4 and MOV keep a track's name as its handler name, and MOV a language
// only under its Macintosh code.
QStringList quickTimeTrackTags(const StreamPlan &plan, const QString &ext)
{
    QStringList args;
    for (const auto &[spec, s] : plan.kept) {
        const auto tags = s->value("tags", nlohmann::ordered_json::object());
        if (!tags.is_object())
            continue;
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            const QString key = QString::fromStdString(it.key()).toLower();
            const QString value = jsonText(it.value());
            if (key == QStringLiteral("title") && !value.isEmpty())
                args << QStringLiteral("-metadata:s:") + spec << QStringLiteral("handler_name=") + value;
            else if (key == QStringLiteral("language") && ext == QStringLiteral(".mov") && !value.isEmpty())
                args << QStringLiteral("-metadata:s:") + spec << QStringLiteral("language=") + movLanguage(value);
        }
    }
    return args;
}

} // namespace

QStringList videoStreamArgs(const nlohmann::ordered_json &probe, const QString &outPath, const QString &encoder)
{
    const QString ext = lowerExt(outPath);
    const bool quickTime = ext == QStringLiteral(".mp4") || ext == QStringLiteral(".mov");
    const auto streams = probe.is_object() ? probe.value("streams", nlohmann::ordered_json::array())
                                           : nlohmann::ordered_json::array();
    if (!streams.is_array())
        return {};
    const StreamPlan plan = planStreams(streams, ext);
    if (plan.video.isEmpty())
        return {};
    QStringList args;
    for (const QStringList *list : {&plan.video, &plan.audio, &plan.subs, &plan.attachments})
        for (const QString &map : *list)
            args << QStringLiteral("-map") << map;
    // Odd sizes and 4:4:4 or RGB pictures: every encoder gets 4:2:0 at an
    // even size, which every player can show, at a depth whose colour tags
    // the pixels match.
    args << QStringLiteral("-vf") << kEvenScale + ',' + pictureFormatFilter(videoProps(probe), encoder);
    args << audioFilterArgs(plan, ext);
    for (int i = 0; i < plan.subCodecs.size(); ++i)
        args << QStringLiteral("-c:s:%1").arg(i) << plan.subCodecs[i];
    if (!plan.attachments.isEmpty())
        args << QStringLiteral("-c:t") << QStringLiteral("copy");
    if (quickTime)
        args << quickTimeTrackTags(plan, ext);
    return args;
}

bool convertVideo(const QString &inPath, const QString &outPath, const PercentFunc &func,
                  const nlohmann::ordered_json *probe)
{
    return transcode(QStringLiteral("Convert video"), inPath, outPath, videoEncoderArgs(outPath), func, probe);
}

QStringList videoEncoderArgs(const QString &outPath)
{
    const QString ext = lowerExt(outPath);
    // VP9 at its default speed takes many times longer than H.264.
    if (ext == QStringLiteral(".webm"))
        return {QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-row-mt"), QStringLiteral("1"),
                QStringLiteral("-deadline"), QStringLiteral("good"), QStringLiteral("-cpu-used"), QStringLiteral("4")};
    // MPEG-4 Part 2 at its default of 200 kb/s blurs; quantiser 3 looks like
    // the H.264 output at its default quality.
    if (ext == QStringLiteral(".avi"))
        return {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("3")};
    return {QStringLiteral("-c:v"), QStringLiteral("libx264")};
}

CompressCaps compressCaps(const nlohmann::ordered_json &probe, qint64 fileSize)
{
    CompressCaps caps;
    if (!probe.is_object())
        return caps;
    auto rate = [](const nlohmann::ordered_json &holder) -> qint64 {
        if (!holder.is_object() || !holder.contains("bit_rate"))
            return 0;
        bool ok = false;
        const qint64 v = jsonText(holder["bit_rate"]).toLongLong(&ok);
        return ok && v > 0 ? v : 0;
    };
    const auto format = probe.value("format", nlohmann::ordered_json::object());
    qint64 total = rate(format);
    const double seconds = videoProps(probe).duration;
    if (total <= 0 && seconds > 0 && fileSize > 0)
        total = qint64(double(fileSize) * 8 / seconds);
    qint64 video = 0;
    qint64 audioKnown = 0;
    int audioUnknown = 0;
    bool haveVideo = false;
    for (const auto &s : probe.value("streams", nlohmann::ordered_json::array())) {
        if (!s.is_object())
            continue;
        const std::string type = s.value("codec_type", std::string());
        const auto disposition = s.value("disposition", nlohmann::ordered_json::object());
        const bool picture = disposition.is_object() && disposition.value("attached_pic", 0) == 1;
        if (type == "video" && !picture && !haveVideo) {
            haveVideo = true;
            video = rate(s);
        } else if (type == "audio") {
            const qint64 a = rate(s);
            caps.audio.append(a);
            audioKnown += a;
            audioUnknown += a > 0 ? 0 : 1;
        }
    }
    if (video <= 0 && total > 0) {
        // What the file's rate leaves for the picture, at least half of it.
        const qint64 rest = total - audioKnown - qint64(audioUnknown) * 128000;
        video = std::max(rest, total / 2);
    }
    caps.video = video;
    return caps;
}

bool compressVideo(const QString &inPath, const QString &outPath, const QString &quality, const PercentFunc &func,
                   const nlohmann::ordered_json *probe)
{
    const QString name = QStringLiteral("Compress video");
    const auto doc = readVideo(name, inPath, probe);
    if (!doc)
        return false;
    const bool vp9 = lowerExt(outPath) == QStringLiteral(".webm");
    const CompressLevel level = compressLevel(quality, vp9);
    // No level asks for more than the input has: the picture's rate is
    // capped at the input's, and a track of sound keeps at most its rate.
    const CompressCaps caps = compressCaps(*doc, QFileInfo(inPath).size());
    const QString cap = caps.video > 0 ? QString::number(caps.video / 1000) + 'k' : QString();
    QStringList codec;
    if (vp9) {
        // With a rate, VP9's constant quality becomes a capped one.
        codec << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-crf") << level.crf
              << QStringLiteral("-b:v") << (cap.isEmpty() ? QStringLiteral("0") : cap) << QStringLiteral("-row-mt")
              << QStringLiteral("1") << QStringLiteral("-deadline") << QStringLiteral("good") << QStringLiteral("-cpu-used")
              << level.speed;
    } else {
        codec << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-crf") << level.crf
              << QStringLiteral("-preset") << level.speed;
        if (!cap.isEmpty())
            codec << QStringLiteral("-maxrate") << cap << QStringLiteral("-bufsize")
                  << QString::number(caps.video / 500) + 'k';
    }
    for (int i = 0; i < caps.audio.size(); ++i)
        if (caps.audio[i] > 0 && caps.audio[i] < 128000)
            codec << QStringLiteral("-b:a:%1").arg(i) << QString::number(caps.audio[i] / 1000) + 'k';
    // Judged on the written file, before it takes its name.
    return transcode(name, inPath, outPath, codec, func, &*doc, smallerThanInput(name, inPath, outPath));
}

QSize mergeFrameSize(const ItemList &items)
{
    int width = 0, height = 0;
    for (const ItemPtr &it : items) {
        const QSize shown = it->video->shownSize();
        if (shown.width() > width) {
            width = shown.width();
            height = shown.height();
        }
    }
    if (width <= 0 || height <= 0)
        return {1920, 1080};
    return {(width + 1) / 2 * 2, (height + 1) / 2 * 2};
}

QString mergeFrameRate(const ItemList &items)
{
    double rate = 0;
    for (const ItemPtr &it : items)
        if (it->video->frameRate > rate && it->video->frameRate <= 1000)
            rate = it->video->frameRate;
    if (rate <= 0)
        return QStringLiteral("30");
    rate = std::min(rate, 60.0);
    return QString::number(rate, 'f', 3);
}

QString mergeFilter(const ItemList &items, QSize size, const QString &rate, const QString &encoder)
{
    const QString w = QString::number(size.width()), h = QString::number(size.height());
    // One depth for every clip: 10 bits when one has more than 8 and the
    // encoder takes them. HDR clips keep their curve only when every clip
    // has the same one; else they are tone-mapped to BT.709 like the rest.
    bool deep = false, oneHdr = !items.isEmpty();
    for (const ItemPtr &it : items) {
        deep = deep || deepPicture(*it->video);
        oneHdr = oneHdr && it->video->hdr() && it->video->transfer == items.first()->video->transfer;
    }
    deep = deep && takesTenBits(encoder);
    const QString depth = deep ? QStringLiteral("format=yuv420p10le") : QStringLiteral("format=yuv420p");
    QString graph, joins;
    for (int i = 0; i < items.size(); ++i) {
        const QString n = QString::number(i);
        const VideoProps &v = *items[i]->video;
        const QString format = v.hdr() && !(deep && oneHdr) ? toneMapFilter(v) + ',' + depth : depth;
        // Fitted to the frame as it is shown (its sample aspect ratio
        // applied), from the clip's start: a picture that starts late
        // holds its first frame until then.
        graph += QStringLiteral("[%1:V:0]fps=%2:start_time=0,scale='round(min(%3,%4*dar)/2)*2':'round(min(%4,%3/dar)/2)*2',"
                                "pad=%3:%4:(ow-iw)/2:(oh-ih)/2,setsar=1,%5[v%1];")
                     .arg(n, rate, w, h, format);
        // One sample rate and layout for every branch; a clip without sound
        // gets one sample of silence, which the concat filter pads to the
        // end of the picture (so the clip lasts as long as its picture
        // really does), and sound that starts late silence before it.
        if (items[i]->video->hasAudio)
            graph += QStringLiteral("[%1:a:0]aresample=48000:async=1:first_pts=0,"
                                    "aformat=sample_fmts=fltp:channel_layouts=stereo[a%1];")
                         .arg(n);
        else
            graph += QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=end_sample=1,aformat=sample_fmts=fltp[a%1];")
                         .arg(n);
        joins += QStringLiteral("[v%1][a%1]").arg(n);
    }
    return graph + joins + QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(items.size());
}

namespace {

// Every clip of a merge can be read and has a picture, and one without
// sound a known length; false, logged, at the first that does not.
bool mergeInputsUsable(const ItemList &items)
{
    if (items.isEmpty()) {
        logError(QStringLiteral("Merge video: no input files"));
        return false;
    }
    for (const ItemPtr &it : items) {
        // A clip that cannot be read says so before any other check.
        if (const QString why = mediaUnreadable(it->inPath); !why.isEmpty()) {
            logError(QStringLiteral("Merge video: cannot read ") + it->inPath + QStringLiteral(": ") + why);
            return false;
        }
        if (!it->video->hasVideo) {
            logError(QStringLiteral("Merge video: no video stream in ") + it->inPath);
            return false;
        }
        if (!it->video->hasAudio && it->video->duration <= 0) {
            logError(QStringLiteral("Merge video: the length of a clip without sound is unknown: ") + it->inPath);
            return false;
        }
    }
    return true;
}

// The merge's ffmpeg arguments, logged.
QStringList mergeArgs(const ItemList &items, const QString &outPath)
{
    // The verbose level makes the concat filter say where each clip ends.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("verbose")};
    for (const ItemPtr &it : items)
        args << QStringLiteral("-i") << argPath(it->inPath);
    const QSize size = mergeFrameSize(items);
    logInfo(QStringLiteral("Merge video scale width: %1, height: %2").arg(size.width()).arg(size.height()));
    const QStringList encoder = videoEncoderArgs(outPath);
    args << QStringLiteral("-filter_complex") << mergeFilter(items, size, mergeFrameRate(items), encoder.value(1))
         << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("[a]") << encoder;
    args << argPath(outPath) << QStringLiteral("-hide_banner");
    logInfo(QStringLiteral("Merge video command: ") + (QStringList{FFMPEG} + args).join(' '));
    return args;
}

} // namespace

bool mergeVideo(const ItemList &items, const QString &outPath, const PercentFunc &func)
{
    const QString name = QStringLiteral("Merge video");
    logInfo(QStringLiteral("Start merge video files"));
    if (!mergeInputsUsable(items))
        return false;
    const QStringList args = mergeArgs(items, outPath);

    qint64 allDuration = 0;
    QStringList paths;
    QList<double> wants;
    for (const ItemPtr &it : items) {
        allDuration += qint64(it->video->duration);
        paths << it->inPath;
        // What the merge takes of a clip: its picture and sound.
        wants << (it->video->avDuration > 0 ? it->video->avDuration : it->video->duration);
    }
    logInfo(QStringLiteral("Merge video all duration: ") + QString::number(allDuration));
    FFmpegProgress progress(double(allDuration), false);
    ProcResult r;
    const bool ok = runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return mergeHoldsEveryInput(name, paths, wants, {}, reportText(r.err), written, progress.written());
    });
    if (r.started)
        logInfo(QStringLiteral("Merge video return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + (QFileInfo::exists(outPath) ? QStringLiteral("True") : QStringLiteral("False")));
    return ok;
}
