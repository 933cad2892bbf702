#include "modules/process.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

TEST(Process, LinesSplitAtCrLfAndCrLf)
{
    QStringList lines;
    LineSplitter s([&](const QString &l) { lines << l; });
    s.feed("a\rb\nc\r");
    s.feed("\nd\r\r\ne");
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
    EXPECT_EQ(r.out.size(), 300000);
    ASSERT_EQ(lines.size(), 2001);
    EXPECT_EQ(lines.first(), "time=0");
    EXPECT_EQ(lines.last(), "last line");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell)
{
    test::TempDir dir;
    const QString prog = dir.file("echoargs");
    test::writeScript(prog, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; read x || echo no-stdin");
    ProcResult r = runProcess(prog, {"-i", "a b", "$(touch " + dir.file("pwned") + ")", "x;y", "é#"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.outText(), QString("[-i]\n[a b]\n[$(touch %1)]\n[x;y]\n[é#]\nno-stdin\n").arg(dir.file("pwned")));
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
    test::writeScript(slow, "echo part > \"$1\"; exec sleep 30");
    ProcOptions o;
    o.timeoutMs = 300;
    o.removeOnTimeout = {partial};
    QElapsedTimer t;
    t.start();
    ProcResult timed = runProcess(slow, {partial}, o);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(timed.timedOut);
    EXPECT_FALSE(timed.ok());
    EXPECT_FALSE(QFileInfo::exists(partial));
}
