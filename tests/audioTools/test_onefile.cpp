// The one-file audio pages on the real ffmpeg: splitting and tag editing.
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "modules/functions.h"
#include "platform/reveal.h"
#include "pageenv.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/panels/wStatusArea.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

using namespace pagetest;
using test::waitFor;

namespace {

// Adding a file is asynchronous, so the helper waits until the page holds an item for exactly this
// path. Comparing the path matters when a file is already loaded: the old item alone must not
// count as the new one having arrived.
template <class Page>
bool loadFile(Page &page, const QString &path)
{
    page.addFiles({path});
    return waitFor([&] { return page.item && page.item->inPath == path; }, test::kWaitRead);
}

// Gives the labels in row order, read-only rows included, since it goes through wStyles. The
// editable rows are looked up in wItems instead, as rowEdit does.
QStringList rowLabels(const WMeta *meta)
{
    QStringList out;
    for (const WMeta::WStyle &row : meta->wStyles)
        out.append(row.label->text());
    return out;
}

// Turns a folder into "name=seconds" entries sorted by name, so one list comparison checks the
// number of pieces, their names and their lengths. Durations are rounded to whole seconds because
// encoded audio rarely ends exactly on the cut: 29.98 s counts as 30. A folder that does not exist
// gives an empty list.
QStringList pieceDurations(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        out.append(name + "=" + QString::number(qRound(probeDuration(folder + "/" + name))));
    return out;
}

// The editable row of `key` (any case).
QLineEdit *rowEdit(WMeta *meta, const QString &key)
{
    // The stored key may be written in another case than the one asked for, so the comparison
    // ignores it. The first match wins.
    for (const WMeta::WItem &row : meta->wItems)
        if (row.key.compare(key, Qt::CaseInsensitive) == 0)
            return row.edit;
    // Null means that no editable row has this key. Tests use that to prove a field is read-only,
    // and otherwise check the pointer before typing.
    return nullptr;
}

// Sends real key events instead of calling setText, because QLineEdit emits textEdited only for
// user input. Selecting everything and pressing Backspace first makes the new text replace the old
// one rather than extend it.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

} // namespace

TEST(AudioSplit, ModesSwitchFieldsReadOnlyAndKeepTheirValues)
{
    OutputDir out;
    AudioSplit page;
    // With no file loaded, a new page starts in fixed-length mode with one minute, three parts and
    // a single range row.
    EXPECT_TRUE(page.radioFixed->isChecked());
    EXPECT_EQ(page.timeFixed->time(), QTime(0, 1, 0));
    EXPECT_FALSE(page.timeFixed->isReadOnly());
    EXPECT_TRUE(page.txtEqual->isReadOnly());
    EXPECT_EQ(page.txtEqual->text(), "3");
    EXPECT_EQ(page.txtEqual->styleSheet(), StyleSheet::editDisable());
    EXPECT_FALSE(page.timeRange->btnAdd->isEnabled());
    EXPECT_EQ(page.timeRange->ranges().size(), 1);

    // RO stands for read-only. rangeOn is the expected enabled state of the range's add button.
    struct Case { QRadioButton *radio; bool timeRO, partsRO, rangeOn; };
    // Fixed mode is checked at the start, so it comes last here: that way the loop also covers
    // returning to it from another mode.
    const Case cases[] = {
        {page.radioEqual, true, false, false},
        {page.radioChapters, true, true, false},
        {page.radioRange, true, true, true},
        {page.radioFixed, false, true, false},
    };
    // A value other than the one-minute default, so that a mode switch resetting the field would
    // show up after the loop.
    page.timeFixed->setTime(QTime(0, 0, 45));
    for (const Case &c : cases) {
        c.radio->click();
        EXPECT_EQ(page.timeFixed->isReadOnly(), c.timeRO) << c.radio->text().toStdString();
        // The field is made read-only, not disabled, so it must stay enabled in all four modes;
        // the style sheet is what makes it look inactive.
        EXPECT_TRUE(page.timeFixed->isEnabled());
        EXPECT_EQ(page.timeFixed->styleSheet(), c.timeRO ? StyleSheet::timeEditDisable() : StyleSheet::timeEdit());
        EXPECT_EQ(page.txtEqual->isReadOnly(), c.partsRO);
        EXPECT_EQ(page.timeRange->btnAdd->isEnabled(), c.rangeOn);
    }
    EXPECT_EQ(page.timeFixed->time(), QTime(0, 0, 45));
    EXPECT_EQ(page.txtEqual->text(), "3");
}

// The worked examples on a song of two and a half minutes: each run cuts
// into a folder of its own beside those earlier runs left.
struct WorkedSplit {
    std::string name;
    // A pointer to member lets the table pick a button before any page exists. The test applies it
    // to its own page with page.*c.radio.
    QRadioButton *AudioSplit::*radio;
    // A default QTime is invalid, and that is how a row says it sets no range.
    QTime from, to; // the range, when it is the range that is cut
    QStringList earlier; // folders already in the output folder
    QString folder;
    QStringList pieces;
};

class AudioSplitCuts : public ::testing::TestWithParam<WorkedSplit> {};

// Loads a tone of 150 s, prepares the output folder, runs one mode and then compares the new
// folder, its pieces, the folders already there and the source file. The same page is cleared at
// the end to see what survives a reset.
TEST_P(AudioSplitCuts, TheWorkedExamplesIntoAFreshFolder)
{
    const WorkedSplit &c = GetParam();
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("song.mp3");
    ASSERT_TRUE(test::makeTone(song, 150, {"-metadata", "title=Long"}));
    // Splitting must only read the source, so its hash is taken here and compared after the run.
    const QString hash = fileHash(song);

    AudioSplit page;
    ASSERT_TRUE(loadFile(page, song));
    // The split page shows tags for information only: nine labelled rows, and none of them in the
    // list of editable ones.
    EXPECT_EQ(rowLabels(page.wMeta),
              QStringList({"Title", "Author", "Description", "Album", "Date", "Copyright", "Genre", "Duration", "Bitrate"}));
    EXPECT_TRUE(page.wMeta->wItems.isEmpty()); // every row read-only

    // A missing output folder is made together with the piece folder.
    if (c.earlier.isEmpty()) {
        ASSERT_TRUE(QDir(out.path()).removeRecursively());
    }
    for (const QString &folder : c.earlier) {
        ASSERT_TRUE(QDir().mkpath(out.path() + "/" + folder));
        // This file has the name the first new piece will get. If the run reused an old folder,
        // the marker text would be overwritten and the check after the run would fail.
        test::writeFile(out.path() + "/" + folder + "/song - 1.mp3", "earlier");
    }
    (page.*c.radio)->click();
    // Without a valid From the range row keeps its defaults, which the fixed and equal modes do
    // not need.
    if (c.from.isValid()) {
        page.timeRange->ranges().at(0).second.from->setTime(c.from);
        page.timeRange->ranges().at(0).second.to->setTime(c.to);
    }
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    // The page reports the folder as its single result, not the separate pieces.
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/" + c.folder}));
    EXPECT_EQ(log.count("Split audio duraiton: 00:02:30"), 1);
    EXPECT_EQ(pieceDurations(out.path() + "/" + c.folder), c.pieces);
    // Exactly one folder may be added, whatever was there before.
    EXPECT_EQ(out.files(), c.earlier + QStringList{c.folder});
    for (const QString &folder : c.earlier) {
        EXPECT_EQ(test::readFile(out.path() + "/" + folder + "/song - 1.mp3"), "earlier") << folder.toStdString();
    }
    EXPECT_EQ(fileHash(song), hash);

    // Clearing returns to the start page and drops the tag rows, but the mode and the number of
    // parts belong to the user and stay.
    page.clearUI();
    EXPECT_EQ(page.pageTool->stackTool->currentWidget(), page.pageStart);
    EXPECT_TRUE(page.wMeta->wStyles.isEmpty());
    // the chosen settings stay
    EXPECT_TRUE((page.*c.radio)->isChecked());
    EXPECT_EQ(page.txtEqual->text(), "3");
}

// The 150 s split into 60 + 60 + 30, since the last fixed piece takes what is left, or into 150 /
// 3 = 50 each, while the range 10 s to 30 s gives one piece of 20 s. The folder takes the first
// free name: "song", then "song - 1" when that exists, then "song - 2" when both do.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, AudioSplitCuts,
    ::testing::Values(
        WorkedSplit{"a minute each", &AudioSplit::radioFixed, {}, {}, {}, "song",
                    {"song - 1.mp3=60", "song - 2.mp3=60", "song - 3.mp3=30"}},
        WorkedSplit{"three equal parts", &AudioSplit::radioEqual, {}, {}, {"song"}, "song - 1",
                    {"song - 1.mp3=50", "song - 2.mp3=50", "song - 3.mp3=50"}},
        WorkedSplit{"a range", &AudioSplit::radioRange, QTime(0, 0, 10), QTime(0, 0, 30), {"song", "song - 1"},
                    "song - 2", {"song - 1.mp3=20"}}),
    test::ByName());

// Settings that cannot be cut fail clearly and leave no folder behind.
struct BadSplit {
    std::string name;
    QRadioButton *AudioSplit::*radio;
    // Fixed length and parts are filled in for every row, even when its mode ignores them, so that
    // only the setting under test is bad.
    QTime fixed;
    QString parts;
    QTime from, to; // the range, when it is the range that is cut
    // The log text expected exactly once. It ties the failure to its cause, so failing for some
    // other reason does not pass.
    const char *why;
};

class AudioSplitRefuses : public ::testing::TestWithParam<BadSplit> {};

TEST_P(AudioSplitRefuses, SettingsThatCannotBeCut)
{
    const BadSplit &b = GetParam();
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("song.mp3");
    ASSERT_TRUE(test::makeTone(song, 10));
    const QString hash = fileHash(song);

    AudioSplit page;
    ASSERT_TRUE(loadFile(page, song));
    (page.*b.radio)->click();
    // The setters work on read-only fields too, so the values can be set after the mode was
    // chosen.
    page.timeFixed->setTime(b.fixed);
    page.txtEqual->setText(b.parts);
    if (b.from.isValid()) {
        page.timeRange->ranges().at(0).second.from->setTime(b.from);
        page.timeRange->ranges().at(0).second.to->setTime(b.to);
    }
    test::LogCapture badLog;
    // A true result here means the task started and ended, not that it succeeded. Bad settings are
    // reported through the Fail status.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_TRUE(page.outPaths.isEmpty());
    EXPECT_EQ(badLog.count(b.why), 1) << badLog.lines().join('\n').toStdString();
    // The output folder must stay empty: a refused split may not leave even an empty piece folder.
    EXPECT_EQ(out.files(), QStringList());
    EXPECT_EQ(fileHash(song), hash);
}

// The tone lasts 10 s, so 500 parts would be 0.02 s each, below the one-second minimum. The range
// from 30 s to 10 s has a negative length. A plain tone has no chapters, which leaves chapter mode
// with nothing to cut.
INSTANTIATE_TEST_SUITE_P(
    BadSettings, AudioSplitRefuses,
    ::testing::Values(
        // a range whose To is before its From would give an empty piece
        BadSplit{"range ends before it starts", &AudioSplit::radioRange, QTime(0, 1, 0), "3", QTime(0, 0, 30),
                 QTime(0, 0, 10), "Split audio: a time range must end after it starts"},
        BadSplit{"fixed 0 s", &AudioSplit::radioFixed, QTime(0, 0, 0), "3", {}, {},
                 "Split audio: the piece length must be at least one second"},
        BadSplit{"no parts", &AudioSplit::radioEqual, QTime(0, 1, 0), "", {}, {},
                 "Split audio: the number of parts must be a whole number of at least 1"},
        BadSplit{"0 parts", &AudioSplit::radioEqual, QTime(0, 1, 0), "0", {}, {},
                 "Split audio: the number of parts must be a whole number of at least 1"},
        BadSplit{"500 parts", &AudioSplit::radioEqual, QTime(0, 1, 0), "500", {}, {},
                 "Split audio: the pieces would be shorter than one second"},
        BadSplit{"no chapters", &AudioSplit::radioChapters, QTime(0, 1, 0), "3", {}, {},
                 "Split audio: nothing to split"}),
    test::ByName());

// The extension in the name selects the container ffmpeg writes; args adds encoder options where a
// row needs them.
struct RoundTripFile {
    std::string name;
    QStringList args;
};

class AudioMetaRoundTrip : public ::testing::TestWithParam<RoundTripFile> {};

// Probes the file before and after one title edit. The second tag, the codecs and the duration
// must come through unchanged, since the page writes back to the very file it loaded.
TEST_P(AudioMetaRoundTrip, WritesTheTitleAndKeepsTheRest)
{
    OutputDir out;
    test::TempDir in;
    const RoundTripFile &c = GetParam();
    const QString file = in.file(QString::fromStdString(c.name));
    QStringList args = c.args;
    args << "-metadata" << "title=Old" << "-metadata" << "album_artist=Band";
    ASSERT_TRUE(test::makeTone(file, 2, args));
    const QJsonObject before = probe(file);

    AudioMeta page;
    ASSERT_TRUE(loadFile(page, file));
    const QStringList keys = page.item->editMeta.keys();
    ASSERT_GE(keys.size(), 4);
    // These four keys lead the map in this order for each container. The size has no row of its
    // own among the first three labels.
    EXPECT_EQ(keys.mid(0, 4), QStringList({"file_path", "size", "duration", "bit_rate"}));
    EXPECT_EQ(rowLabels(page.wMeta).mid(0, 3), QStringList({"File path", "Duration", "Bit rate"}));
    EXPECT_FALSE(page.startTask()) << "nothing to write yet";
    // the container's own fields are shown, never edited
    for (const char *own : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        if (keys.contains(own)) {
            EXPECT_EQ(rowEdit(page.wMeta, own), nullptr) << own;
        }
    EXPECT_TRUE(keys.contains("encoder"));

    QLineEdit *title = rowEdit(page.wMeta, "title");
    ASSERT_TRUE(title);
    // Typing the stored text again must count as no change, otherwise the task would rewrite the
    // file for nothing.
    typeInto(title, "Old");
    EXPECT_FALSE(page.startTask()) << "edited back to the stored text";
    typeInto(title, "New Name");
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    const QJsonObject after = probe(file);
    EXPECT_EQ(probeTag(after, "title"), "New Name");
    EXPECT_EQ(probeTag(after, "album_artist"), "Band");
    EXPECT_EQ(probeCodecs(after), probeCodecs(before));
    // Rewriting a container can shift the reported duration slightly, hence a tolerance of 0.05 s.
    EXPECT_NEAR(probeDuration(after), probeDuration(before), 0.05);
    // The written text is now the stored one; the edit stays pending.
    QString titleKey;
    // The map lookups below are case-sensitive while rowEdit is not, so the exact key is found
    // through the edit's pointer.
    for (const WMeta::WItem &r : page.wMeta->wItems)
        if (r.edit == title)
            titleKey = r.key;
    EXPECT_EQ(page.item->editMeta.value(titleKey).value, "New Name");
    EXPECT_EQ(page.wMeta->writes.value(titleKey), "New Name");
}

INSTANTIATE_TEST_SUITE_P(Mp3FlacAndM4a, AudioMetaRoundTrip,
                         ::testing::Values(RoundTripFile{"tune.mp3", {}}, RoundTripFile{"tune.flac", {}},
                                           RoundTripFile{"tune.m4a", {"-c:a", "aac"}}),
                         test::ByName());

TEST(AudioMeta, AFailedWriteLeavesTheFileByteIdenticalAndTheEditPending)
{
    OutputDir out;
    test::TempDir in;
    const QString file = in.file("keep.mp3");
    ASSERT_TRUE(test::makeTone(file, 1, {"-metadata", "title=Same"}));
    // Holds the full bytes, so the comparison after the failed write covers audio and tags alike.
    const QByteArray before = test::readFile(file);

    AudioMeta page;
    ASSERT_TRUE(loadFile(page, file));
    QLineEdit *title = rowEdit(page.wMeta, "title");
    ASSERT_TRUE(title);
    typeInto(title, "Changed");

    // The swap comes after loading, so the page reads the file with the real program and only the
    // write meets the fake one.
    ProgramSwap swap;
    const QString fake = in.file("ffmpeg");
    // The loop leaves the last argument, which is ffmpeg's output path, in "last". The script
    // writes a few bytes there and exits with 1, like an encoder that dies halfway.
    test::writeScript(fake, "for a; do last=\"$a\"; done\necho partial > \"$last\"\nexit 1\n");
    FFMPEG = fake;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_EQ(test::readFile(file), before);
    // The fake program lives in the same folder, so it is listed too. Anything beyond these two
    // names would be a leftover of the partial output.
    EXPECT_EQ(QDir(in.path()).entryList(QDir::Files), QStringList({"ffmpeg", "keep.mp3"}));
    // After a failure the stored value stays the old one and the typed text stays pending, so the
    // user can press Start again without retyping.
    EXPECT_EQ(page.item->editMeta.value("title").value, "Same");
    EXPECT_EQ(page.wMeta->writes.value("title"), "Changed");
    EXPECT_TRUE(page.pageTool->btnStart->isEnabled());
}

TEST(AudioMeta, AWriteFinishingAfterAnotherFileWasLoadedLeavesThatFileAlone)
{
    OutputDir out;
    test::TempDir in;
    const QString first = in.file("first.mp3"), second = in.file("second.mp3");
    ASSERT_TRUE(test::makeTone(first, 1, {"-metadata", "title=One"}));
    ASSERT_TRUE(test::makeTone(second, 1, {"-metadata", "title=Two"}));

    AudioMeta page;
    ASSERT_TRUE(loadFile(page, first));
    typeInto(rowEdit(page.wMeta, "title"), "Written");

    // The write of the first file waits at a gate; the real ffmpeg does it.
    ProgramSwap swap;
    const QString gate = in.file("open");
    const QString fake = in.file("ffmpeg");
    // Only a command that mentions first.mp3 waits, checking for the gate file every 0.05 s;
    // commands for the second file pass straight through. exec then hands the unchanged arguments
    // to the real ffmpeg, so its exit status is the one the page sees.
    test::writeScript(fake, QStringLiteral("case \"$*\" in *first.mp3*) while [ ! -e \"%1\" ]; do sleep 0.05; done;; esac\n"
                                           "exec /usr/bin/ffmpeg \"$@\"\n")
                                .arg(gate));
    FFMPEG = fake;
    // startTask returns while the job is still held at the gate, which gives the test time to load
    // another file in the middle of a write.
    ASSERT_TRUE(page.startTask());
    ASSERT_TRUE(loadFile(page, second));
    EXPECT_FALSE(page.startTask()) << "the first file's edits never reach the second";
    // The script tests only whether the gate exists, so an empty file is enough to release it.
    test::writeFile(gate, "");
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));

    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(probeTag(first, "title"), "Written");
    EXPECT_EQ(probeTag(second, "title"), "Two");
    // The finished write reached the first file on disk, but the page now belongs to the second.
    // Its item, pending writes and visible title must show no trace of "Written".
    EXPECT_EQ(page.item->inPath, second);
    EXPECT_EQ(page.item->editMeta.value("title").value, "Two");
    EXPECT_TRUE(page.wMeta->writes.isEmpty());
    EXPECT_EQ(rowEdit(page.wMeta, "title")->text(), "Two");
}

TEST(AudioSplit, ChapterModeCutsOnePiecePerTitledChapter)
{
    OutputDir out;
    test::TempDir in;
    const QString chapters = in.file("chapters.txt");
    // The time base of 1/1000 makes the numbers milliseconds: the first chapter runs from 0 to
    // 60.5 s, the second from there to 150 s, which is 89.5 s long.
    test::writeFile(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=60500\ntitle=One\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=60500\nEND=150000\ntitle=Two\n");
    const QString book = in.file("book.mp3");
    // The tone is input 0 and supplies the audio; the chapter file is input 1 and supplies only
    // the chapters.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=150", "-i", chapters, "-map", "0", "-map_chapters", "1",
                        book}));
    AudioSplit page;
    ASSERT_TRUE(loadFile(page, book));
    page.radioChapters->click();
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    // Rounding lifts 60.5 to 61 and 89.5 to 90, so the two add up to 151 although the book lasts
    // 150 s.
    EXPECT_EQ(pieceDurations(out.path() + "/book"), QStringList({"book - 1.mp3=61", "book - 2.mp3=90"}));
}

TEST(AudioMeta, ACoverChosenBeforeATagEditIsWrittenWithIt)
{
    OutputDir out;
    test::TempDir in;
    const QString picture = in.file("cover.png");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", picture}));
    // Each pass builds a new page, so no cover or edit carries over from the MP3 to the FLAC.
    for (const char *name : {"art.mp3", "art.flac"}) {
        const QString file = in.file(name);
        ASSERT_TRUE(test::makeTone(file, 1, {"-metadata", "title=Plain"}));
        AudioMeta page;
        ASSERT_TRUE(loadFile(page, file));
        // Replaces the file dialog, which would otherwise block the test, with a fixed answer.
        page.wMeta->selectFiles = [&](const QString &, const QStringList &, QWidget *) { return QStringList{picture}; };
        // The cover goes first on purpose: the tag edit that follows must add to the pending
        // writes and not replace them.
        page.wMeta->changeCover();
        typeInto(rowEdit(page.wMeta, "title"), "Pictured");
        ASSERT_TRUE(runAndWait(page)) << name;
        EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success) << name;
        EXPECT_EQ(probeTag(file, "title"), "Pictured") << name;
        // ffprobe lists an embedded cover as a video stream, so one video entry means the picture
        // was stored once.
        EXPECT_EQ(probeCodecs(file).filter("video:").size(), 1) << name << " " << probeCodecs(file).join(",").toStdString();
        EXPECT_EQ(probeCodecs(file).filter("audio:").size(), 1) << name;
        EXPECT_EQ(page.wMeta->writes.value("cover"), picture);
    }
}

TEST(AudioSplit, SettingsChangedAfterStartApplyToTheNextRunOnly)
{
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("song.wav");
    ASSERT_TRUE(test::makeTone(song, 4));
    AudioSplit page;
    ASSERT_TRUE(loadFile(page, song));
    // Two seconds each out of a 4 s tone makes two pieces; the change to four parts below would
    // make four, so the count shows which settings a run used.
    page.timeFixed->setTime(QTime(0, 0, 2));
    ASSERT_TRUE(page.startTask());
    // The job has already been started, so it must go on with the settings it had at that moment.
    page.radioEqual->click();
    page.txtEqual->setText("4");
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));
    EXPECT_EQ(pieceDurations(out.path() + "/song"), QStringList({"song - 1.wav=2", "song - 2.wav=2"}));
    // The second run picks up the new mode: 4 s in 4 parts is exactly the one-second minimum. Its
    // pieces go to "song - 1" because the first run took "song".
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(QDir(out.path() + "/song - 1").entryList(QDir::Files).size(), 4);
}

// Either accepts both success and failure, but a failed write must still leave the bytes
// untouched.
enum class Outcome { Written, Refused, Either };

struct FormatWrite {
    const char *name; // the file; "corrupt" ones hold no audio
    QStringList make; // ffmpeg arguments after the tone input
    bool editTitle;
    bool cover;
    Outcome outcome;
};

class AudioMetaWrite : public ::testing::TestWithParam<FormatWrite> {};

// Applies the edits of one row, runs the write and then checks what holds for every outcome before
// what depends on it: no stray files, the same audio codecs and the same duration.
TEST_P(AudioMetaWrite, NeverDamagesTheFile)
{
    const FormatWrite &c = GetParam();
    OutputDir out;
    test::TempDir in;
    const QString picture = in.file("cover.png");
    if (c.cover) {
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", picture}));
    }
    // The audio file gets a folder apart from the picture, so listing that folder shows exactly
    // what the write left behind.
    test::TempDir dir;
    const QString file = dir.file(c.name);
    ASSERT_TRUE(test::makeTone(file, 2, c.make));

    AudioMeta page;
    ASSERT_TRUE(loadFile(page, file));
    // A file that is no audio is refused when added: corrupt once shown.
    if (QString(c.name).startsWith("corrupt"))
        test::writeFile(file, QByteArray("not audio at all\n").repeated(64));
    // The reference state is taken after the possible corruption, so a corrupt file is compared
    // with its corrupt self and not with the tone it once was.
    const QByteArray before = test::readFile(file);
    const QJsonObject probedBefore = probe(file);
    const QStringList audioBefore = probeCodecs(probedBefore).filter("audio:");
    const double duration = probeDuration(probedBefore);
    if (c.editTitle) {
        QLineEdit *title = rowEdit(page.wMeta, "title");
        ASSERT_TRUE(title);
        typeInto(title, "New");
    }
    if (c.cover) {
        page.wMeta->selectFiles = [&](const QString &, const QStringList &, QWidget *) {
            return QStringList{picture};
        };
        page.wMeta->changeCover();
    }
    ASSERT_TRUE(runAndWait(page));
    const TaskStatus status = page.taskStatus.load();

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({c.name})) << "no file left beside it";
    const QJsonObject probed = probe(file);
    EXPECT_EQ(probeCodecs(probed).filter("audio:"), audioBefore);
    EXPECT_NEAR(probeDuration(probed), duration, 0.05);
    if (c.outcome == Outcome::Written) {
        EXPECT_EQ(status, TaskStatus::Success);
        EXPECT_EQ(probeTag(probed, "title"), c.editTitle ? "New" : "Old");
        EXPECT_EQ(probeCodecs(probed).filter("video:").size(), c.cover ? 1 : 0);
    } else if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(status, TaskStatus::Fail);
    }
    // Checked by the actual status, not the expected one, so it also covers the row whose outcome
    // is left open.
    if (status == TaskStatus::Fail) {
        EXPECT_EQ(test::readFile(file), before);
    }
}

// The rows pair containers that can hold a cover with ones that cannot. In art.wav the title alone
// could be written, but the cover fails the whole write, so the title must not be saved either.
// raw.aac has no title edit.
INSTANTIATE_TEST_SUITE_P(
    EveryAcceptedFormat, AudioMetaWrite,
    ::testing::Values(FormatWrite{"tags.wav", {"-metadata", "title=Old"}, true, false, Outcome::Written},
                      // WAV holds no picture stream: the write fails as a whole.
                      FormatWrite{"art.wav", {"-metadata", "title=Old"}, true, true, Outcome::Refused},
                      // Ogg holds its cover as a picture comment.
                      FormatWrite{"art.ogg", {"-metadata", "title=Old"}, true, true, Outcome::Written},
                      FormatWrite{"book.m4b", {"-c:a", "aac", "-f", "ipod", "-metadata", "title=Old"}, true, true,
                                  Outcome::Written},
                      // ADTS carries neither tags nor pictures.
                      FormatWrite{"raw.aac", {"-c:a", "aac"}, false, true, Outcome::Either},
                      FormatWrite{"corrupt.mp3", {}, false, true, Outcome::Refused}),
    test::ByName());

TEST(AudioSplit, TheResultButtonOpensTheFolderOfThePieces)
{
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("short song.mp3");
    ASSERT_TRUE(test::makeTone(song, 4));
    QList<QUrl> opened;
    QList<QStringList> revealed;
    // Both ways of showing a result are replaced by recorders that return true, so no real window
    // opens and the test can tell which one the button used.
    setUrlOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    setItemRevealer([&](const QStringList &paths) {
        revealed << paths;
        return true;
    });
    AudioSplit page;
    ASSERT_TRUE(loadFile(page, song));
    page.radioEqual->click();
    // Two parts of a 4 s tone are 2 s each, well above the minimum length.
    page.txtEqual->setText("2");
    ASSERT_TRUE(runAndWait(page));
    ASSERT_EQ(page.taskStatus.load(), TaskStatus::Success);
    const QString folder = out.path() + "/short song";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"short song - 1.mp3", "short song - 2.mp3"}));
    QTest::mouseClick(page.wStatusArea->btnResult, Qt::LeftButton);
    // The recorders refer to lists local to this test, so they are removed before those lists go
    // out of scope.
    setUrlOpener({});
    setItemRevealer({});
    // The folder itself must be opened so that the pieces are in view; revealing it would only
    // show it selected inside its parent.
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(folder)}));
}
