// Test entry. The tests run in a child process whose TMPDIR is a folder of
// its own, removed with everything in it once the child has ended, however
// it ended: temporary folders of statics that outlive the tests, of death
// tests' children that exit without destructors, and those left by the
// outside programs the tests run go with it. The child: a QApplication on
// the offscreen platform, then every test.
#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set in the child (and so in every process it starts): its TMPDIR.
constexpr const char *kPrivateTmp = "KA_TEST_PRIVATE_TMPDIR";

int runInPrivateTmp(char **argv)
{
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/ka-tests-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("ka tests: cannot make a temporary folder");
        return 1;
    }
    // Open to every user as /tmp is: a test may run a child as another user.
    chmod(dir.c_str(), 01777);
    setenv("TMPDIR", dir.c_str(), 1);
    setenv(kPrivateTmp, dir.c_str(), 1);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with this process when ctest kills it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execv("/proc/self/exe", argv);
        std::perror("ka tests: cannot run the tests");
        _exit(127);
    }
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        std::perror("ka tests: cannot start the tests");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec)
        std::fprintf(stderr, "ka tests: cannot remove %s: %s\n", dir.c_str(), ec.message().c_str());
    if (pid < 0)
        return 1;
    if (WIFSIGNALED(status)) {
        // Ends as the child did, so ctest reports the same.
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv(kPrivateTmp))
        return runInPrivateTmp(argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
