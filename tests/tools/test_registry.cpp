/*
 * Checks which page classes a registry accepts for an edition and what each page type reports
 * about itself. One helper supplies a fixed list of page types and another flattens a result into
 * class names, so the comparisons cover order as well as membership. The edition cases use a fresh
 * local registry each, while the BaseTool test works on process-wide state. Type objects are
 * shared too, so a flag changed through one reference shows through another and has to be put
 * back.
 */
#include <gtest/gtest.h>

#include "../panels/editionEnv.h"
#include "testPages.h"

namespace {

QStringList names(const QList<const ToolType *> &types)
{
    QStringList out;
    for (const ToolType *t : types)
        out.append(t->className());
    return out;
}

// The order here is the reference for the expected lists: ThumbPage stands before MergePage in the
// KaSuite case because it does so here. NoFilePage and NowherePage are in the list so that their
// absence from the results means something.
QList<const ToolType *> definedTypes()
{
    return {&ToolType::of<SeqPage>(),    &ToolType::of<ThumbPage>(), &ToolType::of<MergePage>(),
            &ToolType::of<OnePage>(),    &ToolType::of<NoFilePage>(), &ToolType::of<IconPage>(),
            &ToolType::of<NowherePage>()};
}

TEST(Registry, EachEditionOffersItsSupportedClassesInDefinitionOrder)
{
    const QList<std::pair<const EditionClass *, QStringList>> cases{
        {&KaSuite::cls, {"SeqPage", "ThumbPage", "MergePage", "OnePage", "IconPage"}},
        {&KaAudio::cls, {"SeqPage", "MergePage"}},
        {&KaImage::cls, {"ThumbPage", "IconPage"}},
        {&KaVideo::cls, {"MergePage"}},
        {&KaPDF::cls, {"OnePage", "IconPage"}},
        {&KaBook::cls, {}},
        {&KaTool::cls, {}},   // its only page is Windows-only
    };
    for (const auto &[edition, want] : cases) {
        SCOPED_TRACE(edition->key);
        // A new registry for each edition keeps classes accepted for one from showing up in the
        // next.
        ToolRegistry registry;
        for (const ToolType *t : definedTypes())
            registry.define(*t, edition);
        // A second visit of a class changes nothing.
        registry.define(ToolType::of<SeqPage>(), edition);
        EXPECT_EQ(names(registry.tools()), want);
    }
    EXPECT_FALSE(ToolRegistry::admits(ToolType::of<NoFilePage>(), &KaTool::cls));
    // A null edition has to give a plain refusal, not a crash.
    EXPECT_FALSE(ToolRegistry::admits(ToolType::of<SeqPage>(), nullptr));
}

TEST(Registry, ClassValuesAreTheirOwnOrTheNearestBases)
{
    const ToolType &seq = ToolType::of<SeqPage>();
    EXPECT_EQ(seq.className(), "SeqPage");
    EXPECT_EQ(seq.name(), "Sequence Test");
    EXPECT_EQ(seq.description(), "Runs one task per file.");
    EXPECT_EQ(seq.icon(), "");
    EXPECT_EQ(seq.taskType(), TaskType::sequence);
    EXPECT_EQ(seq.inExts(), QStringList({".txt", ".png"}));
    EXPECT_FALSE(seq.singlePage());
    EXPECT_FALSE(seq.initItem().hasThumbnail);

    EXPECT_EQ(ToolType::of<MergePage>().taskType(), TaskType::singleProgress);
    EXPECT_EQ(ToolType::of<IconPage>().taskType(), TaskType::singleAnimation);
    EXPECT_EQ(ToolType::of<OnePage>().taskType(), TaskType::singleProgress);
    EXPECT_TRUE(ToolType::of<ThumbPage>().initItem().hasThumbnail);
    // inExts() is an optional, so this passes only when a list is present and empty. NoFilePage
    // below has no list at all, and callers must keep the two cases apart.
    EXPECT_EQ(ToolType::of<NowherePage>().inExts(), QStringList());
    EXPECT_TRUE(ToolType::of<NowherePage>().category().isEmpty());

    const ToolType &single = ToolType::of<NoFilePage>();
    EXPECT_TRUE(single.singlePage());
    EXPECT_FALSE(single.inExts().has_value());
    EXPECT_EQ(single.support(), WIN);

    // The template of a page class is a fresh record: the eleven keys at
    // their start values.
    const Item &templ = seq.initItem();
    EXPECT_EQ(templ.inPath, "");
    EXPECT_EQ(templ.outPath, "");
    EXPECT_EQ(templ.size, 0);
    EXPECT_EQ(templ.status, ToolViewStatus::normal);
    EXPECT_TRUE(templ.display.isEmpty());
    EXPECT_FALSE(templ.hasProgress);
    EXPECT_EQ(templ.progress, 0);
    EXPECT_EQ(templ.coverSize, QSize(0, 0));
    EXPECT_EQ(templ.cover, "");
    EXPECT_EQ(templ.thumbnail, "");

    // The favourite flag belongs to the class.
    seq.setFavorited(true);
    EXPECT_TRUE(ToolType::of<SeqPage>().favorited());
    seq.setFavorited(false);
}

TEST(Registry, ProcessRegistryFollowsTheRunningEdition)
{
    test::ensureEdition();   // the audio edition
    // The second round repeats each registration; the result must still be two names, not four.
    for (int round = 0; round < 2; ++round) {
        BaseTool::define<SeqPage>();
        BaseTool::define<ThumbPage>();
        BaseTool::define<MergePage>();
        BaseTool::define<OnePage>();
        BaseTool::define<NoFilePage>();
        BaseTool::define<IconPage>();
        BaseTool::define<NowherePage>();
    }
    EXPECT_EQ(names(BaseTool::allTools()), QStringList({"SeqPage", "MergePage"}));
    QObject ctl;
    // The page is declared after ctl and so is destroyed first. A QObject deleted early detaches
    // from its parent, so even with ctl as parent there is no double deletion.
    std::unique_ptr<BaseTool> page(BaseTool::allTools().first()->create(&ctl));
    ASSERT_TRUE(page);
    EXPECT_TRUE(qobject_cast<SeqPage *>(page.get()));
    EXPECT_EQ(&page->toolType(), &ToolType::of<SeqPage>());
}

TEST(Registry, CatalogueOrderNamesAllTwentyFourTools)
{
    ASSERT_EQ(ORDEREDTOOLS.size(), 24);
    EXPECT_EQ(ORDEREDTOOLS.first(), "ImageConv");
    EXPECT_EQ(ORDEREDTOOLS.indexOf("AudioConv"), 7);
    EXPECT_EQ(ORDEREDTOOLS.indexOf("VideoExtractAudio"), 13);
    EXPECT_EQ(ORDEREDTOOLS.last(), "Win11Menu");
    // A set drops duplicates, so 24 here proves that no name is listed twice.
    EXPECT_EQ(QSet<QString>(ORDEREDTOOLS.begin(), ORDEREDTOOLS.end()).size(), 24);
}

} // namespace
