// What conversions, compressions and merges encode: picture depth and
// colour tags that match the pixels, sound the output's encoder takes,
// track names, languages and dispositions, and AVI quality. Real ffmpeg on
// small lavfi clips.
#include "videofixtures.h"

#include "common/testutil.h"
#include "modules/videos.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace mediatest;
using namespace videotest;

namespace {

// ffmpeg output options; makeDeepClip puts them just before the output path, so they apply to the
// encoded stream. ffprobe reports the same words, which is why the expected values below repeat
// them.
const QStringList kPq{"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"};
const QStringList kBt709{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};

// A 10-bit H.264 clip of `source` with sound and the given colour tags.
bool makeDeepClip(const QString &path, const QStringList &colour, const QString &source = "testsrc=d=1:s=64x48:r=10",
                  const QString &pixFmt = "yuv420p10le")
{
    // Both inputs are synthetic, one for the picture and one for the sound, and -shortest ends the
    // clip with the shorter. The result is false when ffmpeg fails, so callers assert on it before
    // they use the path.
    return ff(QStringList{"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-pix_fmt", pixFmt, "-c:a", "aac", "-shortest"}
              + colour + QStringList{path})
        .ok();
}

// The first video stream's fields, "key=value".
QMap<QString, QString> videoFields(const QString &path)
{
    QMap<QString, QString> out;
    // nw=1 drops the section wrappers, which leaves only key=value lines to parse. A file without
    // a video stream gives an empty map, and its lookups then yield empty strings that fail the
    // comparisons.
    const QString text = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,profile,pix_fmt,width,height,color_transfer,color_primaries,"
                                     "color_space",
                                     "-of", "default=nw=1", path})
                             .outText();
    for (const QString &l : text.split('\n', Qt::SkipEmptyParts)) {
        const int eq = l.indexOf('=');
        out[l.left(eq)] = l.mid(eq + 1).trimmed();
    }
    return out;
}

// The mean luma of the first frame, 8-bit scale.
double meanLuma(const QString &path)
{
    // The metadata filter prints through ffmpeg's log, so the number is read from stderr and the
    // log level must not be lowered here.
    const QString err = runProcess(QStringLiteral("/usr/bin/ffmpeg"),
                                   {"-hide_banner", "-i", path, "-vf",
                                    "signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-frames:v", "1", "-f",
                                    "null", "-"})
                            .errText();
    const QRegularExpressionMatch m = QRegularExpression("YAVG=([0-9.]+)").match(err);
    // Real luma is never negative, so -1 marks a run that printed no value.
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Compares two clips of equal size frame by frame and reads the overall score from the log: 1
// means identical, and -1 means no score was printed, which fails any lower bound.
double ssim(const QString &a, const QString &b)
{
    const QString err = runProcess(QStringLiteral("/usr/bin/ffmpeg"),
                                   {"-hide_banner", "-i", a, "-i", b, "-lavfi", "ssim", "-f", "null", "-"})
                            .errText();
    const QRegularExpressionMatch m = QRegularExpression("All:([0-9.]+)").match(err);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Per stream: "type|default|language|handler_name".
QStringList trackFields(const QString &path)
{
    // The rows come out comma-separated in stream order. A tag the container lacks is left out
    // rather than printed empty, so such a row has fewer fields.
    const QString text = probeEntries(path,
                                      "stream=codec_type:stream_disposition=default:stream_tags=language,handler_name",
                                      "csv=p=0:nk=1");
    return text.trimmed().split('\n', Qt::SkipEmptyParts);
}

} // namespace

// A 10-bit HDR clip (PQ, BT.2020) of 64x48, or a 10-bit 4:4:4 SDR one at an
// odd size (65x49): 4:2:0 at an even size comes out.
bool makeDeepInput(const QString &path, bool hdr)
{
    // 4:4:4 has no subsampled chroma, so x264 accepts 65x49 there; with 4:2:0 it would refuse the
    // odd size.
    return hdr ? makeDeepClip(path, kPq) : makeDeepClip(path, kBt709, "testsrc=d=1:s=65x49:r=10", "yuv444p10le");
}

// One input and what ffprobe must report for its conversion. The strings are compared literally,
// so they have to be spelled as ffprobe prints them.
struct DeepConversion {
    std::string name; // the output's file name
    bool hdr;         // the input
    // An empty profile means it is not checked. The colour fields are always compared, with
    // "unknown" for an output that carries no tag.
    QString codec, pixFmt, profile, transfer, primaries, space;
};

class DeepPictures : public ::testing::TestWithParam<DeepConversion> {};

TEST_P(DeepPictures, KeepTheirDepthOrAreToneMapped)
{
    const DeepConversion &c = GetParam();
    test::TempDir dir;
    const QString in = dir.file(c.hdr ? "hdr.mp4" : "sdr10.mkv");
    ASSERT_TRUE(makeDeepInput(in, c.hdr));
    // The prefix keeps input and output apart: the case "hdr.mp4" reads a clip of that very name
    // in the same folder.
    const QString out = dir.file(QString::fromStdString("out-" + c.name));
    ASSERT_TRUE(convertVideo(in, out, [](int) {}));
    const auto f = videoFields(out);
    EXPECT_EQ(f["codec_name"], c.codec);
    EXPECT_EQ(f["pix_fmt"], c.pixFmt);
    if (!c.profile.isEmpty()) {
        EXPECT_EQ(f["profile"], c.profile);
    }
    EXPECT_EQ(f["color_transfer"], c.transfer);
    EXPECT_EQ(f["color_primaries"], c.primaries);
    EXPECT_EQ(f["color_space"], c.space);
    // An odd size is rounded up to even, not cropped: 65x49 becomes 66x50, while 64x48 stays as it
    // is.
    EXPECT_EQ(f["width"] + 'x' + f["height"], c.hdr ? "64x48" : "66x50");
}

// The values follow the field order of DeepConversion. googletest needs distinct test names within
// a suite, so give a new case its own name.
INSTANTIATE_TEST_SUITE_P(
    EveryOutput, DeepPictures,
    ::testing::Values(
        // H.264 High 10 and VP9 profile 2 keep 10 bits with the colour.
        DeepConversion{"hdr.mp4", true, "h264", "yuv420p10le", "High 10", "smpte2084", "bt2020", "bt2020nc"},
        DeepConversion{"hdr.webm", true, "vp9", "yuv420p10le", "Profile 2", "smpte2084", "bt2020", "bt2020nc"},
        DeepConversion{"sdr.mov", false, "h264", "yuv420p10le", "High 10", "bt709", "bt709", "bt709"},
        // MPEG-4 Part 2 has 8 bits and no colour tags: HDR is tone-mapped.
        DeepConversion{"hdr.avi", true, "mpeg4", "yuv420p", "", "unknown", "unknown", "unknown"},
        DeepConversion{"sdr.avi", false, "mpeg4", "yuv420p", "", "unknown", "unknown", "unknown"}),
    test::ByName());

TEST(VideoEncode, CompressionKeepsTheDepthAndColourAsConversionDoes)
{
    test::TempDir dir;
    const QString hdr = dir.file("hdr.mp4");
    ASSERT_TRUE(makeDeepInput(hdr, true));
    // Compression is a separate entry point from conversion, so its choice of depth and colour is
    // checked on its own, with the same kind of HDR input.
    ASSERT_TRUE(compressVideo(hdr, dir.file("small.mp4"), "low", [](int) {}));
    const auto small = videoFields(dir.file("small.mp4"));
    EXPECT_EQ(small["pix_fmt"], "yuv420p10le");
    EXPECT_EQ(small["color_transfer"], "smpte2084");
}

TEST(VideoEncode, AToneMappedPqGreyIsNearSdrWhite)
{
    test::TempDir dir;
    const QString grey = dir.file("grey.mp4");
    // A flat colour makes the mean luma of one frame stand for the whole clip.
    ASSERT_TRUE(makeDeepClip(grey, kPq, "color=c=0x808080:s=32x32:r=10:d=1"));
    // A PQ grey of about 90 nits is near SDR white once tone-mapped; its
    // plain PQ code value would show as a dull mid grey.
    ASSERT_TRUE(convertVideo(grey, dir.file("grey.avi"), [](int) {}));
    // The input's mean is on the 10-bit scale, so 255 / 1023 brings it to that of the 8-bit AVI.
    // Grey 0x80 in limited range is about 504 of 1023, or 126 of 255, so the output must exceed
    // roughly 138. Copying the code values unchanged would stay near 126 and fail.
    EXPECT_GT(meanLuma(dir.file("grey.avi")), meanLuma(grey) * 255 / 1023 + 12);
}

namespace {

// Items of the files as the reader makes them.
ItemList itemsOf(const QStringList &paths)
{
    ItemList list;
    for (const QString &p : paths) {
        auto it = std::make_shared<Item>();
        it->inPath = p;
        // The properties are probed from the file itself, so every path must exist before this is
        // called. The order of the paths becomes the order of the merge.
        it->video = getVideoMeta(p).props;
        list << it;
    }
    return list;
}

} // namespace

TEST(VideoEncode, MergedClipsShareOneDepthAndColour)
{
    test::TempDir dir;
    const QString hdr = dir.file("hdr.mp4"), hdr2 = dir.file("hdr2.mp4"), plain = dir.file("plain.mp4");
    ASSERT_TRUE(makeDeepClip(hdr, kPq));
    // A different test pattern with the same tags, so the two HDR inputs differ in picture but not
    // in colour.
    ASSERT_TRUE(makeDeepClip(hdr2, kPq, "testsrc2=d=1:s=64x48:r=10"));
    ASSERT_TRUE(makeClip(plain, 1, "64x48", 10, kBt709));
    // The transfer depends on whether all inputs agree: two PQ clips stay PQ, while PQ with BT.709
    // gives BT.709. The 10-bit depth is kept in both cases.
    struct Case { QStringList in; QString out, pixFmt, transfer; };
    const Case cases[] = {
        {{hdr, hdr2}, "both-hdr.mp4", "yuv420p10le", "smpte2084"},
        // Mixed curves: the HDR clip is tone-mapped.
        {{hdr, plain}, "hdr-first.mp4", "yuv420p10le", "bt709"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out.toStdString());
        const QString out = dir.file(c.out);
        ASSERT_TRUE(mergeVideo(itemsOf(c.in), out, [](int) {}));
        const auto f = videoFields(out);
        EXPECT_EQ(f["pix_fmt"], c.pixFmt);
        EXPECT_EQ(f["color_transfer"], c.transfer);
    }
}

TEST(VideoEncode, SurroundSoundToWebmAndTrackNamesLanguagesAndDispositions)
{
    test::TempDir dir;
    // 5.1(side) and 5.0(side) AC-3, which Opus does not take as they are.
    const QString surround = dir.file("surround.mkv");
    // The one sine input is mapped twice, and each copy gets its own aformat filter, which gives
    // two AC-3 tracks with different layouts in one file.
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-f", "lavfi", "-i", "sine=d=1", "-map", "0",
                    "-map", "1", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-filter:a:0",
                    "aformat=channel_layouts=5.1(side)", "-filter:a:1", "aformat=channel_layouts=5.0(side)", surround})
                    .ok());
    ASSERT_TRUE(convertVideo(surround, dir.file("surround.webm"), [](int) {}));
    // The channel counts stay 6 and 5, so nothing is downmixed; only the side layouts change to
    // the plain 5.1 and 5.0.
    EXPECT_EQ(probeEntries(dir.file("surround.webm"), "stream=codec_name,channels,channel_layout", "csv=p=0")
                  .trimmed()
                  .split('\n'),
              QStringList({"vp9", "opus,6,5.1", "opus,5,5.0"}));

    // English (default) and German (not) sound with titles, and French
    // subtitles that are not default.
    const QString srt = dir.file("s.srt"), tracks = dir.file("tracks.mkv");
    test::writeFile(srt, "1\n00:00:00,000 --> 00:00:00,800\nBonjour\n");
    // Inputs 0 to 3 are picture, two tones and subtitles, and the -map order fixes the stream
    // order the expected rows rely on. A disposition of 0 clears the default flag explicitly, so
    // the muxer's own choice does not decide it.
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi",
                    "-i", "sine=f=880:d=1", "-i", srt, "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:v",
                    "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", "-metadata:s:a:0", "language=eng",
                    "-metadata:s:a:0", "title=Main", "-metadata:s:a:1", "language=deu", "-metadata:s:a:1",
                    "title=Kommentar", "-metadata:s:s:0", "language=fra", "-metadata:s:s:0", "title=Sous-titres",
                    "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0", tracks})
                    .ok());
    struct Case { QString ext; QStringList want; };
    // Track titles must come back as handler names; the untitled video track shows VideoHandler.
    // The MOV video row has no language field, and German reads "ger" there but "deu" in MP4.
    const Case cases[] = {
        {"mp4", {"video,1,und,VideoHandler", "audio,1,eng,Main", "audio,0,deu,Kommentar", "subtitle,0,fra,Sous-titres"}},
        {"mov", {"video,1,VideoHandler", "audio,1,eng,Main", "audio,0,ger,Kommentar", "subtitle,0,fra,Sous-titres"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ext.toStdString());
        const QString out = dir.file("tracks." + c.ext);
        ASSERT_TRUE(convertVideo(tracks, out, [](int) {}));
        // Joined into one string, a mismatch shows all the tracks at once.
        EXPECT_EQ(trackFields(out).join(" | "), c.want.join(" | "));
    }
    // No subtitle track left on: nothing to change. Not an MP4: refused.
    const QByteArray before = test::readFile(dir.file("tracks.mp4"));
    // Having nothing to disable counts as success, and the byte comparison shows the file is left
    // alone. This needs the tracks.mp4 that the loop above wrote.
    EXPECT_TRUE(disableFirstSubtitleTrack(dir.file("tracks.mp4")));
    EXPECT_EQ(test::readFile(dir.file("tracks.mp4")), before);
    EXPECT_FALSE(disableFirstSubtitleTrack(dir.file("surround.webm")));
    EXPECT_FALSE(disableFirstSubtitleTrack(srt));
}

TEST(VideoEncode, AviLooksLikeItsInput)
{
    test::TempDir dir;
    const QString in = dir.file("detail.mp4"), out = dir.file("detail.avi");
    // The mandelbrot source never ends by itself, so -t sets the length. The low CRF keeps the
    // input close to its source, with plenty of fine detail for the AVI encoder to lose.
    ASSERT_TRUE(ff({"-f", "lavfi", "-i", "mandelbrot=s=320x180:r=50", "-t", "1", "-c:v", "libx264", "-crf", "12",
                    "-pix_fmt", "yuv420p", in})
                    .ok());
    ASSERT_TRUE(convertVideo(in, out, [](int) {}));
    // The encoder's default of 200 kb/s gives about 0.95 here.
    EXPECT_GT(ssim(out, in), 0.985);
}

TEST(VideoEncode, PixelDepthsOpusLayoutsAndQuickTimeLanguages)
{
    // Depth is bits per component, not per pixel: rgb24 is 8, and formats with fewer bits, such as
    // rgb565le, also count as 8. Digits in a name can mislead, as in nv12, which is 8. An empty
    // name gives 0.
    const std::pair<const char *, int> depths[] = {
        {"yuv420p", 8},     {"nv12", 8},       {"rgb24", 8},     {"rgb565le", 8}, {"bgr444be", 8},
        {"yuv420p10le", 10}, {"p010le", 10},   {"y210le", 10},   {"gray12be", 12}, {"yuv444p16le", 16},
        {"rgb48le", 16},    {"gbrpf32le", 32}, {"yuv420p9le", 9}, {"", 0},
    };
    for (const auto &[name, bits] : depths)
        EXPECT_EQ(pixelFormatDepth(name), bits) << name;

    // The probe's depth and colour; "unknown" counts as not said.
    const auto props = videoProps(nlohmann::ordered_json::parse(
        R"({"streams":[{"codec_type":"video","width":64,"height":48,"pix_fmt":"yuv420p","bits_per_raw_sample":"10",
            "color_transfer":"arib-std-b67","color_primaries":"bt2020","color_space":"unknown"}]})"));
    // The stated raw sample depth wins over the pixel format, whose name alone would give 8.
    EXPECT_EQ(props.bitDepth, 10);
    // arib-std-b67 is the HLG curve, so HDR is not limited to PQ.
    EXPECT_TRUE(props.hdr());
    EXPECT_EQ(props.primaries, "bt2020");
    EXPECT_EQ(props.matrix, "");

    // Index n - 1 holds the layout for n channels, so 3 gives "3.0" and 6 gives "5.1".
    const QStringList layouts{"mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(opusLayout(n), layouts[n - 1]) << n;
    // Counts above 8 are capped at the largest layout.
    EXPECT_EQ(opusLayout(12), "7.1");

    // Both ISO 639-2 variants of a language may come in, in either case, and come out in the one
    // spelling MOV takes. A code can also shrink to two letters, padded with a space to keep three
    // characters: "hrv" gives "hr ".
    EXPECT_EQ(movLanguage("deu"), "ger");
    EXPECT_EQ(movLanguage("FRE"), "fra");
    EXPECT_EQ(movLanguage("eng"), "eng");
    EXPECT_EQ(movLanguage("hrv"), "hr ");
}

namespace {

// Hidden files are included so that a leftover dot file counts too. Directories are not listed,
// and a missing folder gives an empty list.
QStringList filesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(LostVideo, AClipCutShortFailsEveryJobAndIsNamed)
{
    test::TempDir dir;
    const QString good = dir.file("good.mp4"), silent = dir.file("silent.mkv");
    ASSERT_TRUE(makeClip(good, 2));
    ASSERT_TRUE(makeSilentClip(silent, 3));
    // 92 % of their bytes: the header still declares 20 s
    QStringList cuts;
    for (const char *name : {"cut.mp4", "cut.mkv"}) {
        const QString whole = dir.file(QStringLiteral("whole-%1").arg(name));
        // faststart moves the MP4 index to the front. At its usual place at the end it would be
        // lost with the cut, and the file would not open at all instead of opening short.
        ASSERT_TRUE(makeClip(whole, 20, "64x48", 10, {"-movflags", "+faststart"}));
        const QByteArray bytes = test::readFile(whole);
        cuts << dir.file(name);
        // The multiplication comes first because this is integer arithmetic: 50000 bytes give
        // 46000, while 92 / 100 alone would be 0.
        test::writeFile(cuts.last(), bytes.left(bytes.size() * 92 / 100));
    }
    const QString out = dir.file("out");
    for (const QString &cut : cuts) {
        const QString name = QFileInfo(cut).fileName();
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = test::readFile(cut);
        struct Job {
            const char *what;
            std::function<bool()> run;
            // The merge reason gives the file name and position, the others the full path, so each
            // job carries its own expected start.
            QString named; // how the reason starts
        };
        // The lambdas capture by reference, which holds because they run within this pass of the
        // loop. The merge puts the cut clip between two good ones, hence "input 2 of 3".
        const QList<Job> jobs{
            {"convert", [&] { return convertVideo(cut, out + "/x.mp4", [](int) {}); },
             "Convert video: " + cut + " gives "},
            {"compress", [&] { return compressVideo(cut, out + "/x.mp4", "low", [](int) {}); },
             "Compress video: " + cut + " gives "},
            {"merge", [&] { return mergeVideo(itemsOf({good, cut, silent}), out + "/x.mp4", [](int) {}); },
             QStringLiteral("Merge video failed: \"%1\" (input 2 of 3) gives ").arg(name)},
            {"extract", [&] { return extractAudioFromVideo(cut, out + "/sound"); },
             "Extract audio from video: track 0 of " + cut + " gives "},
        };
        for (const Job &job : jobs) {
            SCOPED_TRACE(job.what);
            // Each job starts with an empty output folder, which is removed again at the end of
            // the pass, so leftovers of one job cannot affect the next.
            ASSERT_TRUE(QDir().mkpath(out));
            // Created before the job runs and once per job, so the last error read below belongs
            // to this job.
            test::LogCapture log;
            EXPECT_FALSE(job.run());
            EXPECT_EQ(filesOf(out), QStringList());
            // Extraction writes to a folder, which filesOf would not list, so it needs its own
            // check.
            EXPECT_FALSE(QFileInfo::exists(out + "/sound"));
            // With no errors logged the index is -1, and value() then returns an empty string, so
            // the checks below fail instead of the test crashing.
            const QString reason = log.errors().value(log.errors().size() - 1);
            EXPECT_TRUE(reason.startsWith(job.named)) << reason.toStdString();
            EXPECT_TRUE(reason.contains("of the 20.0 s it declares; it is cut short or damaged")) << reason.toStdString();
            EXPECT_FALSE(reason.contains(out)) << reason.toStdString();
            // A failed job must leave its input byte for byte as it was.
            EXPECT_EQ(test::readFile(cut), bytes);
            QDir(out).removeRecursively();
        }
    }

    // Good clips pass: a silent one lasts as long as its picture.
    const QString merged = dir.file("merged.mp4");
    test::LogCapture log;
    ASSERT_TRUE(mergeVideo(itemsOf({good, silent, good}), merged, [](int) {})) << log.errors().join('\n').toStdString();
    // The lengths add up: 2 + 3 + 2 = 7 s, so the silent clip in the middle keeps its full 3 s.
    EXPECT_NEAR(durationOf(merged), 7, 0.2);
    // Despite its name this is the uncut 20 s clip that the loop above made. The extracted file is
    // named after the input, with the track number added.
    ASSERT_TRUE(extractAudioFromVideo(dir.file("whole-cut.mp4"), dir.file("sound")));
    EXPECT_NEAR(durationOf(dir.file("sound/whole-cut_0.aac")), 20, 0.3);
}
