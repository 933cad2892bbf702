// Helpers of the media tests: a fake ffmpeg/ffprobe that records its
// arguments, and small fixtures made with the real ffmpeg.
#pragma once

#include "common/testutil.h"
#include "modules/functions.h"
#include "modules/core/item.h"
#include "modules/core/process.h"
#include "modules/media/audiostreams.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>

namespace mediatest {

// Points FFMPEG / FFPROBE elsewhere for the life of the object.
class ProgramSwap {
public:
    ProgramSwap(QString *var, const QString &path) : m_var(var), m_old(*var) { *var = path; }
    ~ProgramSwap() { *m_var = m_old; }
    ProgramSwap(const ProgramSwap &) = delete;
    ProgramSwap &operator=(const ProgramSwap &) = delete;
private:
    QString *m_var;
    QString m_old;
};

// A shell script standing in for a program. Each run n records its
// arguments (one a line) in args.<n>, writes the file "stderr" (or
// "stderr.<n>") to standard error and "stdout" (or "stdout.<n>") to standard output, creates
// its last argument not starting with "-" (one byte) when "touch" exists, and exits with the code in
// "exit.<n>" or "exit" (0 otherwise).
class FakeProgram {
public:
    explicit FakeProgram(const QString &name = QStringLiteral("fake"))
    {
        m_path = m_dir.file(name);
        test::writeScript(m_path, QStringLiteral(
            "d=\"$(dirname \"$0\")\"\n"
            "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
            "printf '%s\\n' \"$@\" > \"$d/args.$n\"\n"
            "if [ -f \"$d/stderr.$n\" ]; then cat \"$d/stderr.$n\" >&2; elif [ -f \"$d/stderr\" ]; then cat \"$d/stderr\" >&2; fi\n"
            "if [ -f \"$d/stdout.$n\" ]; then cat \"$d/stdout.$n\"; elif [ -f \"$d/stdout\" ]; then cat \"$d/stdout\"; fi\n"
            "if [ -f \"$d/touch\" ]; then for a; do case \"$a\" in -*) ;; *) last=\"$a\";; esac; done; printf x > \"$last\"; fi\n"
            "code=0\n"
            "if [ -f \"$d/exit.$n\" ]; then code=$(cat \"$d/exit.$n\"); elif [ -f \"$d/exit\" ]; then code=$(cat \"$d/exit\"); fi\n"
            "exit $code"));
    }
    QString path() const { return m_path; }
    void setStderr(const QByteArray &text, int run = 0) { put(run ? QStringLiteral("stderr.%1").arg(run) : QStringLiteral("stderr"), text); }
    void setStdout(const QByteArray &bytes, int run = 0) { put(run ? QStringLiteral("stdout.%1").arg(run) : QStringLiteral("stdout"), bytes); }
    void setExit(int code, int run = 0) { put(run ? QStringLiteral("exit.%1").arg(run) : QStringLiteral("exit"), QByteArray::number(code)); }
    void setTouchOutput(bool on)
    {
        if (on)
            put(QStringLiteral("touch"), {});
        else
            QFile::remove(m_dir.file(QStringLiteral("touch")));
    }
    int runs() const { return test::readFile(m_dir.file(QStringLiteral("count"))).trimmed().toInt(); }
    QStringList args(int run = 1) const
    {
        QString t = QString::fromUtf8(test::readFile(m_dir.file(QStringLiteral("args.%1").arg(run))));
        if (t.endsWith('\n'))
            t.chop(1);
        return t.isEmpty() ? QStringList{} : t.split('\n');
    }
    // The arguments with the hidden names jobs write their outputs under
    // (".<stem>.katmp-XXXXXX<ext>" beside the output) shown as the names
    // they become.
    QStringList finalArgs(int run = 1) const
    {
        QStringList out = args(run);
        static const QRegularExpression temp(QStringLiteral("(^|/)\\.([^/]*)\\.katmp-[A-Za-z0-9]{6}([^/]*)$"));
        for (QString &a : out)
            a.replace(temp, QStringLiteral("\\1\\2\\3"));
        return out;
    }
private:
    void put(const QString &name, const QByteArray &content) { test::writeFile(m_dir.file(name), content); }
    test::TempDir m_dir;
    QString m_path;
};

// Stream facts as one readable line: "audio=<i> pictures=<i>:<codec>,... video|no-video",
// or "unknown".
inline QString streamsText(const AudioStreams &s)
{
    if (!s.known)
        return QStringLiteral("unknown");
    QStringList pics;
    for (const auto &[index, codec] : s.pictures)
        pics << QStringLiteral("%1:%2").arg(index).arg(codec);
    return QStringLiteral("audio=%1 pictures=%2 %3")
        .arg(s.audio)
        .arg(pics.join(','))
        .arg(s.hasVideo ? QStringLiteral("video") : QStringLiteral("no-video"));
}

inline ProcResult ff(const QStringList &args) { return test::runFfmpeg(args); }

// ffprobe's text for the entries of a media file, in the given writer format.
inline QString probeEntries(const QString &path, const QString &entries, const QString &format)
{
    return runProcess(QStringLiteral("/usr/bin/ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), entries,
                       QStringLiteral("-of"), format, path})
        .outText();
}

// One packet of a stream as ffprobe reads it, in file order: its time (pts,
// else dts), keyframe flag and the MD5 of its data.
struct Packet {
    double time = 0;
    bool key = false;
    QString hash;
};
inline QList<Packet> packets(const QString &path, const QString &stream)
{
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
                                     QStringLiteral("-show_data_hash"), QStringLiteral("md5"), QStringLiteral("-show_entries"),
                                     QStringLiteral("packet=pts_time,dts_time,flags,data_hash"), QStringLiteral("-of"),
                                     QStringLiteral("compact"), path})
                             .outText();
    // A packet with side data has its hash on a line of its own.
    QList<Packet> out;
    bool hasPts = false;
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts)) {
        if (l.startsWith(QStringLiteral("packet|"))) {
            out.append(Packet{});
            hasPts = false;
        }
        if (out.isEmpty())
            continue;
        for (const QString &field : l.split('|')) {
            const QString key = field.section('=', 0, 0), value = field.section('=', 1);
            bool ok = false;
            const double t = value.toDouble(&ok);
            if (key == QLatin1String("pts_time") && ok) {
                out.last().time = t;
                hasPts = true;
            } else if (key == QLatin1String("dts_time") && ok && !hasPts) {
                out.last().time = t;
            } else if (key == QLatin1String("flags")) {
                out.last().key = value.contains('K');
            } else if (key == QLatin1String("data_hash")) {
                out.last().hash = value.trimmed();
            }
        }
    }
    return out;
}
inline QStringList packetHashes(const QList<Packet> &list)
{
    QStringList out;
    for (const Packet &p : list)
        out << p.hash;
    return out;
}

// Streams of a media file as "codec_type:codec_name:attached_pic" entries.
inline QStringList streams(const QString &path)
{
    const QString text = probeEntries(
        path, QStringLiteral("stream=codec_type,codec_name:stream_disposition=attached_pic"), QStringLiteral("csv=p=0"));
    QStringList out;
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = l.trimmed().split(',');
        if (f.size() >= 3)
            out << f[1] + ':' + f[0] + ':' + f[2];
    }
    return out;
}

// Container tags of a media file, "key=value" entries, keys lower case.
inline QStringList formatTags(const QString &path)
{
    const QString text = probeEntries(path, QStringLiteral("format_tags"), QStringLiteral("default=nw=1"));
    QStringList out;
    for (QString l : text.split('\n', Qt::SkipEmptyParts)) {
        l = l.trimmed();
        if (l.startsWith(QStringLiteral("TAG:")))
            l = l.mid(4);
        const int eq = l.indexOf('=');
        out << l.left(eq).toLower() + l.mid(eq);
    }
    return out;
}

inline double durationOf(const QString &path)
{
    return probeEntries(path, QStringLiteral("format=duration"), QStringLiteral("csv=p=0")).trimmed().toDouble();
}

using test::makePicture;

// An MP3 of `seconds` with tags, two titled chapters and a JPEG cover.
inline bool makeTaggedMp3(const QString &path, const QString &dir, double seconds = 2)
{
    const QString meta = QDir(dir).filePath(QStringLiteral("meta.txt"));
    const QString pic = QDir(dir).filePath(QStringLiteral("pic-fixture.jpg"));
    const qint64 half = qint64(seconds * 500);
    test::writeFile(meta, QStringLiteral(";FFMETADATA1\ntitle=Song Title\nartist=The Artist\nalbum=The Album\n"
                                         "date=2020\ngenre=Jazz\ncomment=A comment\ncopyright=Me\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=%1\ntitle=Intro\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=Outro  \n")
                              .arg(half)
                              .arg(half * 2)
                              .toUtf8());
    if (!makePicture(pic))
        return false;
    return ff({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-i"), meta,
               QStringLiteral("-i"), pic, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-map"),
               QStringLiteral("2:v"), QStringLiteral("-map_metadata"), QStringLiteral("1"),
               QStringLiteral("-map_chapters"), QStringLiteral("1"), QStringLiteral("-c:a"),
               QStringLiteral("libmp3lame"), QStringLiteral("-c:v"), QStringLiteral("copy"),
               QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), QStringLiteral("-id3v2_version"),
               QStringLiteral("3"), path})
        .ok();
}

// An Ogg Vorbis file of `seconds` whose comment carries a JPEG cover, as
// taggers write it (a picture block in METADATA_BLOCK_PICTURE).
inline bool makeOggWithCover(const QString &path, const QString &dir, double seconds = 2)
{
    const QString pic = QDir(dir).filePath(QStringLiteral("ogg-cover.jpg"));
    if (!makePicture(pic))
        return false;
    const QByteArray img = test::readFile(pic);
    const QByteArray mime("image/jpeg");
    QByteArray block;
    auto u32 = [&](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        block.append(b, 4);
    };
    u32(3); // front cover
    u32(quint32(mime.size()));
    block += mime;
    u32(0); // no description
    for (quint32 v : {16u, 16u, 24u, 0u})
        u32(v); // width, height, depth, colours
    u32(quint32(img.size()));
    block += img;
    return ff({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:a"),
               QStringLiteral("libvorbis"), QStringLiteral("-metadata"),
               QStringLiteral("METADATA_BLOCK_PICTURE=") + QString::fromLatin1(block.toBase64()), path})
        .ok();
}

// The MP4 tags of a file as ExifTool reads them back, "Group:Name=value"
// ("ItemList:Title=Song", "Keys:AndroidVersion=13", "iTunes:...": a
// free-form item); a cover shows as its size in bytes.
inline QStringList mp4Tags(const QString &path)
{
    const QString text = runProcess(QStringLiteral("/usr/bin/exiftool"),
                                    {QStringLiteral("-args"), QStringLiteral("-a"), QStringLiteral("-G1"),
                                     QStringLiteral("-n"), QStringLiteral("-Keys:all"), QStringLiteral("-ItemList:all"),
                                     QStringLiteral("-UserData:all"), QStringLiteral("-iTunes:all"), path})
                             .outText();
    QStringList out;
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts))
        out << (l.startsWith('-') ? l.mid(1) : l);
    return out;
}

namespace detail {
inline quint32 be32(const QByteArray &b, qsizetype at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) | (quint32(uchar(b[at + 2])) << 8)
           | quint32(uchar(b[at + 3]));
}
inline QByteArray box(const char *type, const QByteArray &payload)
{
    const quint32 n = quint32(8 + payload.size());
    QByteArray b;
    for (int shift : {24, 16, 8, 0})
        b += char((n >> shift) & 0xff);
    return b + QByteArray(type, 4) + payload;
}
// The offset of the first child atom of `type` between from and to, -1 if none.
inline qsizetype findAtom(const QByteArray &b, qsizetype from, qsizetype to, const char *type)
{
    for (qsizetype i = from; i + 8 <= to;) {
        const quint32 n = be32(b, i);
        if (n < 8)
            return -1;
        if (b.mid(i + 4, 4) == QByteArray(type, 4))
            return i;
        i += n;
    }
    return -1;
}
} // namespace detail

// Adds free-form "----:com.apple.iTunes:<name>" items, as music taggers
// write replay gain and MusicBrainz ids, to the item list of an MP4 file
// written by ffmpeg with a tag (its movie atom last, so no offset moves).
inline bool addFreeformTags(const QString &path, const QList<QPair<QByteArray, QByteArray>> &items)
{
    using namespace detail;
    QByteArray b = test::readFile(path);
    const qsizetype moov = findAtom(b, 0, b.size(), "moov");
    if (moov < 0 || moov + be32(b, moov) != quint32(b.size()))
        return false;
    const qsizetype udta = findAtom(b, moov + 8, moov + be32(b, moov), "udta");
    const qsizetype meta = udta < 0 ? -1 : findAtom(b, udta + 8, udta + be32(b, udta), "meta");
    const qsizetype ilst = meta < 0 ? -1 : findAtom(b, meta + 12, meta + be32(b, meta), "ilst");
    if (ilst < 0)
        return false;
    QByteArray add;
    const QByteArray zero(4, '\0');
    for (const auto &[name, value] : items)
        add += box("----", box("mean", zero + "com.apple.iTunes") + box("name", zero + name)
                               + box("data", QByteArray("\0\0\0\1\0\0\0\0", 8) + value));
    b.insert(ilst + be32(b, ilst), add);
    for (qsizetype at : {moov, udta, meta, ilst}) {
        const quint32 n = be32(b, at) + quint32(add.size());
        for (int k = 0; k < 4; ++k)
            b[at + k] = char((n >> (24 - 8 * k)) & 0xff);
    }
    test::writeFile(path, b);
    return true;
}

// Renames the first comment key `from` of an Ogg file to `to` (same
// length) and mends its page's checksum: how a file comes to give one
// tag twice, which ffmpeg cannot write.
inline bool renameOggComment(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QByteArray b = test::readFile(path);
    const qsizetype at = b.indexOf(from + '=');
    const qsizetype page = at < 0 ? -1 : b.lastIndexOf("OggS", at);
    if (page < 0 || from.size() != to.size())
        return false;
    b.replace(at, to.size(), to);
    const int segments = uchar(b[page + 26]);
    qsizetype end = page + 27 + segments;
    for (int i = 0; i < segments; ++i)
        end += uchar(b[page + 27 + i]);
    for (int k = 22; k < 26; ++k)
        b[page + k] = 0;
    quint32 crc = 0;
    for (qsizetype i = page; i < end; ++i) {
        crc ^= quint32(uchar(b[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int k = 0; k < 4; ++k)
        b[page + 22 + k] = char((crc >> (8 * k)) & 0xff);
    test::writeFile(path, b);
    return true;
}

} // namespace mediatest
