// Each page of the audio edition used through its own buttons, as a person
// would: Add on the start page, Start, then the rows or the status area.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

using Page = std::unique_ptr<BaseTool>;

// One page's run, on its own inputs and output folder.
struct FlowCase
{
    std::string name;
    std::function<Page()> make;
    QStringList files;                      // inputs, by name
    std::function<void(BaseTool &)> edit;   // what the person does before Start
    QStringList earlier;                    // in the output folder before the run (no dot: a folder)
    QStringList rows;                       // row states of a list page
    std::optional<WStatusArea::StatusPage> result; // status area of a one-task page
    QStringList shown;                      // outputs the status area offers, in the output folder
    QStringList outFiles;                   // the output folder afterwards
    QString pieces;                         // a folder of outputs, and what it holds
    QStringList pieceFiles;
};

// Makes the named input in folder `in`.
bool makeInput(const test::TempDir &in, const QString &name)
{
    const QString path = in.file(name);
    QDir().mkpath(QFileInfo(path).path());
    if (name == "tone.wav")
        return test::makeTone(path, 3);
    // Noise: a compressed copy is smaller than its FLAC, as with real music.
    if (name == "x/tone.flac")
        return ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:a=0.3", "-c:a", "flac", path});
    if (name == "tagged.mp3")
        return test::makeTone(path, 3, {"-metadata", "title=Before"});
    if (name == "corrupt.mp3") {
        test::writeFile(path, QByteArray("no audio in here\n").repeated(50));
        return true;
    }
    if (name == "clip.mp4")
        return ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
                       "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", path});
    return false;
}

} // namespace

class PageFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PageFlow, AddStartAndResultOnEverySixPages)
{
    const FlowCase &c = GetParam();
    OutputDir out;
    test::TempDir in;
    QStringList inputs, hashes;
    for (const QString &name : c.files) {
        ASSERT_TRUE(makeInput(in, name)) << name.toStdString();
        inputs.append(in.file(name));
        hashes.append(fileHash(inputs.last()));
    }
    // What the pages before it left there.
    const QString o = out.path();
    for (const QString &name : c.earlier) {
        if (name.contains('.'))
            test::writeFile(o + "/" + name, "earlier");
        else
            ASSERT_TRUE(QDir().mkpath(o + "/" + name));
    }

    Page page = c.make();
    EXPECT_FALSE(page->pageTool->btnStart->isEnabled());
    {
        PickerSwap picker(inputs);
        page->pageStart->btnAdd->click(); // returns once the add-files dialog has closed
    }
    auto *list = dynamic_cast<BaseView *>(page.get());
    auto *one = dynamic_cast<BaseMultiplePage *>(page.get());
    const auto added = [&] { return list ? list->items.size() == c.rows.size() : !one->item->inPath.isEmpty(); };
    ASSERT_TRUE(waitFor(added, test::kWaitRead));
    EXPECT_EQ(page->pageTool->stackTool->currentWidget(), page->pageTool->pageTask);
    // The corrupt file is refused when added, in words; the others run.
    EXPECT_EQ(page->wStatusArea->labNotice->text().startsWith("Not added: cannot read corrupt.mp3: "),
              c.files.contains("corrupt.mp3"))
        << page->wStatusArea->labNotice->text().toStdString();
    if (c.edit)
        c.edit(*page);
    ASSERT_TRUE(page->pageTool->btnStart->isEnabled());
    page->pageTool->btnStart->click();
    EXPECT_FALSE(page->pageTool->btnStart->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !page->running; }, test::kWaitJob));
    EXPECT_TRUE(page->pageTool->btnStart->isEnabled());

    if (list) {
        EXPECT_EQ(statusNames(list->items), c.rows);
    }
    EXPECT_EQ(page->wStatusArea->curTpStatus(), c.result);
    QStringList shown;
    for (const QString &name : c.shown)
        shown.append(o + "/" + name);
    EXPECT_EQ(page->wStatusArea->outPaths(), shown);
    EXPECT_EQ(out.files(), c.outFiles) << out.files().join(", ").toStdString();
    for (const QString &name : c.earlier)
        if (name.contains('.')) {
            EXPECT_EQ(test::readFile(o + "/" + name), "earlier") << name.toStdString();
        }
    if (!c.pieces.isEmpty()) {
        EXPECT_EQ(QDir(o + "/" + c.pieces).entryList(QDir::Files), c.pieceFiles);
    }
    if (c.files.contains("tagged.mp3")) {
        EXPECT_EQ(probeTag(in.file("tagged.mp3"), "title"), "After");
    }
    for (int i = 0; i < inputs.size(); ++i)
        if (c.files.at(i) != "tagged.mp3") {
            EXPECT_EQ(fileHash(inputs.at(i)), hashes.at(i)) << inputs.at(i).toStdString();
        }
}

// The six pages in the order a person might use them, each finding in the
// output folder what the ones before it made.
INSTANTIATE_TEST_SUITE_P(
    SixPages, PageFlow,
    ::testing::Values(
        FlowCase{"AudioConv", [] { return Page(new AudioConv()); }, {"tone.wav", "x/tone.flac", "corrupt.mp3"}, {},
                 {}, {"success", "success"}, {}, {}, {"tone - 1.mp3", "tone.mp3"}, {}, {}},
        FlowCase{"AudioCompression", [] { return Page(new AudioCompression()); },
                 {"corrupt.mp3", "tone.wav", "x/tone.flac"}, {}, {"tone - 1.mp3", "tone.mp3"},
                 {"success", "success"}, {}, {},
                 {"tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}, {}, {}},
        FlowCase{"AudioMerge", [] { return Page(new AudioMerge()); }, {"tone.wav", "x/tone.flac"}, {},
                 {"tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 {"normal", "normal"}, WStatusArea::StatusPage::Success, {"Merge_audio.mp3"},
                 {"Merge_audio.mp3", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}, {}, {}},
        FlowCase{"AudioSplit", [] { return Page(new AudioSplit()); }, {"tone.wav"},
                 [](BaseTool &p) { static_cast<AudioSplit &>(p).timeFixed->setTime(QTime(0, 0, 2)); },
                 {"Merge_audio.mp3", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 {}, WStatusArea::StatusPage::Success, {"tone"},
                 {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 "tone", {"tone - 1.wav", "tone - 2.wav"}},
        FlowCase{"AudioMeta", [] { return Page(new AudioMeta()); }, {"tagged.mp3"},
                 [](BaseTool &p) {
                     QLineEdit *title = rowEdit(static_cast<AudioMeta &>(p).wMeta, "title");
                     ASSERT_TRUE(title);
                     title->selectAll();
                     QTest::keyClicks(title, "After");
                 },
                 {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 {}, WStatusArea::StatusPage::Success, {},
                 {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"}, {}, {}},
        FlowCase{"VideoExtractAudio", [] { return Page(new VideoExtractAudio()); }, {"clip.mp4"}, {},
                 {"Merge_audio.mp3", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 {"success"}, {}, {},
                 {"Merge_audio.mp3", "clip", "tone", "tone - 1.mp3", "tone - 2.mp3", "tone - 3.mp3", "tone.mp3"},
                 "clip", {"clip_0.aac"}}),
    test::ByName());
