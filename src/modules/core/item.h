// The record of one file taken in by a tool page, and the small value types
// it carries.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <memory>

// Task state of one record.
enum class ToolViewStatus { normal = 1, running, success, failure };

// One row of the metadata editor.
struct MetaValue {
    QString value;
    bool writable = true;
    bool visible = true;
    bool operator==(const MetaValue &) const = default;
};
Q_DECLARE_METATYPE(MetaValue)

// Map from text keys that keeps insertion order; assigning an existing key
// keeps its place.
template <typename V>
class OrderedMapT {
public:
    OrderedMapT() = default;
    OrderedMapT(std::initializer_list<std::pair<QString, V>> init)
    {
        for (const auto &[k, v] : init)
            insert(k, v);
    }
    bool contains(const QString &key) const { return m_values.contains(key); }
    V value(const QString &key, const V &def = V()) const { return m_values.value(key, def); }
    V &operator[](const QString &key)
    {
        if (!m_values.contains(key))
            m_keys.append(key);
        return m_values[key];
    }
    void insert(const QString &key, const V &v) { (*this)[key] = v; }
    bool remove(const QString &key)
    {
        if (!m_values.remove(key))
            return false;
        m_keys.removeOne(key);
        return true;
    }
    // Adds every key of other; existing keys are replaced in place.
    void merge(const OrderedMapT &other)
    {
        for (const QString &k : other.m_keys)
            insert(k, other.m_values.value(k));
    }
    const QStringList &keys() const { return m_keys; }
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    void clear()
    {
        m_keys.clear();
        m_values.clear();
    }
    bool operator==(const OrderedMapT &o) const { return m_keys == o.m_keys && m_values == o.m_values; }

private:
    QStringList m_keys;
    QHash<QString, V> m_values;
};

using OrderedMap = OrderedMapT<QVariant>;
using EditMeta = OrderedMapT<MetaValue>;

// What the video reader found of a file: the picture size as stored, the
// rotation a player applies (0, 90, 180 or 270 degrees), the play time and
// which kinds of stream it holds.
struct VideoProps {
    int width = 0;
    int height = 0;
    int rotation = 0;
    double duration = 0;  // seconds, 0 when unknown
    double frameRate = 0; // average frames per second, 0 when unknown
    bool hasVideo = false;
    bool hasAudio = false;
    // The picture's samples and colour as ffprobe names them ("" when the
    // stream does not say).
    int bitDepth = 0; // bits per sample, 0 when unknown
    QString transfer{}; // color_transfer: "bt709", "smpte2084", ...
    QString primaries{};
    QString matrix{}; // color_space
    QString range{};  // color_range: "tv" or "pc"

    // A PQ or HLG picture.
    bool hdr() const { return transfer == QLatin1String("smpte2084") || transfer == QLatin1String("arib-std-b67"); }
    // Seconds the video and audio streams last, less the file's start time
    // (subtitles that end later do not count); 0 when no stream says.
    double avDuration = 0;
    // Seconds the video stream itself lasts, less the file's start time
    // (sound or subtitles that go on after it do not count); 0 when unknown.
    double pictureDuration = 0;
    // The shape of a stored pixel (sample aspect ratio); 1:1 when the
    // stream does not say.
    int sarNum = 1;
    int sarDen = 1;

    // The size a player shows: the width stretched by the sample aspect
    // ratio, then width and height swapped for 90 and 270.
    QSize shownSize() const
    {
        const int w = sarNum > 0 && sarDen > 0 && sarNum != sarDen
                          ? int(std::lround(double(width) * sarNum / sarDen))
                          : width;
        return rotation == 90 || rotation == 270 ? QSize(height, w) : QSize(w, height);
    }
    bool operator==(const VideoProps &) const = default;
};

// What the audio reader found of a file's streams, for the jobs that map
// them: the audio stream a job takes (the default, else the first), the
// attached pictures and whether any video stream is there. Not `known`:
// nothing was read, and a job asks ffprobe itself.
struct AudioStreams {
    bool known = false;
    int audio = -1;                      // stream index, -1 when there is no audio
    QList<QPair<int, QString>> pictures; // attached pictures: (index, codec name)
    bool hasVideo = false;               // any video stream, a picture or not
    // Of the audio stream taken; 0 or "" when not known.
    int sampleRate = 0;
    int channels = 0;
    QString layout;                      // ffmpeg's name: "mono", "stereo", "5.1(side)"
    qint64 bitRate = 0;                  // bits per second (the file's when the stream does not say)
    bool tagsInStream = false;           // Ogg: the tags are the audio stream's comments
    bool operator==(const AudioStreams &) const = default;
};

// One file of a tool page. The framework keys are typed fields; page keys
// (title, duration, chapters, ...) live in `meta` and the metadata editor's
// rows in `editMeta`, so file content can never overwrite a framework key.
// `status` and `progress` are atomics (workers write, the painter reads);
// the text fields written after the record is listed go through `mutex`.
struct Item {
    QString inPath;
    QString outPath;
    qint64 size = 0;
    std::atomic<ToolViewStatus> status{ToolViewStatus::normal};
    QStringList display;
    bool hasProgress = false;
    std::atomic<int> progress{0};
    QSize coverSize{0, 0};
    QString cover;
    bool hasThumbnail = false;
    QString thumbnail;
    QString hash;
    OrderedMap meta;
    EditMeta editMeta;
    VideoProps video; // set by the video pages' reader
    AudioStreams streams; // set by the audio pages' reader
    QString reason;       // through getReason / setReason
    mutable QMutex mutex;

    Item() = default;
    Item(const Item &o) { copyFrom(o); }
    Item &operator=(const Item &o)
    {
        if (this != &o)
            copyFrom(o);
        return *this;
    }

    QString getOutPath() const
    {
        QMutexLocker lock(&mutex);
        return outPath;
    }
    void setOutPath(const QString &p)
    {
        QMutexLocker lock(&mutex);
        outPath = p;
    }
    QString getCover() const
    {
        QMutexLocker lock(&mutex);
        return cover;
    }
    void setCover(const QString &p)
    {
        QMutexLocker lock(&mutex);
        cover = p;
    }
    // Why the last task of this record failed; "" otherwise.
    QString getReason() const
    {
        QMutexLocker lock(&mutex);
        return reason;
    }
    void setReason(const QString &r)
    {
        QMutexLocker lock(&mutex);
        reason = r;
    }

private:
    void copyFrom(const Item &o)
    {
        QMutexLocker lock(&o.mutex);
        inPath = o.inPath;
        outPath = o.outPath;
        size = o.size;
        status = o.status.load();
        display = o.display;
        hasProgress = o.hasProgress;
        progress = o.progress.load();
        coverSize = o.coverSize;
        cover = o.cover;
        hasThumbnail = o.hasThumbnail;
        thumbnail = o.thumbnail;
        hash = o.hash;
        meta = o.meta;
        editMeta = o.editMeta;
        video = o.video;
        streams = o.streams;
        reason = o.reason;
    }
};

using ItemPtr = std::shared_ptr<Item>;
using ItemList = QList<ItemPtr>;

inline ItemPtr makeItem(const Item &templ) { return std::make_shared<Item>(templ); }
