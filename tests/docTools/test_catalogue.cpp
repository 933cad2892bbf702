// What every edition program's catalogue holds, over the registry of the
// classes this build defines.
#include <gtest/gtest.h>

#include <QMap>

#include <iostream>

#include "common/pageenv.h"
#include "products.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/baseTool.h"

namespace {

using Editions = QList<const EditionClass *>;

// Every tool of the suite and the editions that offer it.
const QMap<QString, Editions> &suiteTools()
{
    // The lists hold pointers to the edition classes, so the tests can compare them directly with
    // the entries of editionClasses(). KaSuite stands in each list, being the edition that offers
    // every tool.
    static const Editions image{&KaSuite::cls, &KaImage::cls};
    static const Editions audio{&KaSuite::cls, &KaAudio::cls};
    static const Editions video{&KaSuite::cls, &KaVideo::cls};
    static const Editions videoImage{&KaSuite::cls, &KaVideo::cls, &KaImage::cls};
    // Adding a tool or moving it to another edition means changing this table and `fullCounts`
    // together; the first test compares the two.
    static const QMap<QString, Editions> tools{
        {"ImageConv", image},        {"ImageCompression", image},
        {"ImageToPDF", {&KaSuite::cls, &KaImage::cls, &KaPDF::cls}},
        {"ImageResize", image},      {"ImageMeta", image},
        {"ImageToAnimation", image}, {"ImageToIcon", image},
        {"AudioConv", audio},        {"AudioCompression", audio},
        {"AudioMerge", audio},       {"AudioSplit", audio},
        {"AudioMeta", audio},        {"VideoConv", video},
        {"VideoExtractAudio", {&KaSuite::cls, &KaVideo::cls, &KaAudio::cls}},
        {"VideoCompression", video}, {"VideoMerge", video},
        {"VideoSplit", video},       {"VideoMeta", video},
        {"VideoThumbnail", videoImage}, {"VideoToGIF", videoImage},
        {"BookConv", {&KaSuite::cls, &KaBook::cls}},
        {"PDFMerge", {&KaSuite::cls, &KaPDF::cls}},
        {"PDFToImage", {&KaSuite::cls, &KaPDF::cls, &KaImage::cls}},
        {"Win11Menu", {&KaSuite::cls, &KaTool::cls}},
    };
    return tools;
}

// The Windows menu switch exists only in Windows builds.
bool linuxTool(const QString &name) { return name != QLatin1String("Win11Menu"); }

// Counts per edition how many of the given tools it offers on Linux. A name missing from the table
// yields an empty list and adds nothing.
QMap<QString, int> countsOver(const QStringList &names)
{
    QMap<QString, int> counts;
    // Each edition starts at zero so that one without tools still has a key. Otherwise the map
    // could not equal `fullCounts`, which lists KaTool with 0.
    for (const EditionClass *e : editionClasses())
        counts[e->key] = 0;
    for (const QString &name : names)
        if (linuxTool(name))
            for (const EditionClass *e : suiteTools().value(name))
                ++counts[e->key];
    return counts;
}

// KaImage, for example, has the seven Image tools plus VideoThumbnail, VideoToGIF and PDFToImage,
// which makes 10. KaSuite has 23 of the 24 table entries, since Win11Menu is not counted.
const QMap<QString, int> fullCounts{{"KaSuite", 23}, {"KaImage", 10}, {"KaAudio", 6}, {"KaVideo", 8},
                                    {"KaPDF", 3},    {"KaBook", 1},   {"KaTool", 0}};

} // namespace

TEST(EditionCatalogues, TheSuiteTableGivesEachEditionItsCount)
{
    EXPECT_EQ(QStringList(suiteTools().keys()).size(), 24);
    for (const QString &name : ORDEREDTOOLS)
        EXPECT_TRUE(suiteTools().contains(name)) << name.toStdString();
    EXPECT_EQ(countsOver(ORDEREDTOOLS), fullCounts);
}

TEST(EditionCatalogues, EveryDefinedClassRegistersForItsEditionsAndTheCountsHold)
{
    pagetest::ensureApp();
    QStringList defined;
    for (const ToolType *t : BaseTool::definedTools()) {
        const QString name = t->className();
        defined.append(name);
        ASSERT_TRUE(suiteTools().contains(name)) << name.toStdString();
        // A class can be defined in the build and still be unsupported on the platform: Win11Menu
        // is accepted here only with support() false.
        EXPECT_EQ(t->support(), linuxTool(name)) << name.toStdString();
        // Each class is checked against each edition, so a tool offered where it does not belong
        // fails just like one that is missing.
        for (const EditionClass *e : editionClasses())
            EXPECT_EQ(ToolRegistry::admits(*t, e), linuxTool(name) && suiteTools().value(name).contains(e))
                << name.toStdString() << " in " << e->key;
    }
    // Each edition program registers exactly the classes the table gives it.
    QMap<QString, int> counted;
    for (const EditionClass *e : editionClasses()) {
        counted[e->key] = 0;
        for (const ToolType *t : BaseTool::definedTools())
            counted[e->key] += ToolRegistry::admits(*t, e) ? 1 : 0;
    }
    // The comparison uses the classes found in this build and not the full catalogue, so it also
    // holds when some page families are left out.
    EXPECT_EQ(counted, countsOver(defined));

    // The running all-tools edition shows its classes in catalogue order.
    QStringList shown;
    for (const ToolType *t : catalogueOrder(BaseTool::allTools(), ORDEREDTOOLS))
        shown.append(t->className());
    // The expected list is ORDEREDTOOLS with the absent and unsupported names dropped, which keeps
    // the catalogue's order whatever order the classes registered in.
    QStringList expected;
    for (const QString &name : ORDEREDTOOLS)
        if (defined.contains(name) && linuxTool(name))
            expected.append(name);
    EXPECT_EQ(shown, expected);

    QStringList missing;
    for (const QString &name : ORDEREDTOOLS)
        if (!defined.contains(name))
            missing.append(name);
    // The fixed totals can be reached only when no catalogue tool is absent. A partial build
    // prints the absent names instead of failing.
    if (missing.isEmpty())
        EXPECT_EQ(counted, fullCounts);
    else
        std::cout << "Not in this build: " << missing.join(", ").toStdString() << std::endl;
}
