/*
 * Tests how outside programs are run: output split into lines, arguments passed on untouched, and
 * the ways a run can end, from an exit code to a crash, timeout, cancel or program quit. Small
 * shell scripts written to a temporary folder play the programs, and they leave files and process
 * ids behind as evidence. The quit test runs in a child process, because stopping everything also
 * blocks later runs in the process that does it.
 */
#include "modules/core/process.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/types.h>

TEST(Process, LinesSplitAtCrLfAndCrLf)
{
    QStringList lines;
    LineSplitter s([&](const QString &l) { lines << l; });
    // The CR that ends this piece and the LF that starts the next are one line break, so no empty
    // line appears between c and d. In the second piece the first CR ends d, and the CR LF after
    // it ends an empty line.
    s.feed("a\rb\nc\r");
    s.feed("\nd\r\r\ne");
    // The last line has no line end, so only finish hands it over.
    s.finish();
    EXPECT_EQ(lines, QStringList({"a", "b", "c", "d", "", "e"}));
}

TEST(Process, OutputReadToItsEndAndExitCode)
{
    test::TempDir dir;
    const QString prog = dir.file("prog");
    // Many lines on stderr with "\r" progress, a large stdout, exit code 3.
    test::writeScript(prog, "i=0; while [ $i -lt 2000 ]; do printf 'time=%d\\r' $i >&2; i=$((i+1)); done\n"
                            "head -c 300000 /dev/zero | tr '\\0' x\n"
                            "printf 'last line' >&2\nexit 3");
    QStringList lines;
    ProcOptions o;
    o.lines = ProcOptions::Lines::Stderr;
    o.onLine = [&](const QString &l) { lines << l; };
    ProcResult r = runProcess(prog, {}, o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.ok());
    // This is more than a pipe usually holds, so the child could not get to its exit if its output
    // were not read while it runs.
    EXPECT_EQ(r.out.size(), 300000);
    // 2000 progress lines, each ended by a bare CR, plus the last line, which has no line end.
    ASSERT_EQ(lines.size(), 2001);
    EXPECT_EQ(lines.first(), "time=0");
    EXPECT_EQ(lines.last(), "last line");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell)
{
    test::TempDir dir;
    const QString prog = dir.file("echoargs");
    // read fails at the end of input, so the final no-stdin shows that the child is given nothing
    // to read and does not hang waiting for it.
    test::writeScript(prog, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; read x || echo no-stdin");
    ProcResult r = runProcess(prog, {"-i", "a b", "$(touch " + dir.file("pwned") + ")", "x;y", "é#"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.outText(), QString("[-i]\n[a b]\n[$(touch %1)]\n[x;y]\n[é#]\nno-stdin\n").arg(dir.file("pwned")));
    // The file would exist if a shell had run the touch command inside the argument.
    EXPECT_FALSE(QFileInfo::exists(dir.file("pwned")));
}

TEST(Process, MissingProgramCrashAndTimeout)
{
    test::TempDir dir;
    ProcResult missing = runProcess(dir.file("nothing-here"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.errorText.isEmpty());

    const QString crasher = dir.file("crash");
    test::writeScript(crasher, "kill -SEGV $$");
    ProcResult crashed = runProcess(crasher, {});
    EXPECT_TRUE(crashed.started);
    EXPECT_TRUE(crashed.crashed);
    EXPECT_FALSE(crashed.ok());
    EXPECT_EQ(crashed.exitCode, -SIGSEGV); // minus the signal, never a plain exit code

    const QString slow = dir.file("slow");
    const QString partial = dir.file("partial.out");
    // exec turns the shell itself into sleep, so the process that gets ended is the sleeping one
    // and no grandchild stays behind.
    test::writeScript(slow, "echo part > \"$1\"; exec sleep 120");
    ProcOptions o;
    o.timeoutMs = 300;
    // Files named here are deleted when the run is cut short, so a half-written result is not
    // taken for a finished one.
    o.outputs = {partial};
    QElapsedTimer t;
    t.start();
    ProcResult timed = runProcess(slow, {partial}, o);
    EXPECT_LT(t.elapsed(), test::kWaitEvents);
    EXPECT_TRUE(timed.timedOut);
    EXPECT_FALSE(timed.ok());
    EXPECT_FALSE(QFileInfo::exists(partial));
}

TEST(Process, ACancelledRunIsEndedReapedAndItsOutputsRemoved)
{
    test::TempDir dir;
    const QString slow = dir.file("slow");
    const QString partial = dir.file("partial.out");
    test::writeScript(slow, "echo $$ > \"$2\"; echo part > \"$1\"; exec sleep 30");
    std::atomic<bool> cancel{false};
    ProcOptions o;
    o.outputs = {partial};
    o.cancel = &cancel;
    ProcResult r;
    // runProcess blocks until the child has ended, so it gets a thread of its own. The result is
    // read only after the join.
    std::thread runner([&] { r = runProcess(slow, {partial, dir.file("pid")}, o); });
    const bool started = test::waitFor([&] { return test::readFile(dir.file("pid")).trimmed().toInt() > 0; });
    // Cancel and join come before the check of started: an ASSERT returns from the test, and
    // destroying a thread that was not joined would end the whole program.
    cancel = true;
    runner.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.describe(), "cancelled");
    EXPECT_FALSE(QFileInfo::exists(partial));
    const pid_t pid = test::readFile(dir.file("pid")).trimmed().toInt();
    // Signal 0 only asks whether the process exists. A zombie would still answer, so ESRCH shows
    // that the child was reaped as well as ended.
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);
    // Cancelled before it starts: nothing runs.
    const ProcResult late = runProcess(slow, {partial, dir.file("pid2")}, o);
    // The cancel flag is still set from the first run, so this run is refused at the start.
    EXPECT_FALSE(late.started);
    EXPECT_TRUE(late.cancelled);
    EXPECT_FALSE(QFileInfo::exists(dir.file("pid2")));
}

namespace {

// The quit path in a child of its own, since it stops every later run of the
// process. Gives what went wrong, or nothing.
QString stopAllScenario()
{
    test::TempDir dir;
    // One child ends on the polite request; the other ignores it and must be
    // killed after the grace.
    const QString polite = dir.file("polite");
    test::writeScript(polite, "echo $$ > \"$2\"; echo part > \"$1\"; exec sleep 60");
    const QString stubborn = dir.file("stubborn");
    // The empty trap makes the shell ignore TERM, and the sleeps it starts inherit that. The shell
    // stays alive as the loop instead of using exec.
    test::writeScript(stubborn, "trap '' TERM; echo $$ > \"$2\"; echo part > \"$1\"; while :; do sleep 0.1; done");
    const QStringList programs{polite, stubborn};

    // Sized before the threads start, so each one writes to its own element and the elements do
    // not move.
    std::vector<ProcResult> results(programs.size());
    std::vector<std::thread> runners;
    QStringList outs, pidFiles;
    for (int i = 0; i < programs.size(); ++i) {
        outs << dir.file(QStringLiteral("out%1.part").arg(i));
        pidFiles << dir.file(QStringLiteral("pid%1").arg(i));
        runners.emplace_back([&, i] {
            ProcOptions o;
            o.outputs = {outs[i]};
            results[i] = runProcess(programs[i], {outs[i], pidFiles[i]}, o);
        });
    }
    QList<pid_t> pids;
    for (const QString &f : pidFiles) {
        if (!test::waitFor([&] { return test::readFile(f).trimmed().toInt() > 0; }))
            return "a child did not start";
        pids << test::readFile(f).trimmed().toInt();
    }
    if (liveProcesses() != 2)
        return QStringLiteral("live children: %1").arg(liveProcesses());

    QList<int> order;
    registerQuitCleanup([&] { order << 1; });
    // This one throws between two that record their number, so the order 1, 3 expected at the end
    // also shows that a failure does not hold up the clean-ups after it.
    registerQuitCleanup([] { throw std::runtime_error("a failing clean-up"); });
    registerQuitCleanup([&] { order << 3; });

    QElapsedTimer t;
    t.start();
    stopAllProcesses(300);
    const qint64 took = t.elapsed();
    for (std::thread &r : runners)
        r.join();
    // The limit is far below the 60 seconds the polite child would sleep, so simply waiting for it
    // to finish would fail here.
    if (took > 20000)
        return QStringLiteral("stopping took %1 ms").arg(took);
    if (liveProcesses() != 0)
        return "children left in the live set";
    for (int i = 0; i < programs.size(); ++i) {
        if (!results[i].stopped || results[i].ok())
            return QStringLiteral("run %1 not reported as stopped: %2").arg(i).arg(results[i].describe());
        if (QFileInfo::exists(outs[i]))
            return QStringLiteral("partial output %1 left").arg(i);
        // Reaped: not even a zombie answers.
        if (::kill(pids[i], 0) == 0 || errno != ESRCH)
            return QStringLiteral("child %1 still exists").arg(pids[i]);
    }
    const ProcResult late = runProcess(polite, {dir.file("late"), dir.file("latepid")});
    if (late.started || !late.stopped || QFileInfo::exists(dir.file("late")))
        return "a program started after the quit";

    // The second call must find nothing left to do: running them again would give 1, 3, 1, 3.
    runQuitCleanups();
    runQuitCleanups();
    if (order != QList<int>({1, 3}))
        return "clean-ups not run once each, in order";
    return {};
}

} // namespace

// googletest runs suites whose name ends in DeathTest before the others, so the child is started
// before other tests have made threads.
TEST(ProcessDeathTest, QuittingEndsEveryChildReapsItAndRemovesItsOutputs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both the exit code and the text on stderr must match. When the scenario fails, its message
    // is printed there and shows up in the test's report.
    EXPECT_EXIT(
        {
            const QString failure = stopAllScenario();
            std::fprintf(stderr, "%s\n", failure.isEmpty() ? "every child ended" : qPrintable(failure));
            std::fflush(stderr);
            std::_Exit(failure.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "every child ended");
}
