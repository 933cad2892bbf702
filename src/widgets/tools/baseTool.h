#pragma once

// The frame every tool page stands on: the registry of tool page classes,
// the class-level values of a page class, and BaseTool, which builds the
// page (title, description, option column, Start, start and empty pages,
// drop area, task area, status area) and carries the start-and-finish
// protocol of a task.
//
// A tool page class derives from one of the page bases through ToolPage and
// declares its class-level values as static members; whatever it does not
// declare it inherits from its base:
//
//   class AudioConv : public ToolPage<AudioConv, BaseViewList>
//   {
//       Q_OBJECT
//   public:
//       static inline const QString name = QStringLiteral("Convert Audio");
//       static inline const QString description = QStringLiteral("...");
//       static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
//       static constexpr bool support = WIN || MAC || LINUX;
//       static inline const QStringList inExts{".mp3", ".wav"};
//       static Item initItem() { Item it = BaseViewList::initItem(); it.hasThumbnail = true; return it; }
//
//       explicit AudioConv(QObject *parent = nullptr);   // builds its options, calls setUI()
//       bool doTask(const ItemPtr &item) override;        // runs on a worker thread
//       OrderedMap getMeta(const ItemPtr &item) override;  // runs on the reader thread
//       QStringList getDisplay(const ItemPtr &item) override;
//   };
//
// and the family registers its classes, after the edition exists, with
// BaseTool::define<AudioConv>().

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "modules/functions.h"
#include "modules/core/item.h"
#include "products.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/tools/taskThreads.h"
#include "widgets/ui/w_pageTool.h"
#include "widgets/views/views.h"

class BaseTool;
class BaseSinglePage;
class PageEmpty;
class PageStart;
class QHBoxLayout;
class QVBoxLayout;
class WProgress;

// How a page runs its task.
enum class TaskType {
    sequence = 1,     // every item is a task of its own, up to three at once
    singleProgress,   // one task over the page, percentage in the status area
    singleAnimation,  // one task over the page, busy animation in the status area
};

// Where a page's last task stands.
enum class TaskStatus { Common = 1, Running, Success, Fail };

// The 24 tool page class names in catalogue order.
extern const QStringList ORDEREDTOOLS;

// Class-level values of one tool page class ("tool type"), and how to build
// a page of it. The catalogue cards read it through ToolClass.
class ToolType final : public ToolClass
{
public:
    struct Values
    {
        QString className;                       // "AudioConv"
        QString name;                            // title on the card and the page
        QString description;
        QString icon;                            // resource path of the card picture
        QList<const EditionClass *> category;    // editions that offer the tool
        bool support = false;                    // platform gate
        TaskType taskType = TaskType::singleAnimation;
        std::optional<QStringList> inExts;       // none: the page takes no files
        QStringList outExts;
        bool singlePage = false;                 // derives directly from BaseSinglePage
        Item initItem;                           // the record template
        std::function<BaseTool *(QObject *parent)> create;
    };

    explicit ToolType(Values values) : m_v(std::move(values)) {}

    QString name() const override { return m_v.name; }
    QString description() const override { return m_v.description; }
    QString icon() const override { return m_v.icon; }
    bool favorited() const override { return m_favorited; }
    // The favourite flag belongs to the class; the catalogue sets it.
    void setFavorited(bool on) const { m_favorited = on; }

    const QString &className() const { return m_v.className; }
    const QList<const EditionClass *> &category() const { return m_v.category; }
    bool support() const { return m_v.support; }
    TaskType taskType() const { return m_v.taskType; }
    const std::optional<QStringList> &inExts() const { return m_v.inExts; }
    const QStringList &outExts() const { return m_v.outExts; }
    bool singlePage() const { return m_v.singlePage; }
    const Item &initItem() const { return m_v.initItem; }
    // A new page of this class with `parent` (the controller); null for a
    // class that cannot be built on its own.
    BaseTool *create(QObject *parent) const { return m_v.create ? m_v.create(parent) : nullptr; }

    // The type of page class T, made once from T's class-level values.
    template <class T>
    static const ToolType &of();

private:
    Values m_v;
    mutable std::atomic<bool> m_favorited{false};
};

// Which of the defined classes the running edition offers.
class ToolRegistry
{
public:
    // The rule: a supported class whose category holds the edition's class.
    static bool admits(const ToolType &cls, const EditionClass *edition);

    // Visits one class: appends it when the rule admits it. A class that was
    // visited before is left alone.
    void define(const ToolType &cls, const EditionClass *edition);
    const QList<const ToolType *> &tools() const { return m_tools; }
    // Every class visited, admitted or not, in definition order.
    const QList<const ToolType *> &visited() const { return m_visited; }

private:
    QList<const ToolType *> m_tools;
    QList<const ToolType *> m_visited;
};

// The page widget: the generated tool page form on a plain widget.
class PageTool : public QWidget, public Ui_pageTool
{
    Q_OBJECT
public:
    explicit PageTool(QWidget *parent = nullptr);
};

class BaseTool : public QObject
{
    Q_OBJECT
public:
    using TaskType = ::TaskType;
    using TaskStatus = ::TaskStatus;

    // Class-level defaults; page classes declare their own.
    static inline const QString name;
    static inline const QString description;
    static inline const QString icon;
    static inline const QList<const EditionClass *> category;
    static constexpr bool support = false;
    static constexpr TaskType taskType = TaskType::singleAnimation;
    static inline const QStringList outExts;
    // The record template: inPath, outPath, size, status, display,
    // hasProgress, progress, coverSize, cover, hasThumbnail, thumbnail.
    static Item initItem() { return Item(); }

    // The registered classes of the running edition, in definition order.
    static const QList<const ToolType *> &allTools();
    // Every class defined in this process, whether it registered or not.
    static const QList<const ToolType *> &definedTools();
    // Runs the registration rule for T against the running edition APP.
    // Call after APP exists.
    template <class T>
    static void define() { defineClass(ToolType::of<T>()); }
    static void defineClass(const ToolType &cls);

    // Seam for the add-files dialog (selDlgFiles by default); tests swap it.
    static std::function<QStringList(const QString &path, const QStringList &exts, QWidget *parent)> filePicker;

    BaseTool(QObject *parent, const ToolType &cls);
    ~BaseTool() override;

    const ToolType &toolType() const { return m_cls; }

    // Re-applies the theme to the frame and sets Start's state: enabled
    // exactly when hasItem is true and running is false. Called when the
    // page is built, the theme changes and a run starts or ends.
    virtual void setUI();
    // Sets Start's state alone; what an added file changes.
    void setStartState();
    // Whether Start may go on; pages fill `option` here.
    virtual bool condition() { return true; }
    // Texts that a search matches for an item.
    virtual QStringList searchList(const ItemPtr &item);

    // Progress callback of one-task jobs; any thread.
    void setProgress(int value);
    // Says in the window which files the last adding refused and why, as
    // (path, why) pairs: the first one named, the others counted, all of
    // them in the tooltip. Nothing refused clears it. GUI thread.
    void showRefused(const QList<QPair<QString, QString>> &refused);
    // Options as they were when the running task started; workers read this,
    // never `option` or a widget.
    const OrderedMap &taskOption() const { return m_taskOption; }

    QObject *parentCtl = nullptr;
    QWidget *wMainWindow = nullptr;
    WProgress *wProgress = nullptr;
    // Outputs of the last one-task run; written by doTask on its thread and
    // handed to the status area at the finish.
    QStringList outPaths;
    // Why the last one-task run failed; written like outPaths.
    QString failReason;
    QString addedPath;
    std::atomic<TaskStatus> taskStatus{TaskStatus::Common};
    bool running = false;
    bool hasItem = false;
    PageTool *pageTool = nullptr;
    OrderedMap option;
    QVBoxLayout *layArea = nullptr;
    QWidget *areaWidget = nullptr;
    PageStart *pageStart = nullptr;
    PageEmpty *pageEmpty = nullptr;
    QVBoxLayout *vlayTaskPage = nullptr;
    QWidget *wTaskArea = nullptr;
    QHBoxLayout *hlayTaskArea = nullptr;
    WStatusArea *wStatusArea = nullptr;

public slots:
    void slotBtnAdd();
    virtual void clearUI() {}
    // The common first half of a start; false when `condition` refused it.
    virtual bool startTask();
    virtual void addFiles(const QStringList &files) { Q_UNUSED(files); }
    void slotFinish();
    virtual void search(const QString &txt) { Q_UNUSED(txt); }

signals:
    void signalFinish();
    void signalStatusAreaPage(WStatusArea::StatusPage page);
    void signalStatusAreaProgress(int progress);
    void signalStatusAreaOutput(const QStringList &outPaths);
    void signalStatusAreaReason(const QString &reason);

protected:
    // Starts body on a background thread of this page.
    void startThread(const QString &what, std::function<void()> body);
    // An adding of files: task state and status area back to Common, the
    // reader started, then the add-files dialog run until a report of 100
    // (or the user) closes it.
    void runAdding(const QString &what, std::function<void()> reader);
    bool cancelled() const { return m_threads->cancelled(); }
    // Waits for this page's threads. ToolPage calls it before its base goes,
    // and a page built through its ToolType before anything of it goes.
    void waitForThreads();

private:
    const ToolType &m_cls;
    OrderedMap m_taskOption;
    std::shared_ptr<TaskThreads> m_threads;
};

// Glue between a page class and its base: passes the class-level values of
// Self to the base's constructor, and waits for the page's threads before
// the base's records and lists go.
template <class Self, class Base>
class ToolPage : public Base
{
public:
    using PageBase = Base;
    explicit ToolPage(QObject *parent = nullptr) : Base(parent, ToolType::of<Self>()) {}
    ~ToolPage() override { this->waitForThreads(); }
};

// The page that ToolType::create builds: waits for the threads before the
// members of the page class itself go.
template <class T>
class SealedPage final : public T
{
public:
    using T::T;
    ~SealedPage() override { this->waitForThreads(); }
};

template <class T>
const ToolType &ToolType::of()
{
    static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value, "a tool page class declares Q_OBJECT");
    static const ToolType cls([] {
        Values c;
        c.className = QString::fromLatin1(T::staticMetaObject.className());
        c.name = T::name;
        c.description = T::description;
        c.icon = T::icon;
        c.category = T::category;
        c.support = T::support;
        c.taskType = T::taskType;
        if constexpr (requires { T::inExts; })
            c.inExts = QStringList(T::inExts);
        if constexpr (requires { T::outExts; })
            c.outExts = QStringList(T::outExts);
        if constexpr (requires { typename T::PageBase; })
            c.singlePage = std::is_same_v<typename T::PageBase, BaseSinglePage>;
        c.initItem = T::initItem();
        if constexpr (std::is_constructible_v<T, QObject *>)
            c.create = [](QObject *parent) -> BaseTool * { return new SealedPage<T>(parent); };
        return c;
    }());
    return cls;
}
