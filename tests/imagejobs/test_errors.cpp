// Failure texts of image operations running side by side: each names its
// own file and carries only its own library messages.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"

using namespace imgtest;

// Every close() of this program, and every call that makes a descriptor,
// passes here while `g_watchCloses` is set. A close of a number that is no
// open descriptor is a second close of one; so is a thread's close of a
// file whose number it closed last and another thread has made since: that
// close hit the other thread's file.
static std::atomic<bool> g_watchCloses{false};
static std::atomic<int> g_secondCloses{0};

namespace {

constexpr int kWatchedFds = 4096;
// Who made a number last and who closed it last (thread ids, 0 for none).
struct FdHistory {
    long maker = 0;
    long closer = 0;
};
// A descriptor's making or closing and its record are one step.
std::mutex g_fdMutex;
FdHistory g_fds[kWatchedFds];

void startWatchingCloses()
{
    std::lock_guard lock(g_fdMutex);
    std::fill(std::begin(g_fds), std::end(g_fds), FdHistory{});
    g_secondCloses = 0;
    g_watchCloses = true;
}

long thisThread()
{
    return syscall(SYS_gettid);
}

void markMade(int fd)
{
    if (fd >= 0 && fd < kWatchedFds)
        g_fds[fd].maker = thisThread();
}

// Runs `make` (which returns a descriptor, or 0 with the descriptors in
// `fds`) and records what it made, under the lock while watching.
template <typename Make>
int watchedMake(Make make, int *fds = nullptr, int count = 0)
{
    if (!g_watchCloses)
        return make();
    std::lock_guard lock(g_fdMutex);
    const int result = make();
    const int err = errno;
    if (fds) {
        if (result == 0)
            for (int i = 0; i < count; ++i)
                markMade(fds[i]);
    } else {
        markMade(result);
    }
    errno = err;
    return result;
}

mode_t modeOf(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" int close(int fd)
{
    if (!g_watchCloses)
        return int(syscall(SYS_close, fd));
    std::lock_guard lock(g_fdMutex);
    const long self = thisThread();
    // Only files count as reopened: other descriptors are made by more calls
    // than are watched here.
    struct stat st {};
    const bool file = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const long result = syscall(SYS_close, fd);
    const int err = errno;
    const bool watched = fd >= 0 && fd < kWatchedFds;
    if (fd >= 0 && result != 0 && err == EBADF)
        ++g_secondCloses;
    else if (result == 0 && file && watched && g_fds[fd].closer == self && g_fds[fd].maker != 0 && g_fds[fd].maker != self)
        ++g_secondCloses;
    if (result == 0 && watched)
        g_fds[fd].closer = self;
    errno = err;
    return int(result);
}

extern "C" int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return watchedMake([&] { return int(syscall(SYS_openat, dirfd, path, flags, mode)); });
}
extern "C" int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return watchedMake([&] { return int(syscall(SYS_openat, dirfd, path, flags, mode)); });
}
extern "C" int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return watchedMake([&] { return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode)); });
}
extern "C" int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return watchedMake([&] { return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode)); });
}
extern "C" int creat(const char *path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
extern "C" int creat64(const char *path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
extern "C" int dup(int fd)
{
    return watchedMake([&] { return int(syscall(SYS_dup, fd)); });
}
extern "C" int dup2(int fd, int to)
{
    if (fd == to) // dup3 refuses this one
        return syscall(SYS_fcntl, fd, F_GETFD) < 0 ? -1 : to;
    return watchedMake([&] { return int(syscall(SYS_dup3, fd, to, 0)); });
}
extern "C" int dup3(int fd, int to, int flags)
{
    return watchedMake([&] { return int(syscall(SYS_dup3, fd, to, flags)); });
}
extern "C" int pipe(int fds[2])
{
    return watchedMake([&] { return int(syscall(SYS_pipe2, fds, 0)); }, fds, 2);
}
extern "C" int pipe2(int fds[2], int flags)
{
    return watchedMake([&] { return int(syscall(SYS_pipe2, fds, flags)); }, fds, 2);
}
extern "C" int socket(int domain, int type, int protocol)
{
    return watchedMake([&] { return int(syscall(SYS_socket, domain, type, protocol)); });
}
extern "C" int socketpair(int domain, int type, int protocol, int fds[2])
{
    return watchedMake([&] { return int(syscall(SYS_socketpair, domain, type, protocol, fds)); }, fds, 2);
}
extern "C" int eventfd(unsigned int count, int flags)
{
    return watchedMake([&] { return int(syscall(SYS_eventfd2, count, flags)); });
}
extern "C" int epoll_create1(int flags)
{
    return watchedMake([&] { return int(syscall(SYS_epoll_create1, flags)); });
}
extern "C" int memfd_create(const char *name, unsigned int flags)
{
    return watchedMake([&] { return int(syscall(SYS_memfd_create, name, flags)); });
}

TEST(ImageErrors, ThreadsFailingAtOnceReportTheirOwnFiles)
{
    initImages();
    test::TempDir dir;
    // Two kinds of damage with different library messages.
    const QString jpg = dir.file("first-cut.jpg");
    ASSERT_TRUE(save(rgb(300, 200), jpg));
    cutShort(jpg, jpg);
    const QString png = dir.file("second-cut.webp");
    ASSERT_TRUE(save(rgb(300, 200), png));
    cutShort(png, png);

    test::LogCapture log;
    constexpr int rounds = 12;
    auto work = [&](const QString &in, const QString &tag) {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_FALSE(convImage(in, dir.file(QString("%1-%2.png").arg(tag).arg(i)))) << qPrintable(in);
            EXPECT_FALSE(compressImage(in, dir.file(QString("%1-%2c").arg(tag).arg(i) + in.right(4)), {})) << qPrintable(in);
        }
        releaseImageThread();
    };
    std::thread a(work, jpg, "a");
    std::thread b(work, png, "b");
    a.join();
    b.join();

    const QStringList errors = log.errors();
    ASSERT_EQ(errors.size(), 4 * rounds);
    int ofJpeg = 0;
    for (const QString &line : errors) {
        const bool jpeg = line.contains(jpg);
        EXPECT_NE(jpeg, line.contains(png)) << qPrintable(line);
        const QString reason = QString(line).remove(jpg).remove(png);
        EXPECT_FALSE(reason.trimmed().endsWith(':')) << qPrintable(line);
        if (jpeg) {
            ++ofJpeg;
            EXPECT_FALSE(reason.contains("webp", Qt::CaseInsensitive)) << qPrintable(line);
        } else {
            EXPECT_FALSE(reason.contains("jpeg", Qt::CaseInsensitive) || reason.contains("jpg", Qt::CaseInsensitive))
                << qPrintable(line);
        }
        EXPECT_FALSE(line.contains("Unknown error")) << qPrintable(line);
    }
    EXPECT_EQ(ofJpeg, 2 * rounds);
    EXPECT_EQ(filesIn(dir.path()).size(), 2);
}

// Runs work(0), work(1) and work(2) side by side, each on its own thread.
static void onThreeThreads(const std::function<void(int)> &work)
{
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&work, w] {
            work(w);
            releaseImageThread();
        });
    for (auto &t : workers)
        t.join();
}

TEST(ImageErrors, CutFilesNeverPassWhateverRunsBeside)
{
    initImages();
    test::TempDir dir;
    // Cut early and late: a late cut leaves all but the last rows readable.
    QStringList inputs;
    for (const int percent : {50, 95}) {
        for (const char *ext : {".png", ".jpg"}) {
            const QString path = dir.file(QString("cut-%1").arg(percent) + ext);
            ASSERT_TRUE(save(rgb(400, 300), path));
            cutShort(path, path, percent / 100.0);
            inputs << path;
        }
    }

    test::LogCapture log;
    constexpr int rounds = 6;
    std::atomic<int> passed{0};
    auto work = [&](int worker) {
        for (int i = 0; i < rounds; ++i) {
            for (const QString &in : inputs) {
                const QString stem = QString("w%1-%2-%3").arg(worker).arg(i).arg(QFileInfo(in).completeBaseName());
                passed += convImage(in, dir.file(stem + ".webp"));
                passed += compressImage(in, dir.file(stem + "c" + in.right(4)), {});
                passed += resizeImage(in, dir.file(stem + "r.png"), 50, 40);
            }
        }
    };
    onThreeThreads(work);

    EXPECT_EQ(passed.load(), 0);
    EXPECT_EQ(log.errors().size(), 3 * rounds * inputs.size() * 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), inputs.size())
        << qPrintable(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(" "));
}

// A private mount of a small tmpfs at `path`, for this test process only;
// false where the process may not mount.
static bool mountSmallDisk(const QString &path, const char *size)
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const QByteArray options = QByteArray("size=") + size;
    return mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
}

// Unmounts the small disk when the test ends.
struct Unmount
{
    QByteArray path;
    ~Unmount() { umount(path.constData()); }
};

// Noise compresses badly: each of the `count` pictures, saved as PNG, is
// over half a megabyte, so saves to a small disk fail part way.
static QStringList noisePictures(const test::TempDir &dir, const QString &stem, int count)
{
    QStringList inputs;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.file(QString("%1-%2.png").arg(stem).arg(i));
        const VImage noise = VImage::gaussnoise(500, 400, VImage::option()->set("sigma", 60.0)).cast(VIPS_FORMAT_UCHAR);
        if (!save(noise.bandjoin({noise, noise}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                  path))
            return {};
        inputs << path;
    }
    return inputs;
}

TEST(ImageErrors, AFullDiskFailsEachRowWithItsReasonAndLeavesOnlyWholeFiles)
{
    initImages();
    test::TempDir dir;
    const QString disk = dir.file("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (!mountSmallDisk(disk, "3m"))
        GTEST_SKIP() << "this process may not mount a file system";
    const Unmount unmount{QFile::encodeName(disk)};

    // The BMP goes through Qt's writer, the PNG through the library's.
    const QStringList inputs = noisePictures(dir, "photo", 12);
    ASSERT_EQ(inputs.size(), 12);

    test::LogCapture log;
    std::atomic<int> written{0};
    auto work = [&](int worker) {
        for (int i = worker; i < inputs.size(); i += 3) {
            const QString stem = QFileInfo(inputs[i]).completeBaseName();
            written += convImage(inputs[i], disk + "/" + stem + ".png");
            written += convImage(inputs[i], disk + "/" + stem + ".bmp");
        }
    };
    onThreeThreads(work);

    const QStringList errors = log.errors();
    EXPECT_GT(written.load(), 0);
    ASSERT_GT(errors.size(), 0);
    EXPECT_EQ(written.load() + errors.size(), 2 * inputs.size());
    for (const QString &line : errors) {
        int named = 0;
        for (const QString &in : inputs)
            named += line.contains(in + ":");
        EXPECT_EQ(named, 1) << qPrintable(line);
        EXPECT_FALSE(line.contains("Unknown error")) << qPrintable(line);
        EXPECT_FALSE(line.trimmed().endsWith(':')) << qPrintable(line);
    }
    // What is there is whole and under its own name; nothing hidden is left.
    const QStringList kept = filesIn(disk);
    EXPECT_EQ(kept.size(), written.load()) << qPrintable(kept.join(' '));
    // Whole: the same bytes as the same conversion onto a disk with room.
    for (const QString &name : kept) {
        EXPECT_FALSE(name.startsWith('.')) << qPrintable(name);
        const QString reference = dir.file("room-" + name);
        const QString input = dir.file(QFileInfo(name).completeBaseName() + ".png");
        ASSERT_TRUE(convImage(input, reference)) << qPrintable(name);
        const QByteArray kept = test::readFile(disk + "/" + name), whole = test::readFile(reference);
        EXPECT_TRUE(kept == whole) << qPrintable(name) << ": " << kept.size() << " bytes kept, " << whole.size()
                                   << " written with room";
    }
}

TEST(ImageErrors, AFullDiskUnderThreeWorkersClosesEveryDescriptorOnce)
{
    initImages();
    test::TempDir dir;
    {
        // The watch sees a second close that hits a file another thread
        // opened under the same number meanwhile.
        test::writeFile(dir.file("first"), "1");
        test::writeFile(dir.file("second"), "2");
        startWatchingCloses();
        const int fd = ::open(QFile::encodeName(dir.file("first")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
        int reopened = -1;
        std::thread([&] { reopened = ::open(QFile::encodeName(dir.file("second")).constData(), O_RDONLY | O_CLOEXEC); })
            .join();
        const bool sameNumber = reopened == fd;
        ::close(fd);
        if (!sameNumber)
            ::close(reopened);
        g_watchCloses = false;
        if (sameNumber) {
            EXPECT_EQ(g_secondCloses.load(), 1);
        }
    }
    const QString disk = dir.file("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (!mountSmallDisk(disk, "2m"))
        GTEST_SKIP() << "this process may not mount a file system";
    const Unmount unmount{QFile::encodeName(disk)};

    const QStringList inputs = noisePictures(dir, "noise", 9);
    ASSERT_EQ(inputs.size(), 9);

    test::LogCapture log;
    std::atomic<int> written{0};
    startWatchingCloses();
    onThreeThreads([&](int worker) {
        for (int i = worker; i < inputs.size(); i += 3) {
            const QString stem = QFileInfo(inputs[i]).completeBaseName();
            for (const char *ext : {".png", ".tif", ".webp"})
                written += convImage(inputs[i], disk + "/" + stem + ext);
        }
    });
    g_watchCloses = false;

    EXPECT_GT(log.errors().size(), 0);
    EXPECT_EQ(written.load() + log.errors().size(), 3 * inputs.size());
    EXPECT_EQ(g_secondCloses.load(), 0);
    for (const QString &name : filesIn(disk))
        EXPECT_FALSE(name.startsWith('.')) << qPrintable(name);
}

TEST(ImageErrors, AnAnimationOntoAFullDiskSaysSoInTheUsersNames)
{
    initImages();
    test::TempDir dir;
    const QString disk = dir.file("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (!mountSmallDisk(disk, "256k"))
        GTEST_SKIP() << "this process may not mount a file system";
    const Unmount unmount{QFile::encodeName(disk)};
    const QStringList inputs = noisePictures(dir, "noise", 3);
    ASSERT_EQ(inputs.size(), 3);
    for (const QString &ext : {QString(".gif"), QString(".webp")}) {
        SCOPED_TRACE(ext.toStdString());
        test::LogCapture log;
        const QString out = disk + "/a_noisy_coffee" + ext;
        EXPECT_FALSE(images2animation(inputs, out,
                                      OrderedMap{{"width", "500"}, {"height", "400"}, {"delay", "100"}, {"loop", "0"}}));
        ASSERT_EQ(log.errors().size(), 1);
        const QString line = log.errors().first();
        EXPECT_TRUE(line.contains(out)) << qPrintable(line);
        EXPECT_TRUE(line.contains("no space left on the disk that holds " + disk)) << qPrintable(line);
        EXPECT_FALSE(line.contains("katmp")) << qPrintable(line);
        EXPECT_EQ(filesIn(disk), QStringList());
    }
}
