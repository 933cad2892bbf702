// Each page of the audio edition used through its own buttons, as a person
// would: Add on the start page, Start, then the rows or the status area.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "modules/functions.h"
#include "pageenv.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/ui/ui.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;
using test::waitFor;

namespace {

// Answers the add-files dialog with the given files while it lives.
struct PickerSwap
{
    decltype(BaseTool::filePicker) saved = BaseTool::filePicker;
    explicit PickerSwap(const QStringList &files)
    {
        BaseTool::filePicker = [files](const QString &, const QStringList &, QWidget *) { return files; };
    }
    ~PickerSwap() { BaseTool::filePicker = saved; }
};

QLineEdit *rowEdit(WMeta *meta, const QString &key)
{
    for (const WMeta::WItem &row : meta->wItems)
        if (row.key == key)
            return row.edit;
    return nullptr;
}

} // namespace

TEST(PageFlow, AddStartAndResultOnEverySixPages)
{
    OutputDir out;
    test::TempDir in;
    QDir().mkpath(in.file("x"));
    const QString tone = in.file("tone.wav"), tone2 = in.file("x/tone.flac"), tagged = in.file("tagged.mp3");
    const QString corrupt = in.file("corrupt.mp3"), clip = in.file("clip.mp4");
    ASSERT_TRUE(test::makeTone(tone, 3));
    // Noise: a compressed copy is smaller than its FLAC, as with real music.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:a=0.3", "-c:a", "flac", tone2}));
    ASSERT_TRUE(test::makeTone(tagged, 3, {"-metadata", "title=Before"}));
    test::writeFile(corrupt, QByteArray("no audio in here\n").repeated(50));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
                        "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", clip}));
    const QStringList inputs{tone, tone2, tagged, corrupt, clip};
    QStringList hashes;
    for (const QString &f : inputs)
        hashes.append(fileHash(f));

    using Page = std::unique_ptr<BaseTool>;
    struct Case
    {
        const char *page;
        std::function<Page()> make;
        QStringList files;
        std::function<void(BaseTool &)> edit;   // what the person does before Start
        QStringList rows;                       // row states of a list page
        std::optional<WStatusArea::StatusPage> result; // status area of a one-task page
        QStringList shown;                      // outputs the status area offers
        QStringList outFiles;                   // the output folder afterwards
    };
    const QString o = out.path();
    const Case cases[] = {
        // The corrupt file is refused when added; the others run.
        {"AudioConv", [] { return Page(new AudioConv()); }, {tone, tone2, corrupt}, {},
         {"success", "success"}, {}, {}, {"tone - 1.mp3", "tone.mp3"}},
        {"AudioCompression", [] { return Page(new AudioCompression()); }, {corrupt, tone, tone2}, {},
         {"success", "success"}, {}, {}, {"tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}},
        {"AudioMerge", [] { return Page(new AudioMerge()); }, {tone, tone2}, {},
         {"normal", "normal"}, WStatusArea::StatusPage::Success, {o + "/Merge_audio.mp3"},
         {"Merge_audio.mp3", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}},
        {"AudioSplit", [] { return Page(new AudioSplit()); }, {tone},
         [](BaseTool &p) { static_cast<AudioSplit &>(p).timeFixed->setTime(QTime(0, 0, 2)); },
         {}, WStatusArea::StatusPage::Success, {o + "/tone"},
         {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}},
        {"AudioMeta", [] { return Page(new AudioMeta()); }, {tagged},
         [](BaseTool &p) {
             QLineEdit *title = rowEdit(static_cast<AudioMeta &>(p).wMeta, "title");
             ASSERT_TRUE(title);
             title->selectAll();
             QTest::keyClicks(title, "After");
         },
         {}, WStatusArea::StatusPage::Success, {},
         {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}},
        {"VideoExtractAudio", [] { return Page(new VideoExtractAudio()); }, {clip}, {}, {"success"}, {}, {},
         {"Merge_audio.mp3", "clip", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3",
          "tone.mp3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        Page page = c.make();
        EXPECT_FALSE(page->pageTool->btnStart->isEnabled());
        {
            PickerSwap picker(c.files);
            page->pageStart->btnAdd->click(); // returns once the add-files dialog has closed
        }
        auto *list = dynamic_cast<BaseView *>(page.get());
        auto *one = dynamic_cast<BaseMultiplePage *>(page.get());
        const auto added = [&] { return list ? list->items.size() == c.rows.size() : !one->item->inPath.isEmpty(); };
        ASSERT_TRUE(waitFor(added, 30000));
        EXPECT_EQ(page->pageTool->stackTool->currentWidget(), page->pageTool->pageTask);
        EXPECT_EQ(page->wStatusArea->labNotice->text().startsWith("Not added: cannot read corrupt.mp3: "),
                  c.files.contains(corrupt))
            << page->wStatusArea->labNotice->text().toStdString();
        if (c.edit)
            c.edit(*page);
        ASSERT_TRUE(page->pageTool->btnStart->isEnabled());
        page->pageTool->btnStart->click();
        EXPECT_FALSE(page->pageTool->btnStart->isEnabled());
        ASSERT_TRUE(waitFor([&] { return !page->running; }, 120000));
        EXPECT_TRUE(page->pageTool->btnStart->isEnabled());

        if (list) {
            EXPECT_EQ(statusNames(list->items), c.rows);
        }
        EXPECT_EQ(page->wStatusArea->curTpStatus(), c.result);
        EXPECT_EQ(page->wStatusArea->outPaths(), c.shown);
        EXPECT_EQ(out.files(), c.outFiles) << out.files().join(", ").toStdString();
    }
    EXPECT_EQ(probeTag(tagged, "title"), "After");
    EXPECT_EQ(QDir(o + "/tone").entryList(QDir::Files), QStringList({"tone - 1.wav", "tone - 2.wav"}));
    EXPECT_EQ(QDir(o + "/clip").entryList(QDir::Files), QStringList({"clip_0.aac"}));
    for (int i = 0; i < inputs.size(); ++i)
        if (inputs.at(i) != tagged) {
            EXPECT_EQ(fileHash(inputs.at(i)), hashes.at(i)) << inputs.at(i).toStdString();
        }
}
