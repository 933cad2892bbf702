#pragma once

// The video pages that edit a video or turn it into pictures: GIF, thumbnail
// sheet, metadata and split.

#include <QPair>
#include <QString>
#include <QStringList>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewList.h"
#include "widgets/tools/guarded.h"
#include "widgets/tools/splitPlan.h"
#include "widgets/tools/timeRange.h"

class QButtonGroup;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
class WMeta;

namespace videopage {
// The GIF's file name for a record: its title tag when that holds more than
// blanks, else the file's stem; folder separators and leading dots never
// make a path or a hidden file.
QString gifName(const ItemPtr &item);
// A free GIF path in folder for that name (reserved, see genUniqueFileName)
// whose file name, counter and ".gif" included, stays within the file
// system's 255 bytes: the name is cut at a character boundary.
QString gifPath(const QString &folder, const QString &name);
// How long the record's picture lasts in seconds as text (the file's play
// time when its video stream does not say); "0" when unknown.
QString probeDuration(const ItemPtr &item);
} // namespace videopage

class VideoToGIF : public ToolPage<VideoToGIF, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Video to GIF");
    static inline const QString description = QStringLiteral("Convert video file into a smooth, shareable GIF.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    // What one GIF job reads, kept current by the GUI thread.
    struct Options
    {
        QString fps = QStringLiteral("10");
        QString width = QStringLiteral("320");
        bool custom = false;
        QString from = QStringLiteral("0:0:0");
        QString to = QStringLiteral("0:1:0");
    };

    explicit VideoToGIF(QObject *parent = nullptr);
    ~VideoToGIF() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    Options currentOptions() const;

    QLabel *labQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;
    QLabel *labRange = nullptr;
    QRadioButton *radioFullRange = nullptr;
    QRadioButton *radioCustomRange = nullptr;
    QLabel *labelFrom = nullptr;
    QTimeEdit *timeFrom = nullptr;
    QLabel *labelTo = nullptr;
    QTimeEdit *timeTo = nullptr;
    QButtonGroup *btnsQuality = nullptr;
    QButtonGroup *btnsDuration = nullptr;

private:
    Guarded<Options> m_options;
};

class VideoThumbnail : public ToolPage<VideoThumbnail, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Create Video Thumbnail");
    static inline const QString description = QStringLiteral("Create thumbnails for video files.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        return it;
    }

    explicit VideoThumbnail(QObject *parent = nullptr);
    ~VideoThumbnail() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    QLabel *labSize = nullptr;
    QLabel *labRows = nullptr;
    QLineEdit *txtRows = nullptr;
    QLabel *labColumns = nullptr;
    QLineEdit *txtColumns = nullptr;
    QIntValidator *validator = nullptr;

private:
    // (rows, columns) as the fields hold them, trimmed.
    Guarded<QPair<QString, QString>> m_grid{{QStringLiteral("3"), QStringLiteral("3")}};
};

class VideoMeta : public ToolPage<VideoMeta, BaseMultiplePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Video Metadata");
    static inline const QString description = QStringLiteral("View, edit Video metadata.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov"};
    static Item initItem()
    {
        Item it = BaseMultiplePage::initItem();
        it.hasThumbnail = true;
        return it;
    }

    explicit VideoMeta(QObject *parent = nullptr);
    ~VideoMeta() override;

    void setUI() override;
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    bool condition() override;
    void setItem() override;
    bool doTask() override;

    WMeta *wMeta = nullptr;

private:
    void foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written);

    // Taken at Start: the pending edits and the record they belong to.
    OrderedMapT<QString> m_taskWrites;
    ItemPtr m_taskShown;
};

class VideoSplit : public ToolPage<VideoSplit, BaseMultiplePage>
{
    Q_OBJECT
public:
    using TimeRange = ::TimeRange;

    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Split Video");
    static inline const QString description =
        QStringLiteral("Easily split and trim video files with precision, perfect for creating custom tracks or "
                       "isolating specific sections.");
    static inline const QStringList inExts{".mp4", ".mkv", ".mov", ".webm", ".avi"};
    static constexpr TaskType taskType = TaskType::singleProgress;
    static Item initItem()
    {
        Item it = BaseMultiplePage::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit VideoSplit(QObject *parent = nullptr);
    ~VideoSplit() override;

    void setUI() override;
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    bool condition() override;
    void setItem() override;
    bool doTask() override;

    SplitPlan currentPlan() const;

    QRadioButton *radioFixed = nullptr;
    QTimeEdit *timeFixed = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QRadioButton *radioRange = nullptr;
    TimeRange *timeRange = nullptr;
    WMeta *wMeta = nullptr;

private:
    SplitPlan m_taskPlan;
};
