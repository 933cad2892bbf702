// Audio jobs on the kinds of files people have: videos with two audio
// tracks, AAC, WAV, M4A and Ogg files with tags and covers, files that may
// not be replaced, covered inputs to a merge and ranges past the end.
#include "mediatest.h"

#include "common/testutil.h"
#include "modules/audios.h"
#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/jsontext.h"
#include "modules/core/journal.h"
#include "modules/media.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mediatest;

namespace {

// Hidden files are listed too, so a temporary output left under a dot name makes an exact
// comparison with this list fail. Subfolders are left out; a test that cares about them has to
// list directories itself. The order is by name, which lets tests compare with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Counts the entries of streams() that begin with "audio:". That helper puts the codec type first,
// and a cover is listed there as a video stream, so covers are not counted.
int audioStreams(const QString &path)
{
    return streams(path).filter(QRegularExpression("^audio:")).size();
}

// Tags where the reader finds them (container, or Ogg's audio stream),
// keys lower case, from one ffprobe run; a container tag wins.
QMap<QString, QString> tagsOf(const QString &path)
{
    // The two levels are kept apart while reading because ffprobe may print the stream sections
    // before the container section. Merging at once would let the order of the output decide which
    // value wins.
    QMap<QString, QString> container, stream;
    QMap<QString, QString> *into = &stream;
    for (QString l : probeEntries(path, "format_tags:stream_tags", "default").split('\n', Qt::SkipEmptyParts)) {
        l = l.trimmed();
        if (l == QStringLiteral("[FORMAT]"))
            into = &container;
        else if (l == QStringLiteral("[STREAM]"))
            into = &stream;
        // The first "=" ends the key, so a value may hold further ones. The bound of 5 asks for at
        // least one character of key after "TAG:". For "TAG:title=Eins" the sign is at 9, the key
        // is the 5 characters from 4, and the value starts at 10.
        const int eq = l.indexOf('=');
        if (!l.startsWith(QStringLiteral("TAG:")) || eq < 5)
            continue;
        const QString key = l.mid(4, eq - 4).toLower();
        // Within one level the first value read stays. With several tagged streams, a later stream
        // cannot overwrite what an earlier one said.
        if (!into->contains(key))
            into->insert(key, l.mid(eq + 1));
    }
    // Stream tags only fill the gaps of the container's. This is what lets one reader serve MP3 or
    // M4A, tagged in the container, as well as Ogg, tagged in the audio stream.
    for (auto it = stream.cbegin(); it != stream.cend(); ++it)
        if (!container.contains(it.key()))
            container.insert(it.key(), it.value());
    return container;
}

// The key may be given in any case, since tagsOf() stores lower case. A tag that is absent gives
// an empty string, so this cannot tell it from an empty tag. Each call runs ffprobe again; a test
// with several checks does better to keep the map of tagsOf().
QString tagOf(const QString &path, const QString &key)
{
    return tagsOf(path).value(key.toLower());
}

// The same number before and after an edit shows that the file was written in place. A new file
// renamed over the old one would have another inode.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// Lets a test write the edit inline in the call, with the pairs inserted in the order given.
OrderedMapT<QString> tagEdit(std::initializer_list<std::pair<QString, QString>> pairs)
{
    OrderedMapT<QString> m;
    for (const auto &[k, v] : pairs)
        m.insert(k, v);
    return m;
}

// A video whose second audio track is the default one, and the shorter one.
bool makeTwoTrackVideo(const QString &video)
{
    // The lengths tell the tracks apart: the picture and the first sound last 1.5 s, the second
    // sound 1 s. The two disposition options clear the default flag of the first sound and set it
    // on the second, so an output of about 1 s can only come from the default track.
    return ff({"-f", "lavfi", "-i", "testsrc=d=1.5:s=32x24:r=10", "-f", "lavfi", "-i", "sine=d=1.5", "-f", "lavfi",
               "-i", "sine=d=1:f=300", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a", "aac",
               "-disposition:a:0", "0", "-disposition:a:1", "default", video})
        .ok();
}

// Shared by the conversion and the merge suites below. Each value is used as the ending of the
// output name, and it also becomes the test's name, so it has to be made of letters and digits
// alone.
const auto kAudioFormats = ::testing::Values("mp3", "wav", "aac", "flac", "ogg", "m4a");

class TwoTrackVideo : public ::testing::TestWithParam<const char *> {};

TEST_P(TwoTrackVideo, GivesOneAudioStream)
{
    test::TempDir dir;
    const QString video = dir.file("two tracks.mp4");
    ASSERT_TRUE(makeTwoTrackVideo(video));
    const QString out = dir.file(QStringLiteral("out.%1").arg(GetParam()));
    // No stream facts are passed, so the conversion has to find the default track on its own.
    ASSERT_TRUE(convertAudio(video, out, PercentFunc{}));
    const QStringList s = streams(out);
    EXPECT_EQ(s.filter(QRegularExpression("^audio:")).size(), 1) << s.join(' ').toStdString();
    EXPECT_EQ(s.filter(QRegularExpression("^video:")).size(), 0) << "gained a video track";
    // The tolerance of 0.15 s leaves room for encoder padding but is far less than the 0.5 s by
    // which the other track is longer, so picking the wrong one fails here.
    EXPECT_NEAR(durationOf(out), 1.0, 0.15) << "the default track, once";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, TwoTrackVideo, kAudioFormats,
                         [](const auto &info) { return std::string(info.param); });

TEST(AudioTracks, CompressedTwoTrackVideoKeepsTheDefaultTrack)
{
    test::TempDir dir;
    const QString video = dir.file("two tracks.mp4");
    ASSERT_TRUE(makeTwoTrackVideo(video));
    const QString small = dir.file("small.mp3");
    ASSERT_TRUE(compressAudio(video, small, PercentFunc{}));
    // Comparing the whole list checks three things at once: there is one audio stream, it is MP3,
    // and neither the picture nor the second track came along.
    EXPECT_EQ(streams(small), QStringList{"audio:mp3:0"});
    EXPECT_NEAR(durationOf(small), 1.0, 0.15);
}

// Both inputs carry a cover in the way of their own format: an attached picture in the MP3 and a
// picture comment in the Ogg file. ffmpeg shows either as a video stream, which a merge could pass
// on by mistake.
class MergeOfCoveredInputs : public ::testing::TestWithParam<const char *> {};

TEST_P(MergeOfCoveredInputs, GivesAudioOnly)
{
    test::TempDir dir;
    const QString a = dir.file("a.mp3");
    const QString b = dir.file("b.ogg");
    ASSERT_TRUE(makeTaggedMp3(a, dir.path(), 1));
    ASSERT_TRUE(makeOggWithCover(b, dir.path(), 1));
    const QString out = dir.file(QStringLiteral("merged.%1").arg(GetParam()));
    ASSERT_TRUE(mergeAudio({a, b}, out, PercentFunc{}, 2));
    const QStringList s = streams(out);
    // Counts streams of whatever type, so a cover that reached the output is caught here even
    // where the audio is right.
    EXPECT_EQ(s.size(), 1) << s.join(' ').toStdString();
    EXPECT_EQ(s.filter(QRegularExpression("^audio:")).size(), 1);
    EXPECT_NEAR(durationOf(out), 2.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, MergeOfCoveredInputs, kAudioFormats,
                         [](const auto &info) { return std::string(info.param); });

TEST(SplitMedia, ARangePastTheEndFailsAndLeavesNothing)
{
    test::TempDir dir;
    const QString song = dir.file("song.mp3");
    ASSERT_TRUE(test::makeTone(song, 2));
    struct Case {
        const char *name;
        Splits splits;
    };
    // A split is a start and a length in seconds, here against a song of 2 s. The second case
    // matters most: its first piece can be cut well, so the failure of the second one has to take
    // a finished piece away again.
    const Case cases[] = {{"past the end", {{"10", "5", {}}}},
                          {"a good piece, then one past the end", {{"0", "1", {}}, {"30", "5", {}}}}};
    for (const auto &c : cases) {
        const QString out = dir.file("pieces");
        test::LogCapture log;
        EXPECT_FALSE(splitMedia(song, out, 2, c.splits, PercentFunc{})) << c.name;
        // The test never makes this folder, so splitMedia() creates it and has to remove it when
        // it fails. That also lets both cases use the same name.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name << ": no folder of its own left";
        // One line is expected in both cases: the bad piece is reported, the good one before it is
        // not.
        EXPECT_EQ(log.count("Split media: piece "), 1) << c.name;
    }
    // a folder that was there before stays, with what it held
    QDir(dir.path()).mkdir("mine");
    test::writeFile(dir.file("mine/keep.txt"), "keep");
    EXPECT_FALSE(splitMedia(song, dir.file("mine"), 2, {{"0", "1", {}}, {"30", "5", {}}}, PercentFunc{}));
    // Here the folder is the user's. Cleaning up may remove the piece from 0 to 1 s, but neither
    // the folder nor the file in it.
    EXPECT_EQ(entries(dir.file("mine")), QStringList{"keep.txt"});
}

// A split whose planned piece names another program of the suite commits
// while the split runs: piece 1's name is taken just before piece 1 is
// named, piece 2's while piece 2 is cut; cutting piece 2 then fails, or
// the split is killed then. Nothing of the other program's goes, and
// nothing of the split's stays (after the next start, when killed).
TEST(SplitMedia, NamesAnotherProgramCommitsMeanwhileKeepTheirFiles)
{
    // In the fast style the child is a plain fork that goes on from this point, so it works in the
    // very folder the parent has prepared and checks afterwards. The threadsafe style would run
    // the test anew in the child, with a temporary folder of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool killed : {false, true}) {
        test::TempDir dir;
        const QString song = dir.file("song.mp3");
        ASSERT_TRUE(test::makeTone(song, 4));
        const QString parts = dir.file("parts"), journal = dir.file("journal");
        // ffmpeg as it runs with another program beside it; what is not a
        // piece's run is the real one.
        const QString ffmpeg = dir.file("ffmpeg");
        // Calls whose arguments do not name the parts folder go straight to the real ffmpeg. The
        // others are counted in the file "runs". Run 1 really cuts the piece and then puts a
        // foreign file at its planned name. Run 2 puts a foreign file at the second name first,
        // then either fails or marks "cutting" and hangs, so that the kill finds it unfinished.
        test::writeScript(ffmpeg, "case \"$*\" in *'" + parts + "/'*) ;; *) exec /usr/bin/ffmpeg \"$@\";; esac\n"
                                  "n=$(cat '" + dir.file("runs") + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '"
                                  + dir.file("runs") + "'\n"
                                  "if [ $n = 1 ]; then /usr/bin/ffmpeg \"$@\" || exit $?; printf theirs > '" + parts
                                  + "/song - 1.mp3'; exit 0; fi\n"
                                  "printf theirs > '" + parts + "/song - 2.mp3'\n"
                                  + (killed ? "touch '" + dir.file("cutting") + "'\nexec sleep 60\n" : QString("exit 1\n")));
        // Made anew in each round, since the script differs between the two. Its destructor puts
        // the real path back at the end of the round.
        ProgramSwap swap(&FFMPEG, ffmpeg);
        const Splits halves{{"0", "2", {}}, {"2", "2", {}}};
        if (!killed) {
            test::LogCapture log;
            EXPECT_FALSE(splitMedia(song, parts, 4, halves, PercentFunc{}));
        } else {
            // The child starts the split on a detached thread and watches from the main one.
            // Leaving with _Exit runs no destructors, so nothing tidies up, as in a real kill. The
            // exit code is 0 only if piece 2 was being cut and piece 1 had been given the name
            // "song - 1 - 1.mp3", because "song - 1.mp3" was taken by then.
            EXPECT_EXIT(
                {
                    initTempJournal(journal);
                    std::thread([&] { splitMedia(song, parts, 4, halves, PercentFunc{}); }).detach();
                    // Killed while piece 2 is cut, piece 1 named.
                    const bool cutting = test::waitFor([&] { return QFileInfo::exists(dir.file("cutting")); }, 60000);
                    std::_Exit(cutting && QFileInfo::exists(parts + "/song - 1 - 1.mp3") ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
            // Opening the same journal in the parent stands for the next start of the program.
            // What the killed split had noted there is cleaned up now, which is why this has to
            // come before the folder is checked.
            initTempJournal(journal);
            initTempJournal(QString());
        }
        // Both rounds must end alike. The exact list rules out "song - 1 - 1.mp3" as well as
        // hidden temporary files.
        EXPECT_EQ(entries(parts), QStringList({"song - 1.mp3", "song - 2.mp3"})) << (killed ? "killed" : "failed");
        // The names alone would not show whether a piece had replaced the foreign file; the
        // contents do.
        for (const char *name : {"song - 1.mp3", "song - 2.mp3"})
            EXPECT_EQ(test::readFile(parts + "/" + name), "theirs") << name;
        // entries() skips folders, so a working folder left by the split would go unnoticed
        // without this.
        EXPECT_EQ(QDir(parts).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST(FailureReason, KeepsTheLinesThatSayWhy)
{
    const QString report = "Input #0, wav, from 'in.wav':\n"
                           "  Duration: 00:00:02.00, bitrate: 1411 kb/s\n"
                           "[mp3 @ 0x1] Error writing trailer: No space left on device\n"
                           "size=       1kB time=00:00:01.00 bitrate=1\n"
                           "video:0kB audio:1kB subtitle:0kB other streams:0kB global headers:0kB\n"
                           "Conversion failed!\n";
    // The report mixes what ffmpeg says of the input, a progress line, the closing statistics and
    // two lines about the failure. The checks want the cause and the last line kept and the
    // progress line, known by "time=", dropped.
    const QString why = failureReason(report);
    EXPECT_TRUE(why.contains("No space left on device")) << why.toStdString();
    EXPECT_TRUE(why.endsWith("Conversion failed!")) << why.toStdString();
    EXPECT_FALSE(why.contains("time=")) << why.toStdString();
    // With no text there is no reason to give, and a single line comes back without its line
    // break.
    EXPECT_EQ(failureReason(""), "");
    EXPECT_EQ(failureReason("only line\n"), "only line");

    // Words: the libraries' "[name @ 0x...]" prefixes go, and in
    // failureWords the path the caller names itself, and its exit code.
    const QByteArray refused = "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55c258580180] moov atom not found\n"
                               "/in/a.mp4: Invalid data found when processing input\n";
    // The kept lines are joined with " | " so that the reason fits one line of a log. The path at
    // the start of the second line stays, because this function is not told which file the caller
    // will name.
    EXPECT_EQ(failureReason(QString::fromUtf8(refused)),
              "moov atom not found | /in/a.mp4: Invalid data found when processing input");
    // Built by hand, as though a program had started and ended with code 1, so the wording can be
    // checked without running one.
    ProcResult r;
    r.started = true;
    r.exitCode = 1;
    r.err = refused;
    // Given the path, the function drops "/in/a.mp4: " from the start of the line, since the
    // caller names the file itself and it would be said twice.
    EXPECT_EQ(failureWords(r, "/in/a.mp4"), "moov atom not found | Invalid data found when processing input");
    r.err = "/in/a.mp4: Invalid data found when processing input\n";
    EXPECT_EQ(failureWords(r, "/in/a.mp4"), "Invalid data found when processing input");
    r.err.clear();
    // The exit code is a last resort, used when the program wrote nothing that could serve as a
    // reason.
    EXPECT_EQ(failureWords(r, "/in/a.mp4"), "exit code 1");
    // The exit code is still 1 here, so this also shows that a crash is told from an ordinary
    // failure by its own flag. The text is set again because the step before emptied it.
    r.crashed = true;
    r.err = refused;
    EXPECT_TRUE(failureWords(r, "/in/a.mp4").startsWith("program crashed: moov atom not found"));
}

// ---- tag writer on real-world kinds of files ----------------------------------------

struct TagRoundTrip {
    const char *name;       // the file; its ending picks the format
    QStringList make;       // ffmpeg arguments after the tone input
    // The tags of the first edit. The test expects the title "Eins" after it, so each row has to
    // set that title, whatever else it sets.
    OrderedMapT<QString> first;
    QString checkKey;       // an earlier tag that must survive the second edit
    QString keptAs;         // "key=value" the file still reads after both edits, when set
    QByteArray head;        // how the file starts after both edits, when set
};

class SetAudioMetaRoundTrip : public ::testing::TestWithParam<TagRoundTrip> {};

TEST_P(SetAudioMetaRoundTrip, TwoEditsKeepEveryOtherTag)
{
    const TagRoundTrip &c = GetParam();
    test::TempDir dir;
    const QString file = dir.file(c.name);
    ASSERT_TRUE(test::makeTone(file, 1, c.make));
    // Read before the first edit, so it is what the file was made with. If the file had no such
    // tag this is empty, and the comparison further down is skipped.
    const QString kept = tagOf(file, c.checkKey);
    test::LogCapture log;
    ASSERT_TRUE(setAudioMeta(file, c.first)) << log.errors().join('\n').toStdString();
    EXPECT_EQ(tagOf(file, "title"), "Eins");
    // This edit names the album alone. The title can therefore only come from the file, which
    // shows that an edit carries over what it does not mention.
    ASSERT_TRUE(setAudioMeta(file, tagEdit({{"album", "Zwei"}}))) << log.errors().join('\n').toStdString();
    const QMap<QString, QString> tags = tagsOf(file);
    EXPECT_EQ(tags.value("album"), "Zwei");
    EXPECT_EQ(tags.value("title"), "Eins") << "the first edit survives the second";
    if (!kept.isEmpty()) {
        EXPECT_EQ(tags.value(c.checkKey.toLower()), kept);
    }
    // The left part is looked up as it stands, while tagsOf() gives lower-case keys, so a row has
    // to write its key in lower case. The value is what follows the first "=".
    if (!c.keptAs.isEmpty()) {
        EXPECT_EQ(tags.value(c.keptAs.section('=', 0, 0)), c.keptAs.section('=', 1));
    }
    // Compares as many bytes as the row gives. For the MP3 row these are "ID3" and the byte 3, the
    // major version in an ID3v2.3 header.
    if (!c.head.isEmpty()) {
        EXPECT_EQ(test::readFile(file).left(c.head.size()), c.head);
    }
    EXPECT_EQ(audioStreams(file), 1);
    // Looks for names that begin with a dot. The edits go through hidden files beside the
    // original, and none may be left after two of them.
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

// The rows differ in where the format keeps its tags. The MP3 row also spells its key "TITLE",
// while the test reads it back as "title", so the case of a key in an edit must not matter.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, SetAudioMetaRoundTrip,
    ::testing::Values(
        // ADTS carries its tags in ID3v2
        TagRoundTrip{"tone.aac", {"-c:a", "aac"}, tagEdit({{"title", "Eins"}, {"artist", "Band"}}), "artist", {}, {}},
        // WAV carries its INFO list
        TagRoundTrip{"tone.wav", {"-metadata", "artist=Band", "-metadata", "comment=Note"}, tagEdit({{"title", "Eins"}}),
                     "comment", {}, {}},
        // custom M4A tags (replay gain, track identifiers), the kind the check is about
        TagRoundTrip{"tone.m4a",
                     {"-c:a", "aac", "-metadata", "replaygain_track_gain=-3.1 dB", "-metadata",
                      "MusicBrainz_TrackId=abc-1", "-movflags", "use_metadata_tags"},
                     tagEdit({{"title", "Eins"}}), "MusicBrainz_TrackId", "replaygain_track_gain=-3.1 dB", {}},
        TagRoundTrip{"tone.ogg", {"-c:a", "libvorbis", "-metadata", "artist=Band"}, tagEdit({{"title", "Eins"}}),
                     "artist", {}, {}},
        // MP3 tags are written as ID3v2.3
        TagRoundTrip{"tone.mp3", {"-metadata", "artist=Band", "-id3v2_version", "3"}, tagEdit({{"TITLE", "Eins"}}),
                     "artist", {}, QByteArray("ID3\x03", 4)}),
    test::ByName());

TEST(SetAudioMeta, ATagWavCannotHoldIsRefusedAndTheFileKept)
{
    test::TempDir dir;
    const QString wav = dir.file("tone.wav");
    ASSERT_TRUE(test::makeTone(wav, 1, {"-metadata", "artist=Band", "-metadata", "comment=Note"}));
    // The whole file is kept for comparison: a refused edit has to leave every byte alone, not
    // just the tags.
    const QByteArray before = test::readFile(wav);
    test::LogCapture log;
    EXPECT_FALSE(setAudioMeta(wav, tagEdit({{"mood", "calm"}})));
    EXPECT_EQ(test::readFile(wav), before);
    const QStringList errors = log.errors();
    // One refusal gives one error line, and that line has to name the tag at fault so the user
    // knows what to take out.
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors[0].contains("mood")) << errors[0].toStdString();
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

// A music player's M4A file: item-list tags, a JPEG cover, free-form replay
// gain and MusicBrainz ids; and a PNG to put on it.
class M4aTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString jpg = dir.file("old.jpg");
        ASSERT_TRUE(makePicture(jpg, "blue"));
        ASSERT_TRUE(makePicture(png, "green"));
        // Input 0 is the sound and input 1 the picture, copied without re-encoding and flagged as
        // a cover. The title and artist are needed for more than the tests: they make ffmpeg write
        // an item list, the place where the free-form items are added next.
        ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=d=1", "-i", jpg, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v",
                        "copy", "-disposition:v", "attached_pic", "-metadata", "title=Song", "-metadata", "artist=Band",
                        song})
                        .ok());
        // Has to follow the ffmpeg run and fails unless the movie atom ends the file, since it
        // grows that atom in place. ffmpeg has no way here to write such items itself.
        ASSERT_TRUE(addFreeformTags(song, {{"REPLAYGAIN_TRACK_GAIN", "-3.10 dB"}, {"MusicBrainz Track Id", "abc-1"}}));
    }
    // Stands before the two names because members are initialised in the order they are declared,
    // and both are built from this folder.
    test::TempDir dir;
    const QString song = dir.file("song.m4a");
    const QString png = dir.file("new.png");
};

TEST_F(M4aTags, ANewTitleKeepsEveryOtherTagAndTheCover)
{
    const QStringList before = mp4Tags(song);
    // Checks the fixture, not the editor: if the free-form item were missing from the start,
    // finding nothing lost later would prove nothing.
    ASSERT_TRUE(before.contains("iTunes:REPLAYGAIN_TRACK_GAIN=-3.10 dB")) << before.join('|').toStdString();
    ASSERT_TRUE(before.contains("ItemList:Title=Song"));
    const QStringList streamsBefore = streams(song);
    ASSERT_EQ(streamsBefore, (QStringList{"audio:aac:0", "video:mjpeg:1"}));
    const QString coverBefore = dir.file("before.jpg");
    // Has to be taken before the edit, as the edit writes to the same file.
    getAudioCover(song, coverBefore);

    // a new title: every other tag where it was, the cover byte for byte
    test::LogCapture log;
    ASSERT_TRUE(setAudioMeta(song, tagEdit({{"title", "Neu"}}))) << log.errors().join('\n').toStdString();
    const QStringList after = mp4Tags(song);
    for (const QString &t : before)
        if (t != "ItemList:Title=Song") {
            // The old title is the one entry allowed to disappear. The group is part of each
            // entry, so a tag moved from the item list to another group counts as lost too.
            EXPECT_TRUE(after.contains(t)) << "lost " << t.toStdString() << " in " << after.join('|').toStdString();
        }
    EXPECT_TRUE(after.contains("ItemList:Title=Neu"));
    // With every old entry found, an equal count shows that nothing was added, such as the new
    // title written a second time in another group.
    EXPECT_EQ(after.size(), before.size()) << after.join('|').toStdString();
    EXPECT_EQ(streams(song), streamsBefore);
    const QString coverAfter = dir.file("after.jpg");
    getAudioCover(song, coverAfter);
    EXPECT_EQ(test::readFile(coverAfter), test::readFile(coverBefore));
    // Asks ffprobe as well, because the checks above rely on what ExifTool reads.
    EXPECT_EQ(tagOf(song, "REPLAYGAIN_TRACK_GAIN"), "-3.10 dB");
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST_F(M4aTags, PercentSignsInTheNameAndFolderAreEditedLikeAnyOther)
{
    // ExifTool reads "%d %f %e %c" in the names it is given as patterns.
    const QString folder = dir.file("mix 50%f");
    QDir().mkpath(folder);
    const QString file = folder + "/c 50%d.m4a";
    ASSERT_TRUE(QFile::rename(song, file));
    // Taken after the song has moved, so the list holds the subfolder and the two pictures. A path
    // expanded as a pattern could put a file in the parent folder instead, and the comparison at
    // the end would show it.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    test::LogCapture log;
    ASSERT_TRUE(setAudioMeta(file, tagEdit({{"title", "Neu"}, {"cover", png}}), png)) << log.errors().join('\n').toStdString();
    EXPECT_EQ(tagOf(file, "title"), "Neu");
    EXPECT_EQ(streams(file), (QStringList{"audio:aac:0", "video:png:1"}));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"c 50%d.m4a"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

TEST_F(M4aTags, ANewCoverWithATitleKeepsTheFreeFormTagsFreeForm)
{
    test::LogCapture log;
    // The cover is given twice: as the "cover" entry of the edit and as the path in the last
    // argument. It changes the codec of the picture stream from mjpeg to png, which the next check
    // relies on.
    ASSERT_TRUE(setAudioMeta(song, tagEdit({{"title", "Zwei"}, {"cover", png}}), png))
        << log.errors().join('\n').toStdString();
    EXPECT_EQ(streams(song), (QStringList{"audio:aac:0", "video:png:1"}));
    const QStringList after = mp4Tags(song);
    // ExifTool shows the name without its spaces, so the item "MusicBrainz Track Id" of the
    // fixture reads as "MusicBrainzTrackId".
    EXPECT_TRUE(after.contains("iTunes:MusicBrainzTrackId=abc-1")) << after.join('|').toStdString();
    EXPECT_TRUE(after.contains("ItemList:Title=Zwei"));
    // The fixture has nothing in this group. An entry here would mean that free-form items had
    // been rewritten as another kind of tag, where a music player may not look for them.
    EXPECT_TRUE(after.filter(QRegularExpression("^Keys:")).isEmpty()) << after.join('|').toStdString();
    const QString coverAfter = dir.file("after.jpg");
    getAudioCover(song, coverAfter);
    // Equal bytes show that the picture was stored as given and not encoded again.
    EXPECT_EQ(test::readFile(coverAfter), test::readFile(png));
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST_F(M4aTags, AFreeFormTagIsRefusedAndTheFileKept)
{
    // a free-form tag cannot be written in its form: refused, saying why, the file as it was
    const QByteArray bytes = test::readFile(song);
    test::LogCapture refused;
    // The tag exists in the file, so this is a change to a free-form item and not the adding of a
    // new one.
    EXPECT_FALSE(setAudioMeta(song, tagEdit({{"REPLAYGAIN_TRACK_GAIN", "0 dB"}})));
    EXPECT_EQ(refused.count("Error setting audio metadata: the tag REPLAYGAIN_TRACK_GAIN is a free-form iTunes tag"), 1)
        << refused.errors().join('\n').toStdString();
    EXPECT_EQ(test::readFile(song), bytes);
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST(SetAudioMeta, ACommentGivenTwiceIsNotMerged)
{
    test::TempDir dir;
    for (const char *name : {"two.opus", "two.ogg"}) {
        const QString file = dir.file(name);
        // ffmpeg keeps one value for a key, so the second artist is written as "ARTISX" first. The
        // names have equal length, so renaming one moves nothing in the page and only the checksum
        // has to be mended.
        ASSERT_TRUE(test::makeTone(file, 1, {"-c:a", QString(name).endsWith("ogg") ? "libvorbis" : "libopus",
                                             "-metadata", "ARTIST=Anna", "-metadata", "ARTISX=Bert"}))
            << name;
        ASSERT_TRUE(renameOggComment(file, "ARTISX", "ARTIST")) << name;
        // This is the danger the test is about: a tool that copies tags through ffmpeg would turn
        // two artists into the single value "Anna;Bert".
        ASSERT_EQ(tagOf(file, "artist"), "Anna;Bert") << name << ": ffmpeg reads both values as one";
        const QByteArray bytes = test::readFile(file);
        test::LogCapture log;
        // The edit concerns the title alone. It is still refused, since rewriting the file would
        // change the artists, which the user did not ask for.
        EXPECT_FALSE(setAudioMeta(file, tagEdit({{"title", "Neu"}}))) << name;
        const QStringList errors = log.errors();
        ASSERT_EQ(errors.size(), 1) << name;
        EXPECT_TRUE(errors[0].contains("more than once")) << errors[0].toStdString();
        // Both values have to appear apart, so the user can see which tag stands in the way.
        EXPECT_TRUE(errors[0].contains("Artist (Anna; Bert)")) << errors[0].toStdString();
        EXPECT_EQ(test::readFile(file), bytes) << name;
    }
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

TEST(SetAudioMeta, ATagEditOfACoveredOggKeepsTheCover)
{
    test::TempDir dir;
    const QString covered = dir.file("covered.ogg");
    ASSERT_TRUE(makeOggWithCover(covered, dir.path(), 1));
    const QString before = dir.file("before.jpg");
    getAudioCover(covered, before);
    // The comparison at the end means something only if a cover really came out here.
    ASSERT_TRUE(QFileInfo::exists(before));
    ASSERT_TRUE(setAudioMeta(covered, tagEdit({{"title", "Neu"}})));
    EXPECT_EQ(tagOf(covered, "title"), "Neu");
    // The audio stays Vorbis and the picture is still a flagged cover, so the edit has not turned
    // it into an ordinary video stream.
    EXPECT_EQ(streams(covered), (QStringList{"audio:vorbis:0", "video:mjpeg:1"}));
    const QString after = dir.file("after.jpg");
    getAudioCover(covered, after);
    EXPECT_EQ(test::readFile(after), test::readFile(before));
}

// A new cover for Ogg Vorbis and Opus files is written as a picture comment.
class OggCover : public ::testing::TestWithParam<const char *> {};

TEST_P(OggCover, IsWrittenAsAPictureCommentAndReadBack)
{
    test::TempDir dir;
    const QString png = dir.file("new.png");
    ASSERT_TRUE(makePicture(png, "green"));
    const QString name = QString::fromLatin1(GetParam());
    const QString file = dir.file(name);
    ASSERT_TRUE(test::makeTone(file, 1, {"-c:a", name.endsWith("ogg") ? "libvorbis" : "libopus", "-metadata",
                                         "artist=Band"}));
    ASSERT_TRUE(setAudioMeta(file, tagEdit({{"title", "Mit Bild"}}), png));
    const QStringList s = streams(file);
    // Asks for the PNG among the streams rather than for an exact list, because the audio codec
    // differs between the two files.
    EXPECT_TRUE(s.contains("video:png:1")) << s.join(' ').toStdString();
    const QMap<QString, QString> tags = tagsOf(file);
    EXPECT_EQ(tags.value("title"), "Mit Bild");
    EXPECT_EQ(tags.value("artist"), "Band");
    const QString back = dir.file(name + ".png");
    getAudioCover(file, back);
    // The picture passes through a text comment inside the file. Equal bytes after the way back
    // show that packing and unpacking it loses nothing.
    EXPECT_EQ(test::readFile(back), test::readFile(png));
    // the tags of an Ogg file are read from its stream
    const AudioProbe probe = getAudioMeta2(file);
    EXPECT_EQ(probe.tags.value("title"), "Mit Bild");
    EXPECT_EQ(probe.tags.value("artist"), "Band");
}

// The values hold a dot, which a test name may not contain, so they go through the naming helper
// instead of being used as they are.
INSTANTIATE_TEST_SUITE_P(VorbisAndOpus, OggCover, ::testing::Values("plain.ogg", "plain.opus"),
                         [](const auto &info) { return test::caseName(info.param); });

TEST(SetAudioMeta, EditsRespectTheFile)
{
    test::TempDir dir;
    // Each block below edits a copy of its own, so no block depends on what another did to the
    // tags or the permissions.
    const QString master = dir.file("master.mp3");
    ASSERT_TRUE(test::makeTone(master, 1, {"-metadata", "title=Old"}));

    // read-only: refused clearly, unchanged
    {
        const QString file = dir.file("readonly.mp3");
        ASSERT_TRUE(QFile::copy(master, file));
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        const QByteArray bytes = test::readFile(file);
        test::LogCapture log;
        EXPECT_FALSE(setAudioMeta(file, tagEdit({{"title", "New"}})));
        EXPECT_EQ(test::readFile(file), bytes);
        EXPECT_EQ(log.count("Error setting audio metadata: the file is read-only: "), 1);
    }
    // two names of one file: both see the edit, the inode stays
    {
        const QString file = dir.file("linked.mp3");
        const QString other = dir.file("other name.mp3");
        ASSERT_TRUE(QFile::copy(master, file));
        // A hard link: two names, one inode. If the edit were saved by renaming a new file over
        // the first name, the second would keep pointing at the old data with the title "Old".
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        const ino_t inode = inodeOf(file);
        ASSERT_TRUE(setAudioMeta(file, tagEdit({{"title", "New"}})));
        EXPECT_EQ(inodeOf(file), inode);
        EXPECT_EQ(inodeOf(other), inode);
        EXPECT_EQ(tagOf(other, "title"), "New");
    }
    // another owner: the owner stays
    {
        const QString file = dir.file("theirs.mp3");
        ASSERT_TRUE(QFile::copy(master, file));
        // Giving a file to another user takes root, so for other users this block makes the copy
        // and checks nothing more.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
            struct stat st {};
            ASSERT_TRUE(setAudioMeta(file, tagEdit({{"title", "New"}})));
            ::stat(QFile::encodeName(file).constData(), &st);
            // A replacement file made by root would belong to root. The owner 65534 still being
            // there shows that the edit kept it.
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(tagOf(file, "title"), "New");
        }
    }
    // a writable file in a read-only folder: edited in place, nothing left in the folder
    {
        QDir(dir.path()).mkdir("locked");
        const QString file = dir.file("locked/song.mp3");
        ASSERT_TRUE(QFile::copy(master, file));
        const ino_t inode = inodeOf(file);
        // Without the write bit no file can be made in or renamed into the folder by a user bound
        // by it, so the edit cannot prepare its result beside the song.
        QFile::setPermissions(dir.file("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const bool ok = setAudioMeta(file, tagEdit({{"title", "New"}}));
        // The permissions come back before anything is checked, so that the temporary folder can
        // be emptied whatever the result was. That is why the result is held in a variable first.
        QFile::setPermissions(dir.file("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_TRUE(ok);
        EXPECT_EQ(inodeOf(file), inode);
        EXPECT_EQ(tagOf(file, "title"), "New");
        EXPECT_EQ(entries(dir.file("locked")), QStringList{"song.mp3"});
    }
    // a name close to the 255-byte limit
    {
        // The letter takes 2 bytes in UTF-8, so 125 of them and the 5 bytes of "x.mp3" make 255. A
        // hidden name made by adding to this one would be too long for the file system and has to
        // be shortened.
        const QString name = QString(125, QChar(0x00e9)) + QStringLiteral("x.mp3"); // 255 bytes
        ASSERT_EQ(name.toUtf8().size(), 255);
        const QString file = dir.file(name);
        ASSERT_TRUE(QFile::copy(master, file));
        test::LogCapture log;
        EXPECT_TRUE(setAudioMeta(file, tagEdit({{"title", "Long"}}))) << log.errors().join('\n').toStdString();
        EXPECT_EQ(tagOf(file, "title"), "Long");
    }
    // Covers the blocks that work directly in this folder; the locked folder was checked on its
    // own.
    EXPECT_EQ(entries(dir.path()).filter(QRegularExpression("^\\.")), QStringList());
}

// ---- exact durations, merges, compression and tags -------------------------------

// 20 s of silence, then 20 s of noise, as raw ADTS: the bit rate of its
// first frames says nothing about its length.
bool makeAdts(const QString &path)
{
    // The noise is brought to stereo before the join, since the concat filter wants the same
    // layout from its parts. Silence comes first and takes hardly any bytes, so a length worked
    // out from the rate of the first frames is much too long.
    return ff({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=20", "-f", "lavfi", "-i", "anoisesrc=d=20:a=0.5",
               "-filter_complex", "[1]aformat=channel_layouts=stereo[n];[0][n]concat=n=2:v=0:a=1", "-c:a", "aac",
               "-b:a", "128k", path})
        .ok();
}

TEST(AudioDurations, AnAdtsFileIsMeasuredWhereFFmpegOnlyEstimates)
{
    test::TempDir dir;
    const QString aac = dir.file("radio.aac");
    ASSERT_TRUE(makeAdts(aac));
    // ffprobe's own estimate is far off
    ASSERT_GT(durationOf(aac), 60);
    const qint64 listed = time2second(getAudioMeta(aac).duration);
    EXPECT_NEAR(double(listed), 40, 0.4);
    EXPECT_NEAR(getAudioMeta2(aac).duration.toDouble(), 40, 0.4);
    EXPECT_NEAR(mediaSeconds(aac), 40, 0.4);
    // the video pages' reader too
    const VideoInfo video = getVideoMeta(aac);
    EXPECT_NEAR(video.props.duration, 40, 0.4);
    EXPECT_EQ(video.duration, "0:0:40");
    // a file that says its length is not measured: ffprobe's answer stands
    const QString mp3 = dir.file("plain.mp3");
    ASSERT_TRUE(test::makeTone(mp3, 3));
    // The tolerance is a thousandth of a second, so the two readers have to agree on the same
    // declared length, not merely on a similar one.
    EXPECT_NEAR(mediaSeconds(mp3), durationOf(mp3), 0.001);

    // two equal parts of the measured length, the second to the very end
    const QString out = dir.file("parts");
    // With ffprobe's estimate of more than 60 s, the cut for two halves would fall after 30 s. The
    // measured 40 s put it at 20 s.
    ASSERT_TRUE(splitMedia(aac, out, mediaSeconds(aac), equalSplits(mediaSeconds(aac), 2), PercentFunc{}));
    EXPECT_EQ(entries(out), QStringList({"radio - 1.aac", "radio - 2.aac"}));
    // The pieces are ADTS files too, so their lengths have to be measured; ffprobe would estimate
    // them again.
    EXPECT_NEAR(measureDuration(dir.file("parts/radio - 1.aac")), 20, 0.2);
    EXPECT_NEAR(measureDuration(dir.file("parts/radio - 2.aac")), 20, 0.2);
}

// An encoder's delay puts the first packet of MP3 and Ogg files before 0:
// it belongs to the first piece like every other packet to one piece.
class AudioSplitPackets : public ::testing::TestWithParam<const char *> {};

TEST_P(AudioSplitPackets, ThePiecesHoldEveryPacketOfTheInputInOrder)
{
    const QString ext = GetParam();
    test::TempDir dir;
    const QString song = dir.file("song." + ext);
    ASSERT_TRUE(test::makeTone(song, 7.3));
    const QStringList input = packetHashes(packets(song, "a:0"));
    // Protects the comparison below: if ffprobe gave nothing, two empty lists would be equal.
    ASSERT_GT(input.size(), 100);
    const double length = mediaSeconds(song);
    struct Case {
        const char *name;
        Splits splits;
    };
    // The two cases cut at different places: equal parts divide the length, fixed ones run 2, 2, 2
    // and about 1.3 s for a song of 7.3 s.
    for (const Case &c : {Case{"3 equal parts", equalSplits(length, 3)}, Case{"fixed 2 s", genSplits(length, 2)}}) {
        const QString out = dir.file(c.name);
        ASSERT_TRUE(splitMedia(song, out, length, c.splits, PercentFunc{})) << c.name;
        ASSERT_EQ(entries(out).size(), c.splits.size()) << c.name;
        QStringList joined;
        for (int i = 0; i < c.splits.size(); ++i)
            joined << packetHashes(packets(QDir(out).filePath(QStringLiteral("song - %1.%2").arg(i + 1).arg(ext)), "a:0"));
        EXPECT_EQ(joined.size(), input.size()) << c.name;
        // Joined in order, the hashes show a packet that was lost, doubled or put into the wrong
        // piece. EXPECT_TRUE is used so that a failure does not print hundreds of hashes.
        EXPECT_TRUE(joined == input) << c.name << ": the pieces' packets differ from the input's";
    }
}

INSTANTIATE_TEST_SUITE_P(DelayedFormats, AudioSplitPackets, ::testing::Values("mp3", "ogg"),
                         [](const auto &info) { return std::string(info.param); });

TEST(SplitMedia, TheLastAudioPieceReachesTheEndOfTheFile)
{
    test::TempDir dir;
    const QString song = dir.file("song.wav");
    ASSERT_TRUE(test::makeTone(song, 4.7));
    const double length = mediaSeconds(song);
    // The expected lengths below are worked out for 4.7 s: a quarter is 1.175 s, and two parts of
    // 2 s leave 0.7 s. They have to change along with the length of the tone.
    ASSERT_NEAR(length, 4.7, 0.01);
    // 4 equal parts of 1.175 s; fixed 2 s parts end with the rest, 0.7 s
    struct Case { const char *what; Splits splits; QList<double> lengths; };
    const Case cases[] = {
        {"equal", equalSplits(length, 4), {1.175, 1.175, 1.175, 1.175}},
        {"fixed", genSplits(length, 2), {2, 2, 0.7}},
    };
    for (const Case &c : cases) {
        const QString out = dir.file(c.what);
        ASSERT_TRUE(splitMedia(song, out, length, c.splits, PercentFunc{})) << c.what;
        double sum = 0;
        for (int i = 0; i < c.lengths.size(); ++i) {
            const double got = durationOf(QDir(out).filePath(QStringLiteral("song - %1.wav").arg(i + 1)));
            // stream copy cuts between packets of the input
            EXPECT_NEAR(got, c.lengths[i], 0.06) << c.what << " piece " << i + 1;
            sum += got;
        }
        // The sum is held to 0.01 s although a single piece may be off by 0.06 s. A cut may fall a
        // little early or late, but what one piece loses its neighbour has to gain.
        EXPECT_NEAR(sum, length, 0.01) << c.what;
    }
}

// The samples of the first audio stream, decoded to 16-bit PCM at the
// stream's own rate and channels.
QByteArray decodedSamples(const QString &path)
{
    // The raw format has no header, so the bytes returned are samples and nothing else. Dividing
    // their number by 2 bytes times the channels gives the length in sample frames.
    return runProcess(QStringLiteral("/usr/bin/ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"})
        .out;
}

// PCM (WAV) and FLAC pieces hold their share of the samples, to the sample,
// and each header says the piece's own length.
TEST(SplitMedia, LosslessPiecesAreCutToTheSampleAndDeclareTheirLength)
{
    test::TempDir dir;
    struct File {
        const char *name;
        QStringList make;
        int rate;
        int channels;
    };
    // Two different troubles: FLAC, where a piece needs a header of its own, and a slow WAV, where
    // cutting at packets would miss the wanted sample by up to 256 ms.
    const File files[] = {
        {"song.flac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5.3", "-ac", "2"}, 44100, 2},
        // 8 kHz: ffmpeg's WAV packets last 256 ms
        {"phone.wav", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=3.506"}, 8000, 1},
    };
    for (const File &f : files) {
        const QString in = dir.file(f.name);
        ASSERT_TRUE(ff(f.make + QStringList{in}).ok()) << f.name;
        const QByteArray samples = decodedSamples(in);
        // One sample of 16 bits for each channel: 4 bytes for the stereo file and 2 for the mono
        // one.
        const qint64 frameBytes = 2 * f.channels;
        ASSERT_GT(samples.size(), 0);
        const double length = mediaSeconds(in);
        // The ending keeps its dot, so the names of the pieces are put together below without
        // adding one.
        const auto [stem, ext] = py::splitext(QString(f.name));
        struct Case {
            const char *name;
            Splits splits;
        };
        for (const Case &c : {Case{"3 equal parts", equalSplits(length, 3)}, Case{"fixed 2 s", genSplits(length, 2)}}) {
            const QString what = QStringLiteral("%1, %2").arg(f.name, c.name);
            const QString out = dir.file(what);
            ASSERT_TRUE(splitMedia(in, out, length, c.splits, PercentFunc{})) << what.toStdString();
            ASSERT_EQ(entries(out).size(), c.splits.size()) << what.toStdString();
            QByteArray joined;
            for (int i = 0; i < c.splits.size(); ++i) {
                const QString piece = QDir(out).filePath(QStringLiteral("%1 - %2%3").arg(stem).arg(i + 1).arg(ext));
                const QByteArray got = decodedSamples(piece);
                // from the sample at its start to the one where the next starts
                const qint64 from = std::llround(c.splits[i].start.toDouble() * f.rate);
                const qint64 to = i + 1 < c.splits.size() ? std::llround(c.splits[i + 1].start.toDouble() * f.rate)
                                                          : qint64(samples.size() / frameBytes);
                EXPECT_EQ(got.size() / frameBytes, to - from) << what.toStdString() << " piece " << i + 1;
                // the header's length is the piece's
                const QStringList declared =
                    probeEntries(piece, "stream=duration_ts,sample_rate", "csv=p=0").trimmed().split(',');
                // ffprobe prints the fields in its own order, not in the one asked for: the sample
                // rate comes first, then the length. The length counts ticks of the stream's time
                // base, which is one sample here, so it can be compared with the decoded frames
                // directly.
                EXPECT_EQ(declared.value(0).toInt(), f.rate) << what.toStdString() << " piece " << i + 1;
                EXPECT_EQ(declared.value(1).toLongLong(), got.size() / frameBytes) << what.toStdString() << " piece " << i + 1;
                EXPECT_NEAR(durationOf(piece), double(to - from) / f.rate, 0.001) << what.toStdString() << " piece " << i + 1;
                joined += got;
            }
            // The counts could be right with the wrong samples in the pieces. Joining the sound
            // and comparing it with the input's rules that out.
            EXPECT_TRUE(joined == samples) << what.toStdString() << ": the pieces' samples differ from the input's";
        }
    }
}

// A file that holds less than it declares: the pieces past its end are
// named, and so is what it holds.
TEST(SplitMedia, AFileCutShortNamesItsEmptyPiecesAndWhatItHolds)
{
    test::TempDir dir;
    const QString full = dir.file("full.mp3"), cut = dir.file("cut.mp3");
    ASSERT_TRUE(test::makeTone(full, 13));
    const QByteArray bytes = test::readFile(full);
    // Keeps about 2 of 13 s, counting time by bytes. The header stands at the start and survives
    // the cut, so the file goes on declaring 13 s.
    test::writeFile(cut, bytes.left(bytes.size() * 2 / 13));
    const double declared = mediaSeconds(cut);
    ASSERT_NEAR(declared, 13, 0.1);
    const QString out = dir.file("parts");
    test::LogCapture log;
    // Parts of 5 s begin at 0, 5 and 10 s. The file holds about 2 s, so the first has some sound
    // and the other two have none, and the whole split fails.
    EXPECT_FALSE(splitMedia(cut, out, declared, genSplits(declared, 5), PercentFunc{}));
    EXPECT_FALSE(QFileInfo::exists(out));
    // Each empty piece gets a line of its own first. The summary checked below starts with
    // "pieces", so it is not counted here.
    EXPECT_EQ(log.errors().filter(QRegularExpression("^Split media: piece [23] is empty")).size(), 2)
        << log.errors().join('\n').toStdString();
    ASSERT_FALSE(log.errors().isEmpty());
    // The last error is the one that sums up. It has to give the seconds held, beginning with 1 or
    // 2, next to the 13 declared.
    EXPECT_TRUE(log.errors().last().contains(QRegularExpression(
        "^Split media: pieces 2 and 3 are empty: cut\\.mp3 holds [12](\\.[0-9]+)? s of the 13(\\.[0-9]+)? s it declares, so no "
        "piece is kept$")))
        << log.errors().last().toStdString();
}

TEST(MergeAudio, TakesTheHighestRateAndMostChannelsInEitherOrder)
{
    test::TempDir dir;
    const QString phone = dir.file("phone.wav"), music = dir.file("music.wav");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=d=1:sample_rate=8000", "-ac", "1", phone}).ok());
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=d=1:sample_rate=48000", "-ac", "2", music}).ok());
    // Read once here and handed to the merge in two of the cases, as a caller would who already
    // knows its files.
    const AudioStreams phoneRead = getAudioMeta(phone).streams, musicRead = getAudioMeta(music).streams;
    EXPECT_EQ(phoneRead.sampleRate, 8000);
    EXPECT_EQ(phoneRead.channels, 1);
    EXPECT_EQ(musicRead.sampleRate, 48000);
    EXPECT_EQ(musicRead.channels, 2);
    struct Case { const char *what; QStringList in; QList<AudioStreams> streams; const char *ext; };
    // The facts stand in the same order as the inputs they belong to. The first case gives none,
    // so the merge has to probe the files. A merge that took its format from the first input would
    // fail where the phone recording leads.
    const Case cases[] = {
        {"8 kHz mono first, probed", {phone, music}, {}, ".mp3"},
        {"8 kHz mono last, read", {music, phone}, {musicRead, phoneRead}, ".mp3"},
        {"8 kHz mono first, read", {phone, music}, {phoneRead, musicRead}, ".wav"},
    };
    for (const Case &c : cases) {
        const QString out = dir.file(QStringLiteral("joined%1").arg(c.ext));
        ASSERT_TRUE(mergeAudio(c.in, out, PercentFunc{}, 2, c.streams)) << c.what;
        // ffprobe gives rate and channels as one line, so both are compared at once: the 48000 Hz
        // and the 2 channels of the better input.
        EXPECT_EQ(probeEntries(out, "stream=sample_rate,channels", "csv=p=0").trimmed(), "48000,2") << c.what;
        EXPECT_NEAR(durationOf(out), 2, 0.1) << c.what;
    }
}

TEST(CompressAudio, AskNoMoreThanTheInputHasAndNeverGrowAFile)
{
    struct RateCase { const char *quality; qint64 input; const char *rate; };
    // Where a rate is expected, it is the next MP3 rate below the input's: 96000 gives 80k, 128000
    // gives 112k and 240000 gives 224k. The input of 8000 already has the lowest rate and keeps
    // it. An input rate of 0 gives no rate to ask for.
    const RateCase rates[] = {
        {"0", 96000, "80k"}, {"0", 320000, ""}, {"0", 240000, "224k"}, {"5", 128000, "112k"},
        {"9", 96000, ""},    {"5", 0, ""},      {"0", 8000, "8k"},     {"", 96000, "80k"},
    };
    for (const RateCase &c : rates)
        EXPECT_EQ(compressBitRate(c.quality, c.input), QString(c.rate)) << c.quality << " " << c.input;

    test::TempDir dir;
    const QString mp3 = dir.file("voice.mp3");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "anoisesrc=d=3:a=0.3", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k", mp3}).ok());
    const QString out = dir.file("out/voice.mp3");
    // The folder for the output is made by the test before the job runs.
    QDir().mkpath(dir.file("out"));
    test::LogCapture log;
    // "High" of the audio page
    ASSERT_TRUE(compressAudio(mp3, out, PercentFunc{}, "0")) << log.errors().join('\n').toStdString();
    EXPECT_LE(QFileInfo(out).size(), QFileInfo(mp3).size());
    EXPECT_LE(probeEntries(out, "stream=bit_rate", "csv=p=0").trimmed().toLongLong(), 96000);

    // an input at the lowest rate: a copy at its rate is not kept when it comes out larger
    const QString low = dir.file("low.mp3");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "anoisesrc=d=1:a=0.3:r=8000", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "8k", low}).ok());
    const QString lowOut = dir.file("out/low.mp3");
    // Which way this goes depends on the encoder, so both ends are accepted. A kept file may not
    // be larger than the input, and a refused one must be gone with one line saying why.
    if (compressAudio(low, lowOut, PercentFunc{}, "0")) {
        EXPECT_LE(QFileInfo(lowOut).size(), QFileInfo(low).size());
    } else {
        EXPECT_FALSE(QFileInfo::exists(lowOut));
        EXPECT_EQ(log.errors().filter(QRegularExpression("Compress audio: the output \\(.+\\) is (larger than|the same size as) the input \\(.+\\), so it is not kept")).size(), 1);
    }
}

// The names made in a folder (created or renamed into it) while it lives.
class NamesMade {
public:
    // The watch starts here, so the object has to exist before the job it observes. Without the
    // non-blocking flag, reading after the last event would wait for one that never comes.
    explicit NamesMade(const QString &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Both kinds of event are needed: a file may be created under its name or renamed to it
        // from another one.
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~NamesMade() { ::close(m_fd); }
    QStringList names()
    {
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of the event type.
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        // One read may return several events, and the queue may hold more than one buffer of them.
        // The loop ends when the read has nothing more to give.
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->len > 0)
                    m_names << QFile::decodeName(e->name);
                // An event is followed by its name, padded to the length it states, so the next
                // one begins after the header and that many bytes.
                p += sizeof(inotify_event) + e->len;
            }
        // The names pile up over the calls, so a later call also returns what earlier ones found.
        return m_names;
    }

private:
    int m_fd;
    QStringList m_names;
};

TEST(CompressAudio, OnlyAStrictlySmallerFileIsKeptJudgedBeforeItHasItsName)
{
    test::TempDir dir;
    // 32 kb/s: every level re-encodes it at 32 kb/s, to the same size.
    const QString mp3 = dir.file("talk.mp3");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "anoisesrc=d=10:a=0.3", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", mp3}).ok());
    const QString outDir = dir.file("out");
    QDir().mkpath(outDir);
    for (const char *level : {"0", "5", "9"}) {
        const QString out = outDir + "/talk.mp3";
        // A new watcher for each level, made before the job starts, so the names of one run are
        // not mixed with those of another.
        NamesMade made(outDir);
        ErrorCapture row; // what the row shows
        EXPECT_FALSE(compressAudio(mp3, out, PercentFunc{}, level)) << level;
        // The back reference demands the same text for both sizes, so the message cannot claim
        // they are equal and show two different numbers.
        EXPECT_TRUE(QRegularExpression("^Compress audio: the output \\((.+)\\) is the same size as the input \\(\\1\\), "
                                       "so it is not kept: ")
                        .match(row.last())
                        .hasMatch())
            << row.last().toStdString();
        EXPECT_EQ(entries(outDir), QStringList()) << level;
        EXPECT_FALSE(made.names().contains("talk.mp3")) << level; // never, not even for a moment
    }

    // An output larger than its input never gets the final name either.
    const QString tiny = dir.file("tiny.wav");
    // These bytes are no sound at all. The check compares sizes and the job below makes its own
    // tone, so the file serves as an input of just 100 bytes that any second of WAV exceeds.
    test::writeFile(tiny, QByteArray(100, 'x'));
    const QString out = outDir + "/tiny.wav";
    NamesMade made(outDir);
    test::LogCapture log;
    FFmpegProgress progress;
    // Calls the job directly with the size check that is being tested. The command makes its sound
    // by itself, so the output is sure to be larger than the input it is judged against.
    EXPECT_FALSE(runFFmpegJob("Compress audio", {"-y", "-f", "lavfi", "-i", "sine=d=1", argPath(out)}, out, progress,
                              PercentFunc{}, nullptr, smallerThanInput("Compress audio", tiny, out)));
    EXPECT_EQ(log.errors().filter(QRegularExpression("^Compress audio: the output \\(.+\\) is larger than the input "
                                                     "\\(100 Btyes\\), so it is not kept: ")).size(),
              1)
        << log.errors().join('\n').toStdString();
    EXPECT_EQ(entries(outDir), QStringList());
    // Read after the job has ended, when the events of its whole run are waiting. The temporary
    // name among them proves that the watcher worked, which gives the missing final name its
    // meaning.
    const QStringList names = made.names();
    EXPECT_FALSE(names.isEmpty()); // the temporary file was seen
    EXPECT_FALSE(names.contains("tiny.wav"));
}

// ffmpeg is given a hidden temporary file: what it says of it names the
// output the user asked for.
TEST(FFmpegJob, AFailureNamesTheOutputNotItsTemporaryFile)
{
    test::TempDir dir;
    // No output format belongs to this ending, so ffmpeg gives up when it opens the output and
    // names the file in its complaint.
    const QString out = dir.file("tone.xyz");
    test::LogCapture log;
    FFmpegProgress progress;
    EXPECT_FALSE(runFFmpegJob("Convert audio", {"-y", "-f", "lavfi", "-i", "sine=d=1", argPath(out)}, out, progress,
                              PercentFunc{}));
    const QString errors = log.errors().join('\n');
    EXPECT_TRUE(errors.contains("Unable to find a suitable output format for '" + argPath(out) + "'"))
        << errors.toStdString();
    // This mark is part of the hidden names jobs write under. Finding it would mean that ffmpeg's
    // words were passed on without putting the real name back.
    EXPECT_FALSE(errors.contains("katmp")) << errors.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// An Ogg file of the codec whose tags live in its audio stream, not in the
// container.
QString taggedOgg(const test::TempDir &dir, const QString &codec)
{
    const QString path = dir.file(codec + ".ogg");
    const QStringList tags{"-metadata", "title=Sea Song", "-metadata", "artist=The Band", "-metadata", "album=Waves"};
    if (!ff(QStringList{"-f", "lavfi", "-i", "sine=d=1", "-c:a", codec} + tags + QStringList{path}).ok())
        return {};
    return path;
}

class OggTags : public ::testing::TestWithParam<std::tuple<const char *, const char *>> {};

TEST_P(OggTags, SurviveTheConversion)
{
    const QString codec = std::get<0>(GetParam()), ext = std::get<1>(GetParam());
    test::TempDir dir;
    const QString in = taggedOgg(dir, codec);
    ASSERT_FALSE(in.isEmpty());
    // Confirms the setting of the test: the container itself has no artist, so a conversion that
    // copied the container's tags alone would lose it.
    ASSERT_EQ(formatTags(in).filter("artist="), QStringList());
    const AudioStreams read = getAudioMeta(in).streams;
    EXPECT_TRUE(read.tagsInStream);
    // First without any facts, so the conversion has to find out where the tags are, then with the
    // facts read above. Both ways have to give the same tags.
    for (bool known : {false, true}) {
        const QString out = dir.file(QStringLiteral("out-%1%2").arg(known).arg(ext));
        ASSERT_TRUE(convertAudio(in, out, PercentFunc{}, known ? read : AudioStreams{}));
        EXPECT_EQ(tagOf(out, "title"), "Sea Song") << out.toStdString();
        EXPECT_EQ(tagOf(out, "artist"), "The Band") << out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, OggTags,
                         ::testing::Combine(::testing::Values("libvorbis", "libopus"),
                                            ::testing::Values(".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a")),
                         [](const auto &info) {
                             // The endings start with a dot, which a test name may not hold;
                             // adding 1 to the pointer skips it.
                             return std::string(std::get<0>(info.param)) + "_" + (std::get<1>(info.param) + 1);
                         });

TEST(CompressAudio, OggAndOpusTagsSurviveTheCompression)
{
    test::TempDir dir;
    for (const QString codec : {"libvorbis", "libopus"}) {
        const QString in = taggedOgg(dir, codec);
        ASSERT_FALSE(in.isEmpty());
        const QString small = dir.file(codec + "-small.mp3");
        // The other way in for the same rule: the facts read from the file tell the compression
        // that the tags sit in the stream.
        ASSERT_TRUE(compressAudio(in, small, PercentFunc{}, "9", getAudioMeta(in).streams));
        EXPECT_EQ(tagOf(small, "album"), "Waves") << codec.toStdString();
    }
}

TEST(GetAudioMeta, TheArtistIsListedNotTheAlbumArtist)
{
    test::TempDir dir;
    for (const char *ext : {".mp3", ".flac", ".m4a"}) {
        const QString song = dir.file(QStringLiteral("song%1").arg(ext));
        // The album artist is given first. A reader that took the first key containing "artist"
        // could list "Various Artists" instead of the singer.
        ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=d=1", "-metadata", "album_artist=Various Artists", "-metadata",
                        "artist=The Singer", song})
                        .ok());
        EXPECT_EQ(getAudioMeta(song).author, "The Singer") << ext;
    }
}

// ---- a merge or a conversion checks what it made ------------------------------

// An MP3 whose header says `declared` seconds, cut after `held` of them.
bool makeCutMp3(const QString &path, double declared, double held)
{
    if (!ff({"-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(declared), "-c:a", "libmp3lame", "-b:a",
             "128k", path})
             .ok())
        return false;
    const QByteArray whole = test::readFile(path);
    // At a constant 128 kb/s bytes and time go together, so keeping held / declared of the bytes
    // keeps about that share of the sound. For 1.88 of 13.84 s that is about 14 %. The header at
    // the start is kept and still tells the full length.
    test::writeFile(path, whole.left(qsizetype(double(whole.size()) * held / declared)));
    return true;
}

// Bytes of every value, the same on every run.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed makes each run see the same noise, so a failure can be repeated.
    QRandomGenerator gen(4242);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

TEST(MergeAudio, AnInputThatCannotBeReadFailsTheMergeAndIsNamed)
{
    test::TempDir dir;
    const QString ogg = dir.file("good.ogg"), flac = dir.file("good.flac");
    ASSERT_TRUE(test::makeTone(ogg, 10));
    ASSERT_TRUE(test::makeTone(flac, 9.3));
    ASSERT_TRUE(makeCutMp3(dir.file("cut.mp3"), 13.84, 1.88));
    // the header still tells the whole length
    ASSERT_NEAR(durationOf(dir.file("cut.mp3")), 13.84, 0.1);
    test::writeFile(dir.file("noise.mp3"), randomBytes(100000));
    test::writeFile(dir.file("noise.ogg"), randomBytes(100000));
    QDir().mkpath(dir.file("out"));

    for (const char *bad : {"cut.mp3", "noise.mp3", "noise.ogg"}) {
        // The name of the output contains that of the bad input, so the check of the reason below
        // looks for the quoted name with its position and not just for the name.
        const QString out = dir.file(QStringLiteral("out/merged - %1.mp3").arg(bad));
        test::LogCapture log;
        EXPECT_FALSE(mergeAudio({ogg, dir.file(bad), flac}, out, PercentFunc{})) << bad;
        // no output, not even a hidden one
        EXPECT_EQ(entries(dir.file("out")), QStringList()) << bad;
        // the reason (the last error line) names the bad input, not the good ones
        const QStringList errors = log.errors();
        ASSERT_FALSE(errors.isEmpty()) << bad;
        const QString reason = errors.last();
        EXPECT_TRUE(reason.startsWith("Merge audio failed: ")) << reason.toStdString();
        // The bad file always stands between the two good ones, hence input 2 of 3.
        EXPECT_TRUE(reason.contains(QStringLiteral("\"%1\" (input 2 of 3)").arg(bad))) << reason.toStdString();
        EXPECT_FALSE(reason.contains("good.ogg")) << reason.toStdString();
        EXPECT_FALSE(reason.contains("good.flac")) << reason.toStdString();
    }
}

TEST(MergeAudio, GoodFilesOfEveryFormatPassTheLengthCheck)
{
    test::TempDir dir;
    QStringList in;
    double sum = 0;
    // Seven formats of 1.5 s make 10.5 s. The tolerance of 0.5 s allows for what the encoders add,
    // but is less than one input, so a dropped file would show.
    for (const char *ext : {"mp3", "m4a", "ogg", "opus", "flac", "wav", "aac"}) {
        in << dir.file(QStringLiteral("part.%1").arg(ext));
        ASSERT_TRUE(test::makeTone(in.last(), 1.5)) << ext;
        sum += 1.5;
    }
    const QString out = dir.file("all.mp3");
    test::LogCapture log;
    ASSERT_TRUE(mergeAudio(in, out, PercentFunc{})) << log.errors().join('\n').toStdString();
    EXPECT_NEAR(durationOf(out), sum, 0.5);
    // the ADTS input's length is only estimated by ffmpeg: measured instead
    const QString adts = dir.file("radio.aac");
    ASSERT_TRUE(makeAdts(adts));
    // 40 s and 1.5 s give 41.5 s. Compared with ffprobe's estimate of more than 60 s for the first
    // file, this good merge would look far too short and be refused.
    ASSERT_TRUE(mergeAudio({adts, in.first()}, dir.file("radio.mp3"), PercentFunc{}))
        << log.errors().join('\n').toStdString();
    EXPECT_NEAR(durationOf(dir.file("radio.mp3")), 41.5, 0.5);
}

TEST(ConvertAudio, AnOutputShorterThanItsInputIsNotKept)
{
    test::TempDir dir;
    ASSERT_TRUE(makeCutMp3(dir.file("cut.mp3"), 25, 7.3));
    ASSERT_TRUE(test::makeTone(dir.file("whole.mp3"), 5));
    ASSERT_TRUE(makeAdts(dir.file("radio.aac")));
    // a video whose picture lasts longer than its sound: the sound is what is mapped
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "color=c=blue:s=64x64:d=8", "-f", "lavfi", "-i", "sine=d=3", "-c:v",
                    "mpeg4", "-c:a", "aac", dir.file("clip.mp4")})
                    .ok());
    struct Case {
        const char *in;
        bool ok;
        double seconds; // of the output
    };
    // The cut file declares 25 s and holds 7.3 s, so it must fail. The clip has 8 s of picture and
    // 3 s of sound: measured against the whole file its output would seem to lack 5 s, so the
    // length of the sound has to be used.
    const Case cases[] = {
        {"cut.mp3", false, 0}, {"whole.mp3", true, 5}, {"radio.aac", true, 40}, {"clip.mp4", true, 3}};
    for (const Case &c : cases) {
        for (const char *ext : {".wav", ".mp3"}) {
            // Made anew for each case and removed at its end, so what is found in it comes from
            // this conversion alone.
            QDir().mkpath(dir.file("out"));
            const QString out = dir.file(QStringLiteral("out/%1%2").arg(c.in, ext));
            test::LogCapture log;
            EXPECT_EQ(convertAudio(dir.file(c.in), out, PercentFunc{}), c.ok)
                << c.in << ext << log.errors().join('\n').toStdString();
            if (c.ok) {
                EXPECT_NEAR(durationOf(out), c.seconds, 0.3) << c.in << ext;
            } else {
                EXPECT_EQ(entries(dir.file("out")), QStringList()) << c.in << ext;
                // The message has to give the input's full path and appear once.
                EXPECT_EQ(log.errors().filter("Convert audio: " + dir.file(c.in) + " gives ").size(), 1)
                    << c.in << ext;
            }
            QDir(dir.file("out")).removeRecursively();
        }
    }
}

TEST(LengthCheck, WhatAnOutputMayLackOfAnInput)
{
    struct Case {
        double want, got;
        bool shortOf;
    };
    // The rows fit a limit of one second, or half the length where that is less. Of 10 s, 0.95 s
    // may be missing. Of 0.8 s the limit is 0.4 s: 0.3 s missing passes, 0.5 s missing does not.
    const Case cases[] = {
        {16.25, 15.24, true},  // a second or more is missing
        {213.97, 196.83, true},
        {10, 9.05, false},     // less than a second
        {3, 3.07, false},      // priming adds
        {0.8, 0.5, false},     // a short input: less than half of it missing
        {0.8, 0.3, true},      // more than half of it missing
        {1.5, 0, true},        // nothing of it
        {0, 0, false},         // nothing declared
    };
    for (const Case &c : cases)
        EXPECT_EQ(lengthFallsShort(c.want, c.got), c.shortOf) << c.want << " " << c.got;

    // What ffmpeg's report says was written, and where each part of a
    // concat filter's output ended.
    const QString report = "size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x\n"
                           "[Parsed_concat_2 @ 0x561eb4a11b00] Segment finished at pts=16200000\n"
                           "  Metadata: title : size=1 time=00:09:00.00\n"
                           "[Parsed_concat_2 @ 0x561eb4a11b00] Segment finished at pts=28191269\n"
                           "size=     241kB time=00:00:28.20 bitrate=  69.9kbits/s speed=33.5x\n";
    // The last status line counts, with 28.2 s, not the first one with 0 nor the 540 s in the
    // title.
    EXPECT_NEAR(writtenSeconds(report), 28.2, 1e-9);
    EXPECT_EQ(writtenSeconds("no status\n"), 0);
    // The numbers are microseconds from the start of the whole output, so each part is the
    // difference to the one before: 16200000 gives 16.2 s, and 28191269 less 16200000 gives
    // 11.991269 s.
    const QList<double> parts = concatSegmentSeconds(report);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_NEAR(parts[0], 16.2, 1e-6);
    EXPECT_NEAR(parts[1], 11.991269, 1e-6);
    // Without the filter's prefix the same words are not counted, so text from elsewhere in a
    // report cannot pass for a part.
    EXPECT_TRUE(concatSegmentSeconds("Segment finished at pts=5\n").isEmpty());
}

// An MP3 of `seconds` whose bytes from 35 % to 65 % of it are random.
bool makeDamagedMp3(const QString &path, double seconds, const QStringList &extra = {})
{
    if (!ff(QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(seconds), "-c:a", "libmp3lame",
                        "-b:a", "128k"}
            + extra + QStringList{path})
             .ok())
        return false;
    QByteArray bytes = test::readFile(path);
    const qsizetype from = bytes.size() * 35 / 100, to = bytes.size() * 65 / 100;
    // As many bytes go in as come out, so the size of the file does not change. A length estimated
    // from that size is still the full one, which makes the lost sound noticeable.
    bytes.replace(from, to - from, randomBytes(to - from));
    test::writeFile(path, bytes);
    return true;
}

TEST(LostAudio, AnInputCutShortOrDamagedFailsEveryJobAndIsNamed)
{
    test::TempDir dir;
    const QString before = dir.file("before.ogg"), after = dir.file("after.flac");
    ASSERT_TRUE(test::makeTone(before, 3));
    ASSERT_TRUE(test::makeTone(after, 2));
    struct Bad {
        const char *name;
        // Takes the path to write to, so each kind of damage can be made by its own helper and the
        // loop below can treat them alike.
        std::function<bool(const QString &)> make;
    };
    const QList<Bad> bads{
        // 92 % of its bytes: the header still declares 30 s
        {"cut.mp3", [](const QString &p) { return makeCutMp3(p, 30, 27.6); }},
        // random bytes in its middle: what decodes is short of what it declares
        {"damaged.mp3", [](const QString &p) { return makeDamagedMp3(p, 16.2); }},
        // the same without a header: what ffmpeg estimates from its size
        {"damaged raw.mp3", [](const QString &p) { return makeDamagedMp3(p, 16.2, {"-write_xing", "0"}); }},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.name);
        const QString in = dir.file(bad.name);
        ASSERT_TRUE(bad.make(in));
        // Kept so that each job can be checked to have left its input as it was, even when it
        // fails.
        const QByteArray bytes = test::readFile(in);
        const QString out = dir.file("out");
        struct Job {
            const char *what;
            std::function<bool(const QString &)> run; // into the folder
            QString named;                              // how the reason names the input
        };
        // Convert and compress have one input and name it by its full path. A merge has several,
        // so it gives the file name and the position. Each text ends in " gives ", the start of
        // the statement of what the input held.
        const QList<Job> jobs{
            {"Convert audio", [&](const QString &o) { return convertAudio(in, o + "/x.m4a", PercentFunc{}); },
             in + " gives "},
            {"Compress audio", [&](const QString &o) { return compressAudio(in, o + "/x.mp3", PercentFunc{}, "9"); },
             in + " gives "},
            {"Merge audio failed",
             [&](const QString &o) { return mergeAudio({before, in, after}, o + "/x.mp3", PercentFunc{}); },
             QStringLiteral("\"%1\" (input 2 of 3) gives ").arg(bad.name)},
        };
        for (const Job &job : jobs) {
            SCOPED_TRACE(job.what);
            // The folder is removed after each job, so it has to be made again here.
            ASSERT_TRUE(QDir().mkpath(out));
            test::LogCapture log;
            EXPECT_FALSE(job.run(out));
            EXPECT_EQ(entries(out), QStringList());
            // the reason (the last error line) names the input, never the output
            const QString reason = log.errors().value(log.errors().size() - 1);
            EXPECT_TRUE(reason.startsWith(QString(job.what) + ": " + job.named)) << reason.toStdString();
            EXPECT_TRUE(reason.contains("cut short or damaged")) << reason.toStdString();
            EXPECT_FALSE(reason.contains(out)) << reason.toStdString();
            // The good neighbours in the merge must not be blamed. For the other two jobs this
            // holds by itself.
            EXPECT_FALSE(reason.contains("before.ogg") || reason.contains("after.flac")) << reason.toStdString();
            EXPECT_EQ(test::readFile(in), bytes);
            QDir(out).removeRecursively();
        }
    }
}

TEST(LostAudio, WhatEncodersAddOrDropNeverFailsAJob)
{
    test::TempDir dir;
    const QString eight = dir.file("phone.wav"), longer = dir.file("long.mp3"), blip = dir.file("blip.wav");
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=f=440:d=5:r=8000", "-c:a", "pcm_s16le", eight}).ok());
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=f=440:d=300", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "9", longer}).ok());
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=f=440:d=0.4:r=8000", "-c:a", "pcm_s16le", blip}).ok());
    struct Job {
        const char *what;
        std::function<bool(const QString &)> run;
        double seconds; // of the output
    };
    // Harmless differences: resampling from 8 kHz, padding by the encoders, a long file where
    // small deviations add up, and a very short input. The merge gives 5, 0.4 and 5 s, which is
    // 10.4 s.
    const QList<Job> jobs{
        {"8 kHz to AAC", [&](const QString &o) { return convertAudio(eight, o, PercentFunc{}); }, 5},
        {"8 kHz to MP3", [&](const QString &o) { return compressAudio(eight, o, PercentFunc{}, "9"); }, 5},
        {"a long file", [&](const QString &o) { return convertAudio(longer, o, PercentFunc{}); }, 300},
        {"a merge with a blip",
         [&](const QString &o) { return mergeAudio({eight, blip, eight}, o, PercentFunc{}); }, 10.4},
    };
    // Matched to the jobs by position, and the ending picks the format, so a new job needs its
    // output at the same place here.
    const QStringList outs{dir.file("a.m4a"), dir.file("b.mp3"), dir.file("c.m4a"), dir.file("d.m4a")};
    for (int i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].what);
        test::LogCapture log;
        EXPECT_TRUE(jobs[i].run(outs[i])) << log.errors().join('\n').toStdString();
        EXPECT_NEAR(durationOf(outs[i]), jobs[i].seconds, 0.3);
    }
}

TEST(AudioDurations, AMeasuredLengthGivesTheRateShown)
{
    test::TempDir dir;
    const QString aac = dir.file("radio.aac");
    ASSERT_TRUE(makeAdts(aac));
    const double measured = measureDuration(aac);
    ASSERT_NEAR(measured, 40, 0.4);
    // ffmpeg's own rate comes from its estimated length, far off
    const qint64 rate = qint64(double(QFileInfo(aac).size()) * 8 / measured);
    // Shows that ffmpeg's rate is wrong for this file: it spreads the same bytes over more than 60
    // s instead of 40 s, which comes to less than two thirds of the true rate.
    ASSERT_LT(probeEntries(aac, "format=bit_rate", "csv=p=0").trimmed().toLongLong(), rate * 3 / 4);
    // The list shows whole kilobits, rounded down by the integer division, while the detailed
    // probe below gives bits.
    EXPECT_EQ(getAudioMeta(aac).bitrate, QString::number(rate / 1000));
    const AudioProbe probe = getAudioMeta2(aac);
    EXPECT_EQ(probe.bitRate, QString::number(rate));
    // The corrected rate also has to stand in the probe's own data, so that a reader of that data
    // and one of the field see the same number.
    EXPECT_EQ(jsonText(probe.origin["format"]["bit_rate"]), QString::number(rate));
    // a file whose length is not measured keeps ffmpeg's rate
    const QString mp3 = dir.file("plain.mp3");
    ASSERT_TRUE(test::makeTone(mp3, 3, {"-b:a", "96k"}));
    // Compares the text itself: where nothing was measured, ffmpeg's figure has to come through
    // unchanged.
    EXPECT_EQ(getAudioMeta2(mp3).bitRate, probeEntries(mp3, "format=bit_rate", "csv=p=0").trimmed());
}

} // namespace
