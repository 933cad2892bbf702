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
#include "modules/core/inplace.h"
#include "modules/videos.h"
#include "shell/start.h"
#include "shell_env.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/taskThreads.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <thread>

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

// Processes whose parent is `parent`.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> out;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        const QString stat = isPid ? QString::fromUtf8(test::readFile("/proc/" + name + "/stat")) : QString();
        const QStringList rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == parent)
            out << pid;
    }
    return out;
}

// Ended: no such process, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return stat.isEmpty() || close < 0 || stat.mid(close + 2, 1) == "Z";
}

const char *const kKillRoot = "KA_TEST_KILL_ROOT";

// The program that gets killed: it starts its journal as every edition does,
// then runs a video conversion (ffmpeg slowed to real time) while an edit of
// a hard-linked file is copying its new content in (read from a pipe the
// test feeds). It says when both are under way and waits to be killed.
[[noreturn]] void runProgramToKill(const QString &root)
{
    initTempJournal(tempJournalFolder());
    auto *edit = new InPlaceEdit(root + "/doc/song.mp3");
    if (!edit->isValid() || !edit->copiesInto() || ::unlink(QFile::encodeName(edit->path()).constData()) != 0
        || ::mkfifo(QFile::encodeName(edit->path()).constData(), 0600) != 0)
        std::_Exit(4);
    std::thread([edit] { edit->commit(); }).detach();
    FFMPEG = root + "/slow-ffmpeg";
    std::thread([root] { convertVideo(root + "/in/clip.mkv", root + "/out/clip.mp4", {}); }).detach();
    const QDir::Filters hidden = QDir::Files | QDir::Hidden;
    const bool underWay = test::waitFor(
        [&] {
            const QFileInfoList outs = QDir(root + "/out").entryInfoList(hidden);
            return !childrenOf(::getpid()).isEmpty() && !outs.isEmpty() && outs.first().size() > 0
                   && !QDir(root + "/doc").entryList({".song.kabak-*"}, hidden).isEmpty();
        },
        test::kWaitJob);
    if (!underWay)
        std::_Exit(5);
    QStringList pids;
    for (qint64 pid : childrenOf(::getpid()))
        pids << QString::number(pid);
    // Renamed into place: the test never reads it half written.
    test::writeFile(root + "/ready.part", pids.join('\n').toUtf8());
    QFile::rename(root + "/ready.part", root + "/ready");
    for (;;)
        ::pause();
}

} // namespace

TEST(Program, KilledMidJobItsChildrenDieAndTheNextProgramCleansUp)
{
    if (const QString root = qEnvironmentVariable(kKillRoot); !root.isEmpty())
        runProgramToKill(root);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // The whole process group (a crash of the session), or the program alone
    // (its ffmpeg must then die with it).
    for (const bool wholeGroup : {true, false}) {
        SCOPED_TRACE(wholeGroup ? "process group killed" : "program killed");
        Env env;
        test::TempDir dir;
        const QString root = dir.path();
        for (const char *sub : {"in", "out", "doc"})
            ASSERT_TRUE(QDir().mkpath(root + "/" + sub));
        ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=30:s=64x48:r=10",
                                               "-c:v", "libx264", "-preset", "ultrafast", root + "/in/clip.mkv"}),
                  0);
        test::writeFile(root + "/slow-ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg -re \"$@\"\n");
        QFile::setPermissions(root + "/slow-ffmpeg", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // a file with a second link: an edit copies its content in, with a backup
        const QString song = root + "/doc/song.mp3";
        const QByteArray original = QByteArray("original song ").repeated(1000);
        test::writeFile(song, original);
        ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(root + "/doc/link.mp3").constData()), 0);

        QProcess program;
        program.setProgram(QCoreApplication::applicationFilePath());
        program.setArguments({"--gtest_filter=Program.KilledMidJobItsChildrenDieAndTheNextProgramCleansUp"});
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert(kKillRoot, root);
        program.setProcessEnvironment(penv);
        program.setChildProcessModifier([] { ::setpgid(0, 0); });
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        const qint64 pid = program.processId();
        auto killAll = [&] {
            ::kill(pid_t(-pid), SIGKILL);
            program.waitForFinished();
        };
        if (!test::waitFor([&] { return QFileInfo::exists(root + "/ready") || program.state() == QProcess::NotRunning; },
                           test::kWaitJob)
            || !QFileInfo::exists(root + "/ready")) {
            killAll();
            FAIL() << "the program did not get under way: " << program.readAllStandardError().toStdString();
        }
        const QStringList children = QString::fromUtf8(test::readFile(root + "/ready")).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(children.isEmpty());
        // Part of the new content goes into the file, then the program dies.
        int fifo = -1;
        const QString pipe = QDir(root + "/doc").entryInfoList({".edit.katmp-*"}, QDir::System | QDir::Hidden).value(0).filePath();
        test::waitFor([&] {
            fifo = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fifo >= 0;
        }, 30000);
        ASSERT_GE(fifo, 0) << pipe.toStdString();
        ASSERT_EQ(::write(fifo, "HALF", 4), 4);
        EXPECT_TRUE(test::waitFor([&] { return test::readFile(song).startsWith("HALF"); }, 30000));
        ::kill(pid_t(wholeGroup ? -pid : pid), SIGKILL);
        ASSERT_TRUE(program.waitForFinished());
        ::close(fifo);
        for (const QString &child : children)
            EXPECT_TRUE(test::waitFor([&] { return processEnded(child.toLongLong()); }))
                << "ffmpeg " << child.toStdString() << " runs on";
        if (!wholeGroup)
            killAll();
        // what the kill left: a half-written file and hidden files
        EXPECT_TRUE(test::readFile(song).startsWith("HALF"));
        EXPECT_FALSE(QDir(root + "/out").entryList(all).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root + "/out/clip.mp4"));

        // Another edition starts: the file is whole again, nothing is left.
        env.main = setUp(QStringLiteral("KaAudio"));
        ASSERT_NE(env.main, nullptr);
        EXPECT_EQ(QDir(root + "/out").entryList(all), QStringList());
        EXPECT_EQ(QDir(root + "/doc").entryList(all), QStringList({"link.mp3", "song.mp3"}));
        EXPECT_EQ(test::readFile(song), original);
        EXPECT_EQ(test::readFile(root + "/doc/link.mp3"), original);
        EXPECT_EQ(QDir(tempJournalFolder()).entryList({"*.journal"}, QDir::Files), QStringList());
    }
}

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
                    // ffmpeg writes a hidden file until the job ends well.
                    const QFileInfoList outs = QDir(outDir).entryInfoList(QDir::Files | QDir::Hidden);
                    if (ffmpegs.isEmpty() || outs.isEmpty() || outs.first().size() == 0)
                        return;
                    test::writeFile(childList, ffmpegs.join('\n').toUtf8());
                    stage = 3;
                    m.wMainWindow->close();
                }
            });
            poll->start(50);
            // Backstop: a run that never gets there fails instead of hanging.
            QTimer::singleShot(test::kWaitJob, qApp, [&] {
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
