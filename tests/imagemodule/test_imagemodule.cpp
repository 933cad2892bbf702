// The image back-end reached the way the programs reach it: nothing of
// libvips is loaded until the first image operation, which loads the module
// and works with the program's own log and temporary files.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "modules/image/imagebackend.h"
#include "modules/image/imagejobs.h"
#include "modules/images.h"

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

TEST(ImageModule, LoadedOnTheFirstOperationAndWorking)
{
    test::TempDir dir;
    test::LogCapture log;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(dir.file("in.png")));

    // Start-up state: nothing of the image library, and ending a thread
    // does not load it.
    EXPECT_FALSE(mapped("libvips"));
    releaseImageThread();
    EXPECT_EQ(imageBackendIfLoaded(), nullptr);
    EXPECT_FALSE(mapped("libvips"));

    // Conversion to WebP has no Qt fallback: it works only through the module.
    EXPECT_TRUE(convImage(dir.file("in.png"), dir.file("out.webp")));
    EXPECT_NE(imageBackendIfLoaded(), nullptr);
    EXPECT_TRUE(mapped("libvips"));
    const QByteArray head = test::readFile(dir.file("out.webp")).left(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WEBP"));

    EXPECT_TRUE(createThumbnail(dir.file("in.png"), dir.file("thumb.png"), QSize(20, 20)));
    EXPECT_EQ(QImageReader(dir.file("thumb.png")).size(), QSize(20, 15));
    EXPECT_EQ(getImgMeta(dir.file("in.png")).value(QStringLiteral("resolution")).toSize(), QSize(40, 30));

    // A failure is reported through the program's log, and leaves no file.
    QFile bad(dir.file("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    EXPECT_FALSE(resizeImage(dir.file("bad.png"), dir.file("resized.png"), 10, 10));
    EXPECT_FALSE(QFileInfo::exists(dir.file("resized.png")));
    EXPECT_EQ(log.count(QStringLiteral("Resize image: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Load the image library")), 0);
    releaseImageThread();
}
