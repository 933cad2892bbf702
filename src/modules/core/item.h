// The record of one file taken in by a tool page, and the small value types
// of its fields.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "modules/core/held.h"

#include <atomic>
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

// Of the video pages' reader (media/videoprops.h) and the audio pages'
// reader (media/audiostreams.h); the record carries them without their type.
struct VideoProps;
struct AudioStreams;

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
    Held<VideoProps> video; // set by the video pages' reader
    Held<AudioStreams> streams; // set by the audio pages' reader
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
