// The GIF, thumbnail-sheet, metadata and split pages used through their
// widgets, Add and Start, on the real ffmpeg and ImageMagick.
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include "modules/functions.h"
#include "pageenv.h"
#include "videos/videofixtures.h"
#include "widgets/style/style.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/ui/ui.h"
#include "widgets/videoTools/videoEditPages.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;
using test::waitFor;

namespace {

// A key frame every second, so cuts land where they are asked for.
bool clip(const QString &path, int seconds, const QStringList &extra = {}, const QString &size = "64x48")
{
    // Ten frames between key frames make one second only at 10 frames a second, so the two numbers
    // have to change together.
    return videotest::makeClip(path, seconds, size, 10, QStringList{"-g", "10"} + extra);
}

QStringList rowLabels(const WMeta *meta)
{
    // A star marks a writable row: an editable title gives "Title*", a read-only one "Title".
    QStringList out;
    for (const WMeta::WStyle &row : meta->wStyles)
        out.append(row.label->text() + (row.writable ? "*" : ""));
    return out;
}

QLineEdit *rowEdit(WMeta *meta, const QString &key)
{
    // Only editable rows are in wItems. A key without such a row gives null, which typeInto cannot
    // take, so callers ask for keys they know to be there.
    for (const WMeta::WItem &row : meta->wItems)
        if (row.key.compare(key, Qt::CaseInsensitive) == 0)
            return row.edit;
    return nullptr;
}

void typeInto(QLineEdit *edit, const QString &text)
{
    // Uses key events instead of setText, because QLineEdit emits textEdited only for user input.
    // Selecting all first lets one Backspace empty the field.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

QStringList pieceDurations(const QString &folder)
{
    QStringList out;
    // Sorted by name and rounded to whole seconds, so a piece of 1.96 seconds reads "clip -
    // 1.mp4=2" and small cutting differences do not matter.
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        out.append(name + "=" + QString::number(qRound(probeDuration(folder + "/" + name))));
    return out;
}

QSize gifSize(const QString &path)
{
    // Reads the first stream. Without any stream the JSON lookups fall back to zero and the size
    // is 0 by 0, which fails the comparison instead of crashing.
    const QJsonObject s = probe(path).value("streams").toArray().at(0).toObject();
    return QSize(s.value("width").toInt(), s.value("height").toInt());
}

} // namespace

TEST(VideoEditPages, EditionsTemplatesAndCatalogueOrder)
{
    ensureApp();
    struct Case { const ToolType &type; bool progress; TaskType task; bool image; bool webm; };
    const Case cases[] = {
        {ToolType::of<VideoToGIF>(), true, TaskType::sequence, true, true},
        {ToolType::of<VideoThumbnail>(), false, TaskType::sequence, true, true},
        {ToolType::of<VideoMeta>(), false, TaskType::singleAnimation, false, false},
        {ToolType::of<VideoSplit>(), true, TaskType::singleProgress, false, true},
    };
    for (const Case &c : cases) {
        const std::string what = c.type.className().toStdString();
        EXPECT_TRUE(c.type.initItem().hasThumbnail) << what;
        EXPECT_EQ(c.type.initItem().hasProgress, c.progress) << what;
        EXPECT_EQ(c.type.taskType(), c.task) << what;
        // A tool may have no extension list at all; that counts as not taking .webm.
        EXPECT_EQ(c.type.inExts().value_or(QStringList()).contains(".webm"), c.webm) << what;
        EXPECT_TRUE(ToolRegistry::admits(c.type, &KaVideo::cls)) << what;
        EXPECT_TRUE(ToolRegistry::admits(c.type, &KaSuite::cls)) << what;
        EXPECT_EQ(ToolRegistry::admits(c.type, &KaImage::cls), c.image) << what;
        for (const EditionClass *other : {&KaAudio::cls, &KaBook::cls, &KaPDF::cls, &KaTool::cls})
            EXPECT_FALSE(ToolRegistry::admits(c.type, other)) << what << " " << other->key;
    }
    // the video edition's catalogue: the video tools in the catalogue's order
    QList<const ToolType *> video;
    // Listed in exactly the reverse of the expected order, so a catalogueOrder that passed its
    // input through unchanged would fail.
    for (const ToolType *t : {&ToolType::of<VideoToGIF>(), &ToolType::of<VideoThumbnail>(), &ToolType::of<VideoMeta>(),
                              &ToolType::of<VideoSplit>(), &ToolType::of<VideoExtractAudio>()})
        if (ToolRegistry::admits(*t, &KaVideo::cls))
            video.append(t);
    QStringList names;
    for (const ToolType *t : catalogueOrder(video, ORDEREDTOOLS))
        names.append(t->className());
    EXPECT_EQ(names, QStringList({"VideoExtractAudio", "VideoSplit", "VideoMeta", "VideoThumbnail", "VideoToGIF"}));
}

TEST(VideoToGIF, FileNamesFromTitleOrStem)
{
    struct Case { const char *path; QVariantList tags; const char *name; };
    // A title of blanks counts as none and gives way to the file's stem. Slashes become
    // underscores and leading dots go, so "../up/.hidden" ends as "_up_.hidden"; ".." has nothing
    // left and falls back to "clip".
    const Case cases[] = {
        {"/v/clip.mp4", {}, "clip"},
        {"/v/clip.mp4", {QStringList{"title", "Sunset"}}, "Sunset"},
        {"/v/clip.mkv", {QStringList{"title", "   "}}, "clip"},
        {"/v/clip.mkv", {QStringList{"title", ""}}, "clip"},
        {"/v/clip.mov", {QStringList{"title", "../up/.hidden"}}, "_up_.hidden"},
        {"/v/clip.mov", {QStringList{"title", "/etc/passwd"}}, "_etc_passwd"},
        {"/v/clip.mov", {QStringList{"title", ".."}}, "clip"},
    };
    for (const Case &c : cases) {
        auto item = std::make_shared<Item>();
        item->inPath = c.path;
        item->meta.insert("tags", c.tags);
        EXPECT_EQ(videopage::gifName(item), c.name) << c.path;
    }
}

// Runs one page three times over the same four rows: full range at Medium, one second at High,
// then a range past the end. Each run meets the files of the one before, so the expected names
// depend on this order.
TEST(VideoToGIF, NamesRangesAndPresetsThroughStart)
{
    OutputDir out;
    test::TempDir in;
    const QString titled = in.file("titled.mp4");
    const QString blank = in.file("blank.mkv");
    const QString broken = in.file("broken.mp4");
    const QString longTitled = in.file("long.mp4");
    ASSERT_TRUE(clip(titled, 2, {"-metadata", "title=Sunset"}));
    // Larger than Medium's 320 pixels, so this clip shows scaling down, while the 64-pixel ones
    // show that nothing is enlarged.
    ASSERT_TRUE(clip(blank, 2, {"-metadata", "title=  "}, "480x360"));
    // a title of 300 bytes, two-byte letters across the file system's limit
    const QString longTitle = QString("a") + QString::fromUtf8("\xc3\xa9").repeated(149) + "z";
    ASSERT_TRUE(clip(longTitled, 2, {"-metadata", "title=" + longTitle}));
    // Broken once listed: a file that is no video is refused when added.
    ASSERT_TRUE(clip(broken, 2));
    // Occupies the name the titled clip would get, which forces the counter: "Sunset - 1.gif".
    test::writeFile(out.path() + "/Sunset.gif", "taken");

    VideoToGIF page;
    EXPECT_TRUE(page.radioMedium->isChecked());
    EXPECT_TRUE(page.radioFullRange->isChecked());
    EXPECT_TRUE(page.timeFrom->isReadOnly());
    EXPECT_EQ(page.timeTo->time(), QTime(0, 1, 0));
    ASSERT_TRUE(addAndWait(page, {titled, blank, broken, longTitled}, 4));
    test::writeFile(broken, QByteArray("not a video").repeated(200));
    ASSERT_TRUE(runAndWait(page, 240000));
    // The broken third row fails alone; the row after it is still processed.
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success", "failure", "success"}));
    // the long title cut at a letter within 255 bytes, ".gif" kept
    const QString cut = QString("a") + QString::fromUtf8("\xc3\xa9").repeated(125) + ".gif";
    // One byte for the a, 250 for 125 two-byte letters and 4 for ".gif" make 255; one more letter
    // would need 257.
    EXPECT_EQ(cut.toUtf8().size(), 255);
    // There is no broken.gif: the failed row leaves no file behind.
    EXPECT_EQ(out.files(), QStringList({"Sunset - 1.gif", "Sunset.gif", cut, "blank.gif"}));
    // Medium scales down to 320; never up: a 64-pixel clip stays 64 wide
    EXPECT_EQ(gifSize(out.path() + "/blank.gif"), QSize(320, 240));
    EXPECT_EQ(gifSize(out.path() + "/Sunset - 1.gif"), QSize(64, 48));
    // The failed row still keeps the path it was meant to write, though nothing exists there.
    EXPECT_EQ(page.items.at(2)->getOutPath(), out.path() + "/broken.gif");

    // Custom Range at High: only the range, 640 wide
    page.radioCustomRange->click();
    EXPECT_FALSE(page.timeFrom->isReadOnly());
    EXPECT_EQ(page.timeFrom->styleSheet(), StyleSheet::timeEdit());
    // One second out of a two-second clip, so a range that was ignored would show in the duration
    // checked below.
    page.timeFrom->setTime(QTime(0, 0, 1));
    page.timeTo->setTime(QTime(0, 0, 2));
    page.radioHigh->click();
    ASSERT_TRUE(runAndWait(page, 240000));
    const QString high = page.items.at(1)->getOutPath();
    // The first run's blank.gif is kept, so the second one gets a counter.
    EXPECT_EQ(high, out.path() + "/blank - 1.gif");
    // High is 640 wide, or the picture's own width when that is smaller
    EXPECT_EQ(gifSize(high), QSize(480, 360));
    EXPECT_EQ(gifSize(page.items.at(0)->getOutPath()), QSize(64, 48));
    EXPECT_NEAR(probeDuration(high), 1.0, 0.15);
    // a second GIF of the long title: the counter fits as well
    const QString cutAgain = page.items.at(3)->getOutPath();
    // " - 1.gif" takes 8 bytes, so two letters make way: 1 + 246 + 8 is again 255.
    EXPECT_EQ(QFileInfo(cutAgain).fileName(), QString("a") + QString::fromUtf8("\xc3\xa9").repeated(123) + " - 1.gif");
    EXPECT_LE(QFileInfo(cutAgain).fileName().toUtf8().size(), 255);

    // Starts at five seconds, after the end of every two-second clip, so all rows have to fail and
    // the folder listing has to stay as it was.
    page.timeFrom->setTime(QTime(0, 0, 5));
    page.timeTo->setTime(QTime(0, 0, 8));
    const QStringList before = out.files();
    ASSERT_TRUE(runAndWait(page, 240000));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure", "failure", "failure", "failure"}));
    EXPECT_EQ(out.files(), before);
    page.radioFullRange->click();
    EXPECT_TRUE(page.timeTo->isReadOnly());
    // Going back to the full range locks the field but keeps the time typed into it.
    EXPECT_EQ(page.timeTo->time(), QTime(0, 0, 8));
}

TEST(VideoThumbnail, OneSheetPerVideoWithFreeNamesAndTheGridOfTheFields)
{
    OutputDir out;
    test::TempDir in;
    // Separate folders let both videos have the stem "clip", so both ask for clip.jpg.
    QDir().mkpath(in.file("a"));
    QDir().mkpath(in.file("b"));
    const QString one = in.file("a/clip.mp4");
    const QString two = in.file("b/clip.mov");
    // Carries a title so that the names below prove it is not used for sheets.
    ASSERT_TRUE(clip(one, 2, {"-metadata", "title=Sunset"}, "96x72"));
    ASSERT_TRUE(clip(two, 2, {}, "96x72"));

    VideoThumbnail page;
    EXPECT_EQ(page.txtRows->text(), "3");
    EXPECT_EQ(page.txtColumns->text(), "3");
    // the fields take no letters and no sixth digit
    QTest::keyClicks(page.txtColumns, "a123456");
    // The 3 already in the field counts towards the five digits: 1234 fits behind it, while the
    // letter and the digits 5 and 6 are dropped.
    EXPECT_EQ(page.txtColumns->text(), "31234");
    page.txtColumns->setText("3");
    // Rows and columns differ on purpose, so that mixing them up changes the sheet's width.
    page.txtRows->setText("2");
    ASSERT_TRUE(addAndWait(page, {one, two}, 2));
    ASSERT_TRUE(runAndWait(page, 180000));
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success"}));
    // named after the file, never the title; two stems never share a sheet
    EXPECT_EQ(out.files(), QStringList({"clip - 1.jpg", "clip.jpg"}));
    const QImage sheet(out.path() + "/clip.jpg");
    // Each column takes the frame's 96 pixels plus 10, so three make 318; two columns would make
    // 212.
    EXPECT_EQ(sheet.width(), 3 * (96 + 10));

    // one frame is no sheet, an empty field neither: those rows fail
    page.txtColumns->setText("1");
    page.txtRows->setText("1");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure", "failure"}));
    page.txtRows->setText("");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure", "failure"}));
    // The failing runs neither add a sheet nor remove the two earlier ones.
    EXPECT_EQ(out.files(), QStringList({"clip - 1.jpg", "clip.jpg"}));
}

// Edits are collected in wMeta->writes and applied to the video itself on Start. The first run has
// to succeed, the second has to fail without touching the file.
TEST(VideoMeta, RowsEditsAndCoverWrittenInPlace)
{
    OutputDir out;
    test::TempDir in;
    const QString video = in.file("trip.mp4");
    ASSERT_TRUE(clip(video, 6, {"-metadata", "title=Trip", "-metadata", "comment=Nice"}));
    const QString picture = in.file("cover.png");
    ASSERT_TRUE(test::makePicture(picture, "green"));

    VideoMeta page;
    ASSERT_TRUE(loadAndWait(page, video));
    // The star shows that only Title and Comment can be edited; the other rows describe the file.
    EXPECT_EQ(rowLabels(page.wMeta), QStringList({"File path", "Duration", "Major brand", "Minor version",
                                                   "Compatible brands", "Title*", "Encoder", "Comment*"}));
    EXPECT_FALSE(page.condition()); // nothing pending: Start does nothing

    typeInto(rowEdit(page.wMeta, "title"), "Trip 2");
    // The cover goes straight into the pending writes, the same map in which the typed comment is
    // found further down.
    page.wMeta->writes.insert("cover", picture);
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(probeTag(video, "title"), "Trip 2");
    // A tag that was not edited has to survive the rewrite.
    EXPECT_EQ(probeTag(video, "comment"), "Nice");
    // The cover appears as an additional video stream behind the two original ones.
    EXPECT_EQ(probeCodecs(video), QStringList({"video:h264", "audio:aac", "video:png"}));
    // The item's metadata may be refreshed only after the run has ended, so this polls instead of
    // checking once.
    ASSERT_TRUE(waitFor([&] { return page.item->editMeta.value("title").value == "Trip 2"; }));

    // a write that fails leaves the file and the pending edits as they were
    const QString hash = fileHash(video);
    typeInto(rowEdit(page.wMeta, "comment"), "Changed");
    test::writeFile(in.file("notes.txt"), "no picture");
    // A text file as cover makes the write fail, and the valid comment edit must then not reach
    // the file either.
    page.wMeta->writes.insert("cover", in.file("notes.txt"));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_EQ(fileHash(video), hash);
    // The edit stays pending, so another Start can try it again.
    EXPECT_EQ(page.wMeta->writes.value("comment"), "Changed");
}

// Each mode on a clip of five seconds, cutting into a folder of its own
// beside those earlier runs left.
struct VideoCut {
    std::string name;
    // A pointer to member, because the table is built before any page exists; the test applies it
    // to its own page.
    QRadioButton *VideoSplit::*radio;
    // Runs after the mode's radio button was clicked, so it finds the fields in that mode's state.
    std::function<void(VideoSplit &)> set;
    QStringList earlier; // folders already in the output folder
    // The folder this run is expected to create: the first free name after those in earlier.
    QString folder;
    // Written as pieceDurations returns them, file name and whole seconds, sorted by name.
    QStringList pieces;
};

class VideoSplitCuts : public ::testing::TestWithParam<VideoCut> {};

TEST_P(VideoSplitCuts, IntoAFreshFolder)
{
    const VideoCut &c = GetParam();
    OutputDir out;
    test::TempDir in;
    const QString video = in.file("clip.mp4");
    ASSERT_TRUE(clip(video, 5, {"-metadata", "title=Five"}));
    // Splitting must only read the source; the hash is compared again at the end.
    const QString hash = fileHash(video);
    for (const QString &folder : c.earlier) {
        ASSERT_TRUE(QDir().mkpath(out.path() + "/" + folder));
        // Uses the very name a new piece would get, so cutting into an old folder would overwrite
        // this text and show up below.
        test::writeFile(out.path() + "/" + folder + "/clip - 1.mp4", "earlier");
    }

    VideoSplit page;
    EXPECT_TRUE(page.radioFixed->isChecked());
    EXPECT_FALSE(page.timeRange->btnAdd->isEnabled());
    ASSERT_TRUE(loadAndWait(page, video));
    EXPECT_TRUE(page.wMeta->wItems.isEmpty()); // every row read-only
    EXPECT_TRUE(rowLabels(page.wMeta).contains("Title"));

    (page.*c.radio)->click();
    c.set(page);
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/" + c.folder}));
    // Has to match the logged text letter for letter; 0:0:5 is the clip's five seconds without
    // leading zeros.
    EXPECT_EQ(log.count("Split audio duraiton: 0:0:5"), 1);
    EXPECT_EQ(pieceDurations(out.path() + "/" + c.folder), c.pieces);
    // The expected list simply appends the new folder, so the table has to keep its folder names
    // in sorted order.
    EXPECT_EQ(out.files(), c.earlier + QStringList{c.folder});
    for (const QString &folder : c.earlier) {
        EXPECT_EQ(test::readFile(out.path() + "/" + folder + "/clip - 1.mp4"), "earlier") << folder.toStdString();
    }
    EXPECT_EQ(fileHash(video), hash);
}

// Five seconds in steps of two give 2, 2 and a remainder of 1, so the last piece may be shorter.
// The rows start with no, one and two folders present, leading to "clip", "clip - 1" and "clip -
// 2".
INSTANTIATE_TEST_SUITE_P(
    EveryMode, VideoSplitCuts,
    ::testing::Values(
        VideoCut{"two seconds each", &VideoSplit::radioFixed,
                 [](VideoSplit &page) { page.timeFixed->setTime(QTime(0, 0, 2)); }, {}, "clip",
                 {"clip - 1.mp4=2", "clip - 2.mp4=2", "clip - 3.mp4=1"}},
        VideoCut{"two equal parts", &VideoSplit::radioEqual,
                 [](VideoSplit &page) {
                     EXPECT_TRUE(page.timeFixed->isReadOnly());
                     // Five seconds in two parts come out as 2 and 3 when rounded to whole
                     // seconds.
                     page.txtEqual->setText("2");
                 },
                 {"clip"}, "clip - 1", {"clip - 1.mp4=2", "clip - 2.mp4=3"}},
        VideoCut{"two ranges", &VideoSplit::radioRange,
                 [](VideoSplit &page) {
                     EXPECT_TRUE(page.timeRange->btnAdd->isEnabled());
                     // The range list starts with one row at index 0; the Add button puts the next
                     // at index 1, so it has to be clicked before that row is used.
                     page.timeRange->ranges().at(0).second.from->setTime(QTime(0, 0, 1));
                     page.timeRange->ranges().at(0).second.to->setTime(QTime(0, 0, 3));
                     page.timeRange->btnAdd->click();
                     // This range lies earlier in the clip than the first. The pieces follow the
                     // order of the rows, not of time: "clip - 1" lasts 2 seconds, "clip - 2"
                     // lasts 1.
                     page.timeRange->ranges().at(1).second.from->setTime(QTime(0, 0, 0));
                     page.timeRange->ranges().at(1).second.to->setTime(QTime(0, 0, 1));
                 },
                 {"clip", "clip - 1"}, "clip - 2", {"clip - 1.mp4=2", "clip - 2.mp4=1"}}),
    test::ByName());

TEST(VideoSplit, ARangePastTheEndOrNoPartsFailAndLeaveNothing)
{
    OutputDir out;
    test::TempDir in;
    const QString video = in.file("clip.mp4");
    ASSERT_TRUE(clip(video, 5));
    const QString hash = fileHash(video);

    VideoSplit page;
    ASSERT_TRUE(loadAndWait(page, video));
    // a range past the end fails the task, which takes back the folder it made
    page.radioRange->click();
    // The first range fits into the clip, so the failure comes from the second alone and the good
    // range must not leave a piece behind.
    page.timeRange->ranges().at(0).second.from->setTime(QTime(0, 0, 1));
    page.timeRange->ranges().at(0).second.to->setTime(QTime(0, 0, 3));
    page.timeRange->btnAdd->click();
    // Thirty seconds lies well past the end of a five-second clip.
    page.timeRange->ranges().at(1).second.from->setTime(QTime(0, 0, 30));
    page.timeRange->ranges().at(1).second.to->setTime(QTime(0, 0, 40));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_FALSE(QFileInfo::exists(out.path() + "/clip"));
    // no parts: refused with a line, nothing cut
    page.radioEqual->click();
    page.txtEqual->setText("0");
    // Created after the failed range run, so that only the errors of the run with zero parts are
    // counted.
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_EQ(log.errors().size(), 1) << log.lines().join('\n').toStdString();
    // Covers both failed runs: neither leaves a folder or a piece.
    EXPECT_EQ(out.files(), QStringList());
    EXPECT_EQ(fileHash(video), hash);
}
