// What the window shows of a failure: the reason on the failed row's status
// mark and after "Task fail" in the status area; files that cannot be read
// are refused when added.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QRandomGenerator>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modules/functions.h"
#include "modules/media/videoEdit.h"
#include "pageenv.h"
#include "videos/videofixtures.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/ui/ui.h"
#include "widgets/videoTools/videoEditPages.h"
#include "widgets/videoTools/videoTools.h"
#include "widgets/views/views.h"

using namespace pagetest;
using test::waitFor;

namespace {

// Bytes no demuxer takes for media.
QByteArray noise()
{
    QByteArray bytes(32 * 1024, '\0');
    QRandomGenerator gen(20261217);
    for (char &c : bytes)
        c = char('a' + gen.bounded(26));
    return bytes;
}

QString tipOf(QAbstractItemModel *model, int row)
{
    return model->data(model->index(row, 0), Qt::ToolTipRole).toString();
}

} // namespace

TEST(FailureReasons, AFailedRowTellsWhyOverItsMarkAndLosesItWhenItSucceeds)
{
    OutputDir out;
    test::TempDir in;
    const QString good = in.file("good.wav"), bad = in.file("bad.mp3");
    ASSERT_TRUE(test::makeTone(good, 1));
    ASSERT_TRUE(test::makeTone(bad, 1));

    AudioConv page;
    ASSERT_TRUE(addAndWait(page, {good, bad}, 2));
    // Spoilt once listed: a file no program reads is refused when added.
    test::writeFile(bad, noise());
    ASSERT_TRUE(runAndWait(page));
    ASSERT_EQ(statusNames(page.items), QStringList({"success", "failure"}));

    QAbstractItemModel *model = page.model();
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
    const QString tip = tipOf(model, 1);
    // The log line's words: the job, then what ffmpeg said on lines of their own.
    EXPECT_TRUE(tip.startsWith("Convert audio failed: ")) << tip.toStdString();
    EXPECT_TRUE(tip.contains('\n')) << tip.toStdString();
    EXPECT_FALSE(tip.contains(" | ")) << tip.toStdString();

    // Shown over the status mark of that row, not over the rest of it.
    QListView *view = page.view();
    QWidget *window = view->window();
    window->resize(1000, 600);
    window->show();
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
    auto *delegate = qobject_cast<DelegateList *>(view->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    option.rect = view->visualRect(model->index(1, 0));
    const QPoint mark = delegate->getRect(option, DelegateList::RectItem::status).center();
    QHelpEvent over(QEvent::ToolTip, mark, view->viewport()->mapToGlobal(mark));
    QApplication::sendEvent(view->viewport(), &over);
    EXPECT_EQ(QToolTip::text(), tip);
    const QPoint name = delegate->getMetaRects(option, *page.items.at(1)).first().center();
    QHelpEvent elsewhere(QEvent::ToolTip, name, view->viewport()->mapToGlobal(name));
    QApplication::sendEvent(view->viewport(), &elsewhere);
    EXPECT_TRUE(waitFor([] { return !QToolTip::isVisible(); }));

    // Mended and run again: no reason is left on the row.
    ASSERT_TRUE(test::makeTone(bad, 1));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success"}));
    EXPECT_FALSE(model->data(model->index(1, 0), Qt::ToolTipRole).isValid());
}

TEST(FailureReasons, AOneTaskPageSaysWhyAfterTaskFail)
{
    OutputDir out;
    test::TempDir in;
    const QString a = in.file("a.wav"), bad = in.file("bad.wav");
    ASSERT_TRUE(test::makeTone(a, 1));
    ASSERT_TRUE(test::makeTone(bad, 1));
    AudioMerge page;
    ASSERT_TRUE(addAndWait(page, {a, bad}, 2));
    // Spoilt after it was listed: only the merge finds out.
    test::writeFile(bad, noise());
    ASSERT_TRUE(runAndWait(page));
    ASSERT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    QCoreApplication::processEvents();
    // The reason is the task's own words: the file that broke it and what
    // the reading program said of it.
    EXPECT_TRUE(page.failReason.contains("\"bad.wav\" (input 2 of 2) cannot be read: Invalid data found when processing input"))
        << page.failReason.toStdString();
    EXPECT_FALSE(page.failReason.contains(a)) << page.failReason.toStdString();
    const QString text = page.wStatusArea->btnResult->text();
    EXPECT_TRUE(text.startsWith("Task fail: ")) << text.toStdString();
    EXPECT_EQ(page.failReason, page.wStatusArea->btnResult->toolTip());
    EXPECT_TRUE(page.failReason.startsWith(text.mid(QString("Task fail: ").size()).chopped(1)))
        << text.toStdString();
}

TEST(FailureReasons, ReasonTextsAreNeverEmptyAndKeepTheProgramsLines)
{
    struct Case {
        QString logLine;
        QString shown;
    };
    const QList<Case> cases{
        {"Merge audio failed: exit code 1: a.mp3: Invalid data | Conversion failed!",
         "Merge audio failed: exit code 1: a.mp3: Invalid data\nConversion failed!"},
        {"  one line  ", "one line"},
        {"", "fallback"},
        {"   ", "fallback"},
        {"first\n\nsecond", "first\nsecond"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shownReason(c.logLine, "fallback"), c.shown) << c.logLine.toStdString();
    // A report of hundreds of lines stays a tooltip.
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many << QString("line %1 ").arg(i) + QString(400, 'x');
    const QStringList shown = shownReason(many.join(" | "), "f").split('\n');
    EXPECT_LE(shown.size(), 8);
    EXPECT_TRUE(shown.first().startsWith("line 0 "));
    EXPECT_TRUE(shown.last().startsWith("line 499 "));
    for (const QString &l : shown)
        EXPECT_LE(l.size(), 300);

    // A failed record with no reason kept still says something.
    Item item;
    item.status = ToolViewStatus::failure;
    EXPECT_FALSE(failureTip(item).isEmpty());
    item.status = ToolViewStatus::success;
    item.setReason("old");
    EXPECT_TRUE(failureTip(item).isEmpty());
}

TEST(FailureReasons, AFileTheUserCannotReadIsRefusedWithTheReason)
{
    test::TempDir in;
    const QString locked = in.file("locked.wav");
    ASSERT_TRUE(test::makeTone(locked, 1));
    EXPECT_EQ(unreadableReason(locked), QString());
    EXPECT_EQ(unreadableReason(in.file("gone.wav")), "no such file");
    EXPECT_EQ(unreadableReason(in.path()), "not a regular file");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    ASSERT_EQ(::chmod(in.path().toLocal8Bit().constData(), 0755), 0);

    // Root reads every file: the check runs as nobody in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const QString why = unreadableReason(locked);
        // the system's words, once: the caller says "cannot read <file>"
        ::_exit(why == "Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// Where a page says what its last adding refused: the start page while it
// shows no file, else the status area.
QLabel *noticeOf(BaseTool &page)
{
    return page.pageTool->stackTool->currentWidget() == page.pageStart ? page.pageStart->labNotice
                                                                          : page.wStatusArea->labNotice;
}

// The files a page lists or shows.
int rowsOf(BaseTool &page)
{
    if (auto *list = dynamic_cast<BaseView *>(&page))
        return int(list->items.size());
    auto *one = dynamic_cast<BaseMultiplePage *>(&page);
    return one && !one->item->inPath.isEmpty() ? 1 : 0;
}

struct PageKind {
    const char *name;
    QString ext;
    std::function<std::unique_ptr<BaseTool>()> make;
};

template <class Page>
PageKind kind(const char *name, const char *ext)
{
    return {name, QString::fromLatin1(ext), [] { return std::unique_ptr<BaseTool>(new Page()); }};
}

const QList<PageKind> &mediaPages()
{
    static const QList<PageKind> pages{
        kind<AudioConv>("Convert Audio", ".mp3"),  kind<AudioSplit>("Split Audio", ".mp3"),
        kind<AudioMeta>("Audio Metadata", ".ogg"), kind<VideoToGIF>("Video to GIF", ".mp4"),
        kind<VideoSplit>("Split Video", ".mkv"),   kind<VideoMeta>("Video Metadata", ".mp4"),
    };
    return pages;
}

} // namespace

namespace {

// A refusal in words: ffprobe's lines without its exit code, its
// libraries' "[mov,mp4,... @ 0x...]" prefixes or the path it puts before
// them, so the file is named once.
void expectWords(const QString &reason, const QString &path)
{
    EXPECT_FALSE(reason.contains("exit code")) << reason.toStdString();
    EXPECT_FALSE(reason.contains(" @ 0x")) << reason.toStdString();
    EXPECT_EQ(reason.count(path), 1) << reason.toStdString();
}

} // namespace

TEST(FailureReasons, AFileThatCannotBeReadIsRefusedWhenAddedAndTheWindowSaysWhy)
{
    OutputDir out;
    // None of these can be read, by root either: the file's own problem,
    // or ffprobe's words.
    struct Bad {
        const char *what;
        std::function<bool(const QString &)> make;
        QString why;
    };
    test::TempDir in;
    const QList<Bad> bads{
        {"a pipe", [](const QString &p) { return ::mkfifo(p.toLocal8Bit().constData(), 0644) == 0; },
         "not a regular file"},
        {"a dangling link", [&](const QString &p) { return QFile::link(in.file("missing"), p); }, "no such file"},
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }, "not a regular file"},
        {"text", [](const QString &p) { test::writeFile(p, "just some words\n"); return true; }, {}},
        {"random bytes", [](const QString &p) { test::writeFile(p, noise()); return true; }, {}},
        {"an empty file", [](const QString &p) { test::writeFile(p, ""); return true; }, {}},
    };
    int n = 0;
    for (const PageKind &k : mediaPages()) {
        for (const Bad &bad : bads) {
            SCOPED_TRACE(std::string(k.name) + ", " + bad.what);
            const QString path = in.file(QString("bad %1").arg(++n) + k.ext);
            ASSERT_TRUE(bad.make(path));
            test::LogCapture log;
            const std::unique_ptr<BaseTool> page = k.make();
            page->addFiles({path});
            ASSERT_TRUE(waitFor([&] { return !noticeOf(*page)->text().isEmpty(); }, 30000));
            EXPECT_EQ(rowsOf(*page), 0);
            EXPECT_EQ(page->pageTool->stackTool->currentWidget(), page->pageStart);
            EXPECT_FALSE(page->pageTool->btnStart->isEnabled());
            QLabel *notice = page->pageStart->labNotice;
            EXPECT_FALSE(notice->isHidden());
            const QString name = QFileInfo(path).fileName();
            EXPECT_TRUE(notice->text().startsWith("Not added: cannot read " + name + ": " + bad.why))
                << notice->text().toStdString();
            EXPECT_TRUE(notice->toolTip().startsWith("cannot read " + path + ": " + bad.why))
                << notice->toolTip().toStdString();
            expectWords(notice->toolTip(), path);
            // What is wrong comes first, where the one-line notice shows it.
            EXPECT_GT(notice->text().size(), QString("Not added: cannot read " + name + ": ").size() + 5)
                << notice->text().toStdString();
            EXPECT_EQ(log.errors().filter("ERR - read file: " + path).size(), 1);
        }
    }
}

TEST(FailureReasons, RefusalsBesideGoodFilesNameTheFirstAndCountTheRest)
{
    OutputDir out;
    test::TempDir in;
    const QString good = in.file("good.wav"), text = in.file("text.mp3"), pipe = in.file("pipe.mp3");
    const QString other = in.file("other.wav");
    ASSERT_TRUE(test::makeTone(good, 1));
    ASSERT_TRUE(test::makeTone(other, 1));
    test::writeFile(text, "just some words\n");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0644), 0);

    // A list page keeps the good file and says the rest on its status area.
    AudioConv conv;
    ASSERT_TRUE(addAndWait(conv, {text, good, pipe}, 1));
    ASSERT_TRUE(waitFor([&] { return !conv.wStatusArea->labNotice->text().isEmpty(); }, 30000));
    EXPECT_EQ(conv.items.size(), 1);
    EXPECT_EQ(conv.items.at(0)->inPath, good);
    EXPECT_EQ(conv.pageTool->stackTool->currentWidget(), conv.pageTool->pageTask);
    const QString shown = conv.wStatusArea->labNotice->text();
    EXPECT_TRUE(shown.startsWith("Not added: cannot read text.mp3: ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(" (and 1 more)")) << shown.toStdString();
    const QStringList tip = conv.wStatusArea->labNotice->toolTip().split('\n');
    ASSERT_GE(tip.size(), 2);
    EXPECT_TRUE(tip.first().startsWith("cannot read " + text + ": ")) << tip.first().toStdString();
    expectWords(tip.first(), text);
    EXPECT_EQ(tip.last(), "cannot read " + pipe + ": not a regular file");
    // The next adding that refuses nothing takes the notice away.
    ASSERT_TRUE(addAndWait(conv, {other}, 2));
    EXPECT_TRUE(conv.wStatusArea->labNotice->text().isEmpty());

    // A one-file page keeps showing the file it has.
    AudioSplit split;
    ASSERT_TRUE(loadAndWait(split, good));
    split.addFiles({text});
    ASSERT_TRUE(waitFor([&] { return !split.wStatusArea->labNotice->text().isEmpty(); }, 30000));
    EXPECT_EQ(split.item->inPath, good);
    EXPECT_TRUE(split.pageTool->btnStart->isEnabled());
    EXPECT_TRUE(split.wStatusArea->labNotice->text().startsWith("Not added: cannot read text.mp3: "));
}

TEST(FailureReasons, AFileThatBecameUnreadableAfterAddingSaysSoBeforeAnyOtherCheck)
{
    OutputDir out;
    test::TempDir in;
    struct Change {
        const char *what;
        std::function<bool(const QString &)> apply;
        QString why;
    };
    const QList<Change> changes{
        {"removed", [](const QString &p) { return QFile::remove(p); }, "no such file"},
        {"replaced by a folder", [](const QString &p) { return QFile::remove(p) && QDir().mkpath(p); },
         "not a regular file"},
        {"replaced by text",
         [](const QString &p) {
             test::writeFile(p, "just some words\n");
             return true;
         },
         {}},
    };
    int n = 0;
    auto fresh = [&](const QString &ext) { return in.file(QString("in %1").arg(++n) + ext); };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        // A row of a list page: its own reason.
        {
            const QString clip = fresh(".mp4");
            ASSERT_TRUE(videotest::makeClip(clip, 2));
            VideoToGIF page;
            ASSERT_TRUE(addAndWait(page, {clip}, 1));
            ASSERT_TRUE(c.apply(clip));
            ASSERT_TRUE(runAndWait(page, 240000));
            ASSERT_EQ(statusNames(page.items), QStringList{"failure"});
            const QString why = page.items.at(0)->getReason();
            EXPECT_TRUE(why.startsWith("Video to gif: cannot read " + clip + ": " + c.why)) << why.toStdString();
            expectWords(why, clip);
        }
        // A range of no length on such a file is not what is wrong with it.
        {
            const QString clip = fresh(".mp4");
            ASSERT_TRUE(videotest::makeClip(clip, 1));
            ASSERT_TRUE(c.apply(clip));
            test::LogCapture log;
            EXPECT_FALSE(video2gif(clip, out.path() + "/none.gif", "0:0:0", "0:0:0", "10", "320", "-1", PercentFunc{}));
            ASSERT_FALSE(log.errors().isEmpty());
            EXPECT_TRUE(log.errors().last().startsWith("Video to gif: cannot read " + clip + ": " + c.why))
                << log.errors().last().toStdString();
        }
        // One-task pages: the task's reason.
        struct Task {
            const char *name;
            QString ext;
            std::function<std::unique_ptr<BaseTool>()> make;
            QString log;
        };
        const QList<Task> tasks{
            {"Split Video", ".mkv", [] { return std::unique_ptr<BaseTool>(new VideoSplit()); }, "Split video"},
            {"Split Audio", ".mp3", [] { return std::unique_ptr<BaseTool>(new AudioSplit()); }, "Split audio"},
            {"Merge Video", ".mp4", [] { return std::unique_ptr<BaseTool>(new VideoMerge()); }, "Merge video"},
        };
        for (const Task &t : tasks) {
            SCOPED_TRACE(t.name);
            const QString good = fresh(t.ext), file = fresh(t.ext);
            auto make = [&](const QString &p) {
                return t.ext == ".mp3" ? test::makeTone(p, 2) : videotest::makeClip(p, 2);
            };
            ASSERT_TRUE(make(good));
            ASSERT_TRUE(make(file));
            const std::unique_ptr<BaseTool> page = t.make();
            if (auto *list = dynamic_cast<BaseView *>(page.get())) {
                ASSERT_TRUE(addAndWait(*list, {good, file}, 2));
            } else {
                auto *one = dynamic_cast<BaseMultiplePage *>(page.get());
                ASSERT_TRUE(loadAndWait(*one, file));
            }
            ASSERT_TRUE(c.apply(file));
            ASSERT_TRUE(runAndWait(*page, 240000));
            EXPECT_EQ(page->taskStatus.load(), TaskStatus::Fail);
            EXPECT_TRUE(page->failReason.startsWith(t.log + ": cannot read " + file + ": " + c.why))
                << page->failReason.toStdString();
            expectWords(page->failReason, file);
            EXPECT_TRUE(out.files().isEmpty()) << out.files().join(", ").toStdString();
        }
    }
}
