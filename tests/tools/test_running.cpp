/*
 * Runs page tasks on worker threads and checks item states, results, failure reports, deletion and
 * animations from the test's own thread. Each test puts a lambda into the static task hook of a
 * page class, starts the page and usually holds the bodies at a Gate, so that the page can be
 * inspected or changed mid-run. It then opens the gate and waits until running turns false before
 * reading the outcome. The lambdas capture locals by reference, so a run has to end before those
 * locals go out of scope. SeqPage calls its hook once per item, the other pages once per run.
 */
#include <QDir>
#include <QFileInfo>
#include <QAbstractEventDispatcher>
#include <QMovie>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "fixtures.h"
#include "modules/functions.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/ui/ui.h"

namespace {

using test::PageTest;

// A gate the task bodies wait at until the test opens it; counts who is inside.
class Gate
{
public:
    // Counts the caller before it waits, so a blocked body is already inside. The wait releases
    // the mutex, which lets further bodies enter and the test read the counters. With the gate
    // already open the caller passes straight through, but still counts towards the maximum.
    void enter()
    {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_max = std::max(m_max, m_inside);
        m_cv.wait(lock, [this] { return m_open; });
        --m_inside;
    }
    // The gate stays open until close(), so bodies that arrive later, such as the fourth and fifth
    // item, are not held.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Call this only when no body is inside. A waiter that was notified but has not yet rechecked
    // m_open would otherwise go back to waiting.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    int inside() const
    {
        std::lock_guard lock(m_mutex);
        return m_inside;
    }
    // The highest count since construction; close() does not reset it, so it spans all runs that
    // use this gate.
    int max() const
    {
        std::lock_guard lock(m_mutex);
        return m_max;
    }

private:
    // Mutable so that the const readers can lock it; it guards the three fields below.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_inside = 0;
    int m_max = 0;
};

TEST_F(PageTest, FiveItemsRunAtMostThreeAtOnceAndFinishAfterTheLast)
{
    const QStringList files = makeFiles(dir, 5);
    Gate gate;
    // Several workers append to started at the same time, and QStringList has no locking of its
    // own.
    std::mutex orderMutex;
    QStringList started;
    SeqPage::task = [&](const ItemPtr &item) {
        {
            std::lock_guard lock(orderMutex);
            started.append(item->inPath);
        }
        // The note is taken before the gate, so once three bodies are inside, started holds
        // exactly their three paths.
        gate.enter();
        item->setOutPath(item->inPath + ".out");
        return !item->inPath.endsWith("file3.txt");
    };
    SeqPage page;
    page.setUI();
    page.addFiles(files);
    // Item 0 is made to look finished by an earlier run, to prove that a start takes it again and
    // replaces both its status and its output path.
    page.items.at(0)->status = ToolViewStatus::success;
    page.items.at(0)->setOutPath("/earlier/output");

    QList<QList<ToolViewStatus>> atFinish;
    // The statuses are copied inside the handler because they must be judged as they were when the
    // signal arrived. A signal sent before the last item was done would leave a running state in
    // the copy.
    QObject::connect(&page, &BaseTool::signalFinish, &page, [&] {
        QList<ToolViewStatus> states;
        for (const ItemPtr &it : page.items)
            states.append(it->status);
        atFinish.append(states);
    });
    test::LogCapture log;
    // The checks that follow do not wait, so the start has to disable the button and mark all five
    // items running before click() returns, including the two that no worker has picked up yet.
    page.pageTool->btnStart->click();
    EXPECT_TRUE(page.running);
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
    EXPECT_EQ(page.taskStatus, TaskStatus::Running);
    for (const ItemPtr &it : page.items)
        EXPECT_EQ(it->status, ToolViewStatus::running);

    // With five items and a shut gate, three bodies get in and the other two stay queued, which
    // makes the first batch observable.
    ASSERT_TRUE(test::waitFor([&] { return gate.inside() == 3; }));
    {
        std::lock_guard lock(orderMutex);
        // Taken in list order: the first three of the list, whichever
        // worker got to its note first.
        const QStringList first = files.mid(0, 3);
        EXPECT_EQ(QSet<QString>(started.begin(), started.end()), QSet<QString>(first.begin(), first.end()));
    }
    EXPECT_TRUE(atFinish.isEmpty());
    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));

    // The maximum also covers items four and five, which passed the open gate later: a slot had to
    // be free before either could start.
    EXPECT_EQ(gate.max(), 3);
    // No lock is needed from here on, as the run is over and no body appends any more.
    EXPECT_EQ(QSet<QString>(started.begin(), started.end()), QSet<QString>(files.begin(), files.end()));
    ASSERT_EQ(atFinish.size(), 1);
    EXPECT_FALSE(atFinish.first().contains(ToolViewStatus::running));
    for (int i = 0; i < 5; ++i) {
        const ItemPtr &it = page.items.at(i);
        EXPECT_EQ(it->status, i == 3 ? ToolViewStatus::failure : ToolViewStatus::success) << i;
        EXPECT_EQ(it->progress, 0);
        EXPECT_EQ(it->getOutPath(), files[i] + ".out");
    }
    // A per-item run reports through its items: taskStatus still reads Running and the status area
    // shows its common page. Use page.running, not taskStatus, to tell whether such a run is over.
    EXPECT_EQ(page.taskStatus, TaskStatus::Running);
    EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageCommon);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    EXPECT_EQ(log.count("Start view task."), 1);
    // The line is logged per worker and not per item: five items on three workers give three
    // lines.
    EXPECT_EQ(log.count("Start convert..."), 3);
    EXPECT_EQ(log.count("Waiting all tasks in threads to finish."), 1);
    EXPECT_EQ(log.count("All tasks have been finished, spend time: "), 1);

    // A second run takes every item again, finished ones included.
    gate.close();
    page.pageTool->btnStart->click();
    for (const ItemPtr &it : page.items) {
        EXPECT_EQ(it->status, ToolViewStatus::running);
        EXPECT_EQ(it->getOutPath(), "");
    }
    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    // Five notes from each of the two runs.
    EXPECT_EQ(started.size(), 10);
}

TEST_F(PageTest, ThrowingTaskFailsItsItemAndTheRunStillFinishes)
{
    const QStringList files = makeFiles(dir, 3);
    // Only file1.txt throws. The exception must stay within its item: items 0 and 2 succeed, and
    // the worker still takes part in finishing the run.
    SeqPage::task = [](const ItemPtr &item) -> bool {
        if (item->inPath.endsWith("file1.txt"))
            throw std::runtime_error("disk on fire");
        return true;
    };
    SeqPage page;
    page.setUI();
    page.addFiles(files);
    test::LogCapture log;
    page.startTask();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    EXPECT_EQ(page.items.at(0)->status, ToolViewStatus::success);
    EXPECT_EQ(page.items.at(1)->status, ToolViewStatus::failure);
    EXPECT_EQ(page.items.at(2)->status, ToolViewStatus::success);
    EXPECT_EQ(log.errors().filter("disk on fire").size(), 1);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());

    // One item: one worker.
    SeqPage one;
    one.setUI();
    one.addFiles({files[0]});
    one.startTask();
    ASSERT_TRUE(test::waitFor([&] { return !one.running; }));
    // Waiting for the threads to end makes the log count below final. The capture still covers the
    // first page, hence its three workers plus this one.
    ASSERT_TRUE(test::threadsEnded());
    EXPECT_EQ(log.count("Start convert..."), 3 + 1);
}

TEST_F(PageTest, RowsRemovedWhileTheirTasksRunAreStillFinished)
{
    const QStringList files = makeFiles(dir, 3);
    Gate gate;
    SeqPage::task = [&](const ItemPtr &) {
        gate.enter();
        return true;
    };
    SeqPage page;
    page.setUI();
    page.addFiles(files);
    // The copy shares the item records, so their final statuses can be read after the page has
    // dropped its rows.
    const ItemList held = page.items;
    QSignalSpy finished(&page, &BaseTool::signalFinish);
    page.startTask();
    ASSERT_TRUE(test::waitFor([&] { return gate.inside() == 3; }));

    // The middle row goes first and then row 0 twice, because the rows below move up: the last
    // call removes what began as row 2.
    page.slotBarBtns(DelegateList::RectItem::remove, 1);
    EXPECT_EQ(page.items.size(), 2);
    EXPECT_EQ(page.modelList->rowCount(), 2);
    EXPECT_EQ(page.items.at(1)->inPath, files[2]);   // later rows move up
    page.slotBarBtns(DelegateList::RectItem::remove, 0);
    page.slotBarBtns(DelegateList::RectItem::remove, 0);
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
    EXPECT_FALSE(page.hasItem);
    // An emptied list is not a finished run; the three bodies are still at the gate.
    EXPECT_EQ(finished.count(), 0);

    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    EXPECT_EQ(finished.count(), 1);
    for (const ItemPtr &it : held)
        EXPECT_EQ(it->status, ToolViewStatus::success);
    // The finish must not enable Start when there is nothing left to run.
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
}

TEST_F(PageTest, TwoItemsWithOneStemGetTwoOutputs)
{
    test::TempDir out;
    QDir().mkpath(dir.file("a"));
    QDir().mkpath(dir.file("b"));
    test::writeFile(dir.file("a/song.txt"), "first");
    test::writeFile(dir.file("b/song.txt"), "second");
    // The latch needs two bodies at once, so this test relies on two items getting two workers;
    // with a single one it would block forever.
    std::latch bothNamed(2);
    SeqPage::task = [&](const ItemPtr &item) {
        // The reservation lives until the body returns and so covers the write. Neither file
        // exists when the names are chosen, so looking at the disk alone would give both tasks
        // song.txt.
        NameReservation name(genUniqueFileName(out.file(py::name(item->inPath))));
        bothNamed.arrive_and_wait();   // both hold a name before either writes
        test::writeFile(name.path(), test::readFile(item->inPath));
        item->setOutPath(name.path());
        return true;
    };
    SeqPage page;
    page.setUI();
    page.addFiles({dir.file("a/song.txt"), dir.file("b/song.txt")});
    ASSERT_EQ(page.items.size(), 2);
    page.startTask();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    const QString first = page.items.at(0)->getOutPath();
    const QString second = page.items.at(1)->getOutPath();
    EXPECT_NE(first, second);
    // Compared as sets, since either worker may be first to take song.txt and leave song - 1.txt
    // to the other.
    EXPECT_EQ(QSet<QString>({first, second}), QSet<QString>({out.file("song.txt"), out.file("song - 1.txt")}));
    EXPECT_EQ(QSet<QByteArray>({test::readFile(first), test::readFile(second)}),
              QSet<QByteArray>({"first", "second"}));
}

TEST_F(PageTest, OneTaskRunShowsProgressThenTheResultAndWorksOnASnapshot)
{
    const QStringList files = makeFiles(dir, 3);
    test::TempDir out;
    Gate gate;
    // Starts at -1 so that a body that never ran cannot be mistaken for one that saw an empty
    // list.
    int seenItems = -1;
    MergePage::task = [&](MergePage *page) {
        // Set before the gate, so that the value can be seen on the bar while the task is still
        // held.
        page->setProgress(57);
        gate.enter();
        seenItems = int(page->taskItems.size());
        const QString merged = out.file("merged.txt");
        test::writeFile(merged, "all");
        page->outPaths.append(merged);
        return true;
    };
    MergePage page;
    page.setUI();
    page.addFiles(files);
    WStatusArea *area = page.wStatusArea;
    page.startTask();
    EXPECT_EQ(area->stackStatus->currentWidget(), area->pageProgress);
    // The value is set on a worker thread and shown by a widget, so the test waits for it to
    // arrive instead of reading it at once.
    ASSERT_TRUE(test::waitFor([&] { return area->barTask->value() == 57; }));
    // The list changes under the running task; the task keeps its own copy.
    page.slotBarBtns(DelegateList::RectItem::remove, 0);
    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    // Three, although the page is down to two rows: taskItems was filled at the start and the
    // removal did not touch it.
    EXPECT_EQ(seenItems, 3);
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    EXPECT_EQ(area->stackStatus->currentWidget(), area->pageIconText);
    EXPECT_EQ(area->btnResult->text(), "Task accomplished");
    EXPECT_EQ(area->outPaths(), QStringList({out.file("merged.txt")}));
    // A one-task run reports through the page, so its items never leave the normal state.
    for (const ItemPtr &it : page.items)
        EXPECT_EQ(it->status, ToolViewStatus::normal);

    // A false result shows the fail page and hands over no paths; a throwing
    // task does the same and re-arms Start. After "Task fail", why: the last
    // error line the task logged, what it threw, or that it said nothing.
    const QString broken = files[1];
    // Pairs a task that fails in its own way with the exact reason expected. All of them run in
    // turn on the same page, so each run must also replace the reason left by the one before.
    struct Failing { std::function<bool(MergePage *)> task; QString reason; };
    const QList<Failing> failing{
        {[&](MergePage *) {
             logError("Merge: cannot read " + files[0] + ": first complaint");
             logError("Merge: cannot read " + broken + ": no space left");
             return false;
         },
         "Merge: cannot read " + broken + ": no space left"},
        {[&](MergePage *) -> bool { throw std::runtime_error(("no space left on " + broken).toStdString()); },
         "no space left on " + broken},
        {[](MergePage *) { return false; }, "The task failed without saying why; the log may tell more."},
    };
    for (const Failing &f : failing) {
        MergePage::task = f.task;
        QSignalSpy outputs(&page, &BaseTool::signalStatusAreaOutput);
        page.startTask();
        // In the first round this shows that the start drops merged.txt, left over from the
        // successful run; otherwise a failed run could hand over an old result.
        EXPECT_TRUE(page.outPaths.isEmpty());
        ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
        EXPECT_EQ(page.taskStatus, TaskStatus::Fail);
        EXPECT_EQ(page.failReason, f.reason);
        // Only the opening words of the label are checked; the complete reason is required in the
        // tooltip.
        const QString text = area->btnResult->text();
        EXPECT_TRUE(text.startsWith("Task fail: ")) << text.toStdString();
        EXPECT_EQ(area->btnResult->toolTip(), f.reason);
        EXPECT_EQ(outputs.count(), 0);
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    }

    // Adding files afterwards returns to the blank page and Common.
    page.addFiles({dir.file("later.txt")});
    EXPECT_EQ(page.taskStatus, TaskStatus::Common);
    EXPECT_EQ(area->stackStatus->currentWidget(), area->pageCommon);
}

TEST_F(PageTest, OneFileTaskReadsItsSnapshotWhileThePageIsCleared)
{
    const QStringList files = makeFiles(dir, 1);
    Gate gate;
    QString seen;
    OnePage::task = [&](OnePage *page) {
        gate.enter();
        // Read after the gate, and so after clearUI() has emptied the page. It works only because
        // taskItem holds the record apart from the page's list.
        seen = page->taskItem->inPath;
        return !seen.isEmpty();
    };
    OnePage page;
    page.setUI();
    page.addFiles(files);
    test::LogCapture log;
    page.startTask();
    EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageProgress);
    EXPECT_EQ(page.taskStatus, TaskStatus::Running);
    // Clearing while the task is held must neither stop the run nor change its outcome, which is
    // Success below.
    page.clearUI();
    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    EXPECT_EQ(seen, files[0]);
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);
    EXPECT_EQ(page.wStatusArea->btnResult->text(), "Task accomplished");
    EXPECT_EQ(log.count("Start multiple task."), 1);
    // Cleared: Start stays off after the finish.
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
}

TEST_F(PageTest, DeletingAPageWaitsForItsThreadsBeforeWhatTheyReadGoes)
{
    const QStringList files = makeFiles(dir, 2);

    // Built directly: the records and lists of the page base are still there
    // when the task looks at them.
    {
        // A weak pointer watches the record without keeping it alive, so expired() tells whether
        // the page has let go of it.
        std::weak_ptr<Item> record;
        std::atomic<bool> started{false};
        std::atomic<int> alive{-1};
        MergePage::task = [&](MergePage *) {
            started = true;
            // Keeps the body busy while the test thread enters the destructor. If that did not
            // wait, the record could be gone at the next line, or alive could still be -1 after
            // the delete.
            QThread::msleep(300);
            alive = record.expired() ? 0 : 1;
            return true;
        };
        auto *page = new MergePage;
        page->setUI();
        page->addFiles(files);
        ASSERT_EQ(page->items.size(), 2);
        record = page->items.first();
        ASSERT_TRUE(page->startTask());
        // The delete must meet a running body, not one that is yet to start.
        ASSERT_TRUE(test::waitFor([&] { return started.load(); }));
        delete page;
        EXPECT_EQ(alive.load(), 1);
    }

    // Built through its type, as the program builds every page: even the
    // members of the page class itself outlive the task.
    {
        // The flag is static and outlasts any page, so it is cleared before the new page is built.
        ProbePage::Probe::gone = false;
        std::atomic<bool> started{false};
        std::atomic<int> alive{-1};
        ProbePage::task = [&](ProbePage *) {
            started = true;
            QThread::msleep(300);
            alive = ProbePage::Probe::gone ? 0 : 1;
        };
        // Created without a parent, so the test owns the page and deletes it through the base
        // pointer.
        BaseTool *page = ToolType::of<ProbePage>().create(nullptr);
        ASSERT_NE(page, nullptr);
        EXPECT_NE(qobject_cast<ProbePage *>(page), nullptr);
        EXPECT_EQ(page->toolType().className(), "ProbePage");
        ASSERT_TRUE(page->startTask());
        ASSERT_TRUE(test::waitFor([&] { return started.load(); }));
        delete page;
        EXPECT_EQ(alive.load(), 1);
        // Proves that the flag does get set on deletion, so the 1 above means that the task ended
        // first and not that the flag never changes.
        EXPECT_TRUE(ProbePage::Probe::gone);
    }
}

} // namespace

namespace {

// Objects under root that hold a registered timer, and movies that play.
QStringList wakers(QObject *root)
{
    QStringList out;
    // The dispatcher is that of the calling thread, so call this from the thread that owns the
    // objects, or their timers are missed.
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(root);
    if (!timers.isEmpty())
        out.append(QString::fromLatin1(root->metaObject()->className()) + " timer");
    // A movie is reported by the class of its parent. It has one, because movies are reached here
    // through the children() of another object.
    if (auto *movie = qobject_cast<QMovie *>(root); movie && movie->state() != QMovie::NotRunning)
        out.append(QString::fromLatin1("movie of ") + root->parent()->metaObject()->className());
    // Depth first through the whole object tree, so a timer buried in a nested widget is found
    // too.
    for (QObject *child : root->children())
        out.append(wakers(child));
    return out;
}

QStringList pageWakers(BaseTool &page)
{
    // Pending events are handled first, so that a stop still waiting in the queue is not reported
    // as a playing animation.
    QCoreApplication::processEvents();
    // The two trees are walked from their own roots. An empty result means that neither holds a
    // registered timer or a playing movie.
    return wakers(&page) + wakers(page.pageTool);
}

} // namespace

TEST_F(PageTest, BusyAnimationsPlayOnlyWhileSomethingRuns)
{
    const QStringList files = makeFiles(dir, 2);
    // Rows without a progress fill show the row animation while they run.
    {
        Gate gate;
        SeqPage::task = [&](const ItemPtr &) {
            gate.enter();
            return true;
        };
        SeqPage page;
        page.pageTool->show();
        page.addFiles(files);
        // The baseline: an idle page with rows in view must not wake the program.
        EXPECT_EQ(pageWakers(page), QStringList());
        page.startTask();
        EXPECT_EQ(page.delegateList->movie->state(), QMovie::Running);
        gate.open();
        ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
        EXPECT_EQ(pageWakers(page), QStringList());
        // Rows taken off the list mid-run leave no animation behind.
        gate.close();
        page.startTask();
        page.clearUI();
        gate.open();
        ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
        EXPECT_EQ(pageWakers(page), QStringList());
    }
    // A one-task page plays the status area's animation while it runs.
    {
        Gate gate;
        IconPage::task = [&](IconPage *) {
            gate.enter();
            return true;
        };
        IconPage page;
        page.pageTool->show();
        page.addFiles(files);
        EXPECT_EQ(pageWakers(page), QStringList());
        page.startTask();
        // Read while the body is held at the gate, so the movie cannot have stopped yet.
        EXPECT_EQ(page.wStatusArea->movie()->state(), QMovie::Running);
        gate.open();
        ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
        EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageIconText);
        EXPECT_EQ(pageWakers(page), QStringList());
    }
}
