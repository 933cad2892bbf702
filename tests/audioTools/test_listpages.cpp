// The audio list pages on the real ffmpeg: converting, compressing, merging.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QListView>
#include <QMap>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "modules/audios.h"
#include "modules/functions.h"
#include "pageenv.h"
#include "widgets/audioTools/audioTools.h"

using namespace pagetest;
using test::waitFor;

namespace {

// Texts come out in index order, so the comparisons below check the order of the formats as well
// as the set.
QStringList comboEntries(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

} // namespace

// Covers naming, failure and input safety in one batch. Two inputs share the stem "song",
// "song.ogg" already exists in the output folder, and the last input turns to garbage after it was
// listed. One bad row must not stop the other three.
TEST(AudioConv, BatchWithSameStemsACorruptFileAndAnExistingOutput)
{
    OutputDir out;
    test::TempDir in;
    QDir().mkpath(in.file("one"));
    QDir().mkpath(in.file("two"));
    const QString dotted = in.file("one/a.b.wav");
    const QString flac = in.file("one/song.flac");
    const QString wav = in.file("two/song.wav");
    const QString broken = in.file("one/broken.mp3");
    ASSERT_TRUE(test::makeTone(dotted, 2));
    ASSERT_TRUE(test::makeTone(flac, 3, {"-metadata", "title=Tune", "-metadata", "artist=Ann"}));
    ASSERT_TRUE(test::makeTone(wav, 2));
    // Corrupt once listed: a file that is no audio is refused when added.
    ASSERT_TRUE(test::makeTone(broken, 1));
    // Takes the plain name before the run, so both "song" inputs have to move on to numbered
    // names.
    test::writeFile(out.path() + "/song.ogg", "keep");
    const QStringList inputs{dotted, flac, wav, broken};
    QStringList hashes;

    AudioConv page;
    EXPECT_EQ(comboEntries(page.cboxFormat), QStringList({"mp3", "wav", "aac", "flac", "ogg", "m4a"}));
    EXPECT_EQ(page.option.value("outExt").toString(), ".mp3");
    page.cboxFormat->setCurrentText("ogg");
    EXPECT_EQ(page.option.value("outExt").toString(), ".ogg");

    ASSERT_TRUE(addAndWait(page, inputs, 4));
    // The tagged file shows its title, its artist and a duration of hours, minutes and seconds.
    // The fourth entry is compared with itself, so it only fixes the number of columns at four.
    EXPECT_EQ(page.items.at(1)->display, QStringList({"Tune", "Ann", "00:00:03", page.items.at(1)->display.at(3)}));
    // Without tags the file's stem stands in for the title and the artist stays empty.
    EXPECT_EQ(page.items.at(3)->display.mid(0, 3), QStringList({"broken", "", "00:00:01"}));
    // Writes 17 bytes 200 times, 3400 bytes of plain text, over the listed file. This must come
    // before the hashes are taken, or the final comparison would see the test's own change.
    test::writeFile(broken, QByteArray("this is no audio\n").repeated(200));
    for (const QString &f : inputs)
        hashes.append(fileHash(f));

    // True here means that the run came to an end, not that its jobs succeeded: the broken row
    // fails and this still holds.
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success", "success", "failure"}));
    // Only the last suffix is replaced, so "a.b.wav" becomes "a.b.ogg". There is no "broken.ogg":
    // the failed job leaves nothing behind.
    EXPECT_EQ(out.files(), QStringList({"a.b.ogg", "song - 1.ogg", "song - 2.ogg", "song.ogg"}))
        << out.files().join(", ").toStdString();
    EXPECT_EQ(test::readFile(out.path() + "/song.ogg"), QByteArray("keep"));
    // A failed row still carries the path it was meant to write, so a path on a row is no proof
    // that the file exists.
    EXPECT_EQ(page.items.at(3)->getOutPath(), out.path() + "/broken.ogg");

    // Two inputs with one stem get two outputs, whichever finished first.
    const QStringList songOuts{page.items.at(1)->getOutPath(), page.items.at(2)->getOutPath()};
    EXPECT_EQ(QSet<QString>(songOuts.begin(), songOuts.end()),
              QSet<QString>({out.path() + "/song - 1.ogg", out.path() + "/song - 2.ogg"}));
    // Stops before row 3, which failed and has no output to probe.
    for (int i = 0; i < 3; ++i) {
        const QString o = page.items.at(i)->getOutPath();
        EXPECT_EQ(probeFormat(o), "ogg") << o.toStdString();
        // Compares with the probed length of the input instead of the nominal one, and leaves 0.15
        // s for encoder padding.
        EXPECT_NEAR(probeDuration(o), probeDuration(inputs.at(i)), 0.15) << o.toStdString();
        EXPECT_TRUE(probeCodecs(o).filter("audio:").size() == 1) << o.toStdString();
        EXPECT_TRUE(probeCodecs(o).filter("video:").isEmpty()) << o.toStdString();
    }
    for (int i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(fileHash(inputs.at(i)), hashes.at(i)) << inputs.at(i).toStdString();

    // The search matches title or author, not the file name.
    page.search("  ANN ");
    // The padded upper-case text still finds the artist "Ann", so blanks at the ends and letter
    // case do not count. Row 2 has the stem "song" but no tag that matches.
    EXPECT_FALSE(page.viewList->isRowHidden(1));
    EXPECT_TRUE(page.viewList->isRowHidden(2));
    // Row 0 has no tags, so its stem "a.b" serves as the title and can be searched for.
    page.search("a.b");
    EXPECT_FALSE(page.viewList->isRowHidden(0));
}

// Three of the four jobs run at once and the fourth waits. The format is changed while the three
// are held, so the point at which a job takes its output format shows in the suffixes: ".mp3" for
// the first three, ".wav" for the last.
TEST(AudioConv, FormatChosenMidRunAppliesOnlyToJobsNotYetStarted)
{
    OutputDir out;
    test::TempDir in;
    QStringList inputs;
    for (const char *n : {"w1", "w2", "w3", "w4"}) {
        inputs.append(in.file(QString(n) + ".wav"));
        ASSERT_TRUE(test::makeTone(inputs.last(), 1));
    }
    AudioConv page;
    ASSERT_TRUE(addAndWait(page, inputs, 4));

    // A stand-in ffmpeg that holds every job until the gate opens.
    ProgramSwap swap;
    // A folder that serves as the signal between test and script: started jobs leave a file in it,
    // and a file named "open" lets them go on.
    const QString gate = in.file("gate");
    QDir().mkpath(gate);
    const QString fake = in.file("ffmpeg");
    // The loop leaves the last argument, the output path, in `last`. "$$" is the shell's process
    // number, so jobs running side by side leave separate marker files. The output is just an "x",
    // which is why this test checks paths and never probes audio.
    test::writeScript(fake, QStringLiteral("for a; do last=\"$a\"; done\n"
                                           "touch \"%1/started.$$\"\n"
                                           "while [ ! -e \"%1/open\" ]; do sleep 0.05; done\n"
                                           "echo x > \"$last\"\n")
                                .arg(gate));
    // Swapped in only after the rows were added, because reading the inputs needs the real
    // program.
    FFMPEG = fake;

    // Starts without waiting for the end, which leaves room to act while the jobs are held.
    ASSERT_TRUE(page.startTask());
    // Three markers with the gate still shut mean that the fourth job has not begun.
    ASSERT_TRUE(waitFor([&] { return QDir(gate).entryList({"started.*"}, QDir::Files).size() == 3; }, 60000));
    // Has to precede opening the gate. Otherwise a held job could finish first and the fourth
    // could start with the old format.
    page.cboxFormat->setCurrentText("wav");
    test::writeFile(gate + "/open", "");
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));

    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success", "success", "success"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(page.items.at(i)->getOutPath().endsWith(".mp3")) << page.items.at(i)->getOutPath().toStdString();
    // The input is called "w4.wav" too, but it lies in another folder, so the output needs no
    // number.
    EXPECT_EQ(page.items.at(3)->getOutPath(), out.path() + "/w4.wav");
}

// The folder disappears between listing and starting. The run must still end, fail the row, log
// the reason once and not create the folder again.
TEST(AudioConv, OutputFolderRemovedWhileThePageIsOpenFailsEveryRowClearly)
{
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("song.mp3");
    ASSERT_TRUE(test::makeTone(song, 1));
    AudioConv page;
    ASSERT_TRUE(addAndWait(page, {song}, 1));
    ASSERT_TRUE(QDir(out.path()).removeRecursively());

    // Created before the run, so that the message logged during it is captured.
    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure"}));
    EXPECT_EQ(page.items.at(0)->getOutPath(), out.path() + "/song.mp3");
    EXPECT_FALSE(QFileInfo::exists(out.path()));
    EXPECT_EQ(log.count("Convert audio: output folder does not exist"), 1) << log.lines().join("\n").toStdString();
}

// Follows the quality choice from the buttons to the size of the output, and runs the same list
// twice to show that a second run adds files and replaces none.
TEST(AudioCompression, QualityChoiceSameStemsAndNoOverwrite)
{
    OutputDir out;
    test::TempDir in;
    QDir().mkpath(in.file("a"));
    QDir().mkpath(in.file("b"));
    const QString flac = in.file("a/track.flac");
    const QString wav = in.file("b/track.wav");
    ASSERT_TRUE(test::makeTone(flac, 4));
    ASSERT_TRUE(test::makeTone(wav, 4, {"-metadata", "title=Other"}));
    const QString hashFlac = fileHash(flac), hashWav = fileHash(wav);

    AudioCompression page;
    EXPECT_TRUE(page.radioMedium->isChecked());
    EXPECT_EQ(page.checkedQuality(), "5");
    struct Case { QRadioButton *radio; const char *code; };
    // Medium is checked at the start, so with this order every click changes the choice. Lower
    // codes mean better quality: "0" for high, "9" for low.
    for (const Case &c : {Case{page.radioHigh, "0"}, Case{page.radioLow, "9"}, Case{page.radioMedium, "5"}}) {
        c.radio->click();
        EXPECT_EQ(page.checkedQuality(), c.code);
        EXPECT_EQ(page.option.value("quality").toString(), c.code);
    }

    ASSERT_TRUE(addAndWait(page, {flac, wav}, 2));
    page.radioHigh->click();
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success"}));
    // Both inputs become "track.mp3"; one gets the plain name and the other the first free number.
    EXPECT_EQ(out.files(), QStringList({"track - 1.mp3", "track.mp3"}));
    // Kept now because the second run gives the row a new output path.
    const QString highOut = page.items.at(1)->getOutPath();

    // The search looks at the file name, not the title.
    page.search("TRACK");
    // Row 1 carries the title "Other" but the file name "track.wav", so it tells the two apart:
    // "TRACK" keeps it and "other" hides it.
    EXPECT_FALSE(page.viewList->isRowHidden(1));
    page.search("other");
    EXPECT_TRUE(page.viewList->isRowHidden(1));
    page.search("");

    page.radioLow->click();
    ASSERT_TRUE(runAndWait(page));
    // Rows that already succeeded run again. With two names taken, the new outputs get the numbers
    // 2 and 3.
    EXPECT_EQ(out.files(), QStringList({"track - 1.mp3", "track - 2.mp3", "track - 3.mp3", "track.mp3"}));
    const QString lowOut = page.items.at(1)->getOutPath();
    for (const QString &o : {highOut, lowOut}) {
        EXPECT_EQ(probeCodecs(o), QStringList({"audio:mp3"})) << o.toStdString();
        EXPECT_NEAR(probeDuration(o), 4.0, 0.15);
    }
    // Both files come from row 1, the same 4 s input, so only the quality code can account for the
    // difference in size.
    EXPECT_LT(QFileInfo(lowOut).size(), QFileInfo(highOut).size());
    EXPECT_EQ(fileHash(flac), hashFlac);
    EXPECT_EQ(fileHash(wav), hashWav);
}

// Removing the middle of three rows before the start must leave a merge of the first and the last,
// in that order. The later runs check the naming.
TEST(AudioMerge, JoinsInListOrderAfterARowIsRemovedAndNeverOverwrites)
{
    OutputDir out;
    test::TempDir in;
    const QString a = in.file("a.wav"), b = in.file("b.flac"), c = in.file("c.mp3");
    ASSERT_TRUE(test::makeTone(a, 2));
    ASSERT_TRUE(test::makeTone(b, 3));
    ASSERT_TRUE(test::makeTone(c, 4));
    const QString hashA = fileHash(a), hashC = fileHash(c);

    AudioMerge page;
    EXPECT_EQ(comboEntries(page.cboxFormat), QStringList({"mp3", "wav", "flac"}));
    EXPECT_EQ(page.option.value("outExt").toString(), ".mp3");
    ASSERT_TRUE(addAndWait(page, {a, b, c}, 3));
    // Calls the slot directly with the arguments a row's remove button would send. Row 1 is the 3
    // s file.
    page.slotBarBtns(DelegateList::RectItem::remove, 1);
    ASSERT_EQ(page.items.size(), 2);

    test::LogCapture log;
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/Merge_audio.mp3"}));
    // 2 s and 4 s make 6 s; with the removed row it would be 9 s.
    EXPECT_NEAR(probeDuration(page.outPaths.at(0)), 6.0, 0.3);
    EXPECT_EQ(log.count("Merge audio option: {'outExt': '.mp3', 'allDuration': 6}"), 1)
        << log.lines().join("\n").toStdString();
    const QStringList cmd = log.lines().filter("Merge audio command: ");
    ASSERT_EQ(cmd.size(), 1);
    // The order of the inputs on the command line is the order in which they are joined.
    EXPECT_LT(cmd.at(0).indexOf(a), cmd.at(0).indexOf(c));
    EXPECT_FALSE(cmd.at(0).contains(b));
    // A merge leaves the rows as they were.
    EXPECT_EQ(statusNames(page.items), QStringList({"normal", "normal"}));
    // The merged file belongs to the page and is found in `outPaths`, not on a row.
    EXPECT_TRUE(page.items.at(0)->getOutPath().isEmpty());

    ASSERT_TRUE(runAndWait(page));
    // The list holds the output of the latest run alone; the first path is not kept in it.
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/Merge_audio - 1.mp3"}));
    page.cboxFormat->setCurrentText("flac");
    ASSERT_TRUE(runAndWait(page));
    // Numbers depend on the full file name: "Merge_audio.flac" is still free although two mp3
    // outputs exist.
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/Merge_audio.flac"}));
    EXPECT_EQ(probeFormat(page.outPaths.at(0)), "flac");
    EXPECT_EQ(fileHash(a), hashA);
    EXPECT_EQ(fileHash(c), hashC);
}

// Unlike a conversion, where one bad file fails its own row, a bad input here fails the whole
// merge.
TEST(AudioMerge, ACorruptInputFailsTheMergeWithoutAnOutputToReveal)
{
    OutputDir out;
    test::TempDir in;
    const QString a = in.file("a.wav"), bad = in.file("bad.mp3");
    ASSERT_TRUE(test::makeTone(a, 1));
    ASSERT_TRUE(test::makeTone(bad, 1));
    AudioMerge page;
    ASSERT_TRUE(addAndWait(page, {a, bad}, 2));
    // Corrupt once listed: a file that is no audio is refused when added.
    test::writeFile(bad, QByteArray("garbage").repeated(100));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_TRUE(page.outPaths.isEmpty());
    EXPECT_EQ(test::readFile(bad), QByteArray("garbage").repeated(100));
}

// The cut file still looks complete when it is listed, so the loss can only be noticed while
// merging. The merge must then fail instead of delivering a short result.
TEST(AudioMerge, AnInputCutAfterItsHeaderFailsTheMergeAndTheReasonNamesIt)
{
    OutputDir out;
    test::TempDir in;
    const QString a = in.file("a.ogg"), cut = in.file("cut.mp3"), c = in.file("c.flac");
    ASSERT_TRUE(test::makeTone(a, 10));
    ASSERT_TRUE(test::makeTone(c, 9));
    // the MP3's header says 14 s; 2 s of it are left
    ASSERT_TRUE(test::makeTone(cut, 14, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    const QByteArray whole = test::readFile(cut);
    // Keeps the start of the file, and with it the header that still announces the full length.
    test::writeFile(cut, whole.left(whole.size() / 7));
    AudioMerge page;
    ASSERT_TRUE(addAndWait(page, {a, cut, c}, 3));
    ASSERT_TRUE(runAndWait(page));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Fail);
    EXPECT_TRUE(page.outPaths.isEmpty());
    // No partly written merge may stay in the folder.
    EXPECT_EQ(out.files(), QStringList());
    // The reason counts from 1, so row 1 is named as input 2.
    EXPECT_TRUE(page.failReason.contains("\"cut.mp3\" (input 2 of 3)")) << page.failReason.toStdString();
    EXPECT_FALSE(page.failReason.contains("a.ogg")) << page.failReason.toStdString();
}

// A merge works with the list and format it had at the start; what the user changes on the page
// meanwhile applies to later runs.
TEST(AudioMerge, RowsRemovedAndFormatsChangedDuringARunDoNotChangeIt)
{
    OutputDir out;
    test::TempDir in;
    const QString a = in.file("a.wav"), b = in.file("b.wav");
    ASSERT_TRUE(test::makeTone(a, 1));
    ASSERT_TRUE(test::makeTone(b, 2));
    AudioMerge page;
    ASSERT_TRUE(addAndWait(page, {a, b}, 2));
    ASSERT_TRUE(page.startTask());
    // Done while the merge is under way: the row goes from the page but not from the running job.
    page.slotBarBtns(DelegateList::RectItem::remove, 0);
    page.cboxFormat->setCurrentText("wav");
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));
    EXPECT_EQ(page.taskStatus.load(), TaskStatus::Success);
    EXPECT_EQ(page.outPaths, QStringList({out.path() + "/Merge_audio.mp3"}));
    // 1 s and 2 s make 3 s, so the removed row is still in the result; without it there would be 2
    // s.
    EXPECT_NEAR(probeDuration(page.outPaths.at(0)), 3.0, 0.3);
}

TEST(AudioListPages, OutputFolderRemovedFailsCompressionAndMergeClearly)
{
    OutputDir out;
    test::TempDir in;
    const QString song = in.file("song.wav");
    ASSERT_TRUE(test::makeTone(song, 1));
    const QString hash = fileHash(song);

    AudioCompression compress;
    ASSERT_TRUE(addAndWait(compress, {song}, 1));
    AudioMerge merge;
    ASSERT_TRUE(addAndWait(merge, {song}, 1));
    // Both pages are built and filled by now, so the loss can show only when they are started.
    ASSERT_TRUE(QDir(out.path()).removeRecursively());

    test::LogCapture log;
    ASSERT_TRUE(runAndWait(compress));
    EXPECT_EQ(statusNames(compress.items), QStringList({"failure"}));
    EXPECT_EQ(log.count("Compress audio: output folder does not exist"), 1);
    ASSERT_TRUE(runAndWait(merge));
    EXPECT_EQ(merge.taskStatus.load(), TaskStatus::Fail);
    EXPECT_TRUE(merge.outPaths.isEmpty());
    // The two pages log different texts, so one capture serves both and the counts do not mix.
    EXPECT_EQ(log.count("Merge audio: output folder does not exist"), 1);
    EXPECT_FALSE(QFileInfo::exists(out.path()));
    EXPECT_EQ(fileHash(song), hash);
}

namespace {

// Inputs of every kind the audio list pages take: covers in mp3, flac and
// m4a, a plain wav, and a video whose second audio track (two seconds, the
// first has one) is the default.
struct ListInputs {
    test::TempDir in;
    // The stems differ, so outputs of one format never collide and can be looked up by plain names
    // such as "e.mp3".
    QString mp3, flac, m4a, wav, mp4;
    ListInputs()
    {
        // Holds the reference outputs, whose names may equal those of the inputs.
        QDir().mkpath(in.file("ref"));
        const QString jpg = in.file("c.jpg"), png = in.file("c.png");
        test::makePicture(jpg, "red");
        test::makePicture(png, "blue");
        // Goes first on the command line, which makes the tone input 0 and the picture input 1, as
        // the "-map" arguments below expect.
        const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        // Copying keeps the picture's own codec, mjpeg or png, which the expected streams rely on.
        // The disposition marks it as a cover instead of an ordinary video track.
        const QStringList cover{"-c:v", "copy", "-disposition:v", "attached_pic"};
        mp3 = in.file("a.mp3"), flac = in.file("b.flac"), m4a = in.file("c.m4a"), wav = in.file("d.wav"),
        mp4 = in.file("e.mp4");
        ffmpeg(tone + QStringList{"-i", jpg, "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame"} + cover + QStringList{mp3});
        ffmpeg(tone + QStringList{"-i", png, "-map", "0:a", "-map", "1:v", "-c:a", "flac"} + cover + QStringList{flac});
        ffmpeg(tone + QStringList{"-i", jpg, "-map", "0:a", "-map", "1:v", "-c:a", "aac"} + cover + QStringList{m4a});
        ffmpeg(tone + QStringList{wav});
        // Clearing the flag on the first audio track leaves the second as the only default. Their
        // lengths of 1 s and 2 s then tell which track was used.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=32x32:rate=10", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=2", "-map",
                "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "aac", "-disposition:a:0", "0",
                "-disposition:a:1", "default", mp4});
    }
    // A missing file has size 0 as well, so one check covers programs that failed and files left
    // empty.
    bool made() const
    {
        for (const QString &f : {mp3, flac, m4a, wav, mp4})
            if (QFileInfo(f).size() <= 0)
                return false;
        return true;
    }
};

} // namespace

// Converting: the reader runs ffmpeg once per file (cover or not), and
// every job once, without a probe.
class AudioListConversion : public ::testing::TestWithParam<const char *> {};

TEST_P(AudioListConversion, RunsOneProgramPerFileFromAddingToTheOutputs)
{
    const QString format = QString::fromLatin1(GetParam());
    OutputDir out;
    const ListInputs f;
    ASSERT_TRUE(f.made());
    // Five names joined by blanks. A probe or a repeated run would add a word and break the
    // comparison.
    const std::string ffmpegRuns5 = QStringList(5, "ffmpeg").join(' ').toStdString();

    CountedRuns counted;
    AudioConv conv;
    ASSERT_TRUE(addAndWait(conv, {f.mp3, f.flac, f.m4a, f.wav, f.mp4}, 5));
    EXPECT_EQ(counted.runs().join(' ').toStdString(), ffmpegRuns5);
    conv.cboxFormat->setCurrentText(format);
    // Drops the runs made while adding, so that the next count covers the jobs alone.
    counted.clear();
    ASSERT_TRUE(runAndWait(conv));
    // Must be read before the references and probes below, which start programs of their own.
    EXPECT_EQ(counted.runs().join(' ').toStdString(), ffmpegRuns5);
    EXPECT_EQ(statusNames(conv.items), QStringList(5, "success"));
    // the same streams as a conversion that probes its input itself; the
    // references are made side by side, each output is probed once
    std::vector<std::future<QStringList>> refCodecs;
    for (const ItemPtr &it : std::as_const(conv.items)) {
        const QString ref = f.in.file("ref/" + QFileInfo(it->getOutPath()).fileName());
        // Path and reference are captured by value because the task may still run when this pass
        // of the loop is over.
        refCodecs.push_back(std::async(std::launch::async, [in = it->inPath, ref] {
            // A failed reference yields a text that matches no codec list, so it shows up as a
            // mismatch.
            return convertAudio(in, ref, PercentFunc{}) ? probeCodecs(ref) : QStringList{"failed"};
        }));
    }
    QMap<QString, QJsonObject> outputs; // by file name
    for (const ItemPtr &it : std::as_const(conv.items))
        outputs.insert(QFileInfo(it->getOutPath()).fileName(), probe(it->getOutPath()));
    for (int i = 0; i < conv.items.size(); ++i) {
        const QString name = QFileInfo(conv.items.at(i)->getOutPath()).fileName();
        // The futures were added in row order, so index `i` belongs to the same file. `get` waits
        // for the task and may be called only once on each future.
        EXPECT_EQ(probeCodecs(outputs.value(name)), refCodecs[i].get()) << name.toStdString();
    }
    // the default track, not the first
    EXPECT_NEAR(probeDuration(outputs.value("e." + format)), 2.0, 0.2);
    // covers are kept where the format holds them
    const QMap<QString, QPair<QString, QStringList>> covered{
        {"mp3", {"a.mp3", {"audio:mp3", "video:mjpeg"}}},
        {"flac", {"b.flac", {"audio:flac", "video:png"}}},
        {"m4a", {"e.m4a", {"audio:aac"}}},
    };
    // A format without an entry above gives an empty name, which no output has, so the test stops
    // here instead of comparing nothing.
    ASSERT_TRUE(outputs.contains(covered[format].first));
    EXPECT_EQ(probeCodecs(outputs.value(covered[format].first)), covered[format].second);
}

// The value is the entry chosen in the format box, the suffix of the outputs and the name of the
// test, so a new one must fit all three.
INSTANTIATE_TEST_SUITE_P(Formats, AudioListConversion, ::testing::Values("mp3", "flac", "m4a"),
                         [](const auto &info) { return std::string(info.param); });

TEST(AudioListPages, CompressingAndMergingRunOneProgramPerFileAndPerList)
{
    OutputDir out;
    const ListInputs f;
    ASSERT_TRUE(f.made());

    // Compressing: one run per file at adding and at Start.
    CountedRuns counted;
    AudioCompression comp;
    ASSERT_TRUE(addAndWait(comp, {f.mp3, f.flac, f.wav}, 3));
    EXPECT_EQ(counted.runs().join(' ').toStdString(), "ffmpeg ffmpeg ffmpeg");
    counted.clear();
    ASSERT_TRUE(runAndWait(comp));
    EXPECT_EQ(counted.runs().join(' ').toStdString(), "ffmpeg ffmpeg ffmpeg");
    EXPECT_EQ(statusNames(comp.items), QStringList(3, "success"));
    for (const ItemPtr &it : std::as_const(comp.items)) {
        // The prefix tells these apart from references named after plain outputs.
        const QString ref = f.in.file("ref/compressed-" + QFileInfo(it->getOutPath()).fileName());
        // Runs without the page's quality choice, which is enough because only the codecs are
        // compared.
        ASSERT_TRUE(compressAudio(it->inPath, ref, PercentFunc{})) << ref.toStdString();
        EXPECT_EQ(probeCodecs(it->getOutPath()), probeCodecs(ref)) << ref.toStdString();
    }

    // Merging: one run for the whole list.
    counted.clear();
    AudioMerge merge;
    ASSERT_TRUE(addAndWait(merge, {f.mp3, f.flac, f.m4a, f.mp4}, 4));
    // Cleared again after adding, since reading the four files also runs ffmpeg.
    counted.clear();
    ASSERT_TRUE(runAndWait(merge));
    EXPECT_EQ(counted.runs().join(' ').toStdString(), "ffmpeg");
    ASSERT_EQ(merge.outPaths.size(), 1);
    // The covers and the video's picture track are left out of the merge.
    EXPECT_EQ(probeCodecs(merge.outPaths.at(0)), QStringList({"audio:mp3"}));
    // Three inputs of 1 s and the video's default track of 2 s make 5 s; with its first track it
    // would be 4 s.
    EXPECT_NEAR(probeDuration(merge.outPaths.at(0)), 5.0, 0.3);
}
