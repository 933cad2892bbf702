#pragma once

// The page bases every tool page derives from (through ToolPage):
//   BaseSinglePage    a tool without input files; Start is enabled at once
//   BaseMultiplePage  one input file at a time, shown on the page's own panel
//   BaseView          a list of input files (never used directly), with
//     BaseViewList    the list shown as a task list (baseViewList.h)
//     BaseViewIcon    the list shown as a reorderable icon grid (baseViewIcon.h)
//
// Hooks a page provides:
//   doTask()                 BaseSinglePage, BaseMultiplePage, and list or icon
//                            pages of a one-task type; runs on a task thread.
//   doTask(item)             list pages of type sequence; runs on a worker.
//   getMeta(item)            every page that takes files; reader thread.
//   getDisplay(item)         list and icon pages; reader thread.
//   setItem(), searchList(), condition(), clearUI(), setUI()   optional.
// Task and reader hooks never touch widgets or `items`: a one-task run reads
// `taskItem` (one-file pages) or `taskItems` (list pages), snapshots taken at
// Start, and `taskOption()`. A hook that throws counts as a failed result.

#include <QElapsedTimer>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "widgets/tools/baseTool.h"
#include "widgets/tools/taskQueue.h"

class QAbstractItemDelegate;
class QAbstractItemModel;
class QListView;

class BaseSinglePage : public BaseTool
{
    Q_OBJECT
public:
    BaseSinglePage(QObject *parent, const ToolType &cls);

    bool startTask() override;
    virtual bool doTask() = 0;

protected:
    void thTask();
};

class BaseMultiplePage : public BaseTool
{
    Q_OBJECT
public:
    BaseMultiplePage(QObject *parent, const ToolType &cls);

    void clearUI() override;
    void addFiles(const QStringList &files) override;
    // Shows `item` on the page; GUI thread.
    virtual void setItem() {}
    virtual QSize coverSize() const { return QSize(150, 200); }
    bool startTask() override;

    virtual OrderedMap getMeta(const ItemPtr &item) = 0;
    virtual bool doTask() = 0;

    // The page's record: empty (no inPath) until a file is read.
    ItemPtr item;
    // Copy of `item` taken at Start; the task reads this one.
    ItemPtr taskItem;

signals:
    // The path read, the share done (always 100 here) and the new record,
    // null when the file could not be read; then `why` says why.
    void signalAddFile(const QString &path, int progress, const ItemPtr &record, const QString &why);

protected slots:
    void slotAddFile(const QString &inPath, int progress, const ItemPtr &record, const QString &why);

protected:
    // Reads one file; its result reaches the page only when no later adding
    // was asked for since (`serial` is still the latest).
    void thAddFile(const QString &inPath, const QString &thumbnailDir, quint64 serial);
    void thTask();

private:
    // Counts the addings; GUI thread.
    quint64 m_addSerial = 0;
};

class BaseView : public BaseTool
{
    Q_OBJECT
public:
    BaseView(QObject *parent, const ToolType &cls);

    void clearUI() override;
    void addFiles(const QStringList &files) override;
    virtual OrderedMap getMeta(const ItemPtr &item);
    virtual QStringList getDisplay(const ItemPtr &item);
    QStringList searchList(const ItemPtr &item) override;
    virtual QSize coverSize() const { return QSize(); }
    virtual QListView *view() const = 0;
    virtual QAbstractItemModel *model() const = 0;
    bool startTask() override;
    void search(const QString &txt) override;
    // A row was added or removed; GUI thread.
    virtual void itemsChanged() {}

    virtual bool doTask() { return false; }
    virtual bool doTask(const ItemPtr &item)
    {
        Q_UNUSED(item);
        return false;
    }

    // Progress callback of a per-item job; any thread.
    void progress(const ItemPtr &key, int value);

    // The records in row order; changed on the GUI thread only.
    ItemList items;
    // The list as it was at the start of a one-task run.
    ItemList taskItems;

signals:
    // The path read, the share of the batch done, and the new record (null
    // when the file could not be read; then `why` says why).
    void signalAddFile(const QString &path, int progress, const ItemPtr &record, const QString &why);
    // A record changed on a worker; repaint the view.
    void signalUpdateUI();

protected slots:
    void slotAddFile(const QString &inPath, int progress, const ItemPtr &record, const QString &why);

protected:
    void thAddFiles(const QStringList &files, QSize coverBox, QString thumbnailDir);
    ItemPtr readFile(const QString &path, QSize coverBox, const QString &thumbnailDir);
    // Makes view paint with delegate and repaint on every signalUpdateUI.
    void paintView(QListView *view, QAbstractItemDelegate *delegate);
    // Removes one record and its row; with none left, back to the start page.
    void removeRecord(int row);
    void thTaskSingle();
    void thTaskSequence(const std::shared_ptr<TaskQueue<ItemPtr>> &taskQueue);
    void thFinish(const std::shared_ptr<TaskQueue<ItemPtr>> &taskQueue);

private:
    // The files of the adding under way that were refused, (path, why);
    // GUI thread.
    QList<QPair<QString, QString>> m_refused;
};
