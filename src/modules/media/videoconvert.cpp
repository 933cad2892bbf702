// Converting and compressing a video: the streams a job maps and how each
// is encoded, the picture's depth and colour, and the output's checks.
#include "modules/videos.h"
#include "modules/media/videopicture.h"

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

bool takesTenBits(const QString &encoder)
{
    return encoder == QLatin1String("libx264") || encoder == QLatin1String("libvpx-vp9")
           || encoder == QLatin1String("libx265");
}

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

namespace {

const QString kEvenScale = QStringLiteral("scale=trunc(iw/2+0.5)*2:trunc(ih/2+0.5)*2");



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

} // namespace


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

