/*
 * Searches pages that hold files, presses the output button of a row, moves and removes grid
 * cells, and quits the program with and without a running task. A row of the view, an index in
 * items and the row given to a slot are the same number, which the checks rely on. Tasks that have
 * to be caught midway wait on a condition variable, so the test decides what happens while they
 * run. Opening a folder and revealing a file are replaced by functions that only record the call.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include "fixtures.h"
#include "platform/reveal.h"
#include "products.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/ui/ui.h"

namespace {

using test::PageTest;

// A row of the view and an index in items mean the same file, so hiding a row does not shift the
// numbers returned.
QList<int> visibleRows(BaseView &page)
{
    QList<int> rows;
    for (int i = 0; i < page.items.size(); ++i)
        if (!page.view()->isRowHidden(i))
            rows.append(i);
    return rows;
}

TEST_F(PageTest, SearchHidesRowsWithoutTheTextAndPicksThePage)
{
    const QStringList titles{"Morning Song", "evening SONG", "Night", "Dawn"};
    QStringList files;
    for (int i = 0; i < titles.size(); ++i) {
        // The file name is the index of its title: 2.txt gets titles[2], Night, through the hook
        // below.
        files.append(dir.file(QString::number(i) + ".txt"));
        test::writeFile(files.last(), QByteArray::number(i));
    }
    SeqPage::meta = [&](const ItemPtr &item) {
        return OrderedMap{{"title", titles.at(py::stem(item->inPath).toInt())}};
    };
    SeqPage page;
    page.setUI();
    // A page without items stays on the start page when it is searched and does not switch to the
    // page for a search without a match.
    page.search("song");
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);

    page.addFiles(files);
    struct Case {
        QString needle;
        QList<int> rows;
        QWidget *shown;
    };
    // Spaces around the text and letter case are ignored, so the first search finds Morning Song
    // and evening SONG. The letter n occurs in all four titles, so it hides nothing.
    const QList<Case> cases{
        {"  SONG ", {0, 1}, page.pageTool->pageTask},
        {"", {0, 1, 2, 3}, page.pageTool->pageTask},
        {"nothing like it", {}, page.pageEmpty},
        {"n", {0, 1, 2, 3}, page.pageTool->pageTask},
        {"night", {2}, page.pageTool->pageTask},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle.toStdString());
        page.search(c.needle);
        EXPECT_EQ(visibleRows(page), c.rows);
        EXPECT_EQ(page.pageTool->stackTool->currentWidget(), c.shown);
    }
    EXPECT_EQ(page.items.size(), 4);

    // Hidden rows still take part in the next run.
    page.startTask();
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    for (const ItemPtr &it : page.items)
        EXPECT_EQ(it->status, ToolViewStatus::success);
}

TEST_F(PageTest, OutputButtonRevealsTheOutputOrOpensTheOutputFolder)
{
    QList<QUrl> opened;
    QList<QStringList> revealed;
    // Takes the place of the desktop: the call is recorded and reported as handled, so no window
    // opens.
    setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    setItemRevealer([&](const QStringList &paths) {
        revealed.append(paths);
        return true;
    });
    QDir().mkpath(dir.file("out"));
    QDir().mkpath(dir.file("out2"));
    QDir().mkpath(dir.file("out/folder"));
    test::writeFile(dir.file("out/done.txt"), "x");
    PROFILE->setValue("outputPath", dir.file("out"));

    SeqPage page;
    page.setUI();
    page.addFiles(makeFiles(dir, 4));
    // Row 0 is left without an output, row 1 gets a file that exists, row 2 one that was never
    // written, row 3 a folder.
    page.items.at(1)->setOutPath(dir.file("out/done.txt"));
    page.items.at(2)->setOutPath(dir.file("out/deleted.txt"));
    page.items.at(3)->setOutPath(dir.file("out/folder"));

    // Without an output on disk the button falls back to the output folder; an output that is a
    // folder is opened itself.
    const QList<std::pair<int, QUrl>> folderCases{
        {0, QUrl::fromLocalFile(dir.file("out"))},
        {2, QUrl::fromLocalFile(dir.file("out"))},
        {3, QUrl::fromLocalFile(dir.file("out/folder"))},
    };
    for (const auto &[row, url] : folderCases) {
        opened.clear();
        page.slotBarBtns(DelegateList::RectItem::output, row);
        ASSERT_EQ(opened.size(), 1) << row;
        EXPECT_EQ(opened.first(), url) << row;
    }
    page.slotBarBtns(DelegateList::RectItem::output, 1);
    // One call in all, so none of the three folder cases went to the revealer.
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.first(), QStringList({dir.file("out/done.txt")}));

    // The folder is read at the click.
    PROFILE->setValue("outputPath", dir.file("out2"));
    opened.clear();
    page.slotBarBtns(DelegateList::RectItem::output, 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(dir.file("out2")));
    // Both functions refer to locals of this test and must be dropped before those go.
    setUrlOpener({});
    setItemRevealer({});
}

TEST_F(PageTest, IconGridReordersAndRemovesCells)
{
    const QStringList files = makeFiles(dir, 4);
    IconPage page;
    page.setUI();
    EXPECT_EQ(page.coverSize(), QSize(110, 124));
    EXPECT_EQ(page.currentRow, -1);
    page.addFiles(files);
    auto order = [&] {
        QStringList out;
        for (const ItemPtr &it : page.items)
            out.append(py::stem(it->inPath));
        return out;
    };
    struct Move {
        int row;
        bool forward;
        QStringList want;
    };
    const QList<Move> moves{
        {3, true, {"file0", "file1", "file2", "file3"}},    // last cell: no move
        {1, true, {"file0", "file2", "file1", "file3"}},
        {0, false, {"file0", "file2", "file1", "file3"}},   // first cell: no move
        {3, false, {"file0", "file2", "file3", "file1"}},
    };
    // Each move starts from the order the one before left. Moving row 1 forward swaps file1 with
    // file2; currentRow stays at 1 and so means file2 afterwards.
    for (const Move &m : moves) {
        page.currentRow = m.row;
        m.forward ? page.slotActForward() : page.slotActBackward();
        EXPECT_EQ(order(), m.want) << m.row << m.forward;
        EXPECT_EQ(page.currentRow, m.row);
    }

    // The default task runs once over a copy of the grid's order.
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    QStringList seen;
    IconPage::task = [&](IconPage *p) {
        std::unique_lock lock(mutex);
        // Holds the task until the test has moved a cell, so the two orders really differ when
        // taskItems is read.
        cv.wait(lock, [&] { return go; });
        for (const ItemPtr &it : p->taskItems)
            seen.append(py::stem(it->inPath));
        return true;
    };
    page.startTask();
    EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageAnimation);
    page.currentRow = 0;
    // Swaps file0 and file2 in the grid; the task, still held, must go on to see file0 first.
    page.slotActForward();
    {
        // The inner block gives the lock back before waitFor(); the task needs it to wake up and
        // finish.
        std::lock_guard lock(mutex);
        go = true;
        cv.notify_all();
    }
    ASSERT_TRUE(test::waitFor([&] { return !page.running; }));
    EXPECT_EQ(seen, QStringList({"file0", "file2", "file3", "file1"}));
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);

    page.currentRow = 1;
    page.slotActRemove();
    // file0 had moved to row 1 during the run, so it is the one removed.
    EXPECT_EQ(order(), QStringList({"file2", "file3", "file1"}));
    EXPECT_EQ(page.modelIcon->rowCount(), 3);
    // Row 0 each time, since the cells behind it move up.
    for (int i = 0; i < 3; ++i)
        page.slotItemRemove(0);
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.modelIcon->rowCount(), 0);
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
    EXPECT_FALSE(page.hasItem);
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
}

// Closing the window while a task runs ends the program at once, with exit
// code 0; without running tasks the event loop just returns.
void quitWith(bool busy)
{
    // Runs outside the fixture, in the child process of the exit test, so the edition and the
    // folder are set up here.
    test::ensureEdition();
    test::TempDir dir;
    test::writeFile(dir.file("a.txt"), "a");
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    SeqPage::task = [&](const ItemPtr &) {
        std::unique_lock lock(mutex);
        inside = true;
        cv.notify_all();
        // The wait gives up the mutex, so the main thread can take it and see inside set.
        cv.wait(lock, [] { return false; });   // never finishes
        return true;
    };
    auto *page = new SeqPage();
    page->setUI();
    page->addFiles({dir.file("a.txt")});
    if (busy) {
        page->startTask();
        std::unique_lock lock(mutex);
        // Without this wait the quit could come before the task has begun, and the busy case would
        // not be tested.
        cv.wait(lock, [&] { return inside; });
    } else {
        // The reader may still be logging after its last report.
        test::threadsEnded();
    }
    // Queued, because a quit() called before exec() has no effect.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    // Reached only when the event loop returns; code 3 tells that apart from the exit with 0 while
    // a task runs.
    std::exit(3);
}

TEST(QuitWhileRunning, EndsTheProgramAtOnceAndCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWith(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(quitWith(false), ::testing::ExitedWithCode(3), "");
}

} // namespace
