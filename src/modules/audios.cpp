#include "modules/audios.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/core/inplace.h"
#include "modules/media/mp4tags.h"
#include "modules/media/probe.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString S_TRUE = QStringLiteral("True");
const QString S_FALSE = QStringLiteral("False");


// The bits a second of a file whose length was measured: its size over
// that length, as ffmpeg gives a file's rate.
qint64 measuredBitRate(const QString &path, double seconds)
{
    return seconds > 0 ? qint64(double(QFileInfo(path).size()) * 8 / seconds) : 0;
}

// The streams a job maps: those given when known, else one ffprobe run's.
AudioStreams knownOrProbed(const QString &path, const AudioStreams &given)
{
    return given.known ? given : probeAudioStreams(path);
}
} // namespace

AudioStreams streamsOfProbe(const nlohmann::ordered_json &doc)
{
    AudioStreams c;
    if (!doc.is_object())
        return c;
    const auto streams = doc.value("streams", nlohmann::ordered_json::array());
    if (!streams.is_array())
        return c;
    c.known = true;
    int firstAudio = -1;
    const auto format = doc.value("format", nlohmann::ordered_json::object());
    if (format.is_object())
        c.tagsInStream = tagsInStream(doc);
    for (const auto &s : streams) {
        if (!s.is_object())
            continue;
        const int index = s.value("index", -1);
        const auto disp = s.value("disposition", nlohmann::ordered_json::object());
        const QString type = QString::fromStdString(s.value("codec_type", std::string()));
        if (type == QStringLiteral("audio")) {
            if (firstAudio < 0)
                firstAudio = index;
            if (c.audio < 0 && disp.is_object() && disp.value("default", 0) == 1)
                c.audio = index;
        } else if (type == QStringLiteral("video")) {
            c.hasVideo = true;
            if (disp.is_object() && disp.value("attached_pic", 0) == 1)
                c.pictures.append({index, QString::fromStdString(s.value("codec_name", std::string()))});
        }
    }
    if (c.audio < 0)
        c.audio = firstAudio;
    auto number = [](const nlohmann::ordered_json &v) -> qint64 {
        if (v.is_number_integer())
            return v.get<qint64>();
        return v.is_string() ? QString::fromStdString(v.get<std::string>()).toLongLong() : 0;
    };
    for (const auto &s : streams) {
        if (!s.is_object() || c.audio < 0 || s.value("index", -1) != c.audio)
            continue;
        c.sampleRate = int(number(s.value("sample_rate", nlohmann::ordered_json())));
        c.channels = int(number(s.value("channels", nlohmann::ordered_json())));
        c.layout = QString::fromStdString(s.value("channel_layout", std::string()));
        c.bitRate = number(s.value("bit_rate", nlohmann::ordered_json()));
    }
    // A file of one audio stream: its bit rate is the file's.
    if (c.audio >= 0 && c.bitRate <= 0 && !c.hasVideo && format.is_object())
        c.bitRate = number(format.value("bit_rate", nlohmann::ordered_json()));
    return c;
}

AudioStreams probeAudioStreams(const QString &path)
{
    const auto doc = probeJson(
        path, {QStringLiteral("-show_entries"),
               QStringLiteral("stream=index,codec_type,codec_name,sample_rate,channels,channel_layout,bit_rate"
                              ":stream_disposition=default,attached_pic:format=format_name,bit_rate")},
        nullptr);
    if (!doc)
        return {};
    try {
        return streamsOfProbe(*doc);
    } catch (const std::exception &) {
        return {};
    }
}

int channelCount(const QString &layout)
{
    static const QHash<QString, int> named{
        {QStringLiteral("mono"), 1},   {QStringLiteral("stereo"), 2}, {QStringLiteral("2.1"), 3},
        {QStringLiteral("3.0"), 3},    {QStringLiteral("quad"), 4},   {QStringLiteral("4.0"), 4},
        {QStringLiteral("4.1"), 5},    {QStringLiteral("5.0"), 5},    {QStringLiteral("5.1"), 6},
        {QStringLiteral("6.0"), 6},    {QStringLiteral("6.1"), 7},    {QStringLiteral("7.0"), 7},
        {QStringLiteral("7.1"), 8},    {QStringLiteral("hexagonal"), 6}, {QStringLiteral("octagonal"), 8},
        {QStringLiteral("downmix"), 2}};
    const QString base = layout.section('(', 0, 0).trimmed();
    if (named.contains(base))
        return named.value(base);
    // "3 channels", "16 channels (...)"
    if (base.endsWith(QStringLiteral(" channels")))
        return base.section(' ', 0, 0).toInt();
    return 0;
}

AudioStreams parseAudioStreams(const QString &report)
{
    // A stream line of av_dump_format: two blanks, "Stream #0:<index>", an
    // optional id and language, the kind, the codec, and the dispositions in
    // brackets at the end. Tag values run on over deeper lines and never
    // count; a language holding "): Kind: " is taken whole (greedy).
    static const QRegularExpression streamLine(
        QStringLiteral(R"(^  Stream #0:(\d+)(?:\[0x[0-9a-fA-F]+\])?(?:\((.*)\))?: ([A-Za-z]+): ([^\s,]*)(.*)$)"));
    static const QRegularExpression lastGroup(QStringLiteral(R"( \(([a-z ]+)\)$)"));
    static const QStringList dispositions{
        QStringLiteral("default"), QStringLiteral("dub"), QStringLiteral("original"), QStringLiteral("comment"),
        QStringLiteral("lyrics"), QStringLiteral("karaoke"), QStringLiteral("forced"),
        QStringLiteral("hearing impaired"), QStringLiteral("visual impaired"), QStringLiteral("clean effects"),
        QStringLiteral("attached pic"), QStringLiteral("timed thumbnails"), QStringLiteral("captions"),
        QStringLiteral("descriptions"), QStringLiteral("metadata"), QStringLiteral("dependent"),
        QStringLiteral("still image"), QStringLiteral("non diegetic"), QStringLiteral("multilayer")};

    struct Line {
        QString text;
        QString kind;
        QString codec;
        QStringList flags;
        QString rest; // after the codec, dispositions removed
    };
    QMap<int, Line> lines;
    bool input = false;
    bool ogg = false;
    qint64 fileBitRate = 0;
    bool streams = false; // past the "Duration:" line, which comes before the streams
    for (const QString &line : report.split('\n')) {
        if (!input) {
            input = line.startsWith(QStringLiteral("Input #0,"));
            // "Input #0, ogg, from '...'": the format names come before the file name
            if (input)
                ogg = line.mid(9).section(QStringLiteral(", from "), 0, 0).split(',').contains(QStringLiteral(" ogg"));
            continue;
        }
        if (!streams) {
            streams = line.startsWith(QStringLiteral("  Duration: "));
            if (streams) {
                static const QRegularExpression rate(QStringLiteral("bitrate: (\\d+) kb/s"));
                fileBitRate = rate.match(line).captured(1).toLongLong() * 1000;
            }
            continue;
        }
        // The streams end with the first line that is not indented.
        if (!line.startsWith(' '))
            break;
        const auto m = streamLine.match(line);
        if (!m.hasMatch())
            continue;
        bool numeric = false;
        const int index = m.captured(1).toInt(&numeric);
        if (!numeric)
            return {};
        Line l{line, m.captured(3), m.captured(4), {}, {}};
        QString rest = m.captured(5);
        while (rest.endsWith(' '))
            rest.chop(1);
        for (auto g = lastGroup.match(rest); g.hasMatch() && dispositions.contains(g.captured(1));
             g = lastGroup.match(rest)) {
            l.flags.prepend(g.captured(1));
            rest.chop(g.capturedLength());
        }
        l.rest = rest;
        // A stream of two programs is listed twice, the same way; two
        // different lines for one stream cannot both be right.
        const auto seen = lines.constFind(index);
        if (seen != lines.constEnd()) {
            if (seen->text != line)
                return {};
            continue;
        }
        lines.insert(index, l);
    }
    if (!input)
        return {};
    // Every stream from 0 on is listed once: a gap means a line is not what it seems.
    if (!lines.isEmpty() && (lines.firstKey() != 0 || lines.lastKey() != lines.size() - 1))
        return {};

    AudioStreams c;
    c.known = true;
    c.tagsInStream = ogg;
    int firstAudio = -1;
    for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) {
        if (it->kind == QStringLiteral("Audio")) {
            if (firstAudio < 0)
                firstAudio = it.key();
            if (c.audio < 0 && it->flags.contains(QStringLiteral("default")))
                c.audio = it.key();
        } else if (it->kind == QStringLiteral("Video")) {
            c.hasVideo = true;
            if (it->flags.contains(QStringLiteral("attached pic")))
                c.pictures.append({it.key(), it->codec});
        }
    }
    if (c.audio < 0)
        c.audio = firstAudio;
    if (c.audio >= 0) {
        // ", 44100 Hz, stereo, fltp, 128 kb/s"
        const QStringList fields = lines.value(c.audio).rest.split(QStringLiteral(", "));
        for (int i = 0; i < fields.size(); ++i) {
            const QString f = fields[i].trimmed();
            if (f.endsWith(QStringLiteral(" Hz"))) {
                c.sampleRate = f.chopped(3).toInt();
                const QString layout = fields.value(i + 1).trimmed();
                c.layout = layout;
                c.channels = channelCount(layout);
            } else if (f.endsWith(QStringLiteral(" kb/s"))) {
                c.bitRate = f.chopped(5).toLongLong() * 1000;
            }
        }
        if (c.bitRate <= 0 && !c.hasVideo)
            c.bitRate = fileBitRate;
    }
    return c;
}

bool tagsInStream(const nlohmann::ordered_json &doc)
{
    if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_object())
        return false;
    const std::string name = doc["format"].value("format_name", std::string());
    return QString::fromStdString(name).split(',').contains(QStringLiteral("ogg"));
}

OrderedMapT<QString> tagsOfProbe(const nlohmann::ordered_json &doc)
{
    OrderedMapT<QString> out;
    if (!doc.is_object())
        return out;
    auto take = [&](const nlohmann::ordered_json &holder) {
        if (!holder.is_object())
            return;
        const auto tags = holder.value("tags", nlohmann::ordered_json::object());
        if (tags.is_object())
            for (const auto &[k, v] : tags.items())
                out.insert(QString::fromStdString(k), jsonText(v));
    };
    if (tagsInStream(doc)) {
        // Vorbis comments belong to the audio stream: those of the first one.
        for (const auto &st : doc.value("streams", nlohmann::ordered_json::array()))
            if (st.is_object() && st.value("codec_type", std::string()) == "audio") {
                take(st);
                break;
            }
        return out;
    }
    take(doc.value("format", nlohmann::ordered_json::object()));
    return out;
}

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
        probe.origin = std::move(*doc);
        const auto format = probe.origin.value("format", nlohmann::ordered_json::object());
        if (format.is_object()) {
            if (format.contains("duration"))
                probe.duration = jsonText(format["duration"]);
            if (format.contains("bit_rate"))
                probe.bitRate = jsonText(format["bit_rate"]);
        }
        probe.tags = tagsOfProbe(probe.origin);
        if (estimatesDuration(reportText(r.err))) {
            const double measured = measureDuration(inPath);
            if (measured > 0) {
                probe.duration = QString::number(measured, 'f', 6);
                probe.origin["format"]["duration"] = probe.duration.toStdString();
                probe.bitRate = QString::number(measuredBitRate(inPath, measured));
                probe.origin["format"]["bit_rate"] = probe.bitRate.toStdString();
            }
        }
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

} // namespace

namespace {

QString streamSpecOf(const AudioStreams &choice)
{
    if (choice.known && choice.audio >= 0)
        return QString::number(choice.audio);
    return QStringLiteral("a:0");
}

QStringList mapArgsOf(const AudioStreams &choice, const QString &outPath)
{
    // One audio stream (the default, else the first); attached pictures only
    // where the output format holds cover art of their codec.
    QStringList args{QStringLiteral("-map"), choice.known && choice.audio >= 0
                                                 ? QStringLiteral("0:%1").arg(choice.audio)
                                                 : QStringLiteral("0:a:0")};
    const QStringList codecs = coverCodecs(outPath);
    if (codecs.isEmpty())
        return args;
    if (!choice.known) {
        // Unknown: the attached pictures (video streams that are not "real"
        // video, 0:V), and ffmpeg decides.
        args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("-0:V?");
    } else {
        bool any = false;
        for (const auto &[index, codec] : choice.pictures)
            if (codecs.contains(codec) && !any) {
                // one cover: a format holds one picture stream at most as cover art
                args << QStringLiteral("-map") << QStringLiteral("0:%1").arg(index);
                any = true;
            }
        if (!any)
            return args;
    }
    args << QStringLiteral("-c:v") << QStringLiteral("copy");
    return args;
}

// Ogg and Opus files keep their tags in the audio stream: those are the
// ones carried over.
QStringList tagArgsOf(const AudioStreams &choice)
{
    if (!choice.known || !choice.tagsInStream)
        return {};
    return {QStringLiteral("-map_metadata"), QStringLiteral("0:s:") + streamSpecOf(choice)};
}

// Before a conversion's output takes its name: what it took of the audio
// of inPath against what that declares or holds, from the run's report.
// A moving picture (not a cover) may last longer than the sound: the
// container's length is then no measure of it, and nothing is checked.
bool audioLengthHolds(const QString &name, const QString &inPath, const QString &written, const QString &report,
                      double statusSeconds)
{
    static const QRegularExpression moving(QStringLiteral("^ +Stream #0:[0-9]+.*: Video: "));
    for (const QString &line : inputDescription(report).split('\n'))
        if (moving.match(line).hasMatch() && !line.contains(QStringLiteral("(attached pic)")))
            return true;
    const InputLength length = reportedInputLengths(report, {inPath}).value(0);
    const auto unread = unreadInputs(report, {inPath});
    const QString said = unread.isEmpty() ? QString() : unread.first().second;
    return checkLength(name, inPath, written, expectedSeconds(length, !unread.isEmpty()), statusSeconds,
                       length.measured, said);
}

} // namespace

QString audioStreamSpec(const QString &inPath, const AudioStreams &streams)
{
    return streamSpecOf(knownOrProbed(inPath, streams));
}

QStringList audioMapArgs(const QString &inPath, const QString &outPath, const AudioStreams &streams)
{
    return mapArgsOf(knownOrProbed(inPath, streams), outPath);
}

QString compressBitRate(const QString &quality, qint64 inputBitRate)
{
    // The average rate of LAME's quality levels 0 to 9, in kb/s.
    static const int nominal[] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    bool ok = false;
    const int q = quality.isEmpty() ? 5 : quality.toInt(&ok);
    const int level = ok || quality.isEmpty() ? std::clamp(q, 0, 9) : 5;
    if (inputBitRate <= 0 || qint64(nominal[level]) * 1000 < inputBitRate)
        return {};
    // The highest rate an MP3 encoder takes that is below the input's.
    static const int rates[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32, 24, 16, 8};
    for (int r : rates)
        if (qint64(r) * 1000 < inputBitRate)
            return QString::number(r) + 'k';
    return QStringLiteral("8k");
}

bool convertAudio(const QString &inPath, const QString &outPath, const PercentFunc &func,
                  const AudioStreams &streams)
{
    const AudioStreams choice = knownOrProbed(inPath, streams);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath)};
    args << mapArgsOf(choice, outPath) << tagArgsOf(choice);
    // ADTS streams carry tags only in an ID3v2 tag, which is not written unasked.
    if (py::splitext(outPath).second.toLower() == QStringLiteral(".aac"))
        args << QStringLiteral("-write_id3v2") << QStringLiteral("1");
    args << argPath(outPath);
    FFmpegProgress progress(0, true);
    const QString name = QStringLiteral("Convert audio");
    ProcResult r;
    return runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return audioLengthHolds(name, inPath, written, reportText(r.err), progress.written());
    });
}

QStringList compressAudioArgs(const QString &inPath, const QString &outPath, const QString &quality,
                              const AudioStreams &streams)
{
    const AudioStreams choice = knownOrProbed(inPath, streams);
    QStringList args{QStringLiteral("-y"), QStringLiteral("-i"), argPath(inPath)};
    args << mapArgsOf(choice, outPath) << tagArgsOf(choice) << QStringLiteral("-c:a") << QStringLiteral("libmp3lame");
    // A level never asks for more than the input has.
    const QString capped = compressBitRate(quality, choice.bitRate);
    if (capped.isEmpty())
        args << QStringLiteral("-q:a") << (quality.isEmpty() ? QStringLiteral("5") : quality);
    else
        args << QStringLiteral("-b:a") << capped;
    args << argPath(outPath) << QStringLiteral("-hide_banner");
    return args;
}

bool compressAudio(const QString &inPath, const QString &outPath, const PercentFunc &func, const QString &quality,
                   const AudioStreams &streams)
{
    const QStringList args = compressAudioArgs(inPath, outPath, quality, streams);
    FFmpegProgress progress(0, true);
    const QString name = QStringLiteral("Compress audio");
    // Judged on the written file, before it takes its name: all of the
    // input is in it, and it is smaller.
    ProcResult r;
    const OutputCheck smaller = smallerThanInput(name, inPath, outPath);
    return runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        return audioLengthHolds(name, inPath, written, reportText(r.err), progress.written()) && smaller(written);
    });
}

MergeFormat mergeFormat(const QList<AudioStreams> &inputs)
{
    MergeFormat f;
    for (const AudioStreams &s : inputs) {
        f.sampleRate = std::max(f.sampleRate, s.sampleRate);
        const int channels = s.channels > 0 ? s.channels : channelCount(s.layout);
        if (channels > f.channels) {
            f.channels = channels;
            f.layout = s.layout.isEmpty() || channelCount(s.layout) != channels ? QString() : s.layout;
        }
    }
    if (f.layout.isEmpty() && f.channels > 0)
        f.layout = f.channels == 1 ? QStringLiteral("mono") : f.channels == 2 ? QStringLiteral("stereo")
                                                                              : QStringLiteral("%1c").arg(f.channels);
    return f;
}

bool mergeAudio(const QStringList &inPaths, const QString &outPath, const PercentFunc &func, qint64 allDuration,
                const QList<AudioStreams> &streams)
{
    logInfo(QStringLiteral("Start merge audio files"));
    // The verbose level makes the concat filter say where each input ends.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("verbose")};
    QList<AudioStreams> choices;
    for (int i = 0; i < inPaths.size(); ++i) {
        args << QStringLiteral("-i") << argPath(inPaths[i]);
        choices.append(knownOrProbed(inPaths[i], streams.value(i)));
    }
    // The joined file takes the best of its inputs, whatever their order:
    // the highest sample rate and the most channels.
    const MergeFormat format = mergeFormat(choices);
    QString filter, joins;
    for (int i = 0; i < inPaths.size(); ++i) {
        // one audio track of each input (its default, else its first)
        const QString in = QStringLiteral("[%1:%2]").arg(i).arg(streamSpecOf(choices[i]));
        if (format.sampleRate > 0 && format.channels > 0) {
            filter += in + QStringLiteral("aresample=%1,aformat=sample_rates=%1:channel_layouts=%2[a%3];")
                               .arg(format.sampleRate)
                               .arg(format.layout)
                               .arg(i);
            joins += QStringLiteral("[a%1]").arg(i);
        } else {
            joins += in;
        }
    }
    // Only the joined audio goes out: no cover or video stream of an input.
    filter += joins + QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(inPaths.size());
    // The first input's chapters would not fit the joined file.
    args << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map") << QStringLiteral("[a]")
         << QStringLiteral("-map_chapters") << QStringLiteral("-1") << argPath(outPath) << QStringLiteral("-hide_banner");
    logInfo(QStringLiteral("Merge audio command: ") + (QStringList{FFMPEG} + args).join(' '));
    if (inPaths.isEmpty()) {
        logError(QStringLiteral("Merge audio: no input files"));
        return false;
    }
    const QString name = QStringLiteral("Merge audio");
    FFmpegProgress progress(double(allDuration), false);
    ProcResult r;
    bool judged = false; // the length check failed, and said why
    const bool ok = runFFmpegJob(name, args, outPath, progress, func, &r, [&](const QString &written) {
        // Each input against what it declares (or holds, where ffmpeg only
        // estimated its length): a file cut after its header was written,
        // or damaged, gives only what is left of it.
        const QString report = reportText(r.err);
        const QList<InputLength> lengths = reportedInputLengths(report, inPaths);
        const QList<QPair<int, QString>> unread = unreadInputs(report, inPaths);
        QList<double> wants;
        QList<bool> measured;
        for (int i = 0; i < inPaths.size(); ++i) {
            bool errors = false;
            for (const auto &u : unread)
                errors = errors || u.first == i;
            // A moving picture may last longer than the sound: the file's
            // length is no measure of the sound then.
            const bool moving = choices[i].known && choices[i].hasVideo && choices[i].pictures.isEmpty();
            wants << (moving ? 0 : expectedSeconds(lengths.value(i), errors));
            measured << lengths.value(i).measured;
        }
        judged = !mergeHoldsEveryInput(name, inPaths, wants, measured, report, written, progress.written());
        return !judged;
    });
    if (!ok && r.started && !judged) {
        // The reason names the inputs that broke the merge.
        QStringList why;
        for (const auto &[i, what] : unreadInputs(reportText(r.err), inPaths))
            why << mergeInputName(inPaths, i) + QStringLiteral(" cannot be read: ") + what;
        if (!why.isEmpty())
            logError(name + QStringLiteral(" failed: ") + why.join(QStringLiteral("; ")));
    }
    if (r.started)
        logInfo(QStringLiteral("Merge audio return code: ") + QString::number(r.exitCode)
                + QStringLiteral(", out file exist: ") + (QFileInfo::exists(outPath) ? S_TRUE : S_FALSE));
    return ok;
}

// ---- tag writer -----------------------------------------------------------------

bool containerOwnTag(const QString &key)
{
    static const QStringList own{QStringLiteral("encoder"), QStringLiteral("major_brand"),
                                 QStringLiteral("minor_version"), QStringLiteral("compatible_brands")};
    return own.contains(key.toLower());
}

namespace {

enum class TagHome { Container, OggStream, Id3Adts, Mp4 };

TagHome tagHomeOf(const QString &path, bool oggDocument)
{
    const QString ext = py::splitext(path).second.toLower();
    if (oggDocument || ext == QStringLiteral(".ogg") || ext == QStringLiteral(".oga") || ext == QStringLiteral(".opus"))
        return TagHome::OggStream;
    if (ext == QStringLiteral(".aac"))
        return TagHome::Id3Adts;
    if (ext == QStringLiteral(".m4a") || ext == QStringLiteral(".m4b") || ext == QStringLiteral(".mp4"))
        return TagHome::Mp4;
    return TagHome::Container;
}

int streamsOfType(const nlohmann::ordered_json &doc, const char *type)
{
    int n = 0;
    for (const auto &st : doc.value("streams", nlohmann::ordered_json::array()))
        if (st.is_object() && st.value("codec_type", std::string()) == type)
            ++n;
    return n;
}

// The first picture stream of a probe document, when there is one.
std::optional<nlohmann::ordered_json> pictureStream(const nlohmann::ordered_json &doc)
{
    for (const auto &st : doc.value("streams", nlohmann::ordered_json::array()))
        if (st.is_object() && st.value("codec_type", std::string()) == "video")
            return st;
    return std::nullopt;
}

// Vorbis comments given more than once ("ARTIST=A", "ARTIST=B"), as
// "name (A; B)"; ffmpeg would merge them into one. Nothing (and why) when
// the file's comments cannot be read.
std::optional<QStringList> repeatedComments(const QString &path, QString *why)
{
    const ProcResult r = runProcess(EXIFTOOL, {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                                               QStringLiteral("-Vorbis:all"), QFileInfo(path).absoluteFilePath()});
    if (!r.ok()) {
        *why = QStringLiteral("ExifTool ") + runFailure(r);
        return std::nullopt;
    }
    QStringList repeated;
    try {
        const auto doc = nlohmann::ordered_json::parse(r.out.toStdString());
        if (!doc.is_array() || doc.empty() || !doc[0].is_object())
            throw std::runtime_error("ExifTool's listing is not a list of files");
        for (const auto &[key, value] : doc[0].items()) {
            if (!value.is_array())
                continue;
            QStringList values;
            for (const auto &v : value)
                values << jsonText(v);
            repeated << QString::fromStdString(key).section(':', -1) + QStringLiteral(" (")
                            + values.join(QStringLiteral("; ")) + ')';
        }
    } catch (const std::exception &e) {
        *why = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    return repeated;
}

std::optional<QString> valueOf(const OrderedMapT<QString> &tags, const QString &key)
{
    for (const QString &k : tags.keys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return tags.value(k);
    return std::nullopt;
}

bool anyValue(const OrderedMapT<QString> &tags, const QString &value)
{
    for (const QString &k : tags.keys())
        if (tags.value(k) == value)
            return true;
    return false;
}

// The tags the rewritten file does not carry as they should: an edited tag
// without its new value, or another tag of the input gone. A key renamed by
// the container is fine when the value survives.
QStringList lostTags(const OrderedMapT<QString> &before, const OrderedMapT<QString> &edits,
                     const OrderedMapT<QString> &after)
{
    QStringList lost;
    for (const QString &key : edits.keys()) {
        const QString value = edits.value(key);
        const auto now = valueOf(after, key);
        if (value.isEmpty()) {
            if (now && !now->isEmpty())
                lost << key;
        } else if (!(now && *now == value) && !anyValue(after, value)) {
            lost << key;
        }
    }
    for (const QString &key : before.keys()) {
        if (containerOwnTag(key) || valueOf(edits, key))
            continue;
        const QString value = before.value(key);
        const auto now = valueOf(after, key);
        if (!(now && *now == value) && !(value.isEmpty() || anyValue(after, value)))
            lost << key;
    }
    return lost;
}

// A FLAC picture block (the form Ogg files carry their cover in).
QByteArray pictureBlock(const QByteArray &image, const QString &mime, int width, int height, quint32 type,
                        const QString &description)
{
    QByteArray block;
    auto u32 = [&](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        block.append(b, 4);
    };
    const QByteArray m = mime.toLatin1();
    const QByteArray d = description.toUtf8();
    u32(type);
    u32(quint32(m.size()));
    block += m;
    u32(quint32(d.size()));
    block += d;
    u32(quint32(std::max(width, 0)));
    u32(quint32(std::max(height, 0)));
    u32(24);
    u32(0);
    u32(quint32(image.size()));
    block += image;
    return block;
}

QString mimeOf(const QByteArray &image)
{
    if (image.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (image.startsWith("\xff\xd8"))
        return QStringLiteral("image/jpeg");
    if (image.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    return {};
}

// Width and height of a PNG or JPEG picture; 0 when not found.
QPair<int, int> pictureSize(const QByteArray &img)
{
    auto be16 = [&](int at) { return (uchar(img[at]) << 8) | uchar(img[at + 1]); };
    auto be32 = [&](int at) { return (be16(at) << 16) | be16(at + 2); };
    if (img.startsWith("\x89PNG") && img.size() >= 24)
        return {be32(16), be32(20)};
    if (img.startsWith("\xff\xd8")) {
        int i = 2;
        while (i + 9 < img.size()) {
            if (uchar(img[i]) != 0xff) {
                ++i;
                continue;
            }
            const int marker = uchar(img[i + 1]);
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return {be16(i + 7), be16(i + 5)};
            i += 2 + be16(i + 2);
        }
    }
    return {0, 0};
}

// The picture type a reader gave as a comment ("Cover (front)" is 3).
quint32 pictureType(const QString &comment)
{
    static const QStringList names{
        QStringLiteral("Other"), QStringLiteral("32x32 pixels 'file icon' (PNG only)"), QStringLiteral("Other file icon"),
        QStringLiteral("Cover (front)"), QStringLiteral("Cover (back)"), QStringLiteral("Leaflet page"),
        QStringLiteral("Media (e.g. label side of CD)"), QStringLiteral("Lead artist/lead performer/soloist"),
        QStringLiteral("Artist/performer"), QStringLiteral("Conductor"), QStringLiteral("Band/Orchestra"),
        QStringLiteral("Composer"), QStringLiteral("Lyricist/text writer"), QStringLiteral("Recording Location"),
        QStringLiteral("During recording"), QStringLiteral("During performance"),
        QStringLiteral("Movie/video screen capture"), QStringLiteral("A bright coloured fish"),
        QStringLiteral("Illustration"), QStringLiteral("Band/artist logotype"), QStringLiteral("Publisher/Studio logotype")};
    const int i = names.indexOf(comment);
    return i < 0 ? 3u : quint32(i);
}

// One line of an ffmetadata file: the characters it gives a meaning escaped.
QString ffmetadataEscape(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n')
            out += '\\';
        out += c;
    }
    return out;
}

void logTagError(const QString &text)
{
    logError(QStringLiteral("Error setting audio metadata: ") + text);
}

// False, logged, when rewriting the file's tags with ffmpeg would lose
// something: a comment given twice (ffmpeg keeps one value), a data track
// (camera telemetry, time codes: not copied).
bool rewriteKeepsAll(const QString &target, TagHome home, const nlohmann::ordered_json &before)
{
    if (home == TagHome::OggStream || py::splitext(target).second.toLower() == QStringLiteral(".flac")) {
        QString why;
        const auto repeated = repeatedComments(target, &why);
        if (!repeated) {
            logTagError(QStringLiteral("cannot read the comments of ") + target + QStringLiteral(": ") + why);
            return false;
        }
        if (!repeated->isEmpty()) {
            logTagError(QStringLiteral("the file gives a tag more than once, which this editor would merge "
                                       "into one value; nothing was changed: ")
                        + repeated->join(QStringLiteral(", ")));
            return false;
        }
    }
    if (const int data = streamsOfType(before, "data"); data > 0) {
        logTagError(QStringLiteral("the file holds %1 data track(s) (such as telemetry or time codes) that "
                                   "rewriting its tags would lose; nothing was changed")
                        .arg(data));
        return false;
    }
    return true;
}

// The picture block an Ogg file gets as its cover comment: the new cover,
// else the cover the file has (a tag-only edit keeps it); empty for none.
// False, logged, when the cover cannot be read.
bool oggPictureBlock(const QString &target, const nlohmann::ordered_json &before, const QString &cover, QByteArray *block)
{
    if (!cover.isEmpty()) {
        QFile f(cover);
        const QByteArray image = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (image.isEmpty() || mimeOf(image).isEmpty()) {
            logTagError(QStringLiteral("the cover is not a PNG, JPEG or GIF picture: ") + cover);
            return false;
        }
        const auto [w, h] = pictureSize(image);
        *block = pictureBlock(image, mimeOf(image), w, h, 3, {});
        return true;
    }
    const auto pic = pictureStream(before);
    if (!pic)
        return true;
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                             argPath(target), QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                             QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                             QStringLiteral("image2pipe"), QStringLiteral("-")});
    if (!r.ok() || r.out.isEmpty()) {
        logTagError(QStringLiteral("cannot read the cover to keep it: ") + r.describe());
        return false;
    }
    const auto tags = pic->value("tags", nlohmann::ordered_json::object());
    const QString comment = QString::fromStdString(tags.value("comment", std::string()));
    const QString title = QString::fromStdString(tags.value("title", std::string()));
    QString mime = mimeOf(r.out);
    if (mime.isEmpty())
        mime = QStringLiteral("image/") + QString::fromStdString(pic->value("codec_name", std::string()));
    *block = pictureBlock(r.out, mime, pic->value("width", 0), pic->value("height", 0), pictureType(comment), title);
    return true;
}

// A temporary ffmetadata file that gives the picture block (too long for
// one command-line argument); null, logged, when it cannot be written.
std::unique_ptr<JournaledTemp> coverMetadataFile(const QByteArray &block)
{
    auto metaFile = std::make_unique<JournaledTemp>(QDir::tempPath(), QStringLiteral("meta.txt"), QStringLiteral("katmp"));
    QFile f(metaFile->path());
    const QByteArray text = ";FFMETADATA1\nMETADATA_BLOCK_PICTURE="
                            + ffmetadataEscape(QString::fromLatin1(block.toBase64())).toLatin1() + '\n';
    if (!metaFile->isValid() || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        logTagError(QStringLiteral("cannot write the cover's metadata file: ")
                    + (metaFile->isValid() ? f.errorString() : metaFile->errorString()));
        return nullptr;
    }
    return metaFile;
}

// ffmpeg's options for the copy's streams: the audio with its cover (new or
// kept) and every other stream the format holds. *metaFile gets an Ogg
// cover's metadata file; *oggPicture says one is given.
bool streamArgs(const QString &target, TagHome home, const nlohmann::ordered_json &before, const QString &cover,
                QStringList *args, std::unique_ptr<JournaledTemp> *metaFile, bool *oggPicture)
{
    if (home == TagHome::OggStream) {
        // Ogg files carry their cover as a comment.
        QByteArray block;
        if (!oggPictureBlock(target, before, cover, &block))
            return false;
        if (!block.isEmpty()) {
            *metaFile = coverMetadataFile(block);
            if (!*metaFile)
                return false;
            *args << QStringLiteral("-f") << QStringLiteral("ffmetadata") << QStringLiteral("-i") << (*metaFile)->path()
                  << QStringLiteral("-map_metadata") << QStringLiteral("1");
            *oggPicture = true;
        }
        *args << QStringLiteral("-map") << QStringLiteral("0:a");
    } else if (!cover.isEmpty()) {
        // Every stream is kept; data streams (the chapter track of MP4 files)
        // are rebuilt by the muxer from the chapters.
        *args << QStringLiteral("-i") << argPath(cover) << QStringLiteral("-map") << QStringLiteral("0")
              << QStringLiteral("-map") << QStringLiteral("-0:v?") << QStringLiteral("-map") << QStringLiteral("-0:d?")
              << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-disposition:v")
              << QStringLiteral("attached_pic");
    } else {
        *args << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map") << QStringLiteral("-0:d?");
    }
    return true;
}

// ffmpeg's options for the tags and how the copy writes them.
QStringList tagArgs(const QString &tmpPath, TagHome home, const OrderedMapT<QString> &edits)
{
    QStringList args;
    // ID3v2.3, the version most players and file browsers read.
    if (tmpPath.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    // ADTS streams carry their tags in an ID3v2 tag.
    if (home == TagHome::Id3Adts)
        args << QStringLiteral("-write_id3v2") << QStringLiteral("1");
    args << QStringLiteral("-c") << QStringLiteral("copy");
    const QString metaOption = home == TagHome::OggStream ? QStringLiteral("-metadata:s:a:0") : QStringLiteral("-metadata");
    for (const QString &key : edits.keys())
        args << metaOption << key + '=' + edits.value(key);
    return args;
}

// The rewritten file holds the audio, the cover and every tag it should;
// *lost gets the tags the format could not keep.
bool rewriteChecksOut(const QString &tmpPath, TagHome home, const nlohmann::ordered_json &before, bool newCover,
                      bool wantsPicture, const OrderedMapT<QString> &edits, QStringList *lost)
{
    if (QFileInfo(tmpPath).size() <= 0) {
        logTagError(QStringLiteral("ffmpeg wrote an empty file"));
        return false;
    }
    QString probeWhy;
    const auto after = probeFormatAndStreams(tmpPath, &probeWhy);
    if (!after) {
        logTagError(QStringLiteral("the rewritten file cannot be read: ") + probeWhy);
        return false;
    }
    const int inAudio = streamsOfType(before, "audio");
    const int outAudio = streamsOfType(*after, "audio");
    const int expectedAudio = home == TagHome::OggStream ? std::min(inAudio, 1) : inAudio;
    if (outAudio < 1 || outAudio != expectedAudio) {
        logTagError(QStringLiteral("the rewritten file does not check out (audio streams: %1, before: %2)")
                        .arg(outAudio)
                        .arg(inAudio));
        return false;
    }
    if (wantsPicture && streamsOfType(*after, "video") < 1) {
        // ffmpeg may leave out a picture the format cannot hold and still succeed
        logTagError(QStringLiteral("the new cover is not in the rewritten file"));
        return false;
    }
    const int picturesBefore = int(streamsOfProbe(before).pictures.size());
    const int pictures = int(streamsOfProbe(*after).pictures.size());
    if (!newCover && pictures != picturesBefore) {
        logTagError(QStringLiteral("the rewritten file holds %1 cover pictures instead of %2").arg(pictures).arg(picturesBefore));
        return false;
    }
    *lost = lostTags(tagsOfProbe(before), edits, tagsOfProbe(*after));
    return lost->isEmpty();
}

// Runs ffmpeg with `args`, which end with the output file.
bool runTagRewrite(const QStringList &args)
{
    logInfo(QStringLiteral("Set audio meta command: ") + (QStringList{FFMPEG} + args).join(' '));
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.started) {
        logError(QStringLiteral("FFmpeg not found: ") + r.describe());
        return false;
    }
    if (!r.ok()) {
        logError(QStringLiteral("Call error: ") + runFailure(r));
        return false;
    }
    return true;
}

} // namespace

bool setAudioMeta(const QString &inFile, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    if (!QFileInfo(inFile).isFile()) {
        logTagError(QStringLiteral("no such file: ") + inFile);
        return false;
    }
    // The real file (a link is followed), rewritten through a temporary file
    // that is put in place only once it is complete and checked.
    InPlaceEdit edit(inFile);
    if (!edit.isValid()) {
        logTagError(edit.errorString());
        return false;
    }
    const QString target = edit.target();
    const QString tmpPath = edit.path();

    QString why;
    const auto before = probeFormatAndStreams(target, &why);
    if (!before) {
        logTagError(QStringLiteral("cannot read ") + target + QStringLiteral(": ") + why);
        return false;
    }
    const TagHome home = tagHomeOf(target, tagsInStream(*before));
    OrderedMapT<QString> edits;
    for (const QString &key : editMeta.keys())
        if (key != QStringLiteral("cover"))
            edits.insert(key, editMeta.value(key));

    // MP4 files: ExifTool edits the atoms in place, every tag in its form.
    if (home == TagHome::Mp4) {
        const QString failure = writeMp4TagsInPlace(edit, edits, cover, QStringLiteral("Set audio meta command: "));
        if (!failure.isEmpty())
            logTagError(failure);
        return failure.isEmpty();
    }
    if (!rewriteKeepsAll(target, home, *before))
        return false;

    QStringList args{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                     argPath(target)};
    std::unique_ptr<JournaledTemp> metaFile;
    bool oggPicture = false;
    if (!streamArgs(target, home, *before, cover, &args, &metaFile, &oggPicture))
        return false;
    args << tagArgs(tmpPath, home, edits) << tmpPath;

    QStringList lost;
    const bool newCover = !cover.isEmpty();
    if (!runTagRewrite(args) || !rewriteChecksOut(tmpPath, home, *before, newCover, newCover || oggPicture, edits, &lost)) {
        if (!lost.isEmpty())
            logTagError(QStringLiteral("the file format cannot keep these tags, nothing was changed: ") + lost.join(QStringLiteral(", ")));
        return false;
    }
    if (!edit.commit()) {
        logTagError(edit.errorString());
        return false;
    }
    return true;
}
