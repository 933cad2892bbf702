// The audio extraction page and the video list rows on the real ffmpeg.
#include <QDir>
#include <QListView>

#include <gtest/gtest.h>

#include "modules/functions.h"
#include "pageenv.h"
#include "widgets/videoTools/videoTools.h"

using namespace pagetest;
using test::waitFor;

namespace {

// Returns bare file names sorted by name, so a folder can be compared with a fixed list.
// Subfolders are left out, and a missing folder gives an empty list.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// The two good clips share the stem "clip" but sit in different folders, so their tracks would
// land in one folder unless the page keeps them apart. The third row shows that one failure does
// not stop the others.
TEST(VideoExtractAudio, TracksOfEachVideoGoToAFolderOfItsOwn)
{
    OutputDir out;
    test::TempDir in;
    QDir().mkpath(in.file("a"));
    QDir().mkpath(in.file("b"));
    const QString mkv = in.file("a/clip.mkv");
    const QString mp4 = in.file("b/clip.mp4");
    const QString broken = in.file("a/broken.mp4");
    const QStringList video{"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10"};
    // Two tracks in two codecs, so that each output's extension has to follow its own stream: the
    // first becomes clip_0.aac, the second clip_1.ac3.
    ASSERT_TRUE(ffmpeg(video + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                                           "sine=frequency=880:duration=2", "-map", "0", "-map", "1", "-map", "2",
                                           "-c:v", "mpeg4", "-c:a:0", "aac", "-c:a:1", "ac3", mkv}));
    // The title changes what the row displays, "Holiday", but not the output names, which still
    // come from the stem: clip_0.aac.
    ASSERT_TRUE(ffmpeg(video + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-map", "0", "-map",
                                           "1", "-c:v", "mpeg4", "-c:a", "aac", "-metadata", "title=Holiday", mp4}));
    // Broken once listed: a file that is no video is refused when added.
    ASSERT_TRUE(ffmpeg(video + QStringList{"-c:v", "mpeg4", broken}));
    const QStringList inputs{mkv, mp4, broken};
    QStringList hashes;

    VideoExtractAudio page;
    page.addFiles(inputs);
    // Rows arrive some time after addFiles() returns, so the wait must come before any items.at().
    ASSERT_TRUE(waitFor([&] { return page.items.size() == 3; }, test::kWaitRead));
    EXPECT_EQ(page.items.at(0)->display.mid(0, 4), QStringList({"clip", "", "0:0:2", "mkv"}));
    EXPECT_EQ(page.items.at(1)->display.mid(0, 4), QStringList({"Holiday", "", "0:0:2", "mp4"}));
    EXPECT_EQ(page.items.at(2)->display.mid(0, 4), QStringList({"broken", "", "0:0:2", "mp4"}));
    test::writeFile(broken, QByteArray("no video here").repeated(100));
    // Hashed after the third file is spoilt and before the task starts, so a later difference can
    // only come from the run.
    for (const QString &f : inputs)
        hashes.append(fileHash(f));

    // The output folder is made again when it went missing.
    ASSERT_TRUE(QDir(out.path()).removeRecursively());
    ASSERT_TRUE(page.startTask());
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));

    EXPECT_EQ(statusNames(page.items), QStringList({"success", "success", "failure"}));
    const QString mkvOut = page.items.at(0)->getOutPath();
    const QString mp4Out = page.items.at(1)->getOutPath();
    // Compared as a set because either row may get the plain name; the other then takes " - 1".
    EXPECT_EQ(QSet<QString>({mkvOut, mp4Out}), QSet<QString>({out.path() + "/clip", out.path() + "/clip - 1"}));
    EXPECT_EQ(listing(mkvOut), QStringList({"clip_0.aac", "clip_1.ac3"}));
    EXPECT_EQ(listing(mp4Out), QStringList({"clip_0.aac"}));
    EXPECT_EQ(probeCodecs(mkvOut + "/clip_0.aac"), QStringList({"audio:aac"}));
    EXPECT_EQ(probeCodecs(mkvOut + "/clip_1.ac3"), QStringList({"audio:ac3"}));
    // AC-3 is written in whole frames of 1536 samples, about 35 ms at 44.1 kHz, so the length is
    // not exactly 2 s.
    EXPECT_NEAR(probeDuration(mkvOut + "/clip_1.ac3"), 2.0, 0.15);
    EXPECT_EQ(page.items.at(2)->getOutPath(), out.path() + "/broken");
    for (int i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(fileHash(inputs.at(i)), hashes.at(i));

    // Title or stem, and author, are searched.
    page.search("holi");
    // "holi" finds "Holiday" whatever the case, while row 0 shows only its stem "clip" and is
    // hidden.
    EXPECT_TRUE(page.viewList->isRowHidden(0));
    EXPECT_FALSE(page.viewList->isRowHidden(1));
}

TEST(VideoExtractAudio, AFileInTheWayOfTheFolderFailsThatRowOnly)
{
    OutputDir out;
    test::TempDir in;
    const QString clip = in.file("clip.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
                        "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", clip}));
    // Takes the very path the job needs for its folder, since clip.mp4 extracts to "clip" in the
    // output folder.
    test::writeFile(out.path() + "/clip", "a plain file");
    VideoExtractAudio page;
    page.addFiles({clip});
    ASSERT_TRUE(waitFor([&] { return page.items.size() == 1; }, test::kWaitRead));
    test::LogCapture log;
    ASSERT_TRUE(page.startTask());
    ASSERT_TRUE(waitFor([&] { return !page.running; }, test::kWaitJob));
    EXPECT_EQ(statusNames(page.items), QStringList({"failure"}));
    // The row must fail without replacing or changing the file it ran into.
    EXPECT_EQ(test::readFile(out.path() + "/clip"), QByteArray("a plain file"));
    EXPECT_EQ(log.count("Extract audio from video: a file is in the way"), 1);
}
