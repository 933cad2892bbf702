// Small video fixtures made with the real ffmpeg (lavfi sources), and
// ffprobe queries the video tests read them back with.
#pragma once

#include "../audios/mediatest.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

namespace videotest {

using mediatest::ff;

// The tiles of one column of a sheet from top to bottom, by their colour
// ('r' red, 'b' blue); tiles are `tile` pixels wide plus a margin of 10.
inline QString columnColours(const QImage &sheet, int column, int tile)
{
    QString colours;
    QChar last;
    for (int y = 0; y < sheet.height(); ++y) {
        const QColor px = sheet.pixelColor(column * (tile + 10) + (tile + 10) / 2, y);
        const QChar now = px.red() > 180 && px.green() < 80 && px.blue() < 80   ? QChar('r')
                          : px.blue() > 180 && px.red() < 80 && px.green() < 80 ? QChar('b')
                                                                                : QChar('.');
        if (now != '.' && now != last)
            colours += now;
        last = now;
    }
    return colours;
}

// A clip of `seconds` at size and rate with a tone; extra arguments go
// before the output.
inline bool makeClip(const QString &path, double seconds, const QString &size = QStringLiteral("64x48"),
                     int rate = 10, const QStringList &extra = {})
{
    return ff(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=d=%1:s=%2:r=%3").arg(seconds).arg(size).arg(rate),
                          "-f", "lavfi", "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}
              + extra + QStringList{path})
        .ok();
}

// A clip without sound.
inline bool makeSilentClip(const QString &path, double seconds, const QString &size = QStringLiteral("64x48"),
                           int rate = 10, const QStringList &extra = {})
{
    return ff(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=d=%1:s=%2:r=%3").arg(seconds).arg(size).arg(rate),
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}
              + extra + QStringList{path})
        .ok();
}

// A portrait phone clip: stored 64x48, shown turned by 90 degrees.
inline bool makeRotatedClip(const QString &path, const QString &dir, double seconds)
{
    const QString plain = QDir(dir).filePath(QStringLiteral("unrotated.mp4"));
    return makeClip(plain, seconds)
           && ff({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", path}).ok();
}

// An MP4 holding only sound.
inline bool makeAudioOnlyMp4(const QString &path, double seconds)
{
    return ff({"-f", "lavfi", "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:a", "aac", path}).ok();
}

// A phone-style MOV whose tags are the camera's keys.
inline bool makePhoneMov(const QString &path, double seconds)
{
    return makeClip(path, seconds, QStringLiteral("64x48"), 10,
                    {"-movflags", "use_metadata_tags", "-metadata", "title=Holiday", "-metadata",
                     "com.apple.quicktime.make=Apple", "-metadata", "com.apple.quicktime.model=iPhone 12",
                     "-metadata", "com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/", "-metadata",
                     "com.apple.quicktime.creationdate=2021-05-01T10:00:00+0200", "-metadata",
                     "com.android.version=13"});
}

// An MKV with two sound tracks, subtitles, a font attachment and tags.
inline bool makeRichMkv(const QString &path, const QString &dir, double seconds, const QStringList &extra = {})
{
    const QString srt = QDir(dir).filePath(QStringLiteral("subs.srt"));
    const QString font = QDir(dir).filePath(QStringLiteral("font.ttf"));
    test::writeFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    test::writeFile(font, QByteArray("\x00\x01\x00\x00", 4) + QByteArray(64, 'f'));
    return ff(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=d=%1:s=64x48:r=10").arg(seconds), "-f", "lavfi", "-i",
               QStringLiteral("sine=d=%1").arg(seconds), "-f", "lavfi", "-i",
               QStringLiteral("sine=f=600:d=%1").arg(seconds), "-i", srt, "-map", "0", "-map", "1", "-map", "2",
               "-map", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", "-attach", font,
               "-metadata:s:t", "mimetype=font/ttf", "-metadata", "title=Film", "-metadata", "AUTHOR=Me",
               "-metadata", "comment=Two tracks"}
              + extra + QStringList{path})
        .ok();
}

// An MP4 with a title and a JPEG cover.
inline bool makeMp4WithCover(const QString &path, const QString &dir, double seconds)
{
    const QString plain = QDir(dir).filePath(QStringLiteral("plain-for-cover.mp4"));
    const QString pic = QDir(dir).filePath(QStringLiteral("old-cover.jpg"));
    return makeClip(plain, seconds) && mediatest::makePicture(pic, QStringLiteral("blue"))
           && ff({"-i", plain, "-i", pic, "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:1", "attached_pic",
                  "-metadata", "title=Cover clip", "-metadata", "artist=Someone", path})
                  .ok();
}

// Width and height of the first video stream.
inline QSize frameSize(const QString &path)
{
    const QStringList f = mediatest::probeEntries(path, QStringLiteral("stream=width,height"), QStringLiteral("csv=p=0"))
                              .split('\n', Qt::SkipEmptyParts)
                              .value(0)
                              .trimmed()
                              .split(',');
    return f.size() == 2 ? QSize(f[0].toInt(), f[1].toInt()) : QSize();
}

// Frames of the first video stream, counted by decoding.
inline int frameCount(const QString &path)
{
    return runProcess(QStringLiteral("/usr/bin/ffprobe"),
                      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", path})
        .outText()
        .trimmed()
        .toInt();
}

// Start times of the streams of one kind.
inline QList<double> startTimes(const QString &path, const QString &selector)
{
    QList<double> out;
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-select_streams", selector, "-show_entries", "stream=start_time",
                                     "-of", "csv=p=0", path})
                             .outText();
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts))
        out << l.trimmed().toDouble();
    return out;
}

// Stream tags of every stream as "index:key=value", keys lower case.
inline QStringList streamTags(const QString &path)
{
    const QString text = mediatest::probeEntries(path, QStringLiteral("stream=index:stream_tags"), QStringLiteral("compact"));
    QStringList out;
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = l.trimmed().split('|');
        QString index;
        for (const QString &kv : f) {
            if (kv.startsWith(QStringLiteral("index=")))
                index = kv.mid(6);
            else if (kv.startsWith(QStringLiteral("tag:"))) {
                const int eq = kv.indexOf('=');
                out << index + ':' + kv.mid(4, eq - 4).toLower() + kv.mid(eq);
            }
        }
    }
    return out;
}

inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace videotest
