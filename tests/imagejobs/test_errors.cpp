// Failure texts of image operations running side by side: each names its
// own file and carries only its own library messages.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <thread>

#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/imagejobs.h"
#include "modules/images.h"

using namespace imgtest;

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
        releaseImageThread();
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back(work, w);
    for (auto &t : workers)
        t.join();

    EXPECT_EQ(passed.load(), 0);
    EXPECT_EQ(log.errors().size(), 3 * rounds * inputs.size() * 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), inputs.size())
        << qPrintable(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(" "));
}
