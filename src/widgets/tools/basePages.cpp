#include "widgets/tools/basePages.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QListView>
#include <QMutex>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "modules/core/pyutil.h"
#include "widgets/panels/wProgress.h"
#include "widgets/style/style.h"
#include "modules/images.h"
#include "widgets/ui/ui.h"

namespace {

// Files read, and tasks of a list run, at once.
constexpr int kWorkers = WORKERS;

// Size in bytes; a file that is gone, not a regular file or not readable
// cannot be read.
qint64 fileSize(const QString &path)
{
    // A file we may not read is refused now, not at Start.
    const QString refusal = unreadableReason(path);
    if (!refusal.isEmpty())
        throw std::runtime_error(refusal.toStdString());
    return QFileInfo(path).size();
}

// Runs body behind a barrier: an exception is logged as `failure` followed
// by its text and counts as a false result.
bool guarded(const QString &failure, const std::function<bool()> &body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        logError(failure + QString::fromUtf8(e.what()));
    } catch (...) {
        logError(failure + QStringLiteral("unknown error"));
    }
    return false;
}

QString readError(const QString &path)
{
    return QStringLiteral("ERR - read file: ") + path + QStringLiteral(" - ");
}

const QString taskFailed = QStringLiteral("Task failed: ");

// guarded() that also keeps why the body failed: the last error line it
// logged on this thread.
bool guardedWithReason(const QString &failure, const std::function<bool()> &body, QString *reason)
{
    ErrorCapture capture;
    const bool ok = guarded(failure, body);
    // The barrier's own line names the task and file the row already shows.
    QString line = capture.last();
    if (line.startsWith(failure))
        line = line.mid(failure.size());
    *reason = ok ? QString()
                 : shownReason(line, QStringLiteral("The task failed without saying why; the log may tell more."));
    return ok;
}

// Runs a reader of path behind the barrier of guarded(); when it fails,
// `why` gets the reason it logged, without the barrier's own words.
bool readGuarded(const QString &path, const std::function<void()> &body, QString *why)
{
    const QString failure = readError(path);
    ErrorCapture capture;
    const bool ok = guarded(failure, [&] {
        body();
        return true;
    });
    QString line = capture.last();
    if (line.startsWith(failure))
        line = line.mid(failure.size());
    const QString named = QStringLiteral("cannot read ") + path + QStringLiteral(": ");
    if (line.startsWith(named))
        line = line.mid(named.size());
    *why = ok ? QString() : shownReason(line, QStringLiteral("the file could not be read"));
    return ok;
}

// The first fields of every reader: a copy of the template, the path, the
// size, the content hash and the cover named by it.
ItemPtr newRecord(const Item &templ, const QString &path, const QString &thumbnailDir)
{
    ItemPtr record = makeItem(templ);
    record->inPath = path;
    record->size = fileSize(path);
    record->hash = fileHash(path);
    record->cover = joinPath(thumbnailDir, record->hash + QStringLiteral(".jpg"));
    return record;
}

// The size of a picture file; the fallback covers, the same for every
// file, are read once.
QSize pictureSize(const QString &path)
{
    if (!path.startsWith(QLatin1Char(':')))
        return QImageReader(path).size();
    static QMutex mutex;
    static QHash<QString, QSize> sizes;
    QMutexLocker lock(&mutex);
    auto it = sizes.find(path);
    if (it == sizes.end())
        it = sizes.insert(path, QImageReader(path).size());
    return *it;
}

// End of a one-task thread: the result becomes the task status, then the
// finish is reported.
void finishOneTask(BaseTool &page, bool ok, const QString &reason)
{
    page.failReason = ok ? QString() : reason;
    page.taskStatus = ok ? TaskStatus::Success : TaskStatus::Fail;
    emit page.signalFinish();
}

// Seconds as the shortest decimal text that reads back as the same double.
QString seconds(qint64 nsecs)
{
    return QString::number(double(nsecs) / 1e9, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// ---- BaseSinglePage ---------------------------------------------------------

BaseSinglePage::BaseSinglePage(QObject *parent, const ToolType &cls)
    : BaseTool(parent, cls)
{
    hasItem = true;
    setUI();
}

bool BaseSinglePage::startTask()
{
    if (!BaseTool::startTask())
        return false;
    logInfo(QStringLiteral("Start multiple task."));
    startThread(QStringLiteral("Task"), [this] { thTask(); });
    return true;
}

void BaseSinglePage::thTask()
{
    // The result is not used on this page kind.
    guarded(taskFailed, [this] { return doTask(); });
    emit signalFinish();
}

// ---- BaseMultiplePage -------------------------------------------------------

BaseMultiplePage::BaseMultiplePage(QObject *parent, const ToolType &cls)
    : BaseTool(parent, cls), item(std::make_shared<Item>())
{
    connect(this, &BaseMultiplePage::signalAddFile, this, &BaseMultiplePage::slotAddFile);
}

void BaseMultiplePage::clearUI()
{
    // In place: every widget holding the record sees it empty.
    *item = Item();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    showRefused({});
    setUI();
}

void BaseMultiplePage::addFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    const QString path = files.first();
    // The latest choice wins: a reading still under way no longer counts.
    const quint64 serial = ++m_addSerial;
    if (path == item->inPath) {
        if (wProgress && wProgress->isVisible())
            wProgress->updateValue(path, 100);
        return;
    }
    const QString thumbnailDir = APP->thumbnailPath();
    runAdding(QStringLiteral("ERR - read file"),
              [this, path, thumbnailDir, serial] { thAddFile(path, thumbnailDir, serial); });
}

void BaseMultiplePage::thAddFile(const QString &inPath, const QString &thumbnailDir, quint64 serial)
{
    ItemPtr record;
    QString why;
    readGuarded(inPath, [&] {
        const ItemPtr read = newRecord(toolType().initItem(), inPath, thumbnailDir);
        read->meta.merge(getMeta(read));
        record = read;
    }, &why);
    // Checked on the GUI thread, where the addings are counted.
    QMetaObject::invokeMethod(
        this,
        [this, inPath, record, why, serial] {
            if (serial == m_addSerial)
                emit signalAddFile(inPath, 100, record, why);
            else
                logInfo(QStringLiteral("A later file was chosen; dropped the reading of: ") + inPath);
        },
        Qt::QueuedConnection);
}

void BaseMultiplePage::slotAddFile(const QString &inPath, int progress, const ItemPtr &record, const QString &why)
{
    if (!record)
        showRefused({{inPath, why}});
    if (record) {
        item = record;
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
    }
    if (wProgress)
        wProgress->updateValue(inPath, progress);
    if (record) {
        hasItem = true;
        setItem();
    }
    setUI();
}

bool BaseMultiplePage::startTask()
{
    if (!BaseTool::startTask())
        return false;
    logInfo(QStringLiteral("Start multiple task."));
    taskStatus = TaskStatus::Running;
    if (toolType().taskType() == TaskType::singleProgress)
        emit signalStatusAreaPage(WStatusArea::StatusPage::Progress);
    else if (toolType().taskType() == TaskType::singleAnimation)
        emit signalStatusAreaPage(WStatusArea::StatusPage::Animate);
    taskItem = makeItem(*item);
    startThread(QStringLiteral("Task"), [this] { thTask(); });
    return true;
}

void BaseMultiplePage::thTask()
{
    QString reason;
    const bool ok = guardedWithReason(taskFailed, [this] { return doTask(); }, &reason);
    finishOneTask(*this, ok, reason);
}

// ---- BaseView: items and readers -------------------------------------------

BaseView::BaseView(QObject *parent, const ToolType &cls)
    : BaseTool(parent, cls)
{
    connect(this, &BaseView::signalAddFile, this, &BaseView::slotAddFile);
}

OrderedMap BaseView::getMeta(const ItemPtr &item)
{
    Q_UNUSED(item);
    return {};
}

QStringList BaseView::getDisplay(const ItemPtr &item)
{
    Q_UNUSED(item);
    return {};
}

QStringList BaseView::searchList(const ItemPtr &item)
{
    if (item->display.isEmpty())
        return {};
    return {item->display.first()};
}

void BaseView::addFiles(const QStringList &files)
{
    // Only listed records count: the same path twice in one call gives two rows.
    QStringList accepted;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(file);
        const bool listed = std::any_of(items.cbegin(), items.cend(),
                                        [&path](const ItemPtr &it) { return it->inPath == path; });
        if (!listed)
            accepted.append(path);
    }
    if (accepted.isEmpty())
        return;
    // The reader gets plain values; it never reads the page's widgets.
    const QSize coverBox = coverSize();
    const QString thumbnailDir = APP->thumbnailPath();
    m_refused.clear();
    runAdding(QStringLiteral("ERR - read files"),
              [this, accepted, coverBox, thumbnailDir] { thAddFiles(accepted, coverBox, thumbnailDir); });
}

ItemPtr BaseView::readFile(const QString &path, QSize coverBox, const QString &thumbnailDir)
{
    const ItemPtr record = newRecord(toolType().initItem(), path, thumbnailDir);
    const OrderedMap meta = getMeta(record);
    if (record->hasThumbnail) {
        const QString cover = record->getCover();
        QString thumbnail = joinPath(thumbnailDir, record->hash + QStringLiteral(".thumbnail")
                                                       + py::splitext(py::name(cover)).second);
        // A file without a cover is the normal case: the placeholder, no error.
        if (!QFileInfo::exists(thumbnail)
            && (!QFileInfo::exists(cover) || !createThumbnail(cover, thumbnail)))
            thumbnail = Icons::cover();
        record->thumbnail = thumbnail;
        record->coverSize = adjustSize(pictureSize(thumbnail), coverBox);
    }
    record->meta.merge(meta);
    record->display = getDisplay(record);
    return record;
}

void BaseView::thAddFiles(const QStringList &files, QSize coverBox, QString thumbnailDir)
{
    QElapsedTimer timer;
    timer.start();
    const qsizetype n = files.size();
    // Up to kWorkers readers take the files in turn; the reports go out in
    // the order of the list, each once its file and every one before it
    // are read.
    std::mutex mutex;
    std::vector<ItemPtr> records(static_cast<size_t>(n));
    std::vector<QString> whys(static_cast<size_t>(n));
    std::vector<char> read(static_cast<size_t>(n), 0);
    qsizetype next = 0;
    qsizetype reported = 0;
    auto reader = [&] {
        for (;;) {
            qsizetype i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= n)
                    return;
                i = next++;
            }
            const QString &path = files.at(i);
            ItemPtr record;
            QString why;
            readGuarded(path, [&] { record = readFile(path, coverBox, thumbnailDir); }, &why);
            std::lock_guard lock(mutex);
            records[size_t(i)] = std::move(record);
            whys[size_t(i)] = std::move(why);
            read[size_t(i)] = 1;
            // Sent for every file, read or not, so the last one always says 100.
            for (; reported < n && read[size_t(reported)]; ++reported) {
                emit signalAddFile(files.at(reported), int((reported + 1) * 100 / n), records[size_t(reported)],
                                   whys[size_t(reported)]);
                records[size_t(reported)].reset();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (qsizetype k = 1; k < std::min<qsizetype>(n, kWorkers); ++k) {
        try {
            helpers.emplace_back(reader);
        } catch (const std::exception &e) {
            // Fewer readers, the same result.
            logError(QStringLiteral("ERR - read files: ") + QString::fromUtf8(e.what()));
            break;
        }
    }
    reader();
    for (std::thread &helper : helpers)
        helper.join();
    logInfo(QStringLiteral("Spend time to get file meta: files(") + QString::number(n) + QStringLiteral("), ")
            + seconds(timer.nsecsElapsed()));
}

void BaseView::slotAddFile(const QString &inPath, int progress, const ItemPtr &record, const QString &why)
{
    if (record)
        items.append(record);
    else
        m_refused.append({inPath, why});
    // The batch is over: the window says what it refused.
    if (progress >= 100) {
        showRefused(m_refused);
        m_refused.clear();
    }
    if (!items.isEmpty()) {
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
        if (record)
            model()->insertRow(int(items.size() - 1), QModelIndex());
        if (wProgress)
            wProgress->updateValue(inPath, progress);
        if (progress >= 100)
            view()->scrollToBottom();
        hasItem = true;
    } else {
        // Also here the dialog hears the report, so a batch whose files all
        // failed still closes it.
        if (wProgress)
            wProgress->updateValue(inPath, progress);
        pageTool->stackTool->setCurrentWidget(pageStart);
        hasItem = false;
    }
    // The theme is already applied: a row changes Start's state only.
    setStartState();
    itemsChanged();
}

void BaseView::paintView(QListView *view, QAbstractItemDelegate *delegate)
{
    view->setItemDelegate(delegate);
    QWidget *viewport = view->viewport();
    connect(this, &BaseView::signalUpdateUI, viewport, [viewport] { viewport->update(); });
}

void BaseView::removeRecord(int row)
{
    if (row < 0 || row >= items.size())
        return;
    // A worker that holds the record finishes it unseen.
    model()->removeRow(row, QModelIndex());
    items.removeAt(row);
    if (items.isEmpty()) {
        pageTool->stackTool->setCurrentWidget(pageStart);
        hasItem = false;
        clearUI();
    }
}

void BaseView::clearUI()
{
    const int n = int(items.size());
    if (n > 0)
        model()->removeRows(0, n, QModelIndex());
    items.clear();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    showRefused({});
    setUI();
}

// ---- BaseView: tasks --------------------------------------------------------

bool BaseView::startTask()
{
    if (!BaseTool::startTask())
        return false;
    logInfo(QStringLiteral("Start view task."));
    if (items.isEmpty()) {
        running = false;
        hasItem = false;
        setUI();
        return false;
    }
    taskStatus = TaskStatus::Running;
    const TaskType type = toolType().taskType();
    if (type == TaskType::singleProgress || type == TaskType::singleAnimation) {
        emit signalStatusAreaPage(type == TaskType::singleProgress ? WStatusArea::StatusPage::Progress
                                                                   : WStatusArea::StatusPage::Animate);
        taskItems = items;
        startThread(QStringLiteral("Task"), [this] { thTaskSingle(); });
        return true;
    }

    auto taskQueue = std::make_shared<TaskQueue<ItemPtr>>();
    for (const ItemPtr &it : std::as_const(items)) {
        it->status = ToolViewStatus::running;
        it->setReason(QString());
        it->setOutPath(QString());
        taskQueue->put(it);
    }
    emit signalUpdateUI();
    const int thCount = int(std::min<qsizetype>(items.size(), kWorkers));
    startThread(QStringLiteral("Finish"), [this, taskQueue] { thFinish(taskQueue); });
    for (int i = 0; i < thCount; ++i)
        startThread(QStringLiteral("Worker"), [this, taskQueue] { thTaskSequence(taskQueue); });
    return true;
}

void BaseView::thTaskSingle()
{
    QString reason;
    const bool ok = guardedWithReason(taskFailed, [this] { return doTask(); }, &reason);
    finishOneTask(*this, ok, reason);
}

void BaseView::thTaskSequence(const std::shared_ptr<TaskQueue<ItemPtr>> &taskQueue)
{
    logInfo(QStringLiteral("Start convert..."));
    // Workers end once the queue is drained; every Start makes new ones.
    while (std::optional<ItemPtr> next = taskQueue->get(false)) {
        const ItemPtr &it = *next;
        QString reason;
        const bool ok = guardedWithReason(taskFailed + it->inPath + QStringLiteral(" - "),
                                          [this, &it] { return !cancelled() && doTask(it); }, &reason);
        it->setReason(reason);
        it->status = ok ? ToolViewStatus::success : ToolViewStatus::failure;
        it->progress = 0;
        emit signalUpdateUI();
        taskQueue->task_done();
    }
}

void BaseView::thFinish(const std::shared_ptr<TaskQueue<ItemPtr>> &taskQueue)
{
    logInfo(QStringLiteral("Waiting all tasks in threads to finish."));
    QElapsedTimer timer;
    timer.start();
    taskQueue->join();
    logInfo(QStringLiteral("All tasks have been finished, spend time: ") + seconds(timer.nsecsElapsed()));
    emit signalFinish();
}

void BaseView::progress(const ItemPtr &key, int value)
{
    key->progress = value;
    emit signalUpdateUI();
}

void BaseView::search(const QString &txt)
{
    const QString needle = txt.trimmed().toLower();
    bool anyShown = false;
    for (int i = 0; i < items.size(); ++i) {
        bool shown = false;
        for (const QString &text : searchList(items.at(i))) {
            if (text.toLower().contains(needle)) {
                shown = true;
                break;
            }
        }
        view()->setRowHidden(i, !shown);
        anyShown = anyShown || shown;
    }
    if (items.isEmpty())
        pageTool->stackTool->setCurrentWidget(pageStart);
    else if (!anyShown)
        pageTool->stackTool->setCurrentWidget(pageEmpty);
    else
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
}
