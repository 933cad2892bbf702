// The tool catalogue: order, favourites, edition filter, search and pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "shell_env.h"
#include "widgets/toolSet/toolSet.h"

using namespace shelltest;

namespace {

// A main window with its form, a stand-in controller naming it, and the
// catalogue over `registered`, for the audio edition in the temporary home.
struct Catalogue {
    // The order matters: the profile is built from *APP, and the window's property must be set
    // before the ToolSet is made over the controller. Both globals are replaced, so each test
    // creates its Env first. The tool types stay with the caller, and tests that pass some declare
    // them before the Catalogue so that they outlive it.
    explicit Catalogue(const QList<const ToolType *> &registered, const QString &key = QStringLiteral("KaAudio"))
    {
        APP = createEdition(key);
        PROFILE = std::make_unique<Profile>(*APP, defaultsOf(*APP));
        // Stored as a plain QWidget pointer, so it has to be read back as that type and not as
        // WMainWindow.
        ctl.setProperty("wMainWindow", QVariant::fromValue<QWidget *>(&window));
        set = new ToolSet(&ctl, registered);
    }

    // A row number in the view is also an index into items, so the names come out in catalogue
    // order. It reads the view's hidden flag for each row, which works even when the window was
    // never shown.
    QStringList visible() const
    {
        QStringList out;
        for (int r = 0; r < set->items.size(); ++r)
            if (!window.viewToolSet->isRowHidden(r))
                out << set->items[r]->className();
        return out;
    }
    // Gives -1 for an unknown name. The tests hand the result straight to slots and to the model,
    // so the name must be one in the catalogue.
    int row(const QString &className) const
    {
        for (int r = 0; r < set->items.size(); ++r)
            if (set->items[r]->className() == className)
                return r;
        return -1;
    }
    QWidget *page() const { return window.stackMain->currentWidget(); }

    // Members are destroyed in reverse order, so the controller goes while the window still
    // exists.
    WMainWindow window;
    QObject ctl;
    ToolSet *set = nullptr;
};

// Serves both as the expected order and as the meaning of "every audio card is visible".
const QStringList kAudioOrder{"AudioConv", "AudioCompression", "AudioMerge", "AudioSplit", "AudioMeta",
                              "VideoExtractAudio"};

} // namespace

// Tools named in the list come first, in its order; the rest follow as registered. Zeta therefore
// stays before Alpha: the tail is not sorted by name.
TEST(Catalogue, OrderFollowsTheCatalogueListThenRegistration)
{
    auto types = audioTypes();
    types.push_back(fakeType("Zeta", "Zeta Tool", {&KaAudio::cls}));
    types.push_back(fakeType("Alpha", "Alpha Tool", {&KaAudio::cls}));
    types.insert(types.begin(), fakeType("ImageConv", "Convert Image", {&KaSuite::cls, &KaImage::cls}));
    // Collected after the last insertion, since growing the container can move its elements.
    const QList<const ToolType *> registered = pointers(types);

    // Ordering does not filter by edition: the image tool stays in, although it is not an audio
    // tool.
    EXPECT_EQ(classNames(catalogueOrder(registered, ORDEREDTOOLS)),
              (QStringList{"ImageConv"} + kAudioOrder + QStringList{"Zeta", "Alpha"}));
    EXPECT_EQ(classNames(catalogueOrder({}, ORDEREDTOOLS)), QStringList());
    // With no list every tool counts as unlisted, so the registration order comes back unchanged.
    EXPECT_EQ(classNames(catalogueOrder(registered, {})), classNames(registered));

    Env env;
    test::LogCapture log;
    const auto audio = audioTypes();
    Catalogue c(pointers(audio));
    EXPECT_EQ(classNames(c.set->items), kAudioOrder);
    EXPECT_EQ(c.set->cards.size(), 6);
    EXPECT_EQ(c.window.viewToolSet->model()->rowCount(), 6);
    EXPECT_EQ(log.count(QStringLiteral("The current product has 6 tools.")), 1);
    // Construction hides nothing and switches no page.
    EXPECT_EQ(c.visible(), kAudioOrder);
    EXPECT_EQ(c.page(), c.window.pageToolSet);
    // The form brings two pages; the catalogue appends its own empty page at index 2.
    EXPECT_EQ(c.window.stackMain->count(), 3);
    EXPECT_EQ(c.window.stackMain->widget(2), c.set->pageEmpty);
    EXPECT_EQ(c.window.labNoFavorites->text(), QStringLiteral("It looks like there isn't any favorites yet."));
}

// A null class with true selects the favourites view, a class with false an edition view. Each has
// its own page for having nothing to show.
TEST(Catalogue, EditionWithoutToolsShowsItsEmptyPages)
{
    Env env;
    test::LogCapture log;
    Catalogue c({}, QStringLiteral("KaTool"));
    EXPECT_EQ(log.count(QStringLiteral("The current product has 0 tools.")), 1);
    // No page is chosen at construction, even with no cards; the first search or filter change
    // does that.
    EXPECT_EQ(c.page(), c.window.pageToolSet);
    c.set->search(QString());
    EXPECT_EQ(c.page(), c.set->pageEmpty);
    c.set->updateToolSetView(nullptr, true);
    EXPECT_EQ(c.page(), c.window.pageNoFavorites);
    c.set->updateToolSetView(&KaTool::cls, false);
    EXPECT_EQ(c.page(), c.set->pageEmpty);
}

TEST(Catalogue, StoredFavouritesArePrunedSavedAndToggled)
{
    Env env;
    // Six entries, of which two survive: ImageConv is not registered here, Nope is unknown, and
    // the number and the nested list are not names.
    storeProfile("KaAudio", {{QStringLiteral("favorites"),
                              QVariantList{"AudioConv", "ImageConv", "AudioConv", 5, "Nope", QVariantList{"x"}}}});
    const auto types = audioTypes();
    Catalogue c(pointers(types));
    // Pruned and saved at once; duplicates of known names stay.
    EXPECT_EQ(storedValue("KaAudio", "favorites").toStringList(), (QStringList{"AudioConv", "AudioConv"}));
    for (const ToolType *t : c.set->items)
        EXPECT_EQ(t->favorited(), t->className() == QLatin1String("AudioConv")) << t->className().toStdString();

    test::LogCapture log;
    const int conv = c.row("AudioConv");
    c.set->slotItemFavorites(conv);  // un-favourite: every copy goes
    EXPECT_FALSE(c.set->items[conv]->favorited());
    EXPECT_EQ(storedValue("KaAudio", "favorites").toStringList(), QStringList());
    c.set->slotItemFavorites(conv);  // favourite again: one copy
    c.set->slotItemFavorites(c.row("AudioMerge"));
    // New favourites are appended, so the stored order is the order of the clicks, not that of the
    // catalogue.
    EXPECT_EQ(storedValue("KaAudio", "favorites").toStringList(), (QStringList{"AudioConv", "AudioMerge"}));
    EXPECT_EQ(log.count(QStringLiteral("Click the toolset view item favorite icon button.")), 3);
    // In an edition view the card stays and the page does not change.
    EXPECT_EQ(c.visible(), kAudioOrder);
    EXPECT_EQ(c.page(), c.window.pageToolSet);
}

// A plain string is not taken as a list of one, even when it names a registered tool; the stored
// value is replaced by an empty list.
TEST(Catalogue, StoredFavouritesOfAnotherTypeCountAsNone)
{
    Env env;
    storeProfile("KaAudio", {{QStringLiteral("favorites"), QStringLiteral("AudioConv")}});
    const auto types = audioTypes();
    Catalogue c(pointers(types));
    // Compared as a QVariant so that the type counts: toStringList() would turn a leftover string
    // into a one-entry list.
    EXPECT_EQ(storedValue("KaAudio", "favorites"), QVariant(QVariantList()));
    for (const ToolType *t : c.set->items)
        EXPECT_FALSE(t->favorited());
}

// The text is trimmed and compared without regard to case, and the edition filter applies as well.
// " MERGE " thus finds AudioMerge, while "CONVERT" finds AudioConv but not the registered "Convert
// Video".
TEST(Catalogue, SearchMatchesToolNamesWithinTheEditionFilter)
{
    Env env;
    auto types = audioTypes();
    types.push_back(fakeType("VideoConv", "Convert Video", {&KaSuite::cls, &KaVideo::cls}));
    Catalogue c(pointers(types));
    struct Row {
        QString txt;
        QStringList visible;
    };
    const std::vector<Row> rows{
        {" MERGE ", {"AudioMerge"}},
        {"audio", kAudioOrder},
        {"video", {"VideoExtractAudio"}},    // "Convert Video" is outside the edition
        {"precision", {}},                   // description words are not searched
        {"zzz", {}},
        {"", kAudioOrder},
        {"  ", kAudioOrder},
        {"CONVERT", {"AudioConv"}},
    };
    // All rows run on one catalogue, so each search must also bring back what the one before hid:
    // after "zzz" hides every card, the empty text shows all six again.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.txt.toStdString());
        c.set->search(row.txt);
        EXPECT_EQ(c.visible(), row.visible);
        EXPECT_EQ(c.page(), row.visible.isEmpty() ? static_cast<QWidget *>(c.set->pageEmpty) : c.window.pageToolSet);
    }
    // The video edition's filter admits its own tools only.
    c.set->updateToolSetView(&KaVideo::cls, false);
    EXPECT_EQ(c.visible(), (QStringList{"VideoConv", "VideoExtractAudio"}));
    // AudioConv matches this text too but stays hidden, because the search keeps to the filter set
    // last.
    c.set->search(QStringLiteral("convert"));
    EXPECT_EQ(c.visible(), QStringList{"VideoConv"});
}

// The favourites view has two empty states: no favourites at all, and favourites that the search
// text leaves out. The steps below reach both, so their order matters.
TEST(Catalogue, FavouritesViewAndItsPages)
{
    Env env;
    const auto types = audioTypes();
    Catalogue c(pointers(types));
    c.set->updateToolSetView(nullptr, true);
    EXPECT_EQ(c.visible(), QStringList());
    EXPECT_EQ(c.page(), c.window.pageNoFavorites);
    // With no favourites the page stays the same whatever is searched for; "Found nothing" is for
    // a list that has something in it.
    c.set->search(QStringLiteral("merge"));
    EXPECT_EQ(c.page(), c.window.pageNoFavorites);

    // Two favourites made in the edition view.
    c.set->updateToolSetView(&KaAudio::cls, false);
    c.set->slotItemFavorites(c.row("AudioMerge"));
    c.set->slotItemFavorites(c.row("AudioSplit"));
    c.set->updateToolSetView(nullptr, true);
    EXPECT_EQ(c.visible(), (QStringList{"AudioMerge", "AudioSplit"}));
    EXPECT_EQ(c.page(), c.window.pageToolSet);

    // The search only ever shows favourites.
    c.set->search(QStringLiteral("audio"));
    EXPECT_EQ(c.visible(), (QStringList{"AudioMerge", "AudioSplit"}));
    c.set->search(QStringLiteral("merge"));
    EXPECT_EQ(c.visible(), QStringList{"AudioMerge"});
    // Un-favouriting the only favourite the text lets through: "Found nothing".
    c.set->slotItemFavorites(c.row("AudioMerge"));
    EXPECT_EQ(c.visible(), QStringList());
    EXPECT_EQ(c.page(), c.set->pageEmpty);
    // Switching the filter shows every card it admits, whatever the text.
    c.set->updateToolSetView(&KaAudio::cls, false);
    EXPECT_EQ(c.visible(), kAudioOrder);
    c.set->updateToolSetView(nullptr, true);
    EXPECT_EQ(c.visible(), QStringList{"AudioSplit"});
    // Un-favouriting the last favourite in the favourites view.
    c.set->slotItemFavorites(c.row("AudioSplit"));
    EXPECT_EQ(c.visible(), QStringList());
    EXPECT_EQ(c.page(), c.window.pageNoFavorites);
    EXPECT_EQ(storedValue("KaAudio", "favorites").toStringList(), QStringList());
}

TEST(Catalogue, ClickOnACardOpensItsToolAndTheStarTogglesTheFavourite)
{
    Env env;
    const auto types = audioTypes();
    Catalogue c(pointers(types));
    // The clicks go to real positions, so the window must be shown and laid out before a card's
    // rectangle is read.
    c.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.window));
    // Connected before the first click, as a spy records only what is emitted after its creation.
    QSignalSpy open(c.set, &ToolSet::signalOpenTool);
    test::LogCapture log;

    const int merge = c.row("AudioMerge");
    const QRect card = c.window.viewToolSet->visualRect(c.window.viewToolSet->model()->index(merge, 0));
    // The star's position below is worked out from this size, so a different card size stops the
    // test here.
    ASSERT_EQ(card.size(), QSize(230, 180));
    QWidget *viewport = c.window.viewToolSet->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, card.center());
    ASSERT_EQ(open.count(), 1);
    // The signal carries the pointer to the catalogue's own tool type, not a copy or a name.
    EXPECT_EQ(open.at(0).at(0).value<const ToolType *>(), c.set->items[merge]);
    EXPECT_EQ(log.count(QStringLiteral("Click the view item to open the tool: Merge Audio")), 1);

    // The star sits 20 pixels in from the card's top right corner.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, card.topLeft() + QPoint(200, 30));
    // Still one: a click on the star must not open the tool as well.
    EXPECT_EQ(open.count(), 1);
    EXPECT_TRUE(c.set->items[merge]->favorited());
    EXPECT_EQ(storedValue("KaAudio", "favorites").toStringList(), QStringList{"AudioMerge"});
}
