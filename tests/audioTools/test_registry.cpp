// What the audio edition registers and how its catalogue orders it.
#include <gtest/gtest.h>

#include "pageenv.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/videoTools/videoTools.h"

// The same set of tools is read twice, first as registered and then as sorted by catalogueOrder
// with ORDEREDTOOLS. The two orders differ: AudioMeta is registered first, yet "Audio Metadata" is
// the fifth card.
TEST(AudioEdition, CatalogueShowsTheSixPagesInOrderAndRegistryKeepsDefinitionOrder)
{
    pagetest::ensureApp();
    QStringList registered;
    for (const ToolType *t : BaseTool::allTools())
        registered.append(t->className());
    // The whole list is compared, so adding, dropping or reordering a registered tool fails here.
    // This list holds class names, the one below display names.
    EXPECT_EQ(registered, QStringList({"AudioMeta", "AudioSplit", "AudioMerge", "AudioCompression", "AudioConv",
                                       "VideoExtractAudio"}));

    QStringList cards;
    for (const ToolType *t : catalogueOrder(BaseTool::allTools(), ORDEREDTOOLS))
        cards.append(t->name());
    EXPECT_EQ(cards, QStringList({"Convert Audio", "Compress Audio", "Merge Audio", "Split Audio", "Audio Metadata",
                                  "Extract Audio From Video"}));
}

TEST(AudioEdition, EditionsTemplatesAndAcceptedExtensions)
{
    // Rows are filled by position. The last three flags say whether the accepted inputs contain
    // .m4a, .m4b and .mp4.
    struct Case { const ToolType &type; bool thumb, progress; TaskType task; bool m4a, m4b, video; };
    const Case cases[] = {
        {ToolType::of<AudioMeta>(), true, false, TaskType::singleAnimation, true, true, false},
        {ToolType::of<AudioSplit>(), true, true, TaskType::singleProgress, true, true, false},
        {ToolType::of<AudioMerge>(), true, true, TaskType::singleProgress, true, false, false},
        {ToolType::of<AudioCompression>(), true, true, TaskType::sequence, false, false, false},
        {ToolType::of<AudioConv>(), true, true, TaskType::sequence, true, true, true},
        {ToolType::of<VideoExtractAudio>(), true, false, TaskType::sequence, false, false, true},
    };
    for (const Case &c : cases) {
        // The checks below do not stop the loop on failure, so each one prints the class name to
        // tell which row broke.
        const std::string what = c.type.className().toStdString();
        EXPECT_EQ(c.type.initItem().hasThumbnail, c.thumb) << what;
        EXPECT_EQ(c.type.initItem().hasProgress, c.progress) << what;
        EXPECT_EQ(c.type.initItem().progress.load(), 0) << what;
        EXPECT_EQ(c.type.taskType(), c.task) << what;
        // A tool that gives no input list is treated as one with an empty list, so a row of three
        // false flags passes in both cases.
        const QStringList exts = c.type.inExts().value_or(QStringList());
        EXPECT_EQ(exts.contains(".m4a"), c.m4a) << what;
        EXPECT_EQ(exts.contains(".m4b"), c.m4b) << what;
        EXPECT_EQ(exts.contains(".mp4"), c.video) << what;
        EXPECT_TRUE(ToolRegistry::admits(c.type, &KaAudio::cls)) << what;
        EXPECT_TRUE(ToolRegistry::admits(c.type, &KaSuite::cls)) << what;
        for (const EditionClass *other : {&KaImage::cls, &KaBook::cls, &KaPDF::cls, &KaTool::cls})
            EXPECT_FALSE(ToolRegistry::admits(c.type, other)) << what << " " << other->key;
        // Both sides are booleans: VideoExtractAudio must be admitted to KaVideo, and the other
        // five must be refused.
        EXPECT_EQ(ToolRegistry::admits(c.type, &KaVideo::cls), c.type.className() == "VideoExtractAudio") << what;
    }
    // Order counts in this comparison, not just which extensions are offered.
    EXPECT_EQ(ToolType::of<AudioConv>().outExts(), QStringList({".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"}));
    EXPECT_EQ(ToolType::of<AudioMerge>().outExts(), QStringList({".mp3", ".wav", ".flac"}));
    EXPECT_TRUE(ToolType::of<AudioCompression>().outExts().isEmpty());
    // The framework's own template stays as it was.
    EXPECT_FALSE(BaseTool::initItem().hasThumbnail);
    EXPECT_FALSE(BaseTool::initItem().hasProgress);
}
