// The whole program: start, open a tool from its card, close the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "modules/functions.h"
#include "shell/start.h"
#include "shell_env.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/taskThreads.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <sys/types.h>
#include <unistd.h>

using namespace shelltest;

namespace {

// Processes whose parent is this process, as (pid, command name).
QList<QPair<qint64, QString>> childProcesses()
{
    QList<QPair<qint64, QString>> out;
    const qint64 self = ::getpid();
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString stat = QString::fromUtf8(test::readFile(QStringLiteral("/proc/") + name + QStringLiteral("/stat")));
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QStringList rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == self)
            out.append({pid, stat.mid(open + 1, close - open - 1)});
    }
    return out;
}

} // namespace

TEST(Program, OpensAToolFromItsCardAndEndsWhenTheWindowCloses)
{
#ifndef KA_AUDIO_EDITION_PAGES
    GTEST_SKIP() << "the build has no audio edition pages";
#endif
    Env env;
    test::LogCapture log;
    env.main = setUp(QStringLiteral("KaAudio"));
    ASSERT_NE(env.main, nullptr);
    Main &m = *env.main;
    WMainWindow *w = m.wMainWindow;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_FALSE(m.toolSet->items.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !m.versionCheckRunning(); }));

    // A real click in the middle of the first card.
    const QRect card = w->viewToolSet->visualRect(w->viewToolSet->model()->index(0, 0));
    QTest::mouseClick(w->viewToolSet->viewport(), Qt::LeftButton, {}, card.center());
    ASSERT_EQ(m.openedTools.size(), 1);
    BaseTool *page = m.openedTools[0];
    EXPECT_EQ(&page->toolType(), m.toolSet->items[0]);
    EXPECT_EQ(w->stackMain->currentWidget(), page->pageTool);
    EXPECT_TRUE(page->pageTool->isVisible());
    EXPECT_EQ(log.count(QStringLiteral("Click the view item to open the tool: ") + m.toolSet->items[0]->name()), 1);

    // Closing the window ends the event loop.
    QTimer::singleShot(0, w, [w] { w->close(); });
    // Backstop only: a loop that the close did not end fails the test
    // instead of hanging it.
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    backstop.start(120000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(w->isVisible());
}

TEST(Program, ClosingWhileTheVersionCheckWaitsEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Env env;
            test::HttpServer server;
            server.reply(200, R"({"version": "9.0"})", "application/json", 60000);
            Main::apiLinkOverride = server.url("/api/");
            auto *poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [&server] {
                if (server.requests().empty())
                    return;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->objectName() == QLatin1String("wMainWindow") && top->isVisible())
                        top->close();
            });
            poll->start(20);
            start(QStringLiteral("KaAudio"));
            std::fprintf(stderr, "start returned\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "Quit while tasks are running");
}

TEST(Program, ClosingWhileAConversionRunsEndsItsFfmpegAndLeavesNothingBehind)
{
#ifndef KA_AUDIO_EDITION_PAGES
    GTEST_SKIP() << "the build has no audio edition pages";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again up to the death statement: it finds the
    // folder the parent made through the environment.
    static const char *const kRoot = "KA_TEST_QUIT_ROOT";
    std::optional<test::TempDir> made;
    QString root = qEnvironmentVariable(kRoot);
    if (root.isEmpty()) {
        made.emplace();
        root = made->path();
        ASSERT_TRUE(QDir().mkpath(root + "/in"));
        ASSERT_TRUE(QDir().mkpath(root + "/out"));
        // Half an hour of quiet at a low rate: small, quick to make, and
        // minutes of work for the conversion.
        const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                                                    "-t", "1800", "-c:a", "flac", root + "/in/long.flac"});
        ASSERT_EQ(rc, 0);
        qputenv(kRoot, root.toUtf8());
    }
    const QString input = root + "/in/long.flac";
    const QString outDir = root + "/out";
    const QString childList = root + "/children";

    EXPECT_EXIT(
        {
            Env env;
            storeProfile("KaAudio", {{"outputPath", outDir}});
            BaseTool::filePicker = [input](const QString &, const QStringList &, QWidget *) {
                return QStringList{input};
            };
            env.main = setUp(QStringLiteral("KaAudio"));
            if (!env.main)
                std::_Exit(4);
            installQuitGuard();
            Main &m = *env.main;
            const ToolType *conv = nullptr;
            for (const ToolType *t : m.toolSet->items)
                if (t->className() == "AudioConv")
                    conv = t;
            if (!conv)
                std::_Exit(5);
            m.slotOpenTool(conv);
            BaseTool *page = m.openedTools.last();
            int stage = 0;
            auto *poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [&] {
                if (stage == 0) {
                    stage = 1;
                    page->slotBtnAdd();   // runs the add-files dialog until the file is read
                    page->pageTool->btnStart->click();
                    stage = 2;
                } else if (stage == 2) {
                    // Close once ffmpeg runs and has written part of its output.
                    QStringList ffmpegs;
                    for (const auto &[pid, name] : childProcesses())
                        if (name == "ffmpeg")
                            ffmpegs << QString::number(pid);
                    const QFileInfoList outs = QDir(outDir).entryInfoList(QDir::Files);
                    if (ffmpegs.isEmpty() || outs.isEmpty() || outs.first().size() == 0)
                        return;
                    test::writeFile(childList, ffmpegs.join('\n').toUtf8());
                    stage = 3;
                    m.wMainWindow->close();
                }
            });
            poll->start(50);
            // Backstop: a run that never gets there fails instead of hanging.
            QTimer::singleShot(60000, qApp, [&] {
                std::fprintf(stderr, "stuck at stage %d\n", stage);
                std::_Exit(6);
            });
            QCoreApplication::exec();
            std::fprintf(stderr, "the event loop returned\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "Quit while tasks are running");

    const QStringList pids = QString::fromUtf8(test::readFile(childList)).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(pids.isEmpty());
    for (const QString &pid : pids) {
        // Gone, not even a zombie.
        const bool gone = ::kill(pid_t(pid.toLongLong()), 0) == -1 && errno == ESRCH;
        EXPECT_TRUE(gone) << "ffmpeg " << pid.toStdString() << " left running";
        if (!gone)
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    }
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(outDir).entryList(all), QStringList());
    EXPECT_EQ(QDir(root + "/in").entryList(all), QStringList({"long.flac"}));
    qunsetenv(kRoot);
}
