// The box structure of MP4 and MOV files, read for edits made in place
// (disableFirstSubtitleTrack, declared in videos.h).
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

class QFile;

// A box's header: its type, the header's length and the box's size
// (header included).
struct Mp4Box {
    QByteArray type;
    qint64 header = 0;
    qint64 size = 0;
};

// The box whose header `head` starts with (its first 16 bytes), with `room`
// bytes left for it; nothing when the header is cut short or the size does
// not fit. A size of 0 runs to the end of the room.
std::optional<Mp4Box> mp4BoxAt(const QByteArray &head, qint64 room);

// A child box inside data: its type and payload data[from, to).
struct Mp4Child {
    QByteArray type;
    qint64 from = 0;
    qint64 to = 0;
};
// The children of the box whose payload is data[from, to), up to the first
// that cannot be read.
QList<Mp4Child> mp4Children(const QByteArray &data, qint64 from, qint64 to);

// The top-level box of that type in file, read whole, with where it starts
// (*at); nothing when the file has none or cannot be read as MP4.
std::optional<QByteArray> readTopLevelBox(QFile &file, const QByteArray &type, qint64 *at);
