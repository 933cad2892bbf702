#include "modules/functions.h"
#include "modules/core/process.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

// The build lays out plugins/ beside every executable.
TEST(Plugins, LinksBesideTheExecutable)
{
    const QDir exeDir(QCoreApplication::applicationDirPath());
    const std::vector<std::pair<QString, QString>> links = {
        {FFMPEG, "/usr/bin/ffmpeg"},           {FFPROBE, "/usr/bin/ffprobe"},
        {EXIFTOOL, "/usr/bin/exiftool"},       {PDFINFO, "/usr/bin/pdfinfo"},
        {PDFTOPPM, "/usr/bin/pdftoppm"},       {QPDF, "/usr/bin/qpdf"},
        {BOOK_CONVERT, "/usr/bin/ebook-convert"}, {BOOK_META, "/usr/bin/ebook-meta"},
    };
    for (const auto &[rel, target] : links) {
        QFileInfo info(exeDir.filePath(rel));
        EXPECT_TRUE(info.isSymLink()) << rel.toStdString();
        EXPECT_EQ(info.symLinkTarget(), target) << rel.toStdString();
    }
    // The relative locations resolve against the working folder, which is
    // the executable's folder for tests.
    EXPECT_EQ(QDir::currentPath(), exeDir.absolutePath());
    EXPECT_TRUE(runProcess(FFMPEG, {"-hide_banner", "-version"}).ok());
}

TEST(Plugins, MagickRoutesMontageAndTheRest)
{
    ProcResult montage = runProcess(MAGICK, {"montage", "-help"});
    ASSERT_TRUE(montage.started);
    EXPECT_TRUE(montage.outText().contains("Usage: montage")) << montage.outText().left(200).toStdString();
    ProcResult convert = runProcess(MAGICK, {"-help"});
    EXPECT_TRUE(convert.outText().contains("Usage: convert"));
    ProcResult convert2 = runProcess(MAGICK, {"convert", "-help"});
    EXPECT_TRUE(convert2.outText().contains("Usage: convert"));
    // A real conversion through the script, into a folder of this run's own
    // (other test programs may run this test at the same time).
    test::TempDir dir;
    const QString out = dir.file("magick.png");
    EXPECT_TRUE(runProcess(MAGICK, {"-size", "4x4", "xc:red", out}).ok());
    EXPECT_TRUE(QFileInfo::exists(out));
}
