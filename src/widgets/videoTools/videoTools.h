#pragma once

// The video tool pages: the shared item hooks of the video list pages, and
// the merge, compression, audio extraction and conversion pages.

#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json.hpp>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/baseViewList.h"
#include "widgets/tools/guarded.h"

class QComboBox;
class QLabel;
class QRadioButton;

// Defines the video page classes; each registers when the running edition
// offers it. Call once, after APP exists.
void loadVideoTools();

// Item hooks shared by the video list pages. The container tags are kept
// under "tags" as (name, text) pairs in the file's order, so a tag never
// stands in for a record key; "duration" is "h:m:s" and "origin" the
// probe's JSON text. The size, rotation and duration go to the record's
// typed `video` field.
namespace videopage {
OrderedMap getMeta(const ItemPtr &item);
// Title (the title tag when present, even empty, else the stem), author,
// duration, extension as written, size.
QStringList getDisplay(const ItemPtr &item);
// Title or stem, and author.
QStringList searchList(const ItemPtr &item);
// The tag `name` of the record, nothing when the file has no such tag.
std::optional<QString> tag(const ItemPtr &item, const QString &name);
// The profile's output folder, read now.
QString outputFolder();
// The reader's probe document of the item's file; nothing when it has none.
std::optional<nlohmann::ordered_json> origin(const ItemPtr &item);
} // namespace videopage

class VideoMerge : public ToolPage<VideoMerge, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Merge Video");
    static inline const QString description =
        QStringLiteral("Merge multiple video files into one seamlessly, supporting common formats with fast "
                       "processing and high-quality output.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static inline const QStringList outExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static constexpr TaskType taskType = TaskType::singleProgress;
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit VideoMerge(QObject *parent = nullptr);
    ~VideoMerge() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask() override;

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void slotCboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);
};

class VideoCompression : public ToolPage<VideoCompression, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Compress Video");
    static inline const QString description =
        QStringLiteral("Compress and optimize video to reduce video file size.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit VideoCompression(QObject *parent = nullptr);
    ~VideoCompression() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    // The level the checked button stands for: "high", "medium" or "low".
    QString checkedQuality() const;

    QLabel *labQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;

private:
    Guarded<QString> m_quality{QStringLiteral("medium")};
};

class VideoExtractAudio : public ToolPage<VideoExtractAudio, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Extract Audio From Video");
    static inline const QString description =
        QStringLiteral("Extracts high-quality audio tracks from video format quickly and reliably.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        return it;
    }

    explicit VideoExtractAudio(QObject *parent = nullptr);

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;
};

class VideoConv : public ToolPage<VideoConv, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Convert Video");
    static inline const QString description =
        QStringLiteral("Convert videos with high quality and effortless batch processing.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static inline const QStringList outExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit VideoConv(QObject *parent = nullptr);
    ~VideoConv() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void cboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);

private:
    Guarded<QString> m_outExt;
};
