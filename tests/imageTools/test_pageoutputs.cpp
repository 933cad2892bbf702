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
#include <QTemporaryDir>
#include <QTest>

#include "common/testutil.h"
#include "modules/functions.h"
#include "modules/process.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"
#include "widgets/ui/ui.h"

using test::waitFor;

namespace {

void ensureApp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    APP = std::make_unique<KaImage>();
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), APP->outputPath()}});
    loadImageTools();
}

class Env
{
public:
    Env()
    {
        ensureApp();
        QDir().mkpath(out());
        PROFILE->setValue(QStringLiteral("outputPath"), out());
    }
    QString out() const { return m_dir.path() + "/out"; }
    QString in(const QString &name) const { return m_dir.path() + "/" + name; }
    QStringList files() const
    {
        QStringList names = QDir(out()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

private:
    QTemporaryDir m_dir;
};

bool runAndWait(BaseTool &page, int ms = 60000)
{
    if (!page.startTask())
        return false;
    return waitFor([&] { return !page.running; }, ms);
}

template <class Page>
bool addAndWait(Page &page, const QStringList &files, int count)
{
    page.addFiles(files);
    return waitFor([&] { return int(page.items.size()) >= count; }, 30000);
}

void png(const QString &path, int w, int h, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(alpha ? QColor(200, 40, 40, 128) : QColor(30, 120, 200));
    ASSERT_TRUE(img.save(path, "PNG"));
}

QString identify(const QString &p, const QString &format)
{
    return runProcess("/usr/bin/identify", {"-format", format, p}).outText();
}

QStringList statusNames(const ItemList &items)
{
    QStringList out;
    for (const ItemPtr &it : items)
        out << (it->status == ToolViewStatus::success ? "success"
                : it->status == ToolViewStatus::failure ? "failure" : "other");
    return out;
}

} // namespace

TEST(ImageCompressionPage, SameNamesBadFileAndQualityChoice)
{
    Env env;
    QDir().mkpath(env.in("a"));
    QDir().mkpath(env.in("b"));
    png(env.in("a/pic.png"), 60, 40);
    png(env.in("b/pic.png"), 60, 40, true);
    test::writeFile(env.in("b/bad.png"), "no picture");
    test::writeFile(env.out() + "/pic.png", "keep");

    ImageCompression page;
    EXPECT_TRUE(page.radioGeneral->isChecked());
    page.radioLow->setChecked(true);
    EXPECT_EQ(page.option.value("quality").toInt(), 50);
    ASSERT_TRUE(addAndWait(page, {env.in("a/pic.png"), env.in("b/pic.png"), env.in("b/bad.png")}, 3));
    EXPECT_EQ(page.items[0]->display, (QStringList{"pic", "PNG", page.items[0]->display[2], "60 * 40"}));
    EXPECT_EQ(page.items[0]->getCover(), env.in("a/pic.png"));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), (QStringList{"success", "success", "failure"}));
    EXPECT_EQ(env.files(), (QStringList{"pic - 1.png", "pic - 2.png", "pic.png"}));
    EXPECT_EQ(test::readFile(env.out() + "/pic.png"), "keep");
    // "Low" gives palette PNGs, the transparent one with its alpha.
    for (const QString &f : {QString("pic - 1.png"), QString("pic - 2.png")})
        EXPECT_EQ(identify(env.out() + "/" + f, "%[png:IHDR.color-type-orig]"), "3") << qPrintable(f);
}

TEST(ImageToIconPage, OptionsAtStartAndOutputs)
{
    Env env;
    png(env.in("logo.png"), 300, 200, true);
    QImage(40, 40, QImage::Format_RGB32).save(env.in("logo.webp"), "WEBP");
    ImageToIcon page;
    EXPECT_EQ(page.cboxSize->currentText(), "128x128");
    EXPECT_EQ(page.txtDPI->text(), "96");
    EXPECT_EQ(page.option.value("outExt").toString(), ".ico");
    ASSERT_TRUE(addAndWait(page, {env.in("logo.png"), env.in("logo.webp")}, 2));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.option.value("sizes").toList().size(), 5);
    EXPECT_EQ(page.option.value("dpi").toString(), "96");
    EXPECT_EQ(env.files(), (QStringList{"logo - 1.ico", "logo.ico"}));
    EXPECT_EQ(identify(env.out() + "/logo.ico", "%w "), "16 32 48 64 128 ");

    page.cboxSize->setCurrentText("16x16");
    page.cboxFormat->setCurrentText("icns");
    page.txtDPI->clear();
    page.clearUI();
    ASSERT_TRUE(addAndWait(page, {env.in("logo.png")}, 1));
    // An emptied DPI field fails the row clearly.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList{"failure"});
    page.cboxSize->setCurrentText("512x512");
    page.txtDPI->setText("300");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList{"success"});
    EXPECT_TRUE(env.files().contains("logo.icns"));
}

TEST(ImageToPDFPage, GridOrderAndFreeNames)
{
    Env env;
    png(env.in("c.png"), 30, 20);
    png(env.in("a.png"), 50, 40);
    png(env.in("b.png"), 10, 10);
    ImageToPDF page;
    ASSERT_TRUE(addAndWait(page, {env.in("c.png"), env.in("a.png"), env.in("b.png")}, 3));
    EXPECT_EQ(page.items[0]->display, QStringList{"c.png"});
    page.currentRow = 0;
    page.slotActForward(); // c moves behind a
    ASSERT_TRUE(runAndWait(page));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(env.files(), (QStringList{"Images-to-pdf - 1.pdf", "Images-to-pdf.pdf"}));
    EXPECT_EQ(page.outPaths, QStringList{env.out() + "/Images-to-pdf - 1.pdf"});
    const QString info = runProcess("/usr/bin/pdfinfo", {"-f", "1", "-l", "3", env.out() + "/Images-to-pdf.pdf"}).outText();
    // Qt writes 3780 dots per metre (96.01 dpi) into its PNGs: 3/4 point a pixel.
    EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+1 size:\\s+37\\.\\d+ x 29\\.\\d+ pts"))) << qPrintable(info);
    EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+2 size:\\s+22\\.\\d+ x 14\\.\\d+ pts"))) << qPrintable(info);
}

TEST(ImageToAnimationPage, FieldsReachTheAnimation)
{
    Env env;
    png(env.in("one.png"), 80, 80);
    png(env.in("two.png"), 80, 80, true);
    ImageToAnimation page;
    EXPECT_TRUE(page.txtTimes->isReadOnly());
    page.radioTimes->click();
    EXPECT_FALSE(page.txtTimes->isReadOnly());
    page.txtTimes->setText(" 3 ");
    page.txtWidth->setText("40");
    page.txtHeight->setText("40");
    page.txtDelay->setText(" 500 ");
    ASSERT_TRUE(addAndWait(page, {env.in("one.png"), env.in("two.png")}, 2));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(page.option.value("loop").toString(), "3");
    EXPECT_EQ(page.option.value("delay").toString(), "500");
    EXPECT_EQ(env.files(), QStringList{"animation.gif"});
    EXPECT_EQ(identify(env.out() + "/animation.gif", "%wx%h:%T "), "40x40:50 40x40:50 ");

    // An emptied width fails the task and writes nothing.
    page.txtWidth->clear();
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_TRUE(page.outPaths.isEmpty());
    EXPECT_EQ(env.files(), QStringList{"animation.gif"});
}

TEST(ImageMetaPage, EditWritesIntoTheFile)
{
    Env env;
    const QString path = env.in("photo.jpg");
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(path, "JPEG"));
    ASSERT_EQ(runProcess("/usr/bin/exiftool", {"-overwrite_original", "-Artist=Old", "-DateTimeOriginal=2020:01:02 03:04:05", path}).exitCode, 0);

    ImageMeta page;
    page.addFiles({path});
    ASSERT_TRUE(waitFor([&] { return page.hasItem && page.wMeta->item; }, 30000));
    EXPECT_FALSE(page.condition());
    EXPECT_EQ(page.item->getCover(), path);
    EXPECT_EQ(page.item->editMeta.value("Date/Time Original").value, "2020:01:02 03:04:05");
    QLineEdit *artist = nullptr;
    for (const WMeta::WItem &w : page.wMeta->wItems)
        if (w.key == "Artist")
            artist = w.edit;
    ASSERT_NE(artist, nullptr);
    for (const WMeta::WItem &w : page.wMeta->wItems)
        EXPECT_NE(w.key, "File Name");
    artist->selectAll();
    QTest::keyClick(artist, Qt::Key_Backspace);
    QTest::keyClicks(artist, "New Name");
    ASSERT_TRUE(page.condition());
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(runProcess("/usr/bin/exiftool", {"-s3", "-Artist", path}).outText().trimmed(), "New Name");
    EXPECT_EQ(runProcess("/usr/bin/exiftool", {"-s3", "-DateTimeOriginal", path}).outText().trimmed(),
              "2020:01:02 03:04:05");
    ASSERT_TRUE(waitFor([&] { return page.item->editMeta.value("Artist").value == "New Name"; }));
}

TEST(ImageResizePage, KeepAspectRatioGivesEachImageItsOwnShape)
{
    Env env;
    png(env.in("landscape.png"), 500, 400);
    png(env.in("portrait.png"), 240, 320);
    // A phone photo: stored 60 x 40, shown 40 x 60.
    QImage(60, 40, QImage::Format_RGB32).save(env.in("phone.jpg"), "JPEG");
    ASSERT_EQ(runProcess("/usr/bin/exiftool", {"-n", "-Orientation=6", "-overwrite_original", env.in("phone.jpg")})
                  .exitCode,
              0);
    ImageResize page;
    ASSERT_TRUE(page.cboxRatio->isChecked());
    ASSERT_TRUE(addAndWait(page, {env.in("landscape.png"), env.in("portrait.png"), env.in("phone.jpg")}, 3));
    // The fields follow the first image; the list shows upright sizes.
    EXPECT_EQ(page.txtWidth->text(), "500");
    EXPECT_EQ(page.txtHeight->text(), "400");
    EXPECT_EQ(page.items[2]->display[3], "40 * 60");

    struct Run
    {
        const char *width, *height;
        bool keep;
        QStringList sizes; // landscape, portrait, phone
    };
    const Run runs[] = {
        {"300", "400", true, {"300x240", "300x400", "300x450"}},
        // Only the height given.
        {"0", "160", true, {"200x160", "120x160", "107x160"}},
        {"30", "20", false, {"30x20", "30x20", "30x20"}},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.width + std::string("x") + r.height);
        if (page.cboxRatio->isChecked() != r.keep)
            page.cboxRatio->click();
        page.txtWidth->setText(r.width);
        page.txtHeight->setText(r.height);
        const QStringList before = env.files();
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
void runOffered(const Env &env, const QStringList &candidates, std::function<void(Page &)> prepare = {})
{
    QStringList offered;
    for (const QString &file : candidates)
        if (Page::inExts.contains(QString(".") + QFileInfo(file).suffix()))
            offered << file;
    ASSERT_FALSE(offered.isEmpty());
    SCOPED_TRACE(Page::name.toStdString() + ": " + offered.join(", ").toStdString());
    Page page;
    ASSERT_TRUE(addAndWait(page, offered, int(offered.size())));
    for (const ItemPtr &it : page.items) {
        EXPECT_NE(it->display.size() > 3 ? it->display[3] : QString("50 * 50"), "0 * 0");
        EXPECT_FALSE(QImage(it->thumbnail).isNull()) << qPrintable(it->inPath);
    }
    if (prepare)
        prepare(page);
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(log.errors(), QStringList());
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
    Env env;
    QImage bmp(30, 20, QImage::Format_RGB32);
    bmp.fill(Qt::darkCyan);
    ASSERT_TRUE(bmp.save(env.in("plain.bmp"), "BMP"));
    test::writeFile(env.in("drawing.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"50\">"
                                           "<circle cx=\"25\" cy=\"25\" r=\"20\" fill=\"#2080f0\"/></svg>\n");
    const QStringList files{env.in("plain.bmp"), env.in("drawing.svg")};
    runOffered<ImageConv>(env, files);
    EXPECT_EQ(identify(env.out() + "/drawing.jpg", "%wx%h"), "50x50");
    runOffered<ImageResize>(env, files);
    runOffered<ImageToIcon>(env, files, [](ImageToIcon &page) { page.cboxSize->setCurrentText("32x32"); });
    EXPECT_EQ(identify(env.out() + "/plain.ico", "%w "), "16 32 ");
    runOffered<ImageToAnimation>(env, files);
    EXPECT_EQ(identify(env.out() + "/animation.gif", "%wx%h "), "64x64 ");
}

TEST(ImageMetaPage, HeicIsShownThroughAPreviewDecodedOffTheGuiThread)
{
    Env env;
    const QString path = env.in("photo.heic");
    vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3))
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .heifsave(QFile::encodeName(path).constData());
    ASSERT_FALSE(QImageReader(path).canRead());
    ImageMeta page;
    page.addFiles({path});
    ASSERT_TRUE(waitFor([&] { return page.hasItem && page.wMeta->item; }, 30000));
    const QString cover = page.item->getCover();
    EXPECT_TRUE(cover.endsWith(".preview.png")) << qPrintable(cover);
    EXPECT_EQ(QImage(cover).size(), QSize(64, 48));
}
