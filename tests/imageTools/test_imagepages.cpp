// The image pages: declarations per edition, shared hooks, and the
// converter and resizer used through their real readers and workers.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "common/pageenv.h"
#include "common/testutil.h"
#include "images/imagefixtures.h"
#include "modules/images.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"
#include "widgets/panels/wProgress.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/ui/ui.h"

using namespace imgtest;
using pagetest::OutputDir;
using pagetest::runAndWait;
using pagetest::statusNames;
using test::waitFor;


TEST(ImagePages, DeclarationsRegisterPerEditionInModuleOrder)
{
    // The registry is expected to list tools in the order they were defined, so this order must
    // match the names in "all" below.
    const QList<const ToolType *> moduleOrder{
        &ToolType::of<ImageMeta>(),   &ToolType::of<ImageToPDF>(),  &ToolType::of<ImageToAnimation>(),
        &ToolType::of<ImageConv>(),   &ToolType::of<ImageCompression>(), &ToolType::of<ImageResize>(),
        &ToolType::of<ImageToIcon>()};
    struct Case
    {
        const EditionClass *edition;
        QStringList registered;
    };
    const QStringList all{"ImageMeta", "ImageToPDF", "ImageToAnimation", "ImageConv", "ImageCompression",
                          "ImageResize", "ImageToIcon"};
    // The suite and image editions take every page, the PDF edition takes one, and a null edition
    // registers none.
    const Case cases[] = {{&KaSuite::cls, all},  {&KaImage::cls, all}, {&KaPDF::cls, {"ImageToPDF"}},
                          {&KaAudio::cls, {}},   {&KaVideo::cls, {}},  {&KaBook::cls, {}},
                          {&KaTool::cls, {}},    {nullptr, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edition ? c.edition->key : "no edition");
        // A fresh registry for each edition, so that tools from the case before cannot show up in
        // this one.
        ToolRegistry registry;
        for (const ToolType *t : moduleOrder)
            registry.define(*t, c.edition);
        QStringList names;
        for (const ToolType *t : registry.tools())
            names.append(t->className());
        EXPECT_EQ(names, c.registered);
    }
    QStringList cards;
    // The cards follow ORDEREDTOOLS instead of the definition order: ImageConv is defined fourth
    // but shown first.
    for (const ToolType *t : catalogueOrder(moduleOrder, ORDEREDTOOLS))
        cards.append(t->className());
    EXPECT_EQ(cards, QStringList({"ImageConv", "ImageCompression", "ImageToPDF", "ImageResize", "ImageMeta",
                                  "ImageToAnimation", "ImageToIcon"}));

    // Templates: the framework's stays as it was; each page has its own.
    EXPECT_FALSE(BaseTool::initItem().hasThumbnail);
    EXPECT_FALSE(BaseTool::initItem().meta.contains("resolution"));
    for (const ToolType *t : moduleOrder) {
        SCOPED_TRACE(t->className().toStdString());
        EXPECT_TRUE(t->initItem().hasThumbnail);
        // Zero by zero is the template's starting value; an image that was read without success
        // shows -1 by -1 instead.
        EXPECT_EQ(t->initItem().meta.value("resolution").toSize(), QSize(0, 0));
        const QStringList exts = t->inExts().value_or(QStringList());
        const QString n = t->className();
        for (const char *common : {".jpg", ".jpeg", ".png"})
            EXPECT_TRUE(exts.contains(common));
        // WebP everywhere, the metadata page included: its tags can be edited.
        EXPECT_TRUE(exts.contains(".webp"));
        // Comparing two booleans catches both directions: a page that loses an extension fails
        // here, and so does one that gains it.
        EXPECT_EQ(exts.contains(".svg"), n == "ImageMeta" || n == "ImageToAnimation" || n == "ImageConv");
        EXPECT_EQ(exts.contains(".heic"), n != "ImageResize");
        EXPECT_EQ(exts.contains(".ico"), n == "ImageConv" || n == "ImageCompression");
        EXPECT_EQ(exts.contains(".icns"), n == "ImageConv" || n == "ImageCompression");
        EXPECT_EQ(exts.contains(".bmp"), n == "ImageResize" || n == "ImageToIcon" || n == "ImageConv");
        EXPECT_EQ(exts.contains(".tiff"), n == "ImageResize" || n == "ImageToIcon" || n == "ImageConv");
        EXPECT_EQ(exts.contains(".tif"), exts.contains(".tiff"));
        EXPECT_EQ(exts.contains(".gif"), n == "ImageResize" || n == "ImageToIcon" || n == "ImageConv");
        const bool list = n == "ImageConv" || n == "ImageCompression" || n == "ImageResize" || n == "ImageToIcon";
        // The list pages work through their rows as a sequence; the metadata, PDF and animation
        // pages run as one task.
        EXPECT_EQ(t->taskType(), list ? TaskType::sequence : TaskType::singleAnimation);
    }
    EXPECT_EQ(ToolType::of<ImageConv>().outExts(), QStringList({".jpg", ".png", ".webp", ".heic"}));
    EXPECT_EQ(ToolType::of<ImageToIcon>().outExts(), QStringList({".ico", ".icns"}));
    EXPECT_EQ(ToolType::of<ImageToIcon>().name(), "Image to Icon");
    EXPECT_EQ(ToolType::of<ImageToAnimation>().name(), "Images to GIF");
}

TEST(ImagePages, SharedHooksShowNameTypeSizeAndPixels)
{
    struct Case
    {
        const char *path;
        qint64 size;
        QSize resolution;
        QStringList list;
        QString icon;
    };
    // The name splits at its last dot, so inner dots stay in the stem, and the type is
    // upper-cased. Sizes use steps of 1024 and one decimal: 1536000 / 1024 / 1024 is 1.46, shown
    // as 1.5 MB.
    const Case cases[] = {
        {"/p/Holiday.Beach.JPG", 1536000, {4000, 3000}, {"Holiday.Beach", "JPG", "1.5 MB", "4000 * 3000"},
         "Holiday.Beach.JPG"},
        {"/p/photo.jpeg", 512, {-1, -1}, {"photo", "JPEG", "512 Btyes", "-1 * -1"}, "photo.jpeg"},
        {"/p/a.b.Png", 2048, {0, 0}, {"a.b", "PNG", "2.0 KB", "0 * 0"}, "a.b.Png"},
    };
    for (const Case &c : cases) {
        auto item = makeItem(ImageConv::initItem());
        item->inPath = c.path;
        item->size = c.size;
        // A case of zero by zero inserts nothing, so its "0 * 0" has to come from the template of
        // the page.
        if (c.resolution != QSize(0, 0))
            item->meta.insert("resolution", c.resolution);
        EXPECT_EQ(imagepage::displayList(item), c.list);
        EXPECT_EQ(imagepage::displayIcon(item), QStringList{c.icon});
        // Searching looks at the stem alone, which is the first entry of the display list.
        EXPECT_EQ(imagepage::searchList(item), QStringList{c.list.first()});
    }
}

TEST(ImageConv, BatchOfGoodAndBadFilesToTheOutputFolder)
{
    OutputDir out;
    test::TempDir in;
    // Two folders let photo.png and photo.jpg share a stem, which makes their outputs compete for
    // one name.
    QDir().mkpath(in.file("one"));
    QDir().mkpath(in.file("two"));
    ASSERT_TRUE(save(flat(40, 30, 200, 30, 30, 0), in.file("one/photo.png")));
    ASSERT_TRUE(save(ramp(64, 48), in.file("two/photo.jpg")));
    ASSERT_TRUE(save(ramp(1, 1), in.file("one/dot.png")));
    // WebP allows at most 16383 pixels a side, so this valid PNG opens but cannot be written in
    // the chosen format.
    ASSERT_TRUE(save(ramp(20000, 100), in.file("one/strip.png")));
    test::writeFile(in.file("one/text.jpg"), QByteArray("no picture\n").repeated(30));
    cutShort(in.file("two/photo.jpg"), in.file("two/cut.jpg"));
    // Takes the plain name before the run, so both photos have to move on to numbered names.
    test::writeFile(out.path() + "/photo.webp", "keep");
    const QStringList inputs{in.file("one/photo.png"), in.file("two/photo.jpg"), in.file("one/dot.png"),
                             in.file("one/strip.png"), in.file("one/text.jpg"), in.file("two/cut.jpg")};
    // Hashes taken before the run prove at the end that converting left the inputs as they were.
    QStringList hashes;
    for (const QString &f : inputs)
        hashes.append(fileHash(f));

    ImageConv page;
    EXPECT_EQ(page.cboxFormat->count(), 4);
    EXPECT_EQ(page.option.value("outExt").toString(), ".jpg");
    page.cboxFormat->setCurrentText("webp");
    EXPECT_EQ(page.option.value("outExt").toString(), ".webp");

    // All six rows are expected, the broken files included; those fail later, when the task runs.
    ASSERT_TRUE(addAndWait(page, inputs, 6));
    for (const ItemPtr &it : page.items)
        EXPECT_EQ(it->getCover(), it->inPath);
    // The size text is copied from the row itself because the byte count depends on the encoder.
    EXPECT_EQ(page.items.at(0)->display, QStringList({"photo", "PNG", page.items.at(0)->display.at(2), "40 * 30"}));
    EXPECT_EQ(page.items.at(4)->display.at(3), "-1 * -1");
    EXPECT_TRUE(QFileInfo::exists(page.items.at(0)->thumbnail));
    EXPECT_TRUE(page.items.at(0)->thumbnail.startsWith(APP->thumbnailPath()));

    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    // Rows finish independently: the strip is too wide for WebP and the last two are no complete
    // pictures, yet the first three still succeed.
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success", "success", "failure", "failure", "failure"}));
    // Failed rows log their start too, so the count is six and not three.
    EXPECT_EQ(log.count("Start task with option: {'outExt': '.webp'}"), 6);
    EXPECT_EQ(log.errors().filter(QRegularExpression("^Convert image: ")).size(), 3);
    // Same stems from two folders get two names; the existing file stays.
    EXPECT_EQ(out.files(), QStringList({"dot.webp", "photo - 1.webp", "photo - 2.webp", "photo.webp"}));
    EXPECT_EQ(test::readFile(out.path() + "/photo.webp"), QByteArray("keep"));
    // Four bands show that the alpha of the transparent input survived the conversion.
    EXPECT_EQ(readBack(page.items.at(0)->getOutPath()).bands, 4);
    for (int i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(fileHash(inputs.at(i)), hashes.at(i));

    // A format chosen now applies to the next task to start.
    page.cboxFormat->setCurrentText("png");
    // Running one row directly is enough to pick up the new format. The name dot.png is free
    // because the earlier output was dot.webp.
    ASSERT_TRUE(page.doTask(page.items.at(2)));
    EXPECT_EQ(page.items.at(2)->getOutPath(), out.path() + "/dot.png");
}

TEST(ImageResize, FieldsFollowTheFirstImageAndTheLock)
{
    OutputDir out;
    test::TempDir in;
    ASSERT_TRUE(save(ramp(640, 480), in.file("photo.png")));
    ASSERT_TRUE(save(ramp(100, 300), in.file("tall.gif")));

    ImageResize page;
    // The page must be visible before its fields can take the keyboard focus used below.
    page.pageTool->show();
    EXPECT_TRUE(page.txtWidth->text().isEmpty());
    EXPECT_TRUE(page.cboxRatio->isChecked());
    // Zero stands for no proportion, here because no image has been added yet.
    EXPECT_EQ(page.sizeRatio, 0);
    ASSERT_TRUE(addAndWait(page, {in.file("photo.png"), in.file("tall.gif")}, 2));
    EXPECT_EQ(page.txtWidth->text(), "640");
    EXPECT_EQ(page.txtHeight->text(), "480");
    // The proportion is rounded to two decimals: 640 / 480 = 1.333 becomes 1.33, and the typed
    // values below are computed from that.
    EXPECT_DOUBLE_EQ(page.sizeRatio, 1.33);

    // Typing with the lock on moves the other field.
    QApplication::setActiveWindow(page.pageTool);
    page.txtWidth->setFocus();
    // Focus may arrive a little later than setFocus, so typing starts once the field really has
    // it.
    ASSERT_TRUE(waitFor([&] { return page.txtWidth->hasFocus(); }));
    page.txtWidth->clear();
    QTest::keyClicks(page.txtWidth, "400");
    // 400 / 1.33 = 300.75, and the fraction is cut off.
    EXPECT_EQ(page.txtHeight->text(), "300");
    page.txtHeight->setFocus();
    ASSERT_TRUE(waitFor([&] { return page.txtHeight->hasFocus(); }));
    page.txtHeight->clear();
    QTest::keyClicks(page.txtHeight, "480");
    // 480 * 1.33 = 638.4, cut to 638. It is not 640, because the rounded proportion is used.
    EXPECT_EQ(page.txtWidth->text(), "638");
    EXPECT_EQ(page.option.value("width").toLongLong(), 638);

    // Every image comes out at the same exact size, named as its input.
    QTest::mouseClick(page.cboxRatio, Qt::LeftButton, {}, QPoint(5, page.cboxRatio->height() / 2));
    ASSERT_FALSE(page.cboxRatio->isChecked());
    // Unlocking resets the proportion, so the 50 typed next leaves the height alone and the 20
    // leaves the width alone.
    EXPECT_EQ(page.sizeRatio, 0);
    page.txtWidth->setFocus();
    page.txtWidth->clear();
    QTest::keyClicks(page.txtWidth, "50");
    page.txtHeight->setFocus();
    page.txtHeight->clear();
    QTest::keyClicks(page.txtHeight, "20");
    test::writeFile(out.path() + "/photo.png", "keep");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success"}));
    EXPECT_EQ(page.items.at(0)->getOutPath(), out.path() + "/photo - 1.png");
    for (const ItemPtr &it : page.items) {
        const Read r = readBack(it->getOutPath());
        // Neither input has the shape 5:2, so both images are stretched to reach it.
        EXPECT_EQ(QSize(r.width, r.height), QSize(50, 20)) << it->getOutPath().toStdString();
    }
    // Resizing keeps the format: the GIF input is read back by the GIF loader.
    EXPECT_EQ(readBack(page.items.at(1)->getOutPath()).loader, "gifload");

    // A zero size fails each row clearly and writes nothing.
    page.txtWidth->setFocus();
    page.txtWidth->clear();
    // The lock is off here, so zero is an error. With the lock on, a zero width is worked out from
    // the height, as the ImageResizePage test shows.
    QTest::keyClicks(page.txtWidth, "0");
    test::LogCapture log;
    // The same rows run a second time, and their earlier success is replaced by the new result.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure", "failure"}));
    EXPECT_EQ(log.errors().filter("Resize image: ").size(), 2);

    // Clear empties the fields; the next image fills them again.
    page.clearUI();
    EXPECT_TRUE(page.txtWidth->text().isEmpty());
    EXPECT_TRUE(page.txtHeight->text().isEmpty());
    EXPECT_EQ(page.sizeRatio, 0);
    // The list was emptied, so the GIF now counts as the first image and sets the fields.
    ASSERT_TRUE(addAndWait(page, {in.file("tall.gif")}, 1));
    EXPECT_EQ(page.txtWidth->text(), "100");
    EXPECT_EQ(page.txtHeight->text(), "300");
    // Clear left the lock off; switching it on takes the new proportion.
    EXPECT_EQ(page.sizeRatio, 0);
    QTest::mouseClick(page.cboxRatio, Qt::LeftButton, {}, QPoint(5, page.cboxRatio->height() / 2));
    // 100 / 300 = 0.333, taken from the fields at the moment the lock goes on.
    EXPECT_DOUBLE_EQ(page.sizeRatio, 0.33);
    // 0.125 and 0.375 are exact in binary, so these are true ties and go to the even digit: 0.12
    // and 0.38. A proportion of 2 / 500 = 0.004 rounds to 0, the same value as no proportion.
    EXPECT_DOUBLE_EQ(ImageResize::roundRatio(1, 8), 0.12);
    EXPECT_DOUBLE_EQ(ImageResize::roundRatio(3, 8), 0.38);
    EXPECT_DOUBLE_EQ(ImageResize::roundRatio(2, 500), 0.0);
}

TEST(ImageResize, AFileWithoutASizeAddedFirstNeverSetsTheFields)
{
    OutputDir out;
    test::TempDir in;
    const QString text = in.file("notes.png");
    test::writeFile(text, QByteArray("no picture\n").repeated(30));
    const QString cut = in.file("cut.png");
    // The eight bytes are the PNG signature alone: the file looks like a PNG at its start but
    // holds no header with a size.
    test::writeFile(cut, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QString photo = in.file("photo.jpg");
    ASSERT_TRUE(save(ramp(120, 90), photo));

    ImageResize page;
    // Whether the page keeps the bad files or refuses them, the photo sets the fields.
    page.addFiles({text, cut, photo});
    // Waits for the photo's own row instead of a row count, because the count depends on whether
    // the bad files are kept.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const ItemPtr &it : page.items)
                if (it->inPath == photo)
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(page.txtWidth->text(), "120");
    EXPECT_EQ(page.txtHeight->text(), "90");
    // 120 / 90 = 1.333, so the lock works from the photo as well.
    EXPECT_DOUBLE_EQ(page.sizeRatio, 1.33);

    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    // If the bad files were refused, the photo is the sole row and the else branch does not run.
    for (const ItemPtr &it : page.items) {
        if (it->inPath == photo) {
            EXPECT_EQ(it->status.load(), ToolViewStatus::success) << qPrintable(it->getReason());
            const Read r = readBack(it->getOutPath());
            EXPECT_EQ(QSize(r.width, r.height), QSize(120, 90));
        } else {
            EXPECT_FALSE(it->getReason().isEmpty()) << qPrintable(it->inPath);
            // A bad file has to fail for its own reason. "invalid size" would mean that empty or
            // zero fields had reached the resize step.
            EXPECT_FALSE(it->getReason().contains("invalid size")) << qPrintable(it->getReason());
        }
    }
    EXPECT_EQ(log.errors().filter("invalid size").size(), 0);
}

TEST(ImagePages, AFileThatCannotBeReadIsRefusedWhenAddedAndTheWindowSaysWhy)
{
    OutputDir out;
    test::TempDir in;
    // None of these can be read, by root either.
    struct Bad {
        const char *what;
        std::function<bool(const QString &)> make;
        QString why;
    };
    // Each entry creates one kind of unreadable path and gives the reason expected for it. Opening
    // a pipe for reading normally blocks until a writer appears, so the page has to refuse it
    // without waiting on its content.
    const QList<Bad> bads{
        {"a pipe", [](const QString &p) { return ::mkfifo(p.toLocal8Bit().constData(), 0644) == 0; },
         "not a regular file"},
        {"a dangling link", [&](const QString &p) { return QFile::link(in.file("missing"), p); }, "no such file"},
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }, "not a regular file"},
    };
    int n = 0;
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.what);
        // The counter gives each case its own path, since all of them share one input folder.
        const QString path = in.file(QString("bad %1.png").arg(++n));
        ASSERT_TRUE(bad.make(path));
        // A list page and a single-file page are both tried, because they hold what was added in
        // different places: items and item.
        ImageConv list;
        list.addFiles({path});
        ImageMeta one;
        one.addFiles({path});
        // The casts give both pointers one type, which the braced list needs.
        for (BaseTool *page : {static_cast<BaseTool *>(&list), static_cast<BaseTool *>(&one)}) {
            QLabel *notice = page->pageStart->labNotice;
            // The refusal arrives some time after addFiles returns, so the test waits for the
            // notice to be filled.
            ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }, 30000));
            // With nothing added, the page stays on its start view, where the notice is visible.
            EXPECT_EQ(page->pageTool->stackTool->currentWidget(), page->pageStart);
            EXPECT_FALSE(notice->isHidden());
            // The visible text has the bare file name; the tooltip carries the whole path.
            EXPECT_EQ(notice->text(), "Not added: cannot read " + QFileInfo(path).fileName() + ": " + bad.why);
            EXPECT_EQ(notice->toolTip(), "cannot read " + path + ": " + bad.why);
        }
        EXPECT_TRUE(list.items.isEmpty());
        // A single-file page has an item even before a file is loaded, so the empty path is what
        // shows that nothing was taken.
        EXPECT_TRUE(one.item->inPath.isEmpty());
    }
}
