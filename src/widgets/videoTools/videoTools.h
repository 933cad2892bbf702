#pragma once

// The video tool pages this build carries: the shared item hooks of the
// video list pages and the audio extraction page.

#include <QString>
#include <QStringList>

#include <optional>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/baseViewList.h"

// Defines the video page classes; each registers when the running edition
// offers it. Call once, after APP and PROFILE exist.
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
} // namespace videopage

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
