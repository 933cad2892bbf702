// The compression, icon, PDF, animation and metadata pages, run through
// their own task paths on tiny images.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "common/pageenv.h"
#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/functions.h"
#include "modules/core/process.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"
#include "widgets/ui/ui.h"

using namespace imgtest;
using pagetest::OutputDir;
using pagetest::runAndWait;
using pagetest::statusNames;
using test::waitFor;

TEST(ImageCompressionPage, SameNamesBadFileAndQualityChoice)
{
    OutputDir out;
    test::TempDir in;
    // Equal names in two folders make the outputs compete, and the pic.png written below already
    // holds the plain name.
    QDir().mkpath(in.file("a"));
    QDir().mkpath(in.file("b"));
    ASSERT_TRUE(save(flat(60, 40, 30, 120, 200), in.file("a/pic.png")));
    ASSERT_TRUE(save(flat(60, 40, 200, 40, 40, 128), in.file("b/pic.png")));
    test::writeFile(in.file("b/bad.png"), "no picture");
    test::writeFile(out.path() + "/pic.png", "keep");

    ImageCompression page;
    EXPECT_TRUE(page.radioGeneral->isChecked());
    page.radioLow->setChecked(true);
    // The radio button writes its quality into the option at once, before any run.
    EXPECT_EQ(page.option.value("quality").toInt(), 50);
    ASSERT_TRUE(addAndWait(page, {in.file("a/pic.png"), in.file("b/pic.png"), in.file("b/bad.png")}, 3));
    EXPECT_EQ(page.items[0]->display, (QStringList{"pic", "PNG", page.items[0]->display[2], "60 * 40"}));
    // Qt can show a PNG directly, so the cover is the input itself and not a converted preview.
    EXPECT_EQ(page.items[0]->getCover(), in.file("a/pic.png"));
    ASSERT_TRUE(runAndWait(page));
    // The bad file fails its own row without stopping the batch.
    EXPECT_EQ(statusNames(page.items), (QStringList{"success", "success", "failure"}));
    EXPECT_EQ(out.files(), (QStringList{"pic - 1.png", "pic - 2.png", "pic.png"}));
    EXPECT_EQ(test::readFile(out.path() + "/pic.png"), "keep");
    // "Low" gives palette PNGs, the transparent one with its alpha.
    for (const QString &f : {QString("pic - 1.png"), QString("pic - 2.png")})
        EXPECT_EQ(identify(out.path() + "/" + f, "%[png:IHDR.color-type-orig]"), "3") << qPrintable(f);
}

TEST(ImageToIconPage, OptionsAtStartAndOutputs)
{
    OutputDir out;
    test::TempDir in;
    // Neither square nor opaque, so the icon has to be made from an image of another shape with
    // alpha.
    ASSERT_TRUE(save(flat(300, 200, 200, 40, 40, 128), in.file("logo.png")));
    // Shares the stem "logo" with the PNG, which forces a numbered name for the second icon.
    ASSERT_TRUE(save(ramp(40, 40), in.file("logo.webp")));
    ImageToIcon page;
    EXPECT_EQ(page.cboxSize->currentText(), "128x128");
    EXPECT_EQ(page.txtDPI->text(), "96");
    EXPECT_EQ(page.option.value("outExt").toString(), ".ico");
    ASSERT_TRUE(addAndWait(page, {in.file("logo.png"), in.file("logo.webp")}, 2));
    ASSERT_TRUE(runAndWait(page));
    // The chosen size is the largest of a set: 128 brings 16, 32, 48 and 64 along, five in all.
    EXPECT_EQ(page.option.value("sizes").toList().size(), 5);
    EXPECT_EQ(page.option.value("dpi").toString(), "96");
    EXPECT_EQ(out.files(), (QStringList{"logo - 1.ico", "logo.ico"}));
    // %w prints one width for each image inside the icon, so this checks the real content of the
    // file against the five sizes.
    EXPECT_EQ(identify(out.path() + "/logo.ico", "%w "), "16 32 48 64 128 ");

    page.cboxSize->setCurrentText("16x16");
    page.cboxFormat->setCurrentText("icns");
    page.txtDPI->clear();
    // Clearing removes the rows but leaves the options: the empty DPI field makes the next run
    // fail, and the icns format is still chosen at the end.
    page.clearUI();
    ASSERT_TRUE(addAndWait(page, {in.file("logo.png")}, 1));
    // An emptied DPI field fails the row clearly.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList{"failure"});
    page.cboxSize->setCurrentText("512x512");
    page.txtDPI->setText("300");
    // The same row is run again with no need to add it anew; size and DPI are taken from the
    // fields as they are now.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList{"success"});
    // The plain name is free because the earlier outputs end in .ico.
    EXPECT_TRUE(out.files().contains("logo.icns"));
}

TEST(ImageToPDFPage, GridOrderAndFreeNames)
{
    OutputDir out;
    test::TempDir in;
    // Three different sizes, so that the page size in the PDF tells which image landed on which
    // page.
    ASSERT_TRUE(save(flat(30, 20, 30, 120, 200), in.file("c.png")));
    ASSERT_TRUE(save(flat(50, 40, 30, 120, 200), in.file("a.png")));
    ASSERT_TRUE(save(flat(10, 10, 30, 120, 200), in.file("b.png")));
    ImageToPDF page;
    ASSERT_TRUE(addAndWait(page, {in.file("c.png"), in.file("a.png"), in.file("b.png")}, 3));
    // The grid shows just the file name, without the type, size and resolution of the list pages.
    EXPECT_EQ(page.items[0]->display, QStringList{"c.png"});
    // The move acts on the current row: c, a, b becomes a, c, b.
    page.currentRow = 0;
    page.slotActForward(); // c moves behind a
    ASSERT_TRUE(runAndWait(page));
    // A second run has to pick a free name and leave the first PDF in place.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(out.files(), (QStringList{"Images-to-pdf - 1.pdf", "Images-to-pdf.pdf"}));
    // outPaths describes the latest run alone, so the first PDF is no longer in it.
    EXPECT_EQ(page.outPaths, QStringList{out.path() + "/Images-to-pdf - 1.pdf"});
    const QString info = runProcess("/usr/bin/pdfinfo", {"-f", "1", "-l", "3", out.path() + "/Images-to-pdf.pdf"}).outText();
    // a, c, b. The fixtures carry libvips' 1 pixel per millimetre, which
    // counts as no resolution: 96 dpi, 3/4 point a pixel.
    const QStringList sizes{"37.5 x 30", "22.5 x 15", "7.5 x 7.5"};
    // Pages count from 1, hence i + 1. The size is escaped because its dot would otherwise match
    // any character. Page 1 is a.png: 50 * 0.75 = 37.5 by 40 * 0.75 = 30.
    for (int i = 0; i < sizes.size(); ++i)
        EXPECT_TRUE(info.contains(QRegularExpression(
            QString("Page\\s+%1 size:\\s+%2 pts").arg(i + 1).arg(QRegularExpression::escape(sizes[i])))))
            << qPrintable(info);
}

TEST(ImageToAnimationPage, FieldsReachTheAnimation)
{
    OutputDir out;
    test::TempDir in;
    ASSERT_TRUE(save(flat(80, 80, 30, 120, 200), in.file("one.png")));
    ASSERT_TRUE(save(flat(80, 80, 200, 40, 40, 128), in.file("two.png")));
    ImageToAnimation page;
    // The repeat count can be typed once its radio button is chosen.
    EXPECT_TRUE(page.txtTimes->isReadOnly());
    page.radioTimes->click();
    EXPECT_FALSE(page.txtTimes->isReadOnly());
    // The spaces here and around the delay must be trimmed before the values reach the option.
    page.txtTimes->setText(" 3 ");
    page.txtWidth->setText("40");
    page.txtHeight->setText("40");
    page.txtDelay->setText(" 500 ");
    ASSERT_TRUE(addAndWait(page, {in.file("one.png"), in.file("two.png")}, 2));
    ASSERT_TRUE(runAndWait(page));
    // All images go into one output, so the result is read from the page's task status and not
    // from the rows.
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(page.option.value("loop").toString(), "3");
    EXPECT_EQ(page.option.value("delay").toString(), "500");
    EXPECT_EQ(out.files(), QStringList{"animation.gif"});
    // %T counts hundredths of a second, so 500 ms reads as 50. Both 80 x 80 inputs come out at the
    // 40 x 40 given in the fields.
    EXPECT_EQ(identify(out.path() + "/animation.gif", "%wx%h:%T "), "40x40:50 40x40:50 ");

    // An emptied width fails the task and writes nothing.
    page.txtWidth->clear();
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    // The failed run must not keep listing the output of the run before, although that file itself
    // stays on disk.
    EXPECT_TRUE(page.outPaths.isEmpty());
    EXPECT_EQ(out.files(), QStringList{"animation.gif"});
}

TEST(ImageMetaPage, EditWritesIntoTheFile)
{
    // WebP too: ExifTool edits it only in place.
    for (const QString &name : {QStringLiteral("photo.jpg"), QStringLiteral("photo.webp")}) {
        SCOPED_TRACE(name.toStdString());
        OutputDir out;
        test::TempDir in;
        const QString path = in.file(name);
        ASSERT_TRUE(save(flat(20, 10, 0, 255, 0), path));
        // Seeds one tag to edit and one to leave alone. -overwrite_original stops ExifTool from
        // keeping a backup copy, which would break the folder listing at the end.
        ASSERT_EQ(runProcess("/usr/bin/exiftool",
                             {"-overwrite_original", "-Artist=Old", "-DateTimeOriginal=2020:01:02 03:04:05", path})
                      .exitCode,
                  0);

        ImageMeta page;
        page.addFiles({path});
        // The item is read first and handed to the panel afterwards, so both must be there before
        // the fields are used.
        ASSERT_TRUE(waitFor([&] { return page.hasItem && page.wMeta->item; }, test::kWaitRead));
        // Nothing has been edited yet, so there is nothing to run.
        EXPECT_FALSE(page.condition());
        EXPECT_EQ(page.item->getCover(), path);
        // Tags are keyed by ExifTool's descriptive names, "Date/Time Original", not by the
        // DateTimeOriginal used on its command line.
        EXPECT_EQ(page.item->editMeta.value("Date/Time Original").value, "2020:01:02 03:04:05");
        QLineEdit *artist = nullptr;
        for (const WMeta::WItem &w : page.wMeta->wItems)
            if (w.key == "Artist")
                artist = w.edit;
        ASSERT_NE(artist, nullptr);
        // The file name appears in ExifTool's output but must not be offered as a field to edit.
        for (const WMeta::WItem &w : page.wMeta->wItems)
            EXPECT_NE(w.key, "File Name");
        // Real key events make the line edit emit textEdited, which setText does not do.
        artist->selectAll();
        QTest::keyClick(artist, Qt::Key_Backspace);
        QTest::keyClicks(artist, "New Name");
        ASSERT_TRUE(page.condition());
        ASSERT_TRUE(runAndWait(page));
        EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
        EXPECT_EQ(runProcess("/usr/bin/exiftool", {"-s3", "-Artist", path}).outText().trimmed(), "New Name");
        // Writing one tag must leave the others as they were.
        EXPECT_EQ(runProcess("/usr/bin/exiftool", {"-s3", "-DateTimeOriginal", path}).outText().trimmed(),
                  "2020:01:02 03:04:05");
        // The page reads the file again after saving, and the new value arrives later than the end
        // of the task.
        ASSERT_TRUE(waitFor([&] { return page.item->editMeta.value("Artist").value == "New Name"; }));
        // Hidden entries are listed too, so a backup or temporary file left beside the photo would
        // be noticed.
        EXPECT_EQ(QDir(in.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{name});
    }
}

TEST(ImageResizePage, KeepAspectRatioGivesEachImageItsOwnShape)
{
    OutputDir out;
    test::TempDir in;
    ASSERT_TRUE(save(flat(500, 400, 30, 120, 200), in.file("landscape.png")));
    ASSERT_TRUE(save(flat(240, 320, 30, 120, 200), in.file("portrait.png")));
    // A phone photo: stored 60 x 40, shown 40 x 60.
    ASSERT_TRUE(makePhonePhoto(in.file("phone.jpg")));
    ImageResize page;
    ASSERT_TRUE(page.cboxRatio->isChecked());
    ASSERT_TRUE(addAndWait(page, {in.file("landscape.png"), in.file("portrait.png"), in.file("phone.jpg")}, 3));
    // The fields follow the first image; the list shows upright sizes.
    EXPECT_EQ(page.txtWidth->text(), "500");
    EXPECT_EQ(page.txtHeight->text(), "400");
    // The orientation tag is applied before the size is shown, so the stored 60 x 40 is listed as
    // 40 x 60.
    EXPECT_EQ(page.items[2]->display[3], "40 * 60");

    struct Run
    {
        const char *width, *height;
        bool keep;
        QStringList sizes; // landscape, portrait, phone
    };
    // With the lock on, the width decides and each height follows from the image: the phone photo
    // gets 300 * 60 / 40 = 450, past the 400 in the field. A zero width lets the height decide:
    // 160 * 40 / 60 = 106.7 gives 107. With the lock off, all three are stretched to 30 x 20.
    const Run runs[] = {
        {"300", "400", true, {"300x240", "300x400", "300x450"}},
        // Only the height given.
        {"0", "160", true, {"200x160", "120x160", "107x160"}},
        {"30", "20", false, {"30x20", "30x20", "30x20"}},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.width + std::string("x") + r.height);
        // A click toggles the box, so it is made just when the state differs from the wanted one.
        if (page.cboxRatio->isChecked() != r.keep)
            page.cboxRatio->click();
        page.txtWidth->setText(r.width);
        // Setting the height by code must not move the width back: the first run's results need
        // the width to stay at 300.
        page.txtHeight->setText(r.height);
        const QStringList before = out.files();
        ASSERT_TRUE(runAndWait(page));
        EXPECT_EQ(statusNames(page.items), (QStringList{"success", "success", "success"}));
        QStringList sizes;
        for (const ItemPtr &it : page.items)
            sizes << identify(it->outPath, "%wx%h");
        EXPECT_EQ(sizes, r.sizes);
    }
    // The turned photo came out upright, tagged so.
    EXPECT_EQ(runProcess("/usr/bin/exiftool", {"-n", "-s3", "-Orientation", page.items[2]->outPath}).outText().trimmed(),
              "1");
}

namespace {

// Adds the files a page's dialog offers and runs it; every row succeeds.
template <class Page>
void runOffered(const QStringList &candidates, std::function<void(Page &)> prepare = {})
{
    // Filters by the page's own list of extensions, so one set of files can serve pages that
    // accept different formats.
    QStringList offered;
    for (const QString &file : candidates)
        if (Page::inExts.contains(QString(".") + QFileInfo(file).suffix()))
            offered << file;
    // Without this, a page that offers none of the files would pass with nothing tested. A failed
    // ASSERT leaves this helper, not the calling test.
    ASSERT_FALSE(offered.isEmpty());
    SCOPED_TRACE(Page::name.toStdString() + ": " + offered.join(", ").toStdString());
    Page page;
    ASSERT_TRUE(addAndWait(page, offered, int(offered.size())));
    for (const ItemPtr &it : page.items) {
        // Pages that show fewer than four texts have no resolution entry; the stand-by text then
        // lets the check pass.
        EXPECT_NE(it->display.size() > 3 ? it->display[3] : QString("50 * 50"), "0 * 0");
        EXPECT_FALSE(QImage(it->thumbnail).isNull()) << qPrintable(it->inPath);
    }
    // An empty std::function must not be called. The options are set after adding and before the
    // run, so that they apply to it.
    if (prepare)
        prepare(page);
    // Capturing starts after the files were added, so the empty error list speaks for the run
    // alone.
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(log.errors(), QStringList());
    // List pages report a status and an output for each row; the other pages have one status for
    // the whole task.
    if constexpr (std::is_base_of_v<BaseViewList, Page>) {
        for (const ItemPtr &it : page.items) {
            EXPECT_EQ(it->status, ToolViewStatus::success) << qPrintable(it->inPath);
            EXPECT_TRUE(QFileInfo(it->outPath).size() > 0) << qPrintable(it->outPath);
        }
    } else {
        EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    }
}

} // namespace

TEST(ImagePages, BmpAndSvgOpenOnEveryPageThatOffersThem)
{
    OutputDir out;
    test::TempDir in;
    ASSERT_TRUE(makeBmp(in.file("plain.bmp"), 30, 20));
    makeSvg(in.file("drawing.svg"), 50, 50);
    const QStringList files{in.file("plain.bmp"), in.file("drawing.svg")};
    runOffered<ImageConv>(files);
    // The drawing is rendered at its own size, in the converter's starting format, .jpg.
    EXPECT_EQ(identify(out.path() + "/drawing.jpg", "%wx%h"), "50x50");
    // This page does not offer SVG, so the BMP alone is resized. The same holds for the icon page
    // below.
    runOffered<ImageResize>(files);
    runOffered<ImageToIcon>(files, [](ImageToIcon &page) { page.cboxSize->setCurrentText("32x32"); });
    // With 32 chosen, the icon holds that size and the smaller 16.
    EXPECT_EQ(identify(out.path() + "/plain.ico", "%w "), "16 32 ");
    runOffered<ImageToAnimation>(files);
    // The animation page takes SVG but not BMP, so there is a single frame. The test sets no size,
    // so 64 x 64 is the page's own and not the drawing's 50 x 50.
    EXPECT_EQ(identify(out.path() + "/animation.gif", "%wx%h "), "64x64 ");
}

TEST(ImagePages, ConvertAndResizeOfferGifBmpAndTiff)
{
    OutputDir out;
    test::TempDir in;
    // Three frames, which the page count of the converted file is compared with.
    ASSERT_TRUE(save(animation(40, 30, 3), in.file("moving.gif")));
    ASSERT_TRUE(save(ramp(40, 30), in.file("scan.tif")));
    ASSERT_TRUE(save(ramp(30, 20), in.file("page.tiff")));
    ASSERT_TRUE(makeBmp(in.file("plain.bmp"), 30, 20));
    const QStringList files{in.file("moving.gif"), in.file("scan.tif"), in.file("page.tiff"), in.file("plain.bmp")};
    runOffered<ImageConv>(files, [](ImageConv &page) { page.cboxFormat->setCurrentText("webp"); });
    // The four stems differ, so no output needs a numbered name.
    EXPECT_EQ(filesIn(out.path()), QStringList({"moving.webp", "page.webp", "plain.webp", "scan.webp"}));
    // Every frame of the animation is kept.
    EXPECT_EQ(readBack(out.path() + "/moving.webp").pages, 3);
    runOffered<ImageResize>({in.file("scan.tif")});
    // The resizer keeps the input's format, so the .tif must really contain TIFF data.
    EXPECT_EQ(identify(out.path() + "/scan.tif", "%m"), "TIFF");
}

TEST(ImageMetaPage, HeicIsShownThroughAPreviewDecodedOffTheGuiThread)
{
    OutputDir out;
    test::TempDir in;
    const QString path = in.file("photo.heic");
    ASSERT_TRUE(save(ramp(64, 48), path));
    // A precondition: if Qt could read HEIC itself, the preview checks below would prove nothing.
    ASSERT_FALSE(QImageReader(path).canRead());
    ImageMeta page;
    page.addFiles({path});
    ASSERT_TRUE(waitFor([&] { return page.hasItem && page.wMeta->item; }, test::kWaitRead));
    // For a JPEG or WebP the cover is the input path; here it has to be a separate PNG made from
    // the decoded picture.
    const QString cover = page.item->getCover();
    EXPECT_TRUE(cover.endsWith(".preview.png")) << qPrintable(cover);
    // The preview opens in Qt and keeps the full 64 x 48 of the photo.
    EXPECT_EQ(QImage(cover).size(), QSize(64, 48));
}
