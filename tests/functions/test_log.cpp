/*
 * Tests the program's log through the file it writes: record format, one-time setup, unbroken
 * lines from concurrent writers, and hooks that stay silent once removed. Each case passes its
 * body to a helper that runs it in a child process. A failed check there turns into exit code 1,
 * which is all the parent judges by.
 */
#include "modules/functions.h"
#include "testutil.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {
QString monthFile(const QString &dir)
{
    return QDir(dir).filePath(QDate::currentDate().toString("yyyyMM") + ".log");
}

// The log is set up once per process, so each case runs in a fresh child
// process of this program: the cases hold in any order and on repeats.
template <typename Body>
void inFreshProcess(Body body)
{
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // the child does not inherit a log that an earlier case has set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures recorded in the child do not reach the parent's results, so the exit code carries
    // them. A failed ASSERT only returns from the body, and the lines after it still run. _Exit
    // does not flush streams, hence the fflush before it.
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace

TEST(Log, RecordFormatAndMonthlyFile)
{
    inFreshProcess([] {
        test::TempDir dir;
        test::writeFile(monthFile(dir.path()), "earlier run\n");
        initLog(dir.path());
        logInfo("hello");
        logError("ERR - something: broken\nsecond line");
        const QStringList lines = QString::fromUtf8(test::readFile(monthFile(dir.path()))).split('\n');
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[0], "earlier run"); // appended, not truncated
        const QRegularExpression re(
            "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} - (INFO|ERROR) - (.*)$");
        auto m1 = re.match(lines[1]);
        ASSERT_TRUE(m1.hasMatch()) << lines[1].toStdString();
        EXPECT_EQ(m1.captured(1), "INFO");
        EXPECT_EQ(m1.captured(2), "hello");
        auto m2 = re.match(lines[2]);
        ASSERT_TRUE(m2.hasMatch());
        EXPECT_EQ(m2.captured(1), "ERROR");
        // The line break inside the message is written as it stands, so the rest of the message
        // has no time or level in front.
        EXPECT_EQ(lines[3], "second line");
    });
}

TEST(Log, SecondInitChangesNothingAndMissingFolderFails)
{
    inFreshProcess([] {
        test::TempDir dir;
        EXPECT_THROW(initLog(dir.file("missing")), std::runtime_error);
        EXPECT_FALSE(QFileInfo::exists(dir.file("missing")));
        // The failed call above does not use up the one setup: this one still takes effect.
        initLog(dir.path());
        test::TempDir other;
        initLog(other.path());
        logInfo("only in the first");
        EXPECT_TRUE(test::readFile(monthFile(dir.path())).contains("only in the first"));
        EXPECT_FALSE(QFileInfo::exists(monthFile(other.path())));
    });
}

TEST(Log, LinesFromManyThreadsNeverInterleave)
{
    inFreshProcess([] {
        test::TempDir dir;
        initLog(dir.path());
        const int threads = 8, perThread = 300;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                const QString filler(200, QChar('a' + t));
                for (int i = 0; i < perThread; ++i)
                    logInfo(QStringLiteral("T%1 #%2 %3 end").arg(t).arg(i).arg(filler));
            });
        for (auto &t : pool)
            t.join();
        const QStringList lines =
            QString::fromUtf8(test::readFile(monthFile(dir.path()))).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), threads * perThread);
        // The back reference repeats the captured letter 199 times, 1 + 199 = 200 as in the
        // filler, so a piece of another thread's record inside a line breaks the match.
        const QRegularExpression re("^[-0-9 :,]+ - INFO - T(\\d) #\\d+ ([a-h])\\2{199} end$");
        for (const QString &l : lines) {
            auto m = re.match(l);
            ASSERT_TRUE(m.hasMatch()) << l.left(120).toStdString();
            EXPECT_EQ(m.captured(1).toInt(), m.captured(2)[0].unicode() - 'a');
        }
    });
}

TEST(LogHooks, NoCallOnceRemoved)
{
    // Threads log all along while hooks come and go: once removeLogHook has
    // returned, its hook is never called again (its owner may be gone).
    inFreshProcess([] {
        std::freopen("/dev/null", "w", stderr); // thousands of records
        std::atomic<bool> stop{false};
        std::atomic<qint64> written{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 4; ++t)
            loggers.emplace_back([&] {
                while (!stop) {
                    logInfo(QStringLiteral("background"));
                    ++written;
                }
            });
        int lateCalls = 0;
        for (int i = 0; i < 300; ++i) {
            auto removed = std::make_shared<std::atomic<bool>>(false);
            auto calls = std::make_shared<std::atomic<int>>(0);
            auto late = std::make_shared<std::atomic<int>>(0);
            const int id = addLogHook([removed, calls, late](const QString &, const QString &) {
                if (*removed)
                    ++*late;
                ++*calls;
            });
            while (*calls == 0)
                std::this_thread::yield();
            // The flag goes up only after the return, so a call still running during the removal
            // does not count as late.
            removeLogHook(id);
            *removed = true;
            // Eight more finished records from four threads mean that at least one thread finished
            // two. Its second record began after the mark was taken, so at least one whole record
            // was logged after the removal and had the chance to call the hook.
            for (const qint64 mark = written; written < mark + 8;)
                std::this_thread::yield();
            lateCalls += *late;
        }
        stop = true;
        for (auto &t : loggers)
            t.join();
        EXPECT_EQ(lateCalls, 0);
    });
}
