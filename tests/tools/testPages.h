// Small tool pages that drive the framework in the tests. Their hooks call
// static functions the tests set.
#pragma once

#include <QStringList>

#include <atomic>
#include <functional>

#include "modules/core/pyutil.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewIcon.h"
#include "widgets/tools/baseViewList.h"

// A list page that runs one task per item.
class SeqPage : public ToolPage<SeqPage, BaseViewList>
{
    Q_OBJECT
public:
    // The frame test compares the title and description labels with these two literals, so a
    // change here has to be made there too.
    static inline const QString name = QStringLiteral("Sequence Test");
    static inline const QString description = QStringLiteral("Runs one task per file.");
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    // The order matters: the frame tests expect the stack and the file picker to receive this list
    // just as it stands.
    static inline const QStringList inExts{".txt", ".png"};

    // Static, so a test can set a hook before the page exists; it stays set for later pages until
    // it is replaced. An empty hook selects the default of the override that calls it.
    static inline std::function<bool(const ItemPtr &)> task;
    // Called on reader threads, for up to three files at a time, so a hook that writes shared data
    // needs a lock of its own.
    static inline std::function<OrderedMap(const ItemPtr &)> meta;
    static inline std::function<bool()> cond;

    using ToolPage::ToolPage;
    // False makes startTask() return false before it touches the items or the output paths.
    bool condition() override { return cond ? cond() : true; }
    bool doTask(const ItemPtr &item) override { return task ? task(item) : true; }
    OrderedMap getMeta(const ItemPtr &item) override
    {
        if (meta)
            return meta(item);
        // The default title is the file name without its extension: file1.txt gives file1.
        return OrderedMap{{QStringLiteral("title"), py::stem(item->inPath)}};
    }
    QStringList getDisplay(const ItemPtr &item) override
    {
        // Reads item->meta, so the metadata must be stored before this runs. A 12-byte file1.txt
        // gives file1 and 12.
        return {item->meta.value(QStringLiteral("title")).toString(), QString::number(item->size)};
    }
};

// A list page with thumbnails whose pictures are their own covers.
class ThumbPage : public ToolPage<ThumbPage, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = true;
    static inline const QStringList inExts{".png", ".jpg"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        return it;
    }

    using ToolPage::ToolPage;
    OrderedMap getMeta(const ItemPtr &item) override
    {
        // The cover is set as a side effect of reading the metadata; a thumbnail can then be made
        // from it. The empty map is enough, since getDisplay() needs only the path.
        item->setCover(item->inPath);
        return {};
    }
    QStringList getDisplay(const ItemPtr &item) override { return {py::name(item->inPath)}; }
};

// A list page that runs one task over all its items (a merge).
class MergePage : public ToolPage<MergePage, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaVideo::cls, &KaAudio::cls};
    static constexpr bool support = true;
    static inline const QStringList inExts{".txt"};
    static constexpr TaskType taskType = TaskType::singleProgress;

    static inline std::function<bool(MergePage *)> task;

    using ToolPage::ToolPage;
    bool doTask() override { return task ? task(this) : true; }
    QStringList getDisplay(const ItemPtr &item) override { return {py::name(item->inPath)}; }
};

// A one-file page.
class OnePage : public ToolPage<OnePage, BaseMultiplePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaPDF::cls};
    static constexpr bool support = true;
    static inline const QStringList inExts{".txt"};
    static constexpr TaskType taskType = TaskType::singleProgress;
    static Item initItem()
    {
        Item it = BaseMultiplePage::initItem();
        // Changed on top of the base's record, so the other fields keep the values the base gives
        // them.
        it.hasThumbnail = true;
        return it;
    }

    static inline std::function<bool(OnePage *)> task;
    static inline std::function<OrderedMap(const ItemPtr &)> meta;

    using ToolPage::ToolPage;
    OrderedMap getMeta(const ItemPtr &item) override
    {
        return meta ? meta(item) : OrderedMap{{QStringLiteral("pages"), 3}};
    }
    bool doTask() override { return task ? task(this) : true; }
    void setItem() override { ++setItemCalls; }
    // Counts the records put on the page. Adding the loaded path again or failing to read a file
    // leaves it unchanged.
    int setItemCalls = 0;
};

// A page without files.
class NoFilePage : public ToolPage<NoFilePage, BaseSinglePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaTool::cls};
    static constexpr bool support = WIN;

    static inline std::function<bool()> task;

    using ToolPage::ToolPage;
    bool doTask() override { return task ? task() : true; }
};

// An icon grid page with its default task type.
class IconPage : public ToolPage<IconPage, BaseViewIcon>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls, &KaPDF::cls};
    static constexpr bool support = true;
    static inline const QStringList inExts{".txt"};

    static inline std::function<bool(IconPage *)> task;

    using ToolPage::ToolPage;
    bool doTask() override { return task ? task(this) : true; }
    QStringList getDisplay(const ItemPtr &item) override { return {py::name(item->inPath)}; }
};

// A page without files whose task reads a member of the page class itself.
class ProbePage : public ToolPage<ProbePage, BaseSinglePage>
{
    Q_OBJECT
public:
    static constexpr bool support = true;

    // Tells, when it goes, that it went.
    struct Probe {
        // Probe is a member of the page class, so it goes before the destructors of the base
        // classes run. A task that outlived that moment would find gone set.
        ~Probe() { gone = true; }
        // Atomic, since a task may read it on another thread. Nothing here sets it back to false,
        // so it has to be reset before a second page is watched.
        static inline std::atomic<bool> gone{false};
    };

    static inline std::function<void(ProbePage *)> task;

    using ToolPage::ToolPage;
    bool doTask() override
    {
        if (task)
            task(this);
        return true;
    }
    Probe probe;
};

// Supported, but offered by no edition.
class NowherePage : public ToolPage<NowherePage, BaseViewList>
{
    Q_OBJECT
public:
    static constexpr bool support = true;
};
