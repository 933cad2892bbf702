// What the window shows of a failure: the reason on the failed row's status
// mark and after "Task fail" in the status area; files that cannot be read
// are refused when added.
#include <QAbstractItemModel>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QRandomGenerator>
#include <QToolTip>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modules/functions.h"
#include "pageenv.h"
#include "widgets/audioTools/audioTools.h"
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
    test::writeFile(bad, noise());

    AudioConv page;
    ASSERT_TRUE(addAndWait(page, {good, bad}, 2));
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
    EXPECT_TRUE(page.failReason.contains(bad + ": Invalid data found when processing input"))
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
        ::_exit(why.startsWith("the file cannot be read: ") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
