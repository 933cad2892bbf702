/*
 * Adds files to small tool pages and checks the rows, records, progress reports, dialog, notices
 * and log that result. The usual path is to set a page's static hook, build the page, call setUI()
 * and then addFiles(), which runs events until the reading is over, so the page can be checked
 * right after it. Readers call the meta hook on their own threads, so hooks share changing data
 * with a test through locks or atomics. Reports and log lines can still arrive after addFiles()
 * returns, so several tests wait for threadsEnded() before counting them.
 */
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QRandomGenerator>
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixtures.h"
#include "modules/functions.h"
#include "products.h"
#include "widgets/panels/wProgress.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

namespace {

using test::PageTest;

// A report carries the path as argument 0 and the percentage as argument 1.
QList<int> percents(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(1).toInt());
    return out;
}

// Keeps the order of the list and any repeated path, so one comparison checks both.
QStringList inPaths(const ItemList &items)
{
    QStringList out;
    for (const ItemPtr &it : items)
        out.append(it->inPath);
    return out;
}

TEST_F(PageTest, ListAddingSkipsListedPathsAndReportsTheBatch)
{
    const QStringList files = makeFiles(dir, 3);
    // Differs from file0.txt in the case of one letter only, yet it is expected as a row of its
    // own.
    test::writeFile(dir.file("File0.txt"), "upper");
    SeqPage page;
    page.setUI();
    QSignalSpy spy(&page, &BaseView::signalAddFile);

    page.addFiles({files[0]});
    // The spy hears a report on the reader thread, after the page's own
    // queued slot: wait for the readers before reading it.
    ASSERT_TRUE(test::threadsEnded());
    EXPECT_EQ(percents(spy), QList<int>({100}));
    spy.clear();

    test::LogCapture log;
    // The first path is file0.txt in another spelling and already listed, so four of the five
    // remain and each is worth 25 percent. A repeat is only looked for among the rows listed
    // before the call, which is why files[2] stays twice.
    page.addFiles({dir.path() + "//file0.txt", dir.path() + "/./file1.txt", files[2], files[2], dir.file("File0.txt")});
    ASSERT_TRUE(test::threadsEnded());
    EXPECT_EQ(percents(spy), QList<int>({25, 50, 75, 100}));
    // The same new path twice in one call gives two rows.
    EXPECT_EQ(inPaths(page.items), QStringList({files[0], files[1], files[2], files[2], dir.file("File0.txt")}));
    EXPECT_EQ(page.modelList->rowCount(), 5);
    EXPECT_FALSE(page.wProgress->isVisible());
    // The dialog is hidden, not destroyed, so it still shows the last path reported.
    EXPECT_EQ(page.wProgress->windowTitle(), dir.file("File0.txt"));
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageTool->pageTask);
    EXPECT_TRUE(page.hasItem);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    ASSERT_TRUE(test::threadsEnded());
    EXPECT_EQ(log.count("Spend time to get file meta: files(4), "), 1);

    const ItemPtr &rec = page.items.at(1);
    EXPECT_EQ(rec->size, QFileInfo(files[1]).size());
    EXPECT_EQ(rec->hash, fileHash(files[1]));
    EXPECT_EQ(rec->hash.size(), 8);
    // SeqPage sets no cover, so this is the default name, built from the hash of the file.
    EXPECT_EQ(rec->cover, joinPath(APP->thumbnailPath(), rec->hash + ".jpg"));
    EXPECT_EQ(rec->meta.value("title").toString(), "file1");
    EXPECT_EQ(rec->display, QStringList({"file1", QString::number(rec->size)}));
    EXPECT_EQ(rec->thumbnail, "");
    EXPECT_EQ(rec->coverSize, QSize(0, 0));
    EXPECT_EQ(rec->status, ToolViewStatus::normal);
    EXPECT_EQ(rec->outPath, "");

    // Only listed paths: no dialog, no reset of the task state.
    page.taskStatus = TaskStatus::Fail;
    // No task has run, so the field and the panel are set by hand to a state the next call must
    // leave alone.
    emit page.signalStatusAreaPage(WStatusArea::StatusPage::Fail);
    spy.clear();
    // Both paths lead to listed rows once they are cleaned, so the call ends before it reports or
    // resets anything.
    page.addFiles({files[1], dir.path() + "/sub/../file2.txt"});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(page.taskStatus, TaskStatus::Fail);
    EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageIconText);

    // New files reset both.
    page.addFiles({dir.file("new.txt")});   // does not exist: nothing listed, but the adding ran
    EXPECT_EQ(page.taskStatus, TaskStatus::Common);
    EXPECT_EQ(page.wStatusArea->stackStatus->currentWidget(), page.wStatusArea->pageCommon);

    page.clearUI();
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.modelList->rowCount(), 0);
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
    EXPECT_FALSE(page.pageTool->btnStart->isEnabled());
}

TEST_F(PageTest, ReaderFailuresStillReachTheEndAndCloseTheDialog)
{
    const QStringList files = makeFiles(dir, 3);
    SeqPage::meta = [](const ItemPtr &item) -> OrderedMap {
        // Thrown on a reader thread; the page has to turn it into an error of that one file and go
        // on with the rest.
        if (item->inPath.endsWith("file1.txt"))
            throw std::runtime_error("unreadable tags");
        return {{"title", "ok"}};
    };
    SeqPage page;
    page.setUI();
    QSignalSpy spy(&page, &BaseView::signalAddFile);
    test::LogCapture log;
    page.addFiles({files[0], dir.file("gone.txt"), files[1], files[2]});
    ASSERT_TRUE(test::threadsEnded());
    // Refused files take part in the progress, so the four paths still lead to 100.
    EXPECT_EQ(percents(spy), QList<int>({25, 50, 75, 100}));
    EXPECT_EQ(inPaths(page.items), QStringList({files[0], files[2]}));
    EXPECT_EQ(page.modelList->rowCount(), 2);
    EXPECT_FALSE(page.wProgress->isVisible());
    EXPECT_EQ(log.errors().filter("ERR - read file: ").size(), 2);
    EXPECT_EQ(log.errors().filter("unreadable tags").size(), 1);
    // The window names the first file refused, counts the rest and lists
    // them all in the tooltip.
    EXPECT_EQ(page.wStatusArea->labNotice->text(), "Not added: cannot read gone.txt: no such file (and 1 more)");
    // The tooltip has full paths, one file to a line, where the label has just the name of the
    // first.
    EXPECT_EQ(page.wStatusArea->labNotice->toolTip(),
              "cannot read " + dir.file("gone.txt") + ": no such file\ncannot read " + files[1] + ": unreadable tags");

    // A batch in which every file fails on an empty page ends on the start page.
    SeqPage other;
    other.setUI();
    // The meta hook is still set, so file1.txt fails here too and no file of the batch is left.
    other.addFiles({dir.file("gone.txt"), files[1]});
    EXPECT_TRUE(other.items.isEmpty());
    EXPECT_FALSE(other.wProgress->isVisible());
    EXPECT_EQ(other.pageTool->stackTool->currentWidget(), other.pageStart);
    EXPECT_EQ(other.pageStart->labNotice->text(), "Not added: cannot read gone.txt: no such file (and 1 more)");
    // isHidden() asks for the label's own flag. isVisible() would be false here anyway, because
    // the page itself is never shown.
    EXPECT_FALSE(other.pageStart->labNotice->isHidden());
    EXPECT_FALSE(other.hasItem);
    EXPECT_FALSE(other.pageTool->btnStart->isEnabled());
}

TEST_F(PageTest, FilesAreReadThreeAtOnceAndListedInTheOrderGiven)
{
    const QStringList files = makeFiles(dir, 7);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, most = 0, done = 0;
    // Set when a reader has waited in vain, so that the later ones do not each wait out the full
    // time.
    bool alone = false;
    // Three readers meet before the first leaves (a lone reader waits in vain
    // once), and the first file is read slowest: it waits until two later
    // ones are done.
    SeqPage::meta = [&](const ItemPtr &item) -> OrderedMap {
        // The lock guards the counters. Waiting on the condition gives it up, which lets the other
        // readers in.
        std::unique_lock lock(mutex);
        most = std::max(most, ++inside);
        changed.notify_all();
        // The predicate looks at most, which never falls, and not at inside: once three have met,
        // every later reader passes straight through.
        if (!alone && !changed.wait_for(lock, std::chrono::milliseconds(test::kWaitEvents), [&] { return most >= 3; }))
            alone = true;
        // The first file finishes behind two later ones, so the results arrive out of order. The
        // time limit keeps the test from hanging with a single reader.
        if (item->inPath == files[0])
            changed.wait_for(lock, std::chrono::milliseconds(test::kWaitEvents), [&] { return done >= 2; });
        --inside;
        ++done;
        changed.notify_all();
        return {{"title", py::stem(item->inPath)}};
    };
    SeqPage page;
    page.setUI();
    QSignalSpy spy(&page, &BaseView::signalAddFile);
    page.addFiles(files);
    ASSERT_TRUE(test::threadsEnded());
    EXPECT_EQ(most, 3);
    // Whole percentages, rounded down: 200 / 7 gives 28 and 600 / 7 gives 85.
    EXPECT_EQ(percents(spy), QList<int>({14, 28, 42, 57, 71, 85, 100}));
    QStringList reported;
    for (const QList<QVariant> &args : spy)
        reported.append(args.at(0).toString());
    // The reports, too, follow the order given and not the order in which the files were finished.
    EXPECT_EQ(reported, files);
    EXPECT_EQ(inPaths(page.items), files);
    EXPECT_EQ(page.modelList->rowCount(), 7);
    EXPECT_FALSE(page.wProgress->isVisible());
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
}

TEST_F(PageTest, ThumbnailsAreMadeOnceAndSharedByContent)
{
    // Fresh content, so the cache of earlier runs holds nothing for it.
    const QRgb unique = QRandomGenerator::global()->generate() | 0xff000000u;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // Set after fill(), which would overwrite it. The one random pixel changes the content and
    // with it the hash.
    picture.setPixel(0, 0, unique);
    ASSERT_TRUE(picture.save(dir.file("a.png")));
    ASSERT_TRUE(QFile::copy(dir.file("a.png"), dir.file("copy of a.png")));
    test::writeFile(dir.file("broken.png"), "not a picture");
    QImage other(90, 30, QImage::Format_RGB32);
    other.fill(Qt::red);
    other.setPixel(0, 0, unique);
    // The format is named in the call; the capital extension is there to show how it carries over
    // into the thumbnail's name.
    ASSERT_TRUE(other.save(dir.file("upper.PNG"), "PNG"));

    ThumbPage page;
    page.setUI();
    page.addFiles({dir.file("a.png")});
    ASSERT_EQ(page.items.size(), 1);
    // A copy of the pointer, since the next addFiles() appends to the list and could leave a
    // reference dangling.
    const ItemPtr first = page.items.first();
    EXPECT_EQ(first->cover, dir.file("a.png"));
    EXPECT_EQ(first->thumbnail, joinPath(APP->thumbnailPath(), first->hash + ".thumbnail.png"));
    // 400 by 300 is scaled down to 200 by 150 with its shape kept; the size for display is then
    // fitted into 100 by 55.
    EXPECT_EQ(QImageReader(first->thumbnail).size(), QSize(200, 150));
    EXPECT_EQ(first->coverSize, adjustSize(QSize(200, 150), QSize(100, 55)));

    // The cached file is used as it is for the same content under another name.
    QImage small(60, 40, QImage::Format_RGB32);
    small.fill(Qt::black);
    // Replaces the cached thumbnail with one of another size. A thumbnail made again for the copy
    // would be 200 by 150, so the 60 by 40 found below proves that the file was reused.
    ASSERT_TRUE(small.save(first->thumbnail, "PNG"));
    page.addFiles({dir.file("copy of a.png"), dir.file("broken.png"), dir.file("upper.PNG")});
    ASSERT_EQ(page.items.size(), 4);
    const ItemPtr copy = page.items.at(1);
    EXPECT_EQ(copy->hash, first->hash);
    EXPECT_EQ(copy->thumbnail, first->thumbnail);
    EXPECT_EQ(copy->coverSize, QSize(60, 40));

    const ItemPtr broken = page.items.at(2);
    // A picture that cannot be decoded is still listed, with the stock icon in place of its
    // thumbnail.
    EXPECT_EQ(broken->thumbnail, Icons::cover());
    EXPECT_TRUE(broken->coverSize.isValid());
    EXPECT_LE(broken->coverSize.width(), 100);
    EXPECT_LE(broken->coverSize.height(), 55);

    const ItemPtr upper = page.items.at(3);
    EXPECT_TRUE(upper->thumbnail.endsWith(upper->hash + ".thumbnail.PNG"));
    EXPECT_EQ(upper->coverSize, QSize(90, 30));   // never enlarged
    EXPECT_EQ(QImageReader(upper->thumbnail).format(), "png");
}

TEST_F(PageTest, OneFilePageReadsTheFirstPathIntoItsRecord)
{
    const QStringList files = makeFiles(dir, 2);
    OnePage page;
    page.setUI();
    const QString given = dir.path() + "//file0.txt";
    // Only the first path is read; the second leaves no trace in the record.
    page.addFiles({given, files[1]});
    EXPECT_EQ(page.item->inPath, given);   // taken as given
    EXPECT_EQ(page.item->size, QFileInfo(files[0]).size());
    EXPECT_EQ(page.item->hash, fileHash(files[0]));
    EXPECT_EQ(page.item->cover, joinPath(APP->thumbnailPath(), page.item->hash + ".jpg"));
    EXPECT_EQ(page.item->meta.value("pages").toInt(), 3);
    EXPECT_TRUE(page.item->hasThumbnail);
    EXPECT_EQ(page.item->thumbnail, "");
    EXPECT_EQ(page.item->coverSize, QSize(0, 0));
    EXPECT_TRUE(page.item->display.isEmpty());
    EXPECT_EQ(page.setItemCalls, 1);
    EXPECT_FALSE(page.wProgress->isVisible());
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageTool->pageTask);
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());

    // The loaded path again: nothing at all.
    page.taskStatus = TaskStatus::Success;
    page.addFiles({given});
    EXPECT_EQ(page.setItemCalls, 1);
    // Still Success: the call returns before the reset that a real adding does.
    EXPECT_EQ(page.taskStatus, TaskStatus::Success);

    // A file that fails to read closes the dialog and keeps the loaded record.
    OnePage::meta = [](const ItemPtr &) -> OrderedMap { throw std::runtime_error("bad file"); };
    test::LogCapture log;
    page.addFiles({files[1]});
    EXPECT_FALSE(page.wProgress->isVisible());
    EXPECT_EQ(page.item->inPath, given);
    EXPECT_EQ(page.setItemCalls, 1);
    EXPECT_EQ(log.errors().filter("bad file").size(), 1);
    // The adding did start, so the task status was reset even though the old record stays.
    EXPECT_EQ(page.taskStatus, TaskStatus::Common);

    // Clear empties the record in place.
    OnePage::meta = {};
    // Held to show that the record is emptied and not replaced: other holders of the pointer see
    // the change.
    const ItemPtr held = page.item;
    page.clearUI();
    EXPECT_EQ(held.get(), page.item.get());
    EXPECT_EQ(held->inPath, "");
    EXPECT_TRUE(held->meta.isEmpty());
    EXPECT_FALSE(page.hasItem);
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
    page.addFiles({given});
    EXPECT_EQ(page.item->inPath, given);
    // The path counts as new again after the clearing, so the same file is read a second time.
    EXPECT_EQ(page.setItemCalls, 2);
}

TEST_F(PageTest, OnOneFilePagesTheLatestChoiceWins)
{
    const QStringList files = makeFiles(dir, 3);
    // The reading of `slow` holds until the test lets it go.
    QString slow;
    // Atomic, since the test sets it while a reader polls it.
    std::atomic<bool> release{false};
    OnePage::meta = [&](const ItemPtr &item) -> OrderedMap {
        if (item->inPath == slow)
            test::waitFor([&] { return release.load(); });
        return {{"pages", py::stem(item->inPath)}};
    };
    struct Case {
        const char *what;
        QString shown;   // on the page before (empty: nothing)
        QString first;   // added first, read slowly
        QString second;  // added while the first is read
    };
    // In the second case, choosing the shown file gives up the reading under way; nothing new has
    // to be loaded, so setItem() is not called.
    const std::vector<Case> cases{
        {"a new file while another is read", {}, files[0], files[1]},
        {"the shown file again while another is read", files[2], files[1], files[2]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OnePage page;
        page.setUI();
        if (!c.shown.isEmpty())
            page.addFiles({c.shown});
        const int callsBefore = page.setItemCalls;
        // slow has no lock. It changes only between readings, and the threadsEnded() at the end of
        // each round makes sure the held reader is gone before the next one.
        slow = c.first;
        release = false;
        // The second adding comes while the dialog of the first one runs.
        QTimer::singleShot(50, &page, [&] { page.addFiles({c.second}); });
        page.addFiles({c.first});
        // addFiles() has returned although the first reading is still held, so the later choice
        // must have ended the wait.
        EXPECT_FALSE(page.wProgress->isVisible());
        EXPECT_EQ(page.item->inPath, c.second);
        release = true;
        ASSERT_TRUE(test::threadsEnded());
        QTest::qWait(50);   // the late result arrives, and is dropped
        EXPECT_EQ(page.item->inPath, c.second);
        EXPECT_EQ(page.item->meta.value("pages").toString(), py::stem(c.second));
        EXPECT_EQ(page.setItemCalls, callsBefore + (c.shown.isEmpty() ? 1 : 0));
        EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
    }
}

TEST_F(PageTest, WhileFilesAreReadOtherWindowsTakeNoInputButStayClosable)
{
    const QStringList files = makeFiles(dir, 1);
    QMainWindow window;
    auto *button = new QPushButton("Start", &window);
    window.setCentralWidget(button);
    window.show();
    QObject ctl;
    // The page gets the window through this property of the object passed to its constructor.
    ctl.setProperty("wMainWindow", QVariant::fromValue<QWidget *>(&window));
    std::atomic<bool> release{false};
    SeqPage::meta = [&](const ItemPtr &) -> OrderedMap {
        test::waitFor([&] { return release.load(); });
        return {};
    };
    SeqPage page(&ctl);
    page.setUI();
    QSignalSpy clicks(button, &QPushButton::clicked);
    // Shows afterwards that the lambda ran; without it a timer that never fired would pass
    // unnoticed.
    bool checked = false;
    QTimer::singleShot(50, &page, [&] {
        checked = true;
        EXPECT_TRUE(page.wProgress->isVisible());
        // No modal window: the window system's close request reaches the main window.
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // Space presses a push button too, so the keyboard has to be blocked as well as the mouse.
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(clicks.count(), 0);
        // Comes last: it lets the reader finish, after which the dialog closes and input is let
        // through again.
        release = true;
    });
    page.addFiles(files);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(page.wProgress->isVisible());
    ASSERT_EQ(page.items.size(), 1);
    // Input flows again once the dialog is gone.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(PageTest, ClosingTheWindowWhileFilesAreReadEndsTheProgramAtOnce)
{
    // The threadsafe style starts the test program anew for the child and runs this test from the
    // top there, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QStringList files = makeFiles(dir, 1);
    // The child passes only with exit code 0 and the quit message on stderr. Code 3 tells that the
    // event loop came back.
    EXPECT_EXIT(
        {
            QMainWindow window;
            window.setObjectName("wMainWindow");
            window.show();
            QObject ctl;
            ctl.setProperty("wMainWindow", QVariant::fromValue<QWidget *>(&window));
            // A reading that never ends by itself.
            SeqPage::meta = [](const ItemPtr &) -> OrderedMap {
                // This thread cannot be waited for, so a window close that tried to join the
                // readers would hang.
                for (;;)
                    QThread::msleep(50);
            };
            SeqPage page(&ctl);
            page.setUI();
            auto *poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, [&] {
                // Polled, because the dialog is made during the adding and wProgress can be null
                // before that. The window is closed only once the reading is under way.
                if (page.wProgress && page.wProgress->isVisible())
                    window.close();
            });
            poll->start(20);
            QTimer::singleShot(0, &page, [&] { page.addFiles(files); });
            QCoreApplication::exec();
            std::fprintf(stderr, "the event loop returned\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "Quit while tasks are running");
}

} // namespace
