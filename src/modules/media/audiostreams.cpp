// The streams of an audio file, from ffprobe's document or ffmpeg's
// report, and the stream a job takes as its audio.

#include "modules/media/audiostreams.h"

#include "modules/audios.h"
#include "modules/core/jsontext.h"
#include "modules/media/probe.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <optional>

namespace {

// A number ffprobe gives as a number or as text; 0 for anything else.
qint64 probeNumber(const nlohmann::ordered_json &v)
{
    if (v.is_number_integer())
        return v.get<qint64>();
    return v.is_string() ? QString::fromStdString(v.get<std::string>()).toLongLong() : 0;
}

// The audio stream a job takes (the default, else the first) and the
// attached pictures among ffprobe's streams.
void chooseProbedStreams(const nlohmann::ordered_json &streams, AudioStreams *c)
{
    int firstAudio = -1;
    for (const auto &s : streams) {
        if (!s.is_object())
            continue;
        const int index = s.value("index", -1);
        const auto disp = s.value("disposition", nlohmann::ordered_json::object());
        const QString type = QString::fromStdString(s.value("codec_type", std::string()));
        if (type == QStringLiteral("audio")) {
            if (firstAudio < 0)
                firstAudio = index;
            if (c->audio < 0 && disp.is_object() && disp.value("default", 0) == 1)
                c->audio = index;
        } else if (type == QStringLiteral("video")) {
            c->hasVideo = true;
            if (disp.is_object() && disp.value("attached_pic", 0) == 1)
                c->pictures.append({index, QString::fromStdString(s.value("codec_name", std::string()))});
        }
    }
    if (c->audio < 0)
        c->audio = firstAudio;
}

// The sample rate, channels, layout and bit rate of the chosen audio stream.
void readProbedFormat(const nlohmann::ordered_json &streams, AudioStreams *c)
{
    for (const auto &s : streams) {
        if (!s.is_object() || c->audio < 0 || s.value("index", -1) != c->audio)
            continue;
        c->sampleRate = int(probeNumber(s.value("sample_rate", nlohmann::ordered_json())));
        c->channels = int(probeNumber(s.value("channels", nlohmann::ordered_json())));
        c->layout = QString::fromStdString(s.value("channel_layout", std::string()));
        c->bitRate = probeNumber(s.value("bit_rate", nlohmann::ordered_json()));
    }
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
    const auto format = doc.value("format", nlohmann::ordered_json::object());
    if (format.is_object())
        c.tagsInStream = tagsInStream(doc);
    chooseProbedStreams(streams, &c);
    readProbedFormat(streams, &c);
    // A file of one audio stream: its bit rate is the file's.
    if (c.audio >= 0 && c.bitRate <= 0 && !c.hasVideo && format.is_object())
        c.bitRate = probeNumber(format.value("bit_rate", nlohmann::ordered_json()));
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

namespace {

// One stream line of ffmpeg's report on its input.
struct StreamLine {
    int index = -1; // -1 when the number cannot be read
    QString text;
    QString kind;
    QString codec;
    QStringList flags;
    QString rest; // after the codec, dispositions removed
};

// What ffmpeg's report says of input #0: whether there is one, whether it
// is Ogg, the file's bit rate, and its stream lines by index.
struct InputStreams {
    bool input = false;
    bool ogg = false;
    qint64 fileBitRate = 0;
    QMap<int, StreamLine> lines;
};

// "Input #0, ogg, from '...'": the format names come before the file name.
bool isOggInput(const QString &line)
{
    return line.mid(9).section(QStringLiteral(", from "), 0, 0).split(',').contains(QStringLiteral(" ogg"));
}

// The file's bit rate on the "Duration:" line; 0 when not given.
qint64 fileBitRateOf(const QString &durationLine)
{
    static const QRegularExpression rate(QStringLiteral("bitrate: (\\d+) kb/s"));
    return rate.match(durationLine).captured(1).toLongLong() * 1000;
}

// The dispositions in brackets at the end of rest, in their order; rest
// loses them and its trailing blanks.
QStringList takeDispositions(QString *rest)
{
    static const QRegularExpression lastGroup(QStringLiteral(R"( \(([a-z ]+)\)$)"));
    static const QStringList dispositions{
        QStringLiteral("default"), QStringLiteral("dub"), QStringLiteral("original"), QStringLiteral("comment"),
        QStringLiteral("lyrics"), QStringLiteral("karaoke"), QStringLiteral("forced"),
        QStringLiteral("hearing impaired"), QStringLiteral("visual impaired"), QStringLiteral("clean effects"),
        QStringLiteral("attached pic"), QStringLiteral("timed thumbnails"), QStringLiteral("captions"),
        QStringLiteral("descriptions"), QStringLiteral("metadata"), QStringLiteral("dependent"),
        QStringLiteral("still image"), QStringLiteral("non diegetic"), QStringLiteral("multilayer")};
    while (rest->endsWith(' '))
        rest->chop(1);
    QStringList flags;
    for (auto g = lastGroup.match(*rest); g.hasMatch() && dispositions.contains(g.captured(1));
         g = lastGroup.match(*rest)) {
        flags.prepend(g.captured(1));
        rest->chop(g.capturedLength());
    }
    return flags;
}

// A stream line of av_dump_format: two blanks, "Stream #0:<index>", an
// optional id and language, the kind, the codec, and the dispositions in
// brackets at the end. Tag values run on over deeper lines and never
// count; a language holding "): Kind: " is taken whole (greedy).
std::optional<StreamLine> readStreamLine(const QString &line)
{
    static const QRegularExpression streamLine(
        QStringLiteral(R"(^  Stream #0:(\d+)(?:\[0x[0-9a-fA-F]+\])?(?:\((.*)\))?: ([A-Za-z]+): ([^\s,]*)(.*)$)"));
    const auto m = streamLine.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    bool numeric = false;
    StreamLine l;
    l.index = m.captured(1).toInt(&numeric);
    if (!numeric)
        l.index = -1;
    l.text = line;
    l.kind = m.captured(3);
    l.codec = m.captured(4);
    l.rest = m.captured(5);
    l.flags = takeDispositions(&l.rest);
    return l;
}

// Adds a stream line; false when it contradicts the line listed before
// for its stream. A stream of two programs is listed twice, the same way.
bool addStreamLine(QMap<int, StreamLine> *lines, const StreamLine &l)
{
    const auto seen = lines->constFind(l.index);
    if (seen != lines->constEnd())
        return seen->text == l.text;
    lines->insert(l.index, l);
    return true;
}

// The description of input #0 in ffmpeg's report; nothing when a stream
// line is not what it seems.
std::optional<InputStreams> readInputStreams(const QString &report)
{
    InputStreams in;
    bool streams = false; // past the "Duration:" line, which comes before the streams
    for (const QString &line : report.split('\n')) {
        if (!in.input) {
            in.input = line.startsWith(QStringLiteral("Input #0,"));
            if (in.input)
                in.ogg = isOggInput(line);
            continue;
        }
        if (!streams) {
            streams = line.startsWith(QStringLiteral("  Duration: "));
            if (streams)
                in.fileBitRate = fileBitRateOf(line);
            continue;
        }
        // The streams end with the first line that is not indented.
        if (!line.startsWith(' '))
            break;
        const auto l = readStreamLine(line);
        if (l && (l->index < 0 || !addStreamLine(&in.lines, *l)))
            return std::nullopt;
    }
    return in;
}

// Every stream from 0 on is listed once: a gap means a line is not what it seems.
bool listsEveryStream(const QMap<int, StreamLine> &lines)
{
    return lines.isEmpty() || (lines.firstKey() == 0 && lines.lastKey() == lines.size() - 1);
}

// The audio stream a job takes (the default, else the first) and the
// attached pictures among the stream lines.
void chooseStreams(const QMap<int, StreamLine> &lines, AudioStreams *c)
{
    int firstAudio = -1;
    for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) {
        if (it->kind == QStringLiteral("Audio")) {
            if (firstAudio < 0)
                firstAudio = it.key();
            if (c->audio < 0 && it->flags.contains(QStringLiteral("default")))
                c->audio = it.key();
        } else if (it->kind == QStringLiteral("Video")) {
            c->hasVideo = true;
            if (it->flags.contains(QStringLiteral("attached pic")))
                c->pictures.append({it.key(), it->codec});
        }
    }
    if (c->audio < 0)
        c->audio = firstAudio;
}

// The sample rate, layout, channels and bit rate of an audio stream's
// line: ", 44100 Hz, stereo, fltp, 128 kb/s".
void readAudioFormat(const StreamLine &line, AudioStreams *c)
{
    const QStringList fields = line.rest.split(QStringLiteral(", "));
    for (int i = 0; i < fields.size(); ++i) {
        const QString f = fields[i].trimmed();
        if (f.endsWith(QStringLiteral(" Hz"))) {
            c->sampleRate = f.chopped(3).toInt();
            const QString layout = fields.value(i + 1).trimmed();
            c->layout = layout;
            c->channels = channelCount(layout);
        } else if (f.endsWith(QStringLiteral(" kb/s"))) {
            c->bitRate = f.chopped(5).toLongLong() * 1000;
        }
    }
}

} // namespace

AudioStreams parseAudioStreams(const QString &report)
{
    const auto in = readInputStreams(report);
    if (!in || !in->input || !listsEveryStream(in->lines))
        return {};
    AudioStreams c;
    c.known = true;
    c.tagsInStream = in->ogg;
    chooseStreams(in->lines, &c);
    if (c.audio >= 0) {
        readAudioFormat(in->lines.value(c.audio), &c);
        if (c.bitRate <= 0 && !c.hasVideo)
            c.bitRate = in->fileBitRate;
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

AudioStreams knownOrProbed(const QString &path, const AudioStreams &given)
{
    return given.known ? given : probeAudioStreams(path);
}

QString streamSpecOf(const AudioStreams &choice)
{
    if (choice.known && choice.audio >= 0)
        return QString::number(choice.audio);
    return QStringLiteral("a:0");
}

QString audioStreamSpec(const QString &inPath, const AudioStreams &streams)
{
    return streamSpecOf(knownOrProbed(inPath, streams));
}
