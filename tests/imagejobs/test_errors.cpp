// Failure texts of image operations running side by side: each names its
// own file and carries only its own library messages.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <functional>
#include <thread>

#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"

using namespace imgtest;

// Every close() of this program passes here while `g_watchCloses` is set:
// a close of a number that is no open descriptor is a second close of one,
// which could as well have hit a file another thread opened meanwhile.
static std::atomic<bool> g_watchCloses{false};
static std::atomic<int> g_secondCloses{0};

extern "C" int close(int fd)
{
    const long result = syscall(SYS_close, fd);
    if (result != 0 && errno == EBADF && fd >= 0 && g_watchCloses)
        ++g_secondCloses;
    return int(result);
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
    const QString disk = dir.file("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (!mountSmallDisk(disk, "2m"))
        GTEST_SKIP() << "this process may not mount a file system";
    const Unmount unmount{QFile::encodeName(disk)};

    const QStringList inputs = noisePictures(dir, "noise", 9);
    ASSERT_EQ(inputs.size(), 9);

    test::LogCapture log;
    std::atomic<int> written{0};
    g_secondCloses = 0;
    g_watchCloses = true;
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
