// Reading ffmpeg's report: pattern search, the metadata record, progress
// arithmetic and split planning.
#include "common/testutil.h"
#include "mediatest.h"
#include "modules/audios.h"
#include "modules/media/ffjob.h"
#include "modules/media.h"

#include <gtest/gtest.h>

namespace {

// An empty expected text stands for "no match". A null QString compares equal to an empty one, so
// these rows do not tell the two apart.
struct SearchCase {
    const char *pattern;
    const char *content;
    const char *expected;
};

TEST(SearchMediaMeta, GroupsCaseAndErrors)
{
    // The result depends on how many groups a pattern has. In the first row the single repeated
    // group ends up holding "01:", yet the whole match "00:01:02" is wanted. With three groups the
    // third is wanted, here the time. The TITLE and NO GROUP rows require matching without regard
    // to case.
    const SearchCase cases[] = {
        // one group: the whole match, not the group
        {"(?<=Duration: )([0-9]+:){2}[0-9]{2}", "  Duration: 00:01:02.50, start: 0", "00:01:02"},
        // several groups: the last one
        {"(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})", "size=  12kB time=00:00:32.65 bitrate=1", "00:00:32"},
        {"(title *: *)(.*)", "    TITLE           : Loud", "Loud"},
        {"(size=.*)(time=)([0-9]{2,}:[0-9]{2}:[0-9]{2})", "size=N/A time=N/A bitrate=N/A", ""},
        {"(title *: *)(.*)", "nothing here", ""},
        {"no group", "has NO GROUP inside", "NO GROUP"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(searchMediaMeta(QString::fromUtf8(c.pattern), QString::fromUtf8(c.content)),
                  QString::fromUtf8(c.expected))
            << c.pattern << " / " << c.content;

    // The capture must exist before the two calls below, because it has to see what they log.
    test::LogCapture log;
    // An unclosed parenthesis makes the pattern invalid. Both functions must then return an empty
    // result and log the pattern with the content, so the count of 2 below covers the two calls
    // together.
    EXPECT_EQ(searchMediaMeta(QStringLiteral("(unclosed"), QStringLiteral("x")), QString());
    EXPECT_EQ(searchMediaChapters(QStringLiteral("(unclosed"), QStringLiteral("x")), Chapters{});
    EXPECT_EQ(log.count(QStringLiteral("Search pattern: (unclosed, content: x, error: ")), 2);
}

// A report as ffmpeg writes it for a cover extraction, with file names and
// tag values that look like other lines.
const char *kReport =
    "[mp3 @ 0x55] Estimating duration from bitrate\n"
    "Input #0, mp3, from '/music/Subtitle: remix Duration: 09:09:09 bitrate: 999 kb/s.mp3':\n"
    "  Metadata:\n"
    "    title           : Real Title\r\n"
    "    artist          : The Artist\n"
    "    comment         : Duration: 01:00:00.00, bitrate: 7 kb/s\n"
    "    album           : Album: One\n"
    "  Duration: 00:03:25.47, start: 0.025056, bitrate: 320 kb/s\n"
    "  Chapters:\n"
    "    Chapter #0:0: start 0.000000, end 61.500000\n"
    "      Metadata:\n"
    "        title           : Intro  \n"
    "    Chapter #0:1: start 61.500000, end 120.000000\n"
    "      Metadata:\n"
    "        artist          : Guest\n"
    "        title           : Not listed\n"
    "    Chapter #0:2: start 120.000000, end 205.000000\n"
    "      Metadata:\n"
    "        title           : \n"
    "    Chapter #0:0: start 0.000000, end 61.500000\n"
    "      Metadata:\n"
    "        title           : Intro\n"
    "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 320 kb/s\n"
    "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p, 16x16, 90k tbn (attached pic)\n"
    "    Metadata:\n"
    "      comment         : Cover (front)\n"
    "Output #0, image2, to '/thumbs/genre: Rock date: 1999.jpg':\n"
    "  Metadata:\n"
    "    title           : Output Title\n"
    "  Chapters:\n"
    "    Chapter #0:0: start 0.000000, end 61.475000\n"
    "      Metadata:\n"
    "        title           : Intro\n";

TEST(ParseAudioMeta, ReadsOnlyTheInputsMetadataLines)
{
    // The path passed here differs from the one inside the report. With a title tag present,
    // neither file name may reach the title.
    const AudioInfo info = parseAudioMeta(QStringLiteral("/music/x.mp3"), QString::fromUtf8(kReport));
    // This line of the report ends in \r\n, so the carriage return has to be stripped too. "Output
    // Title" comes later in the text and must not replace the value.
    EXPECT_EQ(info.title, "Real Title");
    EXPECT_EQ(info.author, "The Artist");
    // The report has no description tag, so the comment tag fills this field. Its value looks like
    // a Duration line and must survive whole.
    EXPECT_EQ(info.description, "Duration: 01:00:00.00, bitrate: 7 kb/s");
    // A tag line is cut at its first colon only, which leaves the colon inside the value alone.
    EXPECT_EQ(info.album, "Album: One");
    EXPECT_EQ(info.genre, "");   // the output's file name is not a tag
    EXPECT_EQ(info.date, "");
    EXPECT_EQ(info.copyright, "");
    // The fraction is cut off, not rounded: 00:03:25.47 becomes 00:03:25.
    EXPECT_EQ(info.duration, "00:03:25"); // not the file name's, not the comment's
    EXPECT_EQ(info.bitrate, "320");
    // chapter with another tag before its title skipped, repeat dropped,
    // the output's copy (other times) not read
    const Chapters expected{{"0.000000", "61.500000", "Intro"}, {"120.000000", "205.000000", ""}};
    // The input lists four chapters. The first title loses its trailing spaces, "Not listed" is
    // skipped because an artist line stands before the title, the blank title is kept as an empty
    // string, and the fourth entry equals the first once trimmed. Start and end stay as text, with
    // all six decimals.
    EXPECT_EQ(info.chapters, expected);

    const OrderedMap m = info.toMap();
    // Lists compare element by element, so this fixes the order of the keys as well as their
    // names. Adding or moving a field in toMap() means changing this list.
    EXPECT_EQ(m.keys(), (QStringList{"title", "author", "description", "album", "date", "copyright", "genre",
                                     "duration", "chapters", "bitrate"}));
    // value(0) gives an invalid variant when the list is empty, so a missing chapter fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(m.value("chapters").toList().value(0).toStringList(), (QStringList{"0.000000", "61.500000", "Intro"}));
}

TEST(ParseAudioMeta, FallbacksAndQuirks)
{
    struct Case {
        const char *path;
        const char *report;
        // All five expected values have the same type, so a row with two of them swapped still
        // compiles. Keep the order title, author, description, duration, bitrate.
        const char *title, *author, *description, *duration, *bitrate;
    };
    // Without a title tag the title is the file name minus its last suffix, so a.b.flac gives
    // "a.b". A missing or N/A duration becomes 00:00:01, while a missing bitrate stays empty. In
    // the last row both description and comment are present, and description wins.
    const Case cases[] = {
        // ffmpeg could not open the file: only the fallbacks
        {"/music/a.b.flac", "/music/a.b.flac: No such file or directory\n", "a.b", "", "", "00:00:01", ""},
        {"/music/Song One.mp3", "", "Song One", "", "", "00:00:01", ""},
        // no title tag: a file named like a tag keeps its own name
        {"/music/Subtitle: remix.mp3",
         "Input #0, mp3, from '/music/Subtitle: remix.mp3':\n  Duration: N/A, bitrate: N/A\n",
         "Subtitle: remix", "", "", "00:00:01", ""},
        // capitals; author tag when there is no artist; the artist, not the
        // album_artist before it
        {"/m/x.ogg",
         "Input #0, ogg, from '/m/x.ogg':\n  Metadata:\n    TITLE           : Loud\n    AUTHOR          : Writer\n"
         "  Duration: 00:00:02.00, start: 0.000000, bitrate: 80 kb/s\n",
         "Loud", "Writer", "", "00:00:02", "80"},
        {"/m/x.m4a",
         "Input #0, mov, from '/m/x.m4a':\n  Metadata:\n    album_artist    : Band\n    artist          : Solo\n"
         "    description     : About\n    comment         : Note\n  Duration: 01:02:03.99, bitrate: 5 kb/s\n",
         "x", "Solo", "About", "01:02:03", "5"},
    };
    for (const auto &c : cases) {
        const AudioInfo info = parseAudioMeta(QString::fromUtf8(c.path), QString::fromUtf8(c.report));
        EXPECT_EQ(info.title, QString::fromUtf8(c.title)) << c.path;
        EXPECT_EQ(info.author, QString::fromUtf8(c.author)) << c.path;
        EXPECT_EQ(info.description, QString::fromUtf8(c.description)) << c.path;
        EXPECT_EQ(info.duration, QString::fromUtf8(c.duration)) << c.path;
        EXPECT_EQ(info.bitrate, QString::fromUtf8(c.bitrate)) << c.path;
        // None of these reports has a chapter, and the fallbacks must not invent one.
        EXPECT_TRUE(info.chapters.isEmpty()) << c.path;
    }
}

TEST(ParseAudioStreams, OnlyTheInputsOwnStreamLinesCount)
{
    struct Case {
        const char *name;
        const char *report;
        // The streams as one line of text. "audio" is the index of the chosen audio stream, or -1
        // if there is none. "pictures" lists covers as index:codec. The last word tells whether
        // there is a video stream, and a cover counts as one: the row with 3:png also expects
        // "video". "unknown" replaces the whole line when the report cannot be relied on.
        const char *expected;
    };
    // A default audio stream beats an earlier one. In the codec tag row, stream 0 has only (dub),
    // and stream 1 has (default) in the place of the codec profile, before the tag, so it does not
    // count; stream 2 has it at the end and is chosen. A stream listed twice with identical text
    // is accepted, but two differing lines for one index make the result unknown.
    const Case cases[] = {
        {"ffmpeg could not open the file", "/m/x.mp3: Invalid data found when processing input\n", "unknown"},
        {"no stream", "Input #0, wav, from 'x.wav':\n  Duration: N/A, bitrate: N/A\n", "audio=-1 pictures= no-video"},
        {"no default: the first audio; a moving picture is video, not a cover",
         "Input #0, matroska,webm, from 'x.mkv':\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 67 kb/s\n"
         "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 32x32, 25 fps, 25 tbr, 1k tbn\n"
         "  Stream #0:1(eng): Audio: vorbis, 44100 Hz, mono, fltp\n  Stream #0:2: Audio: opus, 48000 Hz, stereo\n",
         "audio=1 pictures= video"},
        {"dispositions after a codec tag; other bracketed words are not dispositions",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.m4a':\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 81 kb/s\n"
         "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s (dub)\n"
         "  Stream #0:1[0x2](und): Audio: aac (default) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s\n"
         "  Stream #0:2[0x3](eng): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp (default) (forced)\n"
         "  Stream #0:3[0x0]: Video: png, rgb24(pc), 16x16 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)\n",
         "audio=2 pictures=3:png video"},
        {"a language holding a stream line's words is taken whole",
         "Input #0, matroska,webm, from 'x.mka':\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 49 kb/s\n"
         "  Stream #0:0(x): Video: png): Audio: mp3, 44100 Hz, mono, fltp (default)\n",
         "audio=0 pictures= no-video"},
        {"lines before the Duration line (the file name, format tags) and after the description never count",
         "Input #0, mp3, from 'a\n  Stream #0:1: Video: png, 16x16 (attached pic)\n':\n  Metadata:\n"
         "    \n  Stream #0:2: Audio: mp3 (default)\n: x\n  Duration: 00:00:01.04, start: 0.025056, bitrate: 68 kb/s\n"
         "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
         "Stream mapping:\n  Stream #0:1: Video: png, 16x16 (attached pic)\n"
         "Output #0, mp3, to 'o.mp3':\n  Stream #0:1: Video: mjpeg, 16x16 (attached pic)\n",
         "audio=0 pictures= no-video"},
        {"a stream of two programs is listed twice",
         "Input #0, mpegts, from 'x.ts':\n  Duration: 00:00:01.02, start: 1.4, bitrate: 500 kb/s\n  Program 1 \n"
         "  Stream #0:0[0x100]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, mono, fltp, 384 kb/s\n"
         "  Program 2 \n"
         "  Stream #0:0[0x100]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, mono, fltp, 384 kb/s\n"
         "  Stream #0:1[0x101]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, mono, fltp, 384 kb/s (default)\n",
         "audio=1 pictures= no-video"},
        // a tag name may hold a line break: two lines for one stream, or a
        // gap in the numbers, leave the streams unknown (the job probes)
        {"two different lines for one stream",
         "Input #0, flac, from 'x.flac':\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 163 kb/s\n"
         "  Stream #0:0: Audio: flac, 44100 Hz, mono, s16\n    Metadata:\n      \n"
         "  Stream #0:0: Audio: flac, 44100 Hz (default)\n: x\n",
         "unknown"},
        {"a gap in the stream numbers",
         "Input #0, flac, from 'x.flac':\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 163 kb/s\n"
         "  Stream #0:0: Audio: flac, 44100 Hz, mono, s16\n    Metadata:\n      \n"
         "  Stream #0:2: Video: png, 16x16 (attached pic)\n: x\n",
         "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mediatest::streamsText(parseAudioStreams(QString::fromUtf8(c.report))).toStdString(), c.expected) << c.name;
}

TEST(MergeReport, LengthsAndFailuresAreTiedToTheInputsByTheirPaths)
{
    // A name that holds a line of a report, and one that starts like another.
    const QStringList paths{"/m/a.ogg", "/m/b\n  Duration: 09:00:00.00, start: 0.000000\nx.mp3", "/m/c.flac",
                            "/m/c.flac: x.flac", "/m/missing.wav"};
    // The inputs are numbered in the order of the paths list, so #1 is paths[1]. That name
    // contains a nine-hour Duration line and its comment tag continues with a two-hour one; both
    // must be passed over to reach 13.84. Matching the known path in full is what shows where the
    // name ends.
    const QString report = QStringLiteral(
        "Input #0, ogg, from '/m/a.ogg':\n"
        "  Duration: 00:00:10.00, start: 0.000000, bitrate: 19 kb/s\n"
        "  Stream #0:0: Audio: vorbis, 44100 Hz, mono, fltp, 80 kb/s\n"
        "    Metadata:\n"
        "      title           : Duration: 01:00:00.00\n"
        "Input #1, mp3, from '/m/b\n  Duration: 09:00:00.00, start: 0.000000\nx.mp3':\n"
        "  Metadata:\n"
        "    comment         : one\n"
        "                    : Duration: 02:00:00.00\n"
        "  Duration: 00:00:13.84, start: 0.025057, bitrate: 16 kb/s\n"
        "Input #2, flac, from '/m/c.flac':\n"
        "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
        "Input #3, flac, from '/m/c.flac: x.flac':\n"
        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 102 kb/s\n"
        "[mp3float @ 0x1] Header missing\n"
        "Error while decoding stream #1:0: Invalid data found when processing input\n"
        "Error while decoding stream #1:0: Invalid data found when processing input\n"
        "Error while decoding stream #7:0: Invalid data found when processing input\n"
        "[aist#2:0/flac @ 0x2] Decoding error: Invalid data found when processing input\n"
        "[in#0/ogg @ 0x3] Opened the file\n"
        "/m/c.flac: x.flac: Permission denied\n"
        "Error while processing the decoded data for stream #0:0\n");
    const QList<InputLength> lengths = reportedInputLengths(report, paths);
    // This has to stop the test on a mismatch, since the loop below indexes lengths by the
    // positions in paths.
    ASSERT_EQ(lengths.size(), paths.size());
    // Input 2 reports N/A and input 4 never appears in the report; both give 0, so 0 means the
    // length is not known. Input 3 is 1 * 60 + 2.5 = 62.5.
    const double want[] = {10, 13.84, 0, 62.5, 0};
    for (int i = 0; i < paths.size(); ++i) {
        EXPECT_NEAR(lengths[i].seconds, want[i], 1e-9) << i;
        EXPECT_FALSE(lengths[i].measured) << i;
    }
    const QList<QPair<int, QString>> unread = unreadInputs(report, paths);
    // Input 1 fails twice but is listed once. Stream #7:0 belongs to no given path and is dropped.
    // "/m/c.flac: x.flac: Permission denied" starts with both paths[2] and paths[3]; the longer
    // one must win, or input 2 would get the reason "x.flac: Permission denied". Input 0 is
    // absent, because neither its "Opened the file" line nor the error about processing decoded
    // data counts as a failure to read.
    const QList<QPair<int, QString>> expected{{1, "Invalid data found when processing input"},
                                             {2, "Decoding error: Invalid data found when processing input"},
                                             {3, "Permission denied"}};
    EXPECT_EQ(unread, expected);
    // a report that describes no input says nothing
    EXPECT_EQ(reportedInputLengths("Conversion failed!\n", {"/m/a.ogg"}).value(0).seconds, 0);
    // An empty report yields no failures, even though none of the five paths was seen in it.
    EXPECT_TRUE(unreadInputs("", paths).isEmpty());
}

TEST(FFmpegProgress, PercentagesFromStatusLines)
{
    struct Case {
        const char *name;
        // total is the known length in seconds, with 0 for none; find tells the object to take the
        // length from a Duration line; offset is the number of seconds already done by earlier
        // pieces.
        double total;
        bool find;
        double offset;
        QStringList lines;
        QList<int> reports;
    };
    // 1 minute 40 is 100 seconds, so with this line the seconds in a status line read directly as
    // percent, give or take the rounding.
    const QString d100 = QStringLiteral("  Duration: 00:01:40.00, start: 0.000000, bitrate: 64 kb/s");
    auto st = [](const char *t) { return QStringLiteral("size=     100kB time=%1 bitrate= 64.0kbits/s speed=50x").arg(t); };
    // Times lose their fraction first, so 29.04 counts as 29. In doubles 29 / 100 * 100 is
    // slightly below 29 and is cut to 28; multiplying first would give 29. A length of 0.50 s
    // becomes 0 and counts as not found, so the next Duration line is used: 1 of 4 s gives 25.
    // With the offset, (50 + 10) of 100 gives 60.
    const Case cases[] = {
        {"29 of 100 s gives 28", 0, true, 0, {d100, st("00:00:29.04")}, {28}},
        {"1 of 3 s gives 33", 0, true, 0, {"  Duration: 00:00:03.00, start: 0", st("00:00:01.00")}, {33}},
        {"only growing values", 0, true, 0,
         {d100, st("00:00:10.00"), st("00:00:10.50"), st("00:00:05.00"), st("00:00:20.00")}, {10, 20}},
        {"above 100 passes", 0, true, 0, {d100, st("00:02:00.00")}, {120}},
        {"0 is never reported", 0, true, 0, {d100, st("00:00:00.50")}, {}},
        {"N/A and a time without size give nothing", 0, true, 0,
         {d100, "size=N/A time=N/A bitrate=N/A", "time=00:00:50.00 bitrate=1"}, {}},
        {"capital label", 0, true, 0, {"  DURATION: 00:01:00.00", st("00:00:30.00")}, {50}},
        {"file names and tag values do not set the total", 0, true, 0,
         {"Input #0, mp3, from '/a/Duration: 00:00:10.00 size=1 time=00:00:09.00.mp3':",
          "    comment         : Duration: 00:00:10.00", "    comment         : size=1 time=00:00:09.00", d100,
          st("00:00:29.00")},
         {28}},
        {"a duration under one second keeps looking", 0, true, 0,
         {"  Duration: 00:00:00.50, start: 0", st("00:00:01.00"), "  Duration: 00:00:04.00", st("00:00:01.00")},
         {25}},
        {"a given total ignores Duration lines", 60, false, 0, {"  Duration: 00:00:10.00", st("00:00:30.00")}, {50}},
        {"offset of earlier pieces", 100, false, 50, {st("00:00:10.00")}, {60}},
        {"no total: nothing", 0, true, 0, {st("00:00:30.00")}, {}},
        {"frame status lines", 0, true, 0,
         {d100, "frame=   25 fps=0.0 q=-1.0 size=     256kB time=00:00:50.00 bitrate=41.9kbits/s"}, {50}},
    };
    for (const auto &c : cases) {
        // Each case needs a new object, because it remembers the total it found and the highest
        // value it reported.
        FFmpegProgress p(c.total, c.find);
        p.setOffset(c.offset);
        QList<int> got;
        for (const QString &l : c.lines)
            if (auto v = p.feed(l))
                got << *v;
        EXPECT_EQ(got, c.reports) << c.name;
    }
    // A status line arrives while the total is still wanted and not found, and missedTotal() has
    // to record that.
    FFmpegProgress none(0, true);
    none.feed(st("00:00:30.00"));
    EXPECT_TRUE(none.missedTotal());
    // The time written, with its fraction, from status lines only.
    FFmpegProgress written(0, true);
    EXPECT_EQ(written.written(), 0);
    // The list elements must all be QString for the loop to deduce its type, hence the
    // QStringLiteral around the literals.
    for (const QString &l : {d100, st("00:00:01.25"), QStringLiteral("    comment         : size=1 time=00:09:00.00"),
                             QStringLiteral("frame=   25 fps=0.0 q=-1.0 size=     256kB time=01:02:03.50 bitrate=1")})
        written.feed(l);
    // The latest status time replaces the earlier one: 1 * 3600 + 2 * 60 + 3.5 = 3723.5. The nine
    // minutes in the comment tag are ignored. Unlike the percentages, this value keeps its
    // fraction.
    EXPECT_DOUBLE_EQ(written.written(), 3723.5);
    // A total of 0 gives no value, which also avoids dividing by zero.
    EXPECT_EQ(progressPercent(5, 0), std::nullopt);
    EXPECT_EQ(progressPercent(29, 100), 28);
}

TEST(GenSplits, PlansPieces)
{
    struct Case {
        double dur, step;
        // When true, a rest shorter than one step is added to the last piece instead of becoming a
        // piece of its own.
        bool segment;
        QList<QPair<QString, QString>> pieces;
    };
    // For 125 s in steps of 41, three full pieces end at 123 and leave 2 s. Without segment that
    // rest is a fourth piece; with it the third piece grows to 43. The 0.02 s left of 60.02 is
    // merged even without segment.
    const Case cases[] = {
        {25, 10, false, {{"0", "10"}, {"10", "10"}, {"20", "5"}}},
        {25, 10, true, {{"0", "10"}, {"10", "15"}}},
        {125, 41, true, {{"0", "41"}, {"41", "41"}, {"82", "43"}}},
        {125, 41, false, {{"0", "41"}, {"41", "41"}, {"82", "41"}, {"123", "2"}}},
        {100, 33, true, {{"0", "33"}, {"33", "33"}, {"66", "34"}}},
        {120, 60, false, {{"0", "60"}, {"60", "60"}}},
        {120, 60, true, {{"0", "60"}, {"60", "60"}}},
        {30, 60, false, {{"0", "30"}}},
        {0, 10, false, {}},
        // a step of 0 or below plans nothing instead of looping
        {100, 0, false, {}},
        {100, 0, true, {}},
        {100, -5, false, {}},
        // the real length: the last piece ends with the rest of the file
        {47.86, 10, false, {{"0", "10"}, {"10", "10"}, {"20", "10"}, {"30", "10"}, {"40", "7.86"}}},
        // a rest of timestamp noise joins the last piece
        {60.02, 60, false, {{"0", "60.02"}}},
        {47.5, 10, true, {{"0", "10"}, {"10", "10"}, {"20", "10"}, {"30", "17.5"}}},
    };
    for (const auto &c : cases) {
        QList<QPair<QString, QString>> got;
        for (const Piece &p : genSplits(c.dur, c.step, c.segment))
            got.append({p.start, p.length});
        // The pieces are compared as text, so the rounding is checked as well: 47.86 - 40 is not
        // exactly 7.86 in a double, but the text must be "7.86".
        EXPECT_EQ(got, c.pieces) << c.dur << "/" << c.step << "/" << c.segment;
    }
}

TEST(EqualSplits, EqualPiecesOfTheRealLengthReachTheEnd)
{
    struct Case {
        double dur;
        qint64 parts;
        QList<QPair<QString, QString>> pieces;
    };
    // For 10 s in 3 parts the third start is 6.667, which is 20 / 3 rounded. Adding up the rounded
    // lengths would give 6.666 and the last piece would end at 9.999. A length or a part count of
    // 0 plans nothing.
    const Case cases[] = {
        {47, 4, {{"0", "11.75"}, {"11.75", "11.75"}, {"23.5", "11.75"}, {"35.25", "11.75"}}},
        {10, 3, {{"0", "3.333"}, {"3.333", "3.333"}, {"6.667", "3.333"}}},
        {47.86, 2, {{"0", "23.93"}, {"23.93", "23.93"}}},
        {5, 1, {{"0", "5"}}},
        {0, 3, {}},
        {10, 0, {}},
    };
    for (const auto &c : cases) {
        QList<QPair<QString, QString>> got;
        double end = 0;
        for (const Piece &p : equalSplits(c.dur, c.parts)) {
            got.append({p.start, p.length});
            // Overwritten on each pass, so after the loop it holds the end of the last piece.
            end = p.start.toDouble() + p.length.toDouble();
        }
        EXPECT_EQ(got, c.pieces) << c.dur << "/" << c.parts;
        // The row with 0 parts has no pieces, so end stays 0 and would not be near its length of
        // 10.
        if (!got.isEmpty())
            EXPECT_NEAR(end, c.dur, 0.001) << c.dur << "/" << c.parts;
    }
    // Three decimals at most, with trailing zeros dropped. A large value must not turn into
    // exponent notation, as a default six-digit number format would do here.
    EXPECT_EQ(secondsText(1234567.0004), "1234567");
    EXPECT_EQ(secondsText(0.0004), "0");
    EXPECT_EQ(secondsText(2.5), "2.5");
}

} // namespace
