#include "modules/media/mp4boxes.h"

#include "modules/videos.h"

#include <QFile>

std::optional<Mp4Box> mp4BoxAt(const QByteArray &head, qint64 room)
{
    if (head.size() < 8)
        return std::nullopt;
    auto be = [&](int from, int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | quint8(head[from + i]);
        return v;
    };
    Mp4Box b{head.mid(4, 4), 8, qint64(be(0, 4))};
    if (b.size == 1) {
        if (head.size() < 16)
            return std::nullopt;
        b.header = 16;
        b.size = qint64(be(8, 8));
    } else if (b.size == 0) {
        b.size = room;
    }
    if (b.size < b.header || b.size > room)
        return std::nullopt;
    return b;
}

QList<Mp4Child> mp4Children(const QByteArray &data, qint64 from, qint64 to)
{
    QList<Mp4Child> out;
    for (qint64 at = from; at + 8 <= to;) {
        const auto box = mp4BoxAt(data.mid(at, 16), to - at);
        if (!box)
            break;
        out.append({box->type, at + box->header, at + box->size});
        at += box->size;
    }
    return out;
}

std::optional<QByteArray> readTopLevelBox(QFile &file, const QByteArray &type, qint64 *at)
{
    const qint64 end = file.size();
    for (qint64 pos = 0; pos + 8 <= end;) {
        if (!file.seek(pos))
            return std::nullopt;
        const auto box = mp4BoxAt(file.read(16), end - pos);
        if (!box)
            return std::nullopt;
        if (box->type == type) {
            if (!file.seek(pos))
                return std::nullopt;
            QByteArray whole = file.read(box->size);
            if (whole.size() != box->size)
                return std::nullopt;
            *at = pos;
            return whole;
        }
        pos += box->size;
    }
    return std::nullopt;
}

namespace {

// Where a track's flags and handler lie in moov.
struct TrackHead {
    qint64 flagsAt = -1;    // the last byte of the track header's flags
    QByteArray handler;     // the media handler's type ("vide", "sbtl" ...)
};

// The track header's flags and the media handler of the track whose
// payload is trak.
TrackHead trackHead(const QByteArray &moov, const Mp4Child &trak)
{
    TrackHead head;
    for (const Mp4Child &inner : mp4Children(moov, trak.from, trak.to)) {
        if (inner.type == "tkhd" && inner.to - inner.from >= 4)
            head.flagsAt = inner.from + 3;
        if (inner.type == "mdia")
            for (const Mp4Child &media : mp4Children(moov, inner.from, inner.to))
                if (media.type == "hdlr" && media.to - media.from >= 12)
                    head.handler = moov.mid(media.from + 8, 4);
    }
    return head;
}

// Where in moov the flags of the first subtitle track that is on lie
// (chapter tracks never are); -1 when no such track is on.
qint64 firstEnabledSubtitle(const QByteArray &moov, const Mp4Box &top)
{
    static const QList<QByteArray> subtitleHandlers{"sbtl", "subt", "text", "clcp"};
    for (const Mp4Child &trak : mp4Children(moov, top.header, moov.size())) {
        if (trak.type != "trak")
            continue;
        const TrackHead head = trackHead(moov, trak);
        if (head.flagsAt >= 0 && subtitleHandlers.contains(head.handler) && (quint8(moov[head.flagsAt]) & 1))
            return head.flagsAt;
    }
    return -1;
}

} // namespace

bool disableFirstSubtitleTrack(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    qint64 moovAt = -1;
    const std::optional<QByteArray> moov = readTopLevelBox(file, "moov", &moovAt);
    if (!moov)
        return false;
    const auto top = mp4BoxAt(moov->left(16), moov->size());
    if (!top)
        return false;
    const qint64 flagsAt = firstEnabledSubtitle(*moov, *top);
    if (flagsAt < 0)
        return true;
    // The "enabled" flag off, the rest of the byte as it was.
    const char flags = char(quint8((*moov)[flagsAt]) & ~1u);
    return file.seek(moovAt + flagsAt) && file.write(&flags, 1) == 1 && file.flush();
}
