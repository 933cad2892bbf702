// Audio readers and jobs on the real ffmpeg/ffprobe, with small fixtures, and
// on a fake ffmpeg for exact argument lists, progress and exit codes.
#include "mediatest.h"

#include "common/testutil.h"
#include "modules/audios.h"
#include "modules/functions.h"
#include "modules/media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QMap>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace mediatest;

namespace {

// Folders are left out and hidden files are kept, so a leftover temporary file whose name starts
// with a dot still shows. The result is sorted by name, which lets tests compare a listing taken
// before a job with one taken after it.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Reports strictly growing, the first at least 1.
void expectGrowing(const QList<int> &reports, const std::string &what)
{
    // An empty list passes, so a caller that needs at least one report has to check for that
    // itself, as the merge test does. With {28, 50, 101} every step passes; {28, 28} fails at the
    // second entry.
    for (int i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i], 1) << what;
        if (i) {
            EXPECT_GT(reports[i], reports[i - 1]) << what;
        }
    }
}

// ---- reading -------------------------------------------------------------------

TEST(GetAudioMeta, ReadsTagsChaptersBitrateAndCover)
{
    test::TempDir dir;
    // The name packs in a colon after a word, which ffmpeg can take for a protocol, and also
    // blanks, a hash and both kinds of quotes. A reader that built a shell command or passed the
    // bare name on would stumble here.
    const QString song = dir.file("Subtitle: remix #1 'q' \"d\".mp3");
    ASSERT_TRUE(makeTaggedMp3(song, dir.path()));
    const QString cover = dir.file("abc.jpg");
    // The cover path already holds a file, so the comparison with the picture further down also
    // shows that an embedded picture replaces existing content.
    test::writeFile(cover, "old");

    const AudioInfo info = getAudioMeta(song, cover);
    EXPECT_EQ(info.title, "Song Title");
    EXPECT_EQ(info.author, "The Artist");
    EXPECT_EQ(info.description, "A comment");
    EXPECT_EQ(info.album, "The Album");
    EXPECT_EQ(info.date, "2020");
    EXPECT_EQ(info.copyright, "Me");
    EXPECT_EQ(info.genre, "Jazz");
    EXPECT_EQ(info.duration, "00:00:02");
    EXPECT_FALSE(info.bitrate.isEmpty());
    // toInt() gives 0 for text that is not a plain number, so a bitrate with a unit such as "64
    // kb/s" would fail here even though it is not empty.
    EXPECT_EQ(info.bitrate.toInt() > 0, true) << info.bitrate.toStdString();
    // the cover run also prints the chapters again for its output, with
    // other times: they must not show up as more chapters
    const Chapters expected{{"0.000000", "1.000000", "Intro"}, {"1.000000", "2.000000", "Outro"}};
    EXPECT_EQ(info.chapters, expected);
    // Comparing bytes, not just looking for a file, shows that the embedded picture is copied out
    // unchanged and not encoded again.
    EXPECT_EQ(test::readFile(cover), test::readFile(dir.file("pic-fixture.jpg")));

    // no picture: an existing cover stays, and no temporary file is left
    const QString wav = dir.file("plain.wav");
    ASSERT_TRUE(test::makeTone(wav, 1));
    // Taken after the tone is made and while the cover already exists, so rewriting the cover
    // below does not change the listing. A new name in the later listing can then come only from
    // the reader.
    const QStringList before = entries(dir.path());
    test::writeFile(cover, "old");
    // The WAV has no title tag, so the title falls back to the file name without its extension.
    EXPECT_EQ(getAudioMeta(wav, cover).title, "plain");
    EXPECT_EQ(test::readFile(cover), "old");
    EXPECT_EQ(entries(dir.path()), before);
}

TEST(GetAudioMeta, BadInputsGiveTheDefaults)
{
    test::TempDir dir;
    const QString good = dir.file("good.mp3");
    ASSERT_TRUE(makeTaggedMp3(good, dir.path()));
    const QByteArray goodBytes = test::readFile(good);
    // Two hundred bytes keep the start of a real MP3 but cut off nearly everything after it,
    // unlike the text file, which has no audio header at all.
    test::writeFile(dir.file("truncated.mp3"), goodBytes.left(200));
    test::writeFile(dir.file("text.mp3"), "not audio at all\n");
    QDir(dir.path()).mkdir("folder.mp3");

    struct Case {
        const char *name;
        const char *title;
    };
    // The second column is the expected title, which is the file name without ".mp3". It also
    // names the cover, so a cover written by one case cannot be mistaken for that of another.
    const Case cases[] = {{"missing.mp3", "missing"}, {"truncated.mp3", "truncated"}, {"text.mp3", "text"},
                          {"folder.mp3", "folder"}};
    for (const auto &c : cases) {
        const QString path = dir.file(c.name);
        const QByteArray before = test::readFile(path);
        const QString cover = dir.file(QStringLiteral("%1.jpg").arg(c.title));
        const AudioInfo info = getAudioMeta(path, cover);
        EXPECT_EQ(info.title, c.title) << c.name;
        // "00:00:01" is the default duration, returned when none could be read. It is not a
        // measured value: the missing file and the folder give it too.
        EXPECT_EQ(info.duration, "00:00:01") << c.name;
        EXPECT_TRUE(info.chapters.isEmpty()) << c.name;
        EXPECT_EQ(test::readFile(path), before) << c.name;
        EXPECT_FALSE(QFileInfo::exists(cover)) << c.name;
    }

    // no ffmpeg at all: the file-name defaults and one log line
    ProgramSwap swap(&FFMPEG, dir.file("no-such-ffmpeg"));
    test::LogCapture log;
    const AudioInfo info = getAudioMeta(good, dir.file("x.jpg"));
    EXPECT_EQ(info.title, "good");
    EXPECT_EQ(info.duration, "00:00:01");
    EXPECT_EQ(log.count("Get audio meta data: "), 1);
    EXPECT_EQ(test::readFile(good), goodBytes);
}

TEST(GetAudioMeta2, ProbeDocumentAndCoverExtraction)
{
    test::TempDir dir;
    const QString song = dir.file("song.mp3");
    ASSERT_TRUE(makeTaggedMp3(song, dir.path()));
    test::LogCapture log;

    const QString cover = dir.file("c1.jpg");
    const AudioProbe probe = getAudioMeta2(song, cover);
    ASSERT_FALSE(probe.isEmpty());
    EXPECT_EQ(probe.tags.value("title"), "Song Title");
    EXPECT_EQ(probe.tags.value("artist"), "The Artist");
    // A map sorted by key would put "album" or "artist" first. Getting "title" shows that the tags
    // keep the order in which ffprobe printed them.
    EXPECT_EQ(probe.tags.keys().first(), "title"); // the document's order
    // The duration here is ffprobe's text in seconds, not the "00:00:02" form of getAudioMeta.
    // Just the start is compared because MP3 encoding pads the audio by a few hundredths of a
    // second.
    EXPECT_TRUE(probe.duration.startsWith("2.0")) << probe.duration.toStdString();
    EXPECT_GT(probe.bitRate.toInt(), 0);
    EXPECT_EQ(probe.origin["chapters"].size(), 2u);
    EXPECT_EQ(test::readFile(cover), test::readFile(dir.file("pic-fixture.jpg")));
    EXPECT_EQ(log.count("Use ffprobe to get audio meta"), 1);

    // a PNG picture is written as it is, whatever the cover's extension
    const QString png = dir.file("pic.png");
    ASSERT_TRUE(makePicture(png, "blue"));
    const QString flac = dir.file("pic.flac");
    // The song is mapped with 0:a, which leaves its JPEG behind, so the PNG from the second input
    // is the one picture in the FLAC. Copying the picture stream keeps its bytes, which the
    // comparison below relies on.
    ASSERT_TRUE(ff({"-i", song, "-i", png, "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "copy",
                    "-disposition:v", "attached_pic", flac})
                    .ok());
    const QString cover2 = dir.file("c2.jpg");
    ASSERT_FALSE(getAudioMeta2(flac, cover2).isEmpty());
    // The cover path ends in .jpg but must hold the PNG bytes: the extension does not trigger a
    // conversion.
    EXPECT_EQ(test::readFile(cover2), test::readFile(png));

    // no picture: the document all the same, an existing cover untouched
    const QString wav = dir.file("plain.wav");
    ASSERT_TRUE(test::makeTone(wav, 1));
    test::writeFile(dir.file("old.jpg"), "old");
    EXPECT_FALSE(getAudioMeta2(wav, dir.file("old.jpg")).isEmpty());
    EXPECT_EQ(test::readFile(dir.file("old.jpg")), "old");
    // a file without a cover is the normal case: no error line
    EXPECT_EQ(log.count("There is no cover in audio: "), 0);

    // unreadable input, missing ffprobe: empty, cover untouched
    test::writeFile(dir.file("text.mp3"), "text");
    // An empty probe is how failure is reported. The cover path holds "old" from above, so the
    // check after these calls shows that none of the three failures wrote to it.
    EXPECT_TRUE(getAudioMeta2(dir.file("text.mp3"), dir.file("old.jpg")).isEmpty());
    EXPECT_TRUE(getAudioMeta2(dir.file("missing.mp3"), dir.file("old.jpg")).isEmpty());
    {
        ProgramSwap swap(&FFPROBE, dir.file("no-such-ffprobe"));
        EXPECT_TRUE(getAudioMeta2(song, dir.file("old.jpg")).isEmpty());
    }
    EXPECT_EQ(test::readFile(dir.file("old.jpg")), "old");
    // With the colon and blank the text matches the error lines alone. The shorter text in the
    // next check matches both kinds, which is why that count is the sum of calls and errors.
    EXPECT_EQ(log.count("Use ffprobe to get audio meta: "), 3);
    // the info line comes with every call (six), before the three errors
    EXPECT_EQ(log.count("Use ffprobe to get audio meta"), 6 + 3);
}

namespace {

// The expected text is that of streamsText: the index of the chosen audio stream, the attached
// pictures as index:codec, and whether there is any video stream. An attached picture counts as
// video, so an MP3 with a cover reads "audio=0 pictures=1:mjpeg video".
struct StreamCase {
    const char *name;
    const char *expected;
};

// The arguments that make each kind of file, with the covers in dir.
QStringList streamCaseArgs(const QString &name, const QString &jpg, const QString &png)
{
    // Inputs are numbered in the order in which these lists are joined, and the -map options below
    // depend on it. In clip + tone + longTone the picture is input 0 and the two tones are inputs
    // 1 and 2.
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    const QStringList clip{"-f", "lavfi", "-i", "testsrc=duration=1:size=32x32:rate=10"};
    const QStringList longTone{"-f", "lavfi", "-i", "sine=frequency=880:duration=2"};
    // Copying keeps the picture's own codec, which the expected texts name, and attached_pic marks
    // it as a cover and not as an ordinary video track.
    const QStringList cover{"-c:v", "copy", "-disposition:v", "attached_pic"};
    // tag values of several lines that look like stream lines of their own
    const QString fakeLines = "one\n  Stream #0:0: Video: png, 16x16 (attached pic)\n"
                              "Stream #0:5: Audio: mp3, 44100 Hz (default)\n  Stream #0:2: Audio: aac (default)";
    const QMap<QString, QStringList> args{
        {"mp3-cover.mp3", tone + QStringList{"-i", jpg, "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame"} + cover
                              + QStringList{"-metadata", "comment=" + fakeLines}},
        {"flac-cover.flac", tone + QStringList{"-i", png, "-map", "0:a", "-map", "1:v", "-c:a", "flac"} + cover},
        {"m4a-cover.m4a", tone + QStringList{"-i", jpg, "-map", "0:a", "-map", "1:v", "-c:a", "aac"} + cover},
        {"plain.opus", tone + QStringList{"-c:a", "libopus", "-metadata", "title=" + fakeLines}},
        {"plain.wav", tone},
        // two tracks, the second the default, and a stream title of several lines
        {"two-tracks.mp4", clip + tone + longTone
                               + QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "aac",
                                             "-disposition:a:0", "0", "-disposition:a:1", "default", "-metadata:s:a:0",
                                             "title=" + fakeLines, "-metadata:s:a:1", "language=eng"}},
        {"video.mkv", clip + tone
                          + QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "libvorbis",
                                        "-metadata:s:a:0", "title=" + fakeLines}},
        // a picture attached to a Matroska file is read as a cover
        {"attached.mka", tone + QStringList{"-c:a", "libvorbis", "-attach", jpg, "-metadata:s:t", "mimetype=image/jpeg",
                                            "-metadata:s:t", "filename=cover.jpg"}},
        // streams listed under a program
        {"program.ts", clip + tone + QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg2video", "-c:a", "mp2"}},
    };
    // An unknown name gives an empty list. The test asserts against that, so a case added to the
    // instantiation but not to this table fails at once.
    return args.value(name);
}

} // namespace

// The fixture holds no state. Each parameter runs in its own temporary folder, so the cases can
// run in any order.
class AudioStreamKinds : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AudioStreamKinds, TheReadersReportGivesWhatFFprobeGives)
{
    const StreamCase c = GetParam();
    test::TempDir dir;
    const QString jpg = dir.file("c.jpg"), png = dir.file("c.png");
    ASSERT_TRUE(makePicture(jpg));
    ASSERT_TRUE(makePicture(png, "blue"));
    const QString path = dir.file(c.name);
    const QStringList args = streamCaseArgs(c.name, jpg, png);
    ASSERT_FALSE(args.isEmpty()) << c.name;
    ASSERT_TRUE(ff(args + QStringList{path}).ok()) << c.name;
    // A cover path is passed so that the reader does its full run, cover output included. The
    // output's own stream lines must not be counted among those of the input.
    const AudioStreams read = getAudioMeta(path, dir.file("cover.jpg")).streams;
    // Two checks on purpose: the literal pins the answer for this file, and the comparison with
    // probeAudioStreams below shows that parsing ffmpeg's report and asking ffprobe agree.
    EXPECT_EQ(streamsText(read).toStdString(), c.expected);
    EXPECT_EQ(streamsText(read).toStdString(), streamsText(probeAudioStreams(path)).toStdString());
    // the same documents as ffprobe's own
    AudioStreams probed;
    // The third argument is filled from the probe this call makes anyway, a third way to the same
    // stream description.
    getAudioMeta2(path, dir.file("cover2.jpg"), &probed);
    EXPECT_EQ(streamsText(probed).toStdString(), c.expected);
    // the jobs get the same stream selection as with their own probe
    for (const QString ext : {".mp3", ".flac", ".m4a", ".ogg", ".wav"})
        EXPECT_EQ(audioMapArgs(path, dir.file("out" + ext), read), audioMapArgs(path, dir.file("out" + ext)))
            << ext.toStdString();
    // Calling without known streams makes the function find them out for itself. Equal results
    // mean that a caller may pass on the streams it has already read and skip that work.
    EXPECT_EQ(audioStreamSpec(path, read), audioStreamSpec(path));
}

// For two-tracks.mp4 the streams are video 0, audio 1 and audio 2. The default flag was cleared on
// the first audio track and set on the second, hence audio=2. In video.mkv and program.ts the
// video comes first, so the one audio track is 1.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfFile, AudioStreamKinds,
    ::testing::Values(StreamCase{"mp3-cover.mp3", "audio=0 pictures=1:mjpeg video"},
                      StreamCase{"flac-cover.flac", "audio=0 pictures=1:png video"},
                      StreamCase{"m4a-cover.m4a", "audio=0 pictures=1:mjpeg video"},
                      StreamCase{"plain.opus", "audio=0 pictures= no-video"},
                      StreamCase{"plain.wav", "audio=0 pictures= no-video"},
                      StreamCase{"two-tracks.mp4", "audio=2 pictures= video"},
                      StreamCase{"video.mkv", "audio=1 pictures= video"},
                      StreamCase{"attached.mka", "audio=0 pictures=1:mjpeg video"},
                      StreamCase{"program.ts", "audio=1 pictures= video"}),
    test::ByName());

// ---- conversion ------------------------------------------------------------------

TEST(ConvertAudio, CoverArtInputToEveryOutputFormat)
{
    test::TempDir dir;
    const QString song = dir.file("song.mp3");
    ASSERT_TRUE(makeTaggedMp3(song, dir.path()));
    const QByteArray before = test::readFile(song);

    struct Case {
        const char *ext;
        bool keepsCover;
    };
    // The flag says whether the output should still carry the cover. A format that cannot take it
    // must lose the picture and not fail the conversion, so success is asserted for each row.
    const Case cases[] = {{"mp3", true}, {"wav", false}, {"aac", false},
                          {"flac", true}, {"ogg", false}, {"m4a", true}};
    for (const auto &c : cases) {
        const QString out = dir.file(QStringLiteral("out.%1").arg(c.ext));
        QList<int> reports;
        const QString key = QStringLiteral("key-%1").arg(c.ext);
        QString seenKey;
        const bool ok = convertAudio<QString>(song, out, key, [&](const QString &k, int p) {
            seenKey = k;
            reports << p;
        });
        ASSERT_TRUE(ok) << c.ext;
        const QStringList s = streams(out);
        // A stream is written as type:codec:flag, with 1 for an attached picture. "video:mjpeg:1"
        // is therefore a cover and "video:h264:0" would be an ordinary track, which is what the
        // two video patterns below tell apart.
        EXPECT_EQ(s.filter(QRegularExpression("^audio:")).size(), 1) << c.ext << ": " << s.join(' ').toStdString();
        EXPECT_EQ(s.filter(QRegularExpression("^video:.*:0$")).size(), 0) << c.ext << " gained a video track";
        EXPECT_EQ(s.filter(QRegularExpression("^video:.*:1$")).size(), c.keepsCover ? 1 : 0) << c.ext;
        expectGrowing(reports, c.ext);
        // The fixture is so short that ffmpeg may end without a usable status line. The key can be
        // checked only if the callback has run at least once.
        if (!reports.isEmpty()) {
            EXPECT_EQ(seenKey, key);
        }
    }
    EXPECT_EQ(test::readFile(song), before);
}

TEST(ConvertAudio, CoverOfACodecTheOutputCannotHold)
{
    test::TempDir dir;
    struct Case {
        const char *picture; // the cover's file type
        const char *ext;
        bool keepsCover;
    };
    // What can be kept depends on both the picture's codec and the output format. TIFF stays in
    // MP3 and FLAC but not in M4A, while GIF stays in MP3 alone.
    const Case cases[] = {{"gif", "mp3", true},  {"gif", "flac", false}, {"gif", "m4a", false},
                          {"tiff", "mp3", true}, {"tiff", "flac", true}, {"tiff", "m4a", false}};
    for (const auto &c : cases) {
        const QString pic = dir.file(QStringLiteral("cover.%1").arg(c.picture));
        const QString in = dir.file(QStringLiteral("in-%1.mp3").arg(c.picture));
        // Three rows share one input. For GIF the first row builds in-gif.mp3 and the next two
        // reuse it.
        if (!QFileInfo::exists(in)) {
            ASSERT_TRUE(makePicture(pic));
            ASSERT_TRUE(ff({"-f", "lavfi", "-i", "sine=d=1", "-i", pic, "-map", "0:a", "-map", "1:v", "-c:a",
                            "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", in})
                            .ok());
            // Without this check the rows that expect no cover would pass just as well on an input
            // that never had one.
            ASSERT_EQ(streams(in).filter(QRegularExpression("^video:.*:1$")).size(), 1) << c.picture;
        }
        const QString out = dir.file(QStringLiteral("out-%1.%2").arg(c.picture, c.ext));
        const std::string what = std::string(c.picture) + " cover to " + c.ext;
        // The conversion has to succeed even where the cover is dropped. Handing ffmpeg a picture
        // codec that the output cannot hold would make the whole run fail.
        EXPECT_TRUE(convertAudio(in, out, PercentFunc{})) << what;
        const QStringList s = streams(out);
        EXPECT_EQ(s.filter(QRegularExpression("^audio:")).size(), 1) << what;
        EXPECT_EQ(s.filter(QRegularExpression("^video:.*:0$")).size(), 0) << what << " gained a video track";
        EXPECT_EQ(s.filter(QRegularExpression("^video:.*:1$")).size(), c.keepsCover ? 1 : 0) << what;
    }
}

// One short file per input format (the .mp4 with a real video track).
class ConvertAudioInput : public ::testing::TestWithParam<const char *> {};

TEST_P(ConvertAudioInput, GivesOneMp3Stream)
{
    test::TempDir dir;
    const QString name = QString::fromLatin1(GetParam());
    const QString in = dir.file(name);
    // An MP4 needs a real video track here, since the point is that it does not reach the MP3. The
    // other inputs are a plain tone encoded according to the extension.
    if (name.endsWith(".mp4")) {
        ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=32x24:r=10", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                        "libx264", "-c:a", "aac", in})
                        .ok());
    } else {
        ASSERT_TRUE(test::makeTone(in, 1));
    }
    const QString out = dir.file(name + ".out.mp3");
    EXPECT_TRUE(convertAudio(in, out, PercentFunc{}));
    // The whole list is compared, so an extra stream of any kind fails the test, not just a second
    // audio track.
    EXPECT_EQ(streams(out), QStringList{"audio:mp3:0"});
}

// Google Test allows only letters, digits and underscores in the names of parameterized tests, so
// the file name goes through caseName and is not used as it is.
INSTANTIATE_TEST_SUITE_P(EveryFormat, ConvertAudioInput,
                         ::testing::Values("in.wav", "in.aac", "in.flac", "in.ogg", "in.m4a", "in.m4b", "in.mp3",
                                           "in.mp4"),
                         [](const auto &info) { return test::caseName(info.param); });

// Names with blanks, quotes, "#", ":", a leading "-" and other scripts.
class ConvertAudioName : public ::testing::TestWithParam<const char *> {};

TEST_P(ConvertAudioName, IsPassedAsAFile)
{
    test::TempDir dir;
    const QString in = dir.file(QString::fromUtf8(GetParam()));
    // The tone is made under a plain name and then copied, so the awkward name meets ffmpeg for
    // the first time in the conversion under test.
    ASSERT_TRUE(test::makeTone(dir.file("in.wav"), 1));
    QFile::copy(dir.file("in.wav"), in);
    // The output is built from the input name and is just as awkward, so both ends of the command
    // are covered. These are full paths, which means that a leading "-" is not yet the first
    // character of an argument.
    EXPECT_TRUE(convertAudio(in, in + ".flac", PercentFunc{}));
    EXPECT_TRUE(QFileInfo::exists(in + ".flac"));
}

INSTANTIATE_TEST_SUITE_P(AwkwardNames, ConvertAudioName,
                         ::testing::Values("with blank.wav", "quote'\"s.wav", "hash#1.wav", "Subtitle: remix.wav",
                                           "-lead.wav", "ünï 日本.wav"),
                         [](const auto &info) { return test::caseName(info.param); });

TEST(ConvertAudio, RelativeNamesThatLookLikeAnOptionOrAProtocol)
{
    test::TempDir dir;
    ASSERT_TRUE(test::makeTone(dir.file("-lead.wav"), 1));
    ASSERT_TRUE(QFile::copy(dir.file("-lead.wav"), dir.file("Subtitle: remix.wav")));
    // relative names that ffmpeg would otherwise read as an option or a protocol
    ProgramSwap swap(&FFMPEG, QFileInfo(FFMPEG).absoluteFilePath());
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Both results go into one variable and no assertion stands before the old directory is
    // restored. An assertion that returned early would leave later tests running in a folder that
    // is about to be deleted.
    const bool relOk = convertAudio(QStringLiteral("-lead.wav"), QStringLiteral("-out.mp3"), PercentFunc{})
                       && convertAudio(QStringLiteral("Subtitle: remix.wav"), QStringLiteral("x: y.mp3"), PercentFunc{});
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is removed.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(relOk);
    EXPECT_TRUE(QFileInfo::exists(dir.file("-out.mp3")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("x: y.mp3")));
}

TEST(AudioJobs, BadInputsFailWithoutTouchingTheInput)
{
    test::TempDir dir;
    const QString good = dir.file("good.wav");
    ASSERT_TRUE(test::makeTone(good, 1));
    test::writeFile(dir.file("truncated.mp3"), test::readFile(good).left(60));
    test::writeFile(dir.file("text.mp3"), "hello\n");

    // A plain file stands where the last case wants a parent folder, so "in-the-way/pieces" cannot
    // be created, even by a user with full rights.
    test::writeFile(dir.file("in-the-way"), "a file");
    struct Case {
        const char *in;
        const char *out;
        const char *pieces;   // the split's folder
        const char *splitLog;
    };
    // The first three cases fail because of the input. The last has a good input and fails because
    // of the target: a missing folder for the three single-file jobs and one that cannot be
    // created for the split.
    const Case cases[] = {
        {"truncated.mp3", "a.mp3", "pieces-a", "Split media return code: "},
        {"text.mp3", "b.mp3", "pieces-b", "Split media return code: "},
        {"missing.mp3", "c.mp3", "pieces-c", "Split media return code: "},
        {"good.wav", "no-folder/d.mp3", "in-the-way/pieces", "Split media: cannot create the folder "}};
    for (const auto &c : cases) {
        const QString in = dir.file(c.in);
        const QString out = dir.file(c.out);
        const QByteArray before = test::readFile(in);
        test::LogCapture log;
        EXPECT_FALSE(convertAudio(in, out, PercentFunc{})) << c.in;
        EXPECT_FALSE(compressAudio(in, out, PercentFunc{})) << c.in;
        EXPECT_FALSE(mergeAudio({in}, out, PercentFunc{}, 1)) << c.in;
        // A total of 1 and a step of 1 make one piece, so exactly one split line is expected in
        // the log for each case.
        EXPECT_FALSE(splitMedia(in, dir.file(c.pieces), 1, genSplits(1, 1), PercentFunc{})) << c.in;
        EXPECT_EQ(test::readFile(in), before) << c.in;
        // a failed job leaves no file and no folder of its own behind
        EXPECT_FALSE(QFileInfo::exists(out)) << c.in;
        EXPECT_FALSE(QFileInfo::exists(dir.file(c.pieces))) << c.in;
        EXPECT_GE(log.count("Convert audio failed: "), 1) << c.in;
        EXPECT_GE(log.count("Compress audio failed: "), 1) << c.in;
        // ffmpeg is not started for a folder that does not exist
        EXPECT_EQ(log.count("Merge audio return code: ") + log.count("Merge audio failed: cannot create"), 1) << c.in;
        EXPECT_EQ(log.count(c.splitLog), 1) << c.in;
    }
}

// ---- fake ffmpeg: argument lists, progress, exit codes ------------------------------

TEST(FakeFFmpeg, ArgumentListsAndLogLines)
{
    test::TempDir dir;
    FakeProgram fake;
    // The fake writes an output file when it runs. The jobs treat a missing output as a failure,
    // so without this the assertions on success would not hold.
    fake.setTouchOutput(true);
    ProgramSwap swap(&FFMPEG, fake.path());
    FakeProgram probe; // cannot read the input at first: every attached picture is offered
    probe.setExit(1);
    ProgramSwap probeSwap(&FFPROBE, probe.path());
    test::LogCapture log;
    const QString in = dir.file("in put.flac");
    // Larger than what the fake writes, so compression keeps its output.
    test::writeFile(in, "xx");

    ASSERT_TRUE(convertAudio(in, dir.file("o.mp3"), PercentFunc{}));
    // This is the fallback when the streams are unknown. "0:v?" takes every video stream and
    // "-0:V?" removes those that are not attached pictures, which leaves the covers. The question
    // marks keep ffmpeg from failing when there is nothing to match.
    EXPECT_EQ(fake.finalArgs(1), (QStringList{"-y", "-i", in, "-map", "0:a:0", "-map", "0:v?", "-map", "-0:V?", "-c:v",
                                         "copy", dir.file("o.mp3")}));
    ASSERT_TRUE(convertAudio(in, dir.file("o.wav"), PercentFunc{}));
    // WAV holds no cover, so the picture options are missing altogether and the audio map stands
    // alone.
    EXPECT_EQ(fake.finalArgs(2), (QStringList{"-y", "-i", in, "-map", "0:a:0", dir.file("o.wav")}));

    ASSERT_TRUE(compressAudio(in, dir.file("c.mp3"), PercentFunc{}));
    EXPECT_EQ(fake.finalArgs(3), (QStringList{"-y", "-i", in, "-map", "0:a:0", "-map", "0:v?", "-map", "-0:V?", "-c:v",
                                         "copy", "-c:a", "libmp3lame", "-q:a", "5", dir.file("c.mp3"),
                                         "-hide_banner"}));
    ASSERT_TRUE(compressAudio<int>(in, dir.file("c.mp3"), 7, [](const int &, int) {}, QStringLiteral("9")));
    // Eleven arguments come before the codec: -y, -i and the input, three -map pairs, and -c:v
    // copy. The slice then shows that the given quality 9 replaces the default 5.
    EXPECT_EQ(fake.finalArgs(4).mid(11, 4), (QStringList{"-c:a", "libmp3lame", "-q:a", "9"}));

    ASSERT_TRUE(mergeAudio({dir.file("1.mp3"), dir.file("2.wav")}, dir.file("out.mp3"), PercentFunc{}));
    // The filter names one audio pad for each input in order, and n has to equal the number of
    // inputs. Chapters are dropped with -1, because ffmpeg would otherwise take them from an input
    // and they would not fit the joined audio.
    const QStringList mergeArgs{"-y", "-v", "verbose", "-i", dir.file("1.mp3"), "-i", dir.file("2.wav"), "-filter_complex",
                                "[0:a:0][1:a:0]concat=n=2:v=0:a=1[a]", "-map", "[a]", "-map_chapters", "-1",
                                dir.file("out.mp3"),
                                "-hide_banner"};
    EXPECT_EQ(fake.finalArgs(5), mergeArgs);
    ASSERT_TRUE(mergeAudio({dir.file("1.mp3")}, dir.file("one.mp3"), PercentFunc{}));
    // With one input the filter text sits at index 6, after -y, -v verbose, -i with its file, and
    // -filter_complex. A single file takes the same path with n=1.
    EXPECT_EQ(fake.finalArgs(6)[6], "[0:a:0]concat=n=1:v=0:a=1[a]");
    const QStringList infos = log.infos();
    EXPECT_TRUE(infos.contains("Start merge audio files"));
    EXPECT_TRUE(infos.contains("Merge audio command: " + (QStringList{fake.path()} + mergeArgs).join(' ')));
    EXPECT_TRUE(infos.contains("Merge audio return code: 0, out file exist: True"));

    // splitting: the second piece of song.mp3, then a taken name; each piece
    // holds a second of audio
    probe.setExit(0);
    // The probe now answers with a duration. A piece is accepted only if it holds audio, so the
    // probe has to succeed before the split can.
    probe.setStdout("1.000000\n");
    const QString song = dir.file("song.mp3");
    test::writeFile(song, "x");
    QDir(dir.path()).mkdir("parts");
    test::writeFile(dir.file("parts/song - 2.mp3"), "keep");
    ASSERT_TRUE(splitMedia(song, dir.file("parts"), 120, genSplits(120, 60), PercentFunc{}));
    // the last piece runs to the end of the file
    EXPECT_EQ(fake.finalArgs(8), (QStringList{"-y", "-hide_banner", "-i", song, "-ss", "60", "-c", "copy",
                                         dir.file("parts/song - 2 - 1.mp3")}));
    EXPECT_EQ(test::readFile(dir.file("parts/song - 2.mp3")), "keep");
    EXPECT_TRUE(log.infos().contains("Split media command: " + fake.path() + " -y -hide_banner -i " + song
                                     + " -t 60 -c copy " + dir.file("parts/song - 1.mp3")));
    EXPECT_EQ(log.count("Split media return code: 0, out file exist: True"), 2);
    // an input without an extension names its pieces without one
    test::writeFile(dir.file("bare"), "x");
    ASSERT_TRUE(splitMedia(dir.file("bare"), dir.file("parts"), 10, genSplits(10, 10), PercentFunc{}));
    EXPECT_EQ(fake.finalArgs(9).last(), dir.file("parts/bare - 1"));
    // nothing to split (a step of 0, no chapters): a failure, nothing run
    EXPECT_FALSE(splitMedia(song, dir.file("parts"), 120, genSplits(120, 0), PercentFunc{}));
    // The count is still 9, the run for the file without an extension: an empty list of pieces is
    // refused before ffmpeg starts.
    EXPECT_EQ(fake.runs(), 9);

    // streams known: the default audio track, and only a cover of a codec the output holds
    probe.setExit(0);
    probe.setStdout(R"({"streams": [{"index": 0, "codec_type": "audio", "disposition": {"default": 0}},
        {"index": 1, "codec_name": "gif", "codec_type": "video", "disposition": {"attached_pic": 1}},
        {"index": 2, "codec_name": "mjpeg", "codec_type": "video", "disposition": {"attached_pic": 1}},
        {"index": 3, "codec_name": "h264", "codec_type": "video", "disposition": {"attached_pic": 0}},
        {"index": 4, "codec_type": "audio", "disposition": {"default": 1}}]})");
    // Of the audio streams 0 and 4, the second is the default. Of the pictures, M4A cannot hold
    // the GIF at 1 but can hold the JPEG at 2, and the H.264 stream at 3 is no cover. That leaves
    // 0:4 and 0:2.
    ASSERT_TRUE(convertAudio(in, dir.file("o.m4a"), PercentFunc{}));
    EXPECT_EQ(fake.finalArgs(10), (QStringList{"-y", "-i", in, "-map", "0:4", "-map", "0:2", "-c:v", "copy", dir.file("o.m4a")}));
    // The last run of the probe is the one the conversion made. The exact list matters because the
    // stream selection depends on these fields, the default and attached_pic flags above all.
    EXPECT_EQ(probe.args(probe.runs()),
              (QStringList{"-v", "error", "-show_entries",
                           "stream=index,codec_type,codec_name,sample_rate,channels,channel_layout,bit_rate"
                           ":stream_disposition=default,attached_pic:format=format_name,bit_rate",
                           "-of", "json", in}));
    // no default track: the first
    probe.setStdout(R"({"streams": [{"index": 1, "codec_name": "gif", "codec_type": "video", "disposition": {"attached_pic": 1}},
        {"index": 2, "codec_type": "audio"}, {"index": 3, "codec_type": "audio"}]})");
    ASSERT_TRUE(compressAudio(in, dir.file("c.m4a"), PercentFunc{}));
    // Neither audio stream has a default flag, so the first one, index 2, is taken. The missing
    // disposition object must be read as "not default" and not as an error.
    EXPECT_EQ(fake.finalArgs(11).mid(3, 2), (QStringList{"-map", "0:2"}));
    EXPECT_EQ(fake.finalArgs(11)[5], "-c:a"); // no picture, no video codec option
}

TEST(FakeFFmpeg, KnownStreamsSpareTheProbeAndGiveTheSameArguments)
{
    test::TempDir dir;
    FakeProgram fake;
    fake.setTouchOutput(true);
    ProgramSwap swap(&FFMPEG, fake.path());
    FakeProgram probe;
    ProgramSwap probeSwap(&FFPROBE, probe.path());
    const QString in = dir.file("in.m4a");
    test::writeFile(in, "xx");

    struct Case {
        const char *name;
        const char *probeOut; // ffprobe's answer; "" when it fails
    };
    // The cases cover the choices the stream selection makes: a default track that is not the
    // first, pictures the output may or may not hold, a cover that comes before the audio, and no
    // stream at all.
    const Case cases[] = {
        {"default second track, covers of two codecs, a video track",
         R"({"streams": [{"index": 0, "codec_type": "audio", "disposition": {"default": 0}},
            {"index": 1, "codec_name": "gif", "codec_type": "video", "disposition": {"attached_pic": 1}},
            {"index": 2, "codec_name": "mjpeg", "codec_type": "video", "disposition": {"attached_pic": 1}},
            {"index": 3, "codec_name": "h264", "codec_type": "video", "disposition": {"attached_pic": 0}},
            {"index": 4, "codec_type": "audio", "disposition": {"default": 1}}]})"},
        {"no default track, a cover", R"({"streams": [{"index": 0, "codec_name": "png", "codec_type": "video",
            "disposition": {"attached_pic": 1}}, {"index": 1, "codec_type": "audio"}]})"},
        {"audio only", R"({"streams": [{"index": 0, "codec_type": "audio"}]})"},
        {"no stream", R"({"streams": []})"},
    };
    for (const Case &c : cases) {
        probe.setStdout(c.probeOut);
        // The known streams are parsed from the very text the fake ffprobe prints, so a difference
        // in the arguments can come only from how the jobs use them.
        const AudioStreams known = streamsOfProbe(nlohmann::ordered_json::parse(c.probeOut));
        ASSERT_TRUE(known.known) << c.name;
        for (const char *ext : {".mp3", ".flac", ".m4a", ".ogg"}) {
            const QString out = dir.file(QString("o") + ext);
            // probed, then known: one ffmpeg run each, the same arguments, no second probe
            const int probes = probe.runs(), runs = fake.runs();
            ASSERT_TRUE(convertAudio(in, out, PercentFunc{}));
            ASSERT_TRUE(convertAudio(in, out, PercentFunc{}, known));
            ASSERT_TRUE(compressAudio(in, out, PercentFunc{}, "9"));
            ASSERT_TRUE(compressAudio(in, out, PercentFunc{}, "9", known));
            ASSERT_TRUE(mergeAudio({in, in}, out, PercentFunc{}));
            ASSERT_TRUE(mergeAudio({in, in}, out, PercentFunc{}, 0, {known, known}));
            // The four probes come from the calls without known streams: one for the conversion,
            // one for the compression and one for each of the two merge inputs. The calls with
            // known streams add none.
            EXPECT_EQ(probe.runs(), probes + 4) << c.name << ext;
            ASSERT_EQ(fake.runs(), runs + 6) << c.name << ext;
            // Odd runs had to probe and even runs were given the streams, so each pair has to
            // match argument for argument.
            EXPECT_EQ(fake.finalArgs(runs + 1), fake.finalArgs(runs + 2)) << c.name << ext;
            EXPECT_EQ(fake.finalArgs(runs + 3), fake.finalArgs(runs + 4)) << c.name << ext;
            EXPECT_EQ(fake.finalArgs(runs + 5), fake.finalArgs(runs + 6)) << c.name << ext;
        }
    }
    // a merge input without known streams is probed, the others are not
    const int probes = probe.runs();
    // The list is shorter than the inputs. The first entry is a default value and counts as
    // unknown, the second says stream 7, and the third is absent and also unknown. Inputs one and
    // three are therefore probed.
    ASSERT_TRUE(mergeAudio({in, in, in}, dir.file("m.mp3"), PercentFunc{}, 0, {AudioStreams{}, AudioStreams{true, 7, {}, false}}));
    EXPECT_EQ(probe.runs(), probes + 2);
    // The probe still answers with an empty stream list from the last case, so the probed inputs
    // fall back to their first audio stream, while the known one is named by its index 7.
    EXPECT_EQ(fake.finalArgs(fake.runs())[10], "[0:a:0][1:7][2:a:0]concat=n=3:v=0:a=1[a]");

    // the cover: nothing at all runs for a file known to have no picture;
    // one ffmpeg run and no probe for one that has
    fake.setTouchOutput(false);
    // The fake writes no file now and prints the picture instead. The cover's content further down
    // must therefore come from what ffmpeg printed.
    fake.setStdout("picture");
    const int runs = fake.runs();
    getAudioCover(in, dir.file("none.jpg"), AudioStreams{true, 0, {}, false});
    EXPECT_EQ(fake.runs(), runs);
    EXPECT_FALSE(QFileInfo::exists(dir.file("none.jpg")));
    getAudioCover(in, dir.file("pic.jpg"), AudioStreams{true, 0, {{1, "png"}}, true});
    EXPECT_EQ(fake.runs(), runs + 1);
    EXPECT_EQ(test::readFile(dir.file("pic.jpg")), "picture");
    EXPECT_EQ(probe.runs(), probes + 2);
}

TEST(FakeFFmpeg, ProgressExitCodesAndMissingProgram)
{
    test::TempDir dir;
    FakeProgram fake;
    ProgramSwap swap(&FFMPEG, fake.path());
    const QString in = dir.file("in.mp3");
    const QString out = dir.file("out.mp3");
    test::writeFile(in, "xx");
    FakeProgram probe; // every output holds a second of audio
    probe.setStdout("1.000000\n");
    ProgramSwap probeSwap(&FFPROBE, probe.path());
    // Two false durations stand before the real one, in the file name and in a comment tag. The
    // real one is 1:40, or 100 seconds. The status lines end in different ways and one has no
    // time, so the reader must split on each ending and skip N/A.
    fake.setStderr("Input #0, mp3, from '/a/Duration: 00:00:10.00.mp3':\n"
                   "  Metadata:\n    comment         : Duration: 00:00:05.00\n"
                   "  Duration: 00:01:40.00, start: 0.000000, bitrate: 64 kb/s\n"
                   "size=       1kB time=00:00:29.04 bitrate=1\r"
                   "size=       2kB time=00:00:29.50 bitrate=1\r"
                   "size=N/A time=N/A bitrate=N/A\r"
                   "size=       3kB time=00:00:50.00 bitrate=1\r\n"
                   "size=       4kB time=00:01:41.00 bitrate=1\n");

    struct Case {
        const char *name;
        int exit;
        bool touch;
        bool result;
    };
    // A job succeeds only if the exit code is 0 and the output exists. Each of the two failing
    // rows breaks one of these conditions.
    const Case cases[] = {{"exit 0 with output", 0, true, true},
                          {"exit 0 without output", 0, false, false},
                          {"exit 1 with output", 1, true, false}};
    for (const auto &c : cases) {
        // The output of the row before is removed, since otherwise "exit 0 without output" could
        // find an old file and pass for a success.
        QFile::remove(out);
        fake.setExit(c.exit);
        fake.setTouchOutput(c.touch);
        QList<int> reports;
        EXPECT_EQ(convertAudio(in, out, [&](int p) { reports << p; }), c.result) << c.name;
        // The time 29.50 repeats the value of 29.04 and is not reported. The expected 28 is what
        // 29 / 100 * 100 gives in doubles, just under 29, cut to an integer. The last value is not
        // capped at 100, so 101 seconds give 101.
        EXPECT_EQ(reports, (QList<int>{28, 50, 101})) << c.name;
        QList<int> merged;
        EXPECT_EQ(mergeAudio({in}, out, [&](int p) { merged << p; }, 200), c.result) << c.name;
        // A merge measures against the total it is given, here 200 seconds, and not against the
        // duration in ffmpeg's output. 29, 50 and 101 seconds become 14.5, 25 and 50.5, each cut
        // to an integer.
        EXPECT_EQ(merged, (QList<int>{14, 25, 50})) << c.name;
    }

    fake.setExit(0);
    fake.setTouchOutput(true);
    // a failing callback is logged and the job goes on
    {
        test::LogCapture log;
        int calls = 0;
        EXPECT_TRUE(convertAudio<std::string>(in, out, std::string("k"), [&](const std::string &, int) {
            ++calls;
            throw std::runtime_error("boom");
        }));
        // Three distinct values mean three calls. An exception from the first does not stop the
        // later ones, and each is logged by itself.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(log.count("Convert audio progress: boom"), 3);
    }
    // no total: no report and no division, one line
    {
        // There is a time but no "Duration:" line, so the compression has no total to divide by.
        fake.setStderr("size=       1kB time=00:00:29.04 bitrate=1\r");
        test::LogCapture log;
        QList<int> reports;
        EXPECT_TRUE(compressAudio(in, out, [&](int p) { reports << p; }));
        EXPECT_TRUE(reports.isEmpty());
        EXPECT_EQ(log.count("Compress audio progress: "), 1);
        // For a merge the total is an argument, so the same situation is brought about by passing
        // 0.
        EXPECT_TRUE(mergeAudio({in}, out, [&](int p) { reports << p; }, 0));
        EXPECT_TRUE(reports.isEmpty());
    }
    // split progress over pieces: one growing series for the whole job
    {
        fake.setStderr("size=       1kB time=00:00:05.00 bitrate=1\r");
        QList<int> reports;
        QDir(dir.path()).mkdir("p");
        EXPECT_TRUE(splitMedia(in, dir.file("p"), 30, genSplits(30, 10), [&](int p) { reports << p; }));
        // Each piece reports 5 seconds of its own, and its start is added before dividing by the
        // 30 in total: 5 gives 16, 15 gives 50 and 25 gives 83. Counting from 0 for each piece
        // would repeat 16.
        EXPECT_EQ(reports, (QList<int>{16, 50, 83}));
    }
    // a failing middle piece: the next still runs, the job fails
    {
        const int before = fake.runs();
        // The failure is set for one run alone, the second of the three this split makes, so the
        // runs before and after it still succeed.
        fake.setExit(1, before + 2);
        QDir(dir.path()).mkdir("q");
        EXPECT_FALSE(splitMedia(in, dir.file("q"), 30, genSplits(30, 10), PercentFunc{}));
        EXPECT_EQ(fake.runs(), before + 3);
    }
    // a program ended by a signal: a failure whose return code is minus the signal
    {
        const QString crasher = dir.file("crashing-ffmpeg");
        // The script kills itself with signal 11, which is where the -11 in the log lines below
        // comes from. A signal is thus told apart from an ordinary exit code, which is not
        // negative.
        test::writeScript(crasher, "kill -SEGV $$");
        ProgramSwap crash(&FFMPEG, crasher);
        test::LogCapture log;
        EXPECT_FALSE(mergeAudio({in}, out, PercentFunc{}, 10));
        EXPECT_FALSE(splitMedia(in, dir.file("p"), 10, genSplits(10, 10), PercentFunc{}));
        EXPECT_EQ(log.count("Merge audio return code: -11, out file exist: "), 1);
        EXPECT_EQ(log.count("Split media return code: -11, out file exist: "), 1);
    }
    // no program: every job fails with a line, nothing crashes
    {
        ProgramSwap gone(&FFMPEG, dir.file("no-such-ffmpeg"));
        test::LogCapture log;
        EXPECT_FALSE(convertAudio(in, out, PercentFunc{}));
        EXPECT_FALSE(compressAudio(in, out, PercentFunc{}));
        EXPECT_FALSE(mergeAudio({in}, out, PercentFunc{}, 10));
        EXPECT_FALSE(splitMedia(in, dir.file("p"), 30, genSplits(30, 10), PercentFunc{}));
        EXPECT_EQ(log.count("Convert audio: cannot start "), 1);
        EXPECT_EQ(log.count("Compress audio: cannot start "), 1);
        EXPECT_EQ(log.count("Merge audio: cannot start "), 1);
        // Three pieces are asked for but one line is logged: a program that cannot be started ends
        // the split at the first piece, unlike a piece that merely fails.
        EXPECT_EQ(log.count("Split media: cannot start "), 1);
    }
    EXPECT_EQ(test::readFile(in), "xx");
}

// ---- merge and split on real files -------------------------------------------------------

TEST(MergeAudio, JoinsInOrderWithProgress)
{
    test::TempDir dir;
    ASSERT_TRUE(test::makeTone(dir.file("a.wav"), 1));
    ASSERT_TRUE(test::makeTone(dir.file("b.mp3"), 1));
    QList<int> reports;
    // The inputs differ in format, which works because the concat filter joins decoded audio. The
    // total of 2 seconds is the sum of both tones and serves as the base for the progress.
    ASSERT_TRUE(mergeAudio({dir.file("a.wav"), dir.file("b.mp3")}, dir.file("m.flac"),
                           [&](int p) { reports << p; }, 2));
    // The tolerance leaves room for the padding that MP3 encoding adds to the second input.
    EXPECT_NEAR(durationOf(dir.file("m.flac")), 2.0, 0.2);
    EXPECT_EQ(streams(dir.file("m.flac")), QStringList{"audio:flac:0"});
    ASSERT_FALSE(reports.isEmpty()); // ffmpeg's real status lines are read
    expectGrowing(reports, "merge");

    test::LogCapture log;
    // An empty list is refused before a command is built, since concat with n=0 would mean nothing
    // to ffmpeg.
    EXPECT_FALSE(mergeAudio({}, dir.file("none.mp3"), PercentFunc{}));
    EXPECT_EQ(log.count("Merge audio: no input files"), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.file("none.mp3")));
}

TEST(SplitMedia, CutsNumberedPiecesByStreamCopy)
{
    test::TempDir dir;
    const QString song = dir.file("my song.wav");
    ASSERT_TRUE(test::makeTone(song, 4));
    const QByteArray before = test::readFile(song);
    QDir(dir.path()).mkdir("out");
    test::writeFile(dir.file("out/my song - 2.wav"), "taken");
    test::LogCapture log;
    QList<int> reports;
    // Steps of 3 over 4 seconds give one piece from 0 to 3 and a shorter one from 3 to 4. The
    // short rest stays a piece of its own, as the two durations below confirm.
    ASSERT_TRUE(splitMedia(song, dir.file("out"), 4, genSplits(4, 3, false), [&](int p) { reports << p; }));
    // The second piece finds its name taken and gets " - 1" added. It is listed before the older
    // file because a blank sorts before a dot.
    EXPECT_EQ(entries(dir.file("out")), (QStringList{"my song - 1.wav", "my song - 2 - 1.wav", "my song - 2.wav"}));
    EXPECT_NEAR(durationOf(dir.file("out/my song - 1.wav")), 3.0, 0.1);
    EXPECT_NEAR(durationOf(dir.file("out/my song - 2 - 1.wav")), 1.0, 0.1);
    EXPECT_EQ(test::readFile(dir.file("out/my song - 2.wav")), "taken");
    EXPECT_EQ(test::readFile(song), before);
    expectGrowing(reports, "split");
    EXPECT_EQ(log.infos().value(0), "Start split media file");
}

TEST(SplitMedia, EmbeddedCoversNeverFailTheCut)
{
    test::TempDir dir;
    struct Case {
        const char *name;
        bool ogg; // a format that cannot hold the cover
    };
    const Case cases[] = {{"tagged.mp3", false}, {"tagged.ogg", true}};
    for (const auto &c : cases) {
        const QString in = dir.file(c.name);
        ASSERT_TRUE(c.ogg ? makeOggWithCover(in, dir.path(), 2) : makeTaggedMp3(in, dir.path(), 2)) << c.name;
        // The cover must really be in the input, or the cut would prove nothing about covers.
        ASSERT_TRUE(streams(in).contains("video:mjpeg:1")) << c.name << ": the fixture carries no cover";
        const QString out = dir.file(QStringLiteral("pieces-%1").arg(c.name));
        QDir(dir.path()).mkdir(QFileInfo(out).fileName());
        EXPECT_TRUE(splitMedia(in, out, 2, genSplits(2, 1), PercentFunc{})) << c.name;
        const QStringList pieces = entries(out);
        EXPECT_EQ(pieces.size(), 2) << c.name;
        for (const QString &p : pieces) {
            const QStringList s = streams(QDir(out).filePath(p));
            EXPECT_EQ(s.filter(QRegularExpression("^audio:")).size(), 1) << c.name << " " << p.toStdString();
            EXPECT_EQ(s.filter(QRegularExpression("^video:.*:0$")).size(), 0) << c.name << " gained a video track";
            if (c.ogg) {
                // An Ogg piece may hold the audio stream and nothing else. For MP3 the test leaves
                // open whether the cover stays and just rules out an ordinary video track.
                EXPECT_EQ(s, QStringList{"audio:vorbis:0"}) << p.toStdString();
            }
        }
    }
}

// ---- tag writer ------------------------------------------------------------------------

TEST(SetAudioMeta, WritesTagsAndCoverKeepingStreamsChaptersAndMode)
{
    test::TempDir dir;
    const QString song = dir.file("Song #1.mp3");
    ASSERT_TRUE(makeTaggedMp3(song, dir.path()));
    // The mode is unlike the usual default for new files. Tags are written to a temporary file
    // that takes the place of the song, so its permissions have to be carried over or this one
    // would change.
    QFile::setPermissions(song, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const auto mode = QFile::permissions(song);
    const QString link = dir.file("link.mp3");
    // The edit goes through this link. The target must get the new tags and the link must stay a
    // link; putting the new file at the given path would turn it into a regular file and leave the
    // song as it was.
    ASSERT_TRUE(QFile::link(song, link));
    const QString png = dir.file("new.png");
    ASSERT_TRUE(makePicture(png, "green"));
    const QStringList before = entries(dir.path());

    // The map keeps the order of insertion, so the command further down can be expected to name
    // title before Artist.
    OrderedMapT<QString> edits;
    edits.insert("title", "New = Title");
    // The key "cover" is no tag. The picture is taken from the third argument, and a "cover=" tag
    // in the result would mean that the key had slipped through to ffmpeg.
    edits.insert("cover", png);
    edits.insert("Artist", QString::fromUtf8("Ünï Blank"));
    test::LogCapture log;
    ASSERT_TRUE(setAudioMeta(link, edits, png));
    const QStringList tags = formatTags(song);
    // The value has an equals sign of its own, so it must reach the file whole, as ffmpeg splits
    // "title=New = Title" at the first one. Tags that were not edited, such as the album, stay.
    EXPECT_TRUE(tags.contains("title=New = Title")) << tags.join('|').toStdString();
    EXPECT_TRUE(tags.contains(QString::fromUtf8("artist=Ünï Blank"))) << tags.join('|').toStdString();
    EXPECT_TRUE(tags.contains("album=The Album"));
    EXPECT_FALSE(tags.filter(QRegularExpression("^cover=")).size());
    // The song came with a JPEG cover. One picture, now PNG, shows that the new one replaced it
    // and was not added beside it.
    EXPECT_EQ(streams(song), (QStringList{"audio:mp3:0", "video:png:1"}));
    EXPECT_EQ(getAudioMeta(song).chapters.size(), 2);
    EXPECT_EQ(QFile::permissions(song), mode);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(entries(dir.path()), before); // no temporary file left
    ASSERT_EQ(log.count("Set audio meta command: "), 1);
    const QString cmd = log.infos().filter("Set audio meta command: ").first();
    EXPECT_TRUE(cmd.contains(" -metadata title=New = Title -metadata Artist=")) << cmd.toStdString();
    EXPECT_TRUE(cmd.contains(" -id3v2_version 3 ")) << cmd.toStdString();

    // tags only on an MP4 audio file with chapters: every stream kept
    const QString m4a = dir.file("book.m4b");
    ASSERT_TRUE(ff({"-i", song, "-map", "0", "-c:a", "aac", "-c:v", "copy", m4a}).ok());
    const QStringList m4aStreams = streams(m4a);
    OrderedMapT<QString> only;
    only.insert("album", "Other");
    // No cover is passed, so the existing picture has to survive along with the audio, which the
    // comparison of the stream lists shows.
    ASSERT_TRUE(setAudioMeta(m4a, only));
    EXPECT_TRUE(formatTags(m4a).contains("album=Other"));
    EXPECT_EQ(streams(m4a), m4aStreams);
    EXPECT_EQ(getAudioMeta(m4a).chapters.size(), 2);
}

TEST(SetAudioMeta, FailedWritesLeaveTheInputByteIdentical)
{
    test::TempDir dir;
    ASSERT_TRUE(test::makeTone(dir.file("tone.wav"), 1));
    // Without an extension ffmpeg cannot pick a format from the name, so it is told to write WAV.
    // The writer has the same difficulty with this file and refuses it below.
    ASSERT_TRUE(test::makeTone(dir.file("bare"), 1, {"-f", "wav"}));
    ASSERT_TRUE(makeTaggedMp3(dir.file("song.mp3"), dir.path()));
    test::writeFile(dir.file("text.mp3"), "not audio");
    const QString png = dir.file("p.png");
    ASSERT_TRUE(makePicture(png));
    ASSERT_TRUE(test::makeTone(dir.file("tone.flac"), 1));
    const QString webp = dir.file("p.webp");
    ASSERT_TRUE(makePicture(webp));

    OrderedMapT<QString> edits;
    edits.insert("title", "X");
    struct Case {
        const char *name;
        const char *file;
        QString cover;
        const char *log;
    };
    // The last column tells two kinds of failure apart by the log line each one gives. The check
    // further down wants that line exactly once, so a failure is neither silent nor reported
    // twice.
    const Case cases[] = {
        {"wav cannot hold a picture", "tone.wav", png, "Call error: "},
        // ffmpeg ends well but leaves the picture out: no success without it
        {"a picture the format drops", "tone.flac", webp, "Error setting audio metadata: "},
        {"cover picture missing", "song.mp3", dir.file("missing.png"), "Call error: "},
        {"no extension", "bare", QString(), "Call error: "},
        {"not audio", "text.mp3", QString(), "Error setting audio metadata: "},
        {"input missing", "missing.mp3", QString(), "Error setting audio metadata: "},
    };
    for (const auto &c : cases) {
        // Listed anew for each case, so a temporary file left behind is charged to the case that
        // left it.
        const QStringList before = entries(dir.path());
        const QByteArray bytes = test::readFile(dir.file(c.file));
        test::LogCapture log;
        EXPECT_FALSE(setAudioMeta(dir.file(c.file), edits, c.cover)) << c.name;
        EXPECT_EQ(test::readFile(dir.file(c.file)), bytes) << c.name;
        EXPECT_EQ(entries(dir.path()), before) << c.name;
        EXPECT_EQ(log.count(c.log), 1) << c.name;
    }

    // ffmpeg "succeeds" with a broken result: the check refuses it
    const QByteArray bytes = test::readFile(dir.file("song.mp3"));
    const QStringList before = entries(dir.path());
    {
        FakeProgram fake;
        // The fake ends with 0 and leaves a file that is not real audio. A good exit code and an
        // existing output are thus not enough, and the song may be replaced only after the result
        // has been read back.
        fake.setTouchOutput(true);
        ProgramSwap swap(&FFMPEG, fake.path());
        test::LogCapture log;
        EXPECT_FALSE(setAudioMeta(dir.file("song.mp3"), edits));
        EXPECT_EQ(log.count("Error setting audio metadata: "), 1);
    }
    {
        ProgramSwap swap(&FFMPEG, dir.file("no-such-ffmpeg"));
        test::LogCapture log;
        EXPECT_FALSE(setAudioMeta(dir.file("song.mp3"), edits));
        EXPECT_EQ(log.count("FFmpeg not found: "), 1);
    }
    EXPECT_EQ(test::readFile(dir.file("song.mp3")), bytes);
    EXPECT_EQ(entries(dir.path()), before);
}

TEST(SetAudioMeta, ArgumentLists)
{
    test::TempDir dir;
    FakeProgram fake;
    // The fake fails on purpose: the recorded arguments are what matters, and after a failure the
    // input must stay as it is, which the last check of this test confirms.
    fake.setExit(1);
    ProgramSwap swap(&FFMPEG, fake.path());
    // The extension is in capitals, which must still select the MP3 option -id3v2_version.
    const QString upper = dir.file("SONG.MP3");
    ASSERT_TRUE(test::makeTone(upper, 0.5));
    const QByteArray bytes = test::readFile(upper);

    OrderedMapT<QString> edits;
    edits.insert("title", "A b=c");
    edits.insert("cover", "/not/a/tag.png");
    // The special key is compared with its case: "cover" is left out of the command while "COVER"
    // passes as an ordinary tag.
    edits.insert("COVER", "tag");
    EXPECT_FALSE(setAudioMeta(upper, edits, dir.file("c.png")));
    QStringList args = fake.args(1);
    // The temporary name cannot be known beforehand, so it is taken off the list and checked by
    // its folder and extension instead.
    const QString tmp = args.takeLast();
    // The order of the maps matters: everything from the input is taken, then its video and data
    // streams are removed, and then the new picture is added. Tags follow in the order in which
    // they were inserted.
    EXPECT_EQ(args, (QStringList{"-y", "-loglevel", "error", "-i", upper, "-i", dir.file("c.png"), "-map", "0", "-map",
                                 "-0:v?", "-map", "-0:d?", "-map", "1:v", "-disposition:v", "attached_pic",
                                 "-id3v2_version", "3", "-c", "copy", "-metadata", "title=A b=c", "-metadata",
                                 "COVER=tag"}));
    EXPECT_EQ(QFileInfo(tmp).absolutePath(), dir.path()); // beside the input
    // ffmpeg picks the output format from the extension, so the temporary file has to keep that of
    // the input. Its place beside the input keeps both on one file system, where a rename can
    // replace the file in one step.
    EXPECT_TRUE(tmp.endsWith(".MP3"));
    EXPECT_FALSE(QFileInfo::exists(tmp));

    // tags only: every stream, ID3v2.3 all the same
    EXPECT_FALSE(setAudioMeta(upper, edits));
    args = fake.args(2);
    args.removeLast();
    // Without a new cover the "-0:v?" map is missing, so pictures already in the file are copied
    // along with the audio.
    EXPECT_EQ(args, (QStringList{"-y", "-loglevel", "error", "-i", upper, "-map", "0", "-map", "-0:d?",
                                 "-id3v2_version", "3", "-c", "copy", "-metadata", "title=A b=c", "-metadata",
                                 "COVER=tag"}));
    EXPECT_EQ(test::readFile(upper), bytes);
}

} // namespace
