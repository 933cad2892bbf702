// Metadata editor panel: rows, pending edits, the cover and its sizes.

#include <gtest/gtest.h>

#include "printers.h"

#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "common/testutil.h"
#include "modules/functions.h"
#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

namespace {

// Drives the metadata panel with simulated keys and mouse presses, then reads its public state:
// the rows in layMeta, the pending edits in writes, the loaded item, the last folder in prePath
// and the cover pixmap. Rows are addressed by index and follow the order of the item's editMeta,
// without the hidden entries, so songItem gives 0 title, 1 file_path, 2 TITLE and 3 album_artist.
// Tests that choose a cover replace selectFiles, so no dialog opens. The theme is shared state, so
// the fixture sets it to light before and after each test.
class Meta : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerResources();
        Theme::setTheme(Theme::light);
    }
    void TearDown() override { Theme::setTheme(Theme::light); }

    // Writes a plain red picture of the given size and returns its path. The name's extension
    // selects the format, since save() is given none. A failed save is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString picture(const QString &name, QSize size)
    {
        const QString path = dir.file(name);
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::red);
        EXPECT_TRUE(img.save(path));
        return path;
    }

    test::TempDir dir;
};

// Makes a new record on each call, so edits in one test cannot leak into another. In an entry the
// first flag makes the row writable and the second makes it visible: file_path is shown read-only,
// and comment gets no row. The keys title and TITLE differ only in case and must stay separate
// entries.
ItemPtr songItem(const QString &cover = {})
{
    auto item = std::make_shared<Item>();
    item->inPath = "/music/song.mp3";
    item->cover = cover;
    item->editMeta = {
        {"title", {"Song", true, true}},
        {"file_path", {"/music/song.mp3", false, true}},
        {"comment", {"hidden", true, false}},
        {"TITLE", {"Other", true, true}},
        {"album_artist", {"Band", true, true}},
    };
    return item;
}

// The row must exist, as the layout item is used without a check. The result is null when the
// field is not a line edit.
QLineEdit *rowEdit(WMeta &w, int row)
{
    return qobject_cast<QLineEdit *>(w.layMeta->itemAt(row, QFormLayout::FieldRole)->widget());
}

QString rowLabel(WMeta &w, int row)
{
    return qobject_cast<QLabel *>(w.layMeta->itemAt(row, QFormLayout::LabelRole)->widget())->text();
}

// Types at the start of a row (the cursor sits at 0 after loading).
void type(QLineEdit *edit, const QString &text) { QTest::keyClicks(edit, text); }
// Deletes to the left of the cursor. After type() the cursor stands behind the typed text, so
// deleting as many characters as were typed restores the old value: "XSong" becomes "Song" with n
// = 1.
void backspace(QLineEdit *edit, int n)
{
    for (int i = 0; i < n; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
}

// Comparing the returned list checks the order of the keys as well as their presence.
QStringList keysOf(const WMeta::Writes &w) { return w.keys(); }

} // namespace

TEST_F(Meta, ConstructedEmpty)
{
    // Declared before the panel, so the panel is destroyed first and the page does not delete it a
    // second time.
    QWidget page;
    WMeta w(&page);
    EXPECT_EQ(w.objectName(), "wMeta");
    EXPECT_TRUE(w.writes.isEmpty());
    EXPECT_EQ(w.item, nullptr);
    EXPECT_EQ(w.prePath, USERPATH());
    EXPECT_EQ(w.labCover->size(), QSize(350, 300));
    EXPECT_EQ(w.labCover->minimumSize(), QSize(350, 300));
    EXPECT_EQ(w.labCover->maximumSize(), QSize(350, 300));
    EXPECT_EQ(w.labCover->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.labCover->toolTip(), "Change cover");
    EXPECT_EQ(w.labCover->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(w.labCover->pixmap().isNull());

    ASSERT_EQ(w.scrollAreaWidgetContents->layout(), w.layMeta);
    EXPECT_EQ(w.layMeta->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(w.layMeta->horizontalSpacing(), 15);
    EXPECT_EQ(w.layMeta->verticalSpacing(), 15);
    EXPECT_EQ(w.layMeta->alignment(), Qt::AlignTop);
    EXPECT_EQ(w.layMeta->rowCount(), 0);
    EXPECT_EQ(w.areaMetaWidget, w.scrollAreaWidgetContents);
    EXPECT_EQ(w.areaMeta->styleSheet(), StyleSheet::scrollArea());
    // The selector is the object name from the form, so renaming that object means changing the
    // string here too.
    EXPECT_EQ(w.areaMetaWidget->styleSheet(),
              StyleSheet::fill(StyleSheet::widget(), {"#scrollAreaWidgetContents"}));

    // Nothing loaded: a theme change shows no cover, and a null record is
    // refused.
    w.setUI();
    EXPECT_TRUE(w.labCover->pixmap().isNull());
    w.setItem(nullptr);
    EXPECT_EQ(w.item, nullptr);
}

TEST_F(Meta, RowsFollowEntries)
{
    WMeta w;
    ItemPtr item = songItem();
    // Added last, so it becomes row 4. The record now has six entries but five rows, because
    // comment is hidden.
    item->editMeta.insert("cover", {"tag text", true, true});
    w.setItem(item);

    struct Row
    {
        const char *label;
        const char *text;
        bool writable;
    };
    const Row rows[] = {
        {"Title", "Song", true},
        {"File path", "/music/song.mp3", false},
        {"Title", "Other", true},            // TITLE: same label, its own row
        {"Album artist", "Band", true},
        {"Cover", "tag text", false},        // a tag named cover is shown read-only
    };
    ASSERT_EQ(w.layMeta->rowCount(), int(std::size(rows)));
    ASSERT_EQ(w.wStyles.size(), int(std::size(rows)));
    // wStyles holds all five rows, as all are restyled, whereas wItems holds just the three
    // writable ones.
    EXPECT_EQ(w.wItems.size(), 3);
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].label);
        QLineEdit *e = rowEdit(w, i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(rowLabel(w, i), rows[i].label);
        EXPECT_EQ(e->text(), rows[i].text);
        EXPECT_EQ(e->isReadOnly(), !rows[i].writable);
        // setText leaves the cursor at the end, so the panel has to move it back to the start. The
        // type() helper relies on that.
        EXPECT_EQ(e->cursorPosition(), 0);
        EXPECT_EQ(e->minimumHeight(), 25);
        EXPECT_EQ(e->styleSheet(), rows[i].writable ? StyleSheet::edit() : StyleSheet::editDisable());
        EXPECT_EQ(w.wStyles[i].label->styleSheet(), StyleSheet::label());
    }
    EXPECT_TRUE(w.writes.isEmpty());

    // Read-only rows refuse typing and never reach writes.
    for (int i : {1, 4}) {
        type(rowEdit(w, i), "zz");
        EXPECT_EQ(rowEdit(w, i)->text(), rows[i].text);
    }
    EXPECT_TRUE(w.writes.isEmpty());

    // Restyled for the dark theme.
    Theme::setTheme(Theme::dark);
    w.setUI();
    EXPECT_EQ(rowEdit(w, 0)->styleSheet(), StyleSheet::edit());
    EXPECT_EQ(rowEdit(w, 1)->styleSheet(), StyleSheet::editDisable());
    EXPECT_EQ(w.wStyles[0].label->styleSheet(), StyleSheet::label());
    // Names the colour itself, so the test does not rest only on comparing the panel with the same
    // StyleSheet functions.
    EXPECT_TRUE(w.wStyles[0].label->styleSheet().contains("#FFFFFF"));
}

// The steps build on each other and cannot be reordered. An entry is pending while its row differs
// from the loaded value, and a keystroke in one row brings the other rows up to date as well.
TEST_F(Meta, WritesTrackEdits)
{
    WMeta w;
    w.setItem(songItem());
    QLineEdit *title = rowEdit(w, 0);
    QLineEdit *upper = rowEdit(w, 2);
    QLineEdit *artist = rowEdit(w, 3);

    struct Step
    {
        const char *name;
        std::function<void()> act;
        QStringList keys;
        QStringList values;
    };
    // Only typing counts as an edit. After setText("Set") the pending edits are unchanged, until
    // the Z typed into TITLE also picks up the title. That Z lands behind the earlier Y, which
    // gives "YZOther". An emptied row stays pending with an empty value, as that differs from
    // "Band".
    const Step steps[] = {
        {"type in title", [&] { type(title, "X"); }, {"title"}, {"XSong"}},
        {"type in TITLE", [&] { type(upper, "Y"); }, {"title", "TITLE"}, {"XSong", "YOther"}},
        {"title typed back", [&] { backspace(title, 1); }, {"TITLE"}, {"YOther"}},
        {"artist emptied", [&] { artist->selectAll(); QTest::keyClick(artist, Qt::Key_Delete); },
         {"TITLE", "album_artist"}, {"YOther", ""}},
        {"program change is no edit", [&] { title->setText("Set"); }, {"TITLE", "album_artist"}, {"YOther", ""}},
        {"next keystroke sees it", [&] { type(upper, "Z"); },
         {"title", "TITLE", "album_artist"}, {"Set", "YZOther", ""}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(keysOf(w.writes), s.keys);
        QStringList values;
        for (const QString &k : w.writes.keys())
            values << w.writes.value(k);
        EXPECT_EQ(values, s.values);
    }

    // Loading another file drops every pending edit.
    w.setItem(songItem());
    EXPECT_TRUE(w.writes.isEmpty());
    // The edit is looked up again by row, since pointers taken before the load may no longer be
    // valid.
    EXPECT_EQ(rowEdit(w, 0)->text(), "Song");
}

TEST_F(Meta, CoverChoiceAndEditsCombine)
{
    const QString pic = picture("front.png", QSize(120, 90));
    const QString other = picture("back.png", QSize(10, 10));

    // Both orders matter: a keystroke must not drop a chosen cover that has no writable row behind
    // it, and choosing a cover must not drop typed text.
    for (const bool coverFirst : {true, false}) {
        SCOPED_TRACE(coverFirst ? "cover first" : "edit first");
        QWidget page;
        WMeta w(&page);
        ItemPtr item = songItem();
        w.setItem(item);
        QStringList calls;
        QWidget *dialogParent = nullptr;
        // Takes the place of the file dialog and records what it was asked for. It returns two
        // files to show that only the first is used.
        w.selectFiles = [&](const QString &path, const QStringList &exts, QWidget *parent) {
            calls << path;
            EXPECT_EQ(exts, IMG_COMMON_EXTS);
            dialogParent = parent;
            return QStringList{pic, other};
        };
        test::LogCapture log;
        auto chooseCover = [&] { QTest::mousePress(w.labCover, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); };
        auto edit = [&] { type(rowEdit(w, 0), "N"); };
        if (coverFirst) {
            chooseCover();
            edit();
        } else {
            edit();
            chooseCover();
        }
        EXPECT_EQ(calls, QStringList{USERPATH()});
        // The dialog gets the page as its parent, not the panel.
        EXPECT_EQ(dialogParent, &page);
        EXPECT_EQ(w.writes.value("cover"), pic);   // the first file only
        EXPECT_EQ(w.writes.value("title"), "NSong");
        EXPECT_EQ(w.writes.size(), 2);
        // The record takes the new cover at once, before anything is written to the song file.
        EXPECT_EQ(item->getCover(), pic);
        // The next dialog would start in the folder of the chosen picture.
        EXPECT_EQ(w.prePath, dir.path());
        EXPECT_EQ(w.labCover->pixmap().size(), QSize(120, 90));
        EXPECT_EQ(log.count("Change cover to: " + pic), 1);

        // Editing the row back keeps the chosen cover pending.
        backspace(rowEdit(w, 0), 1);
        EXPECT_EQ(keysOf(w.writes), QStringList{"cover"});

        // A cancelled dialog changes nothing, the folder included.
        w.prePath = "/elsewhere";
        w.selectFiles = [&](const QString &, const QStringList &, QWidget *) { return QStringList(); };
        chooseCover();
        EXPECT_EQ(w.prePath, "/elsewhere");
        EXPECT_EQ(keysOf(w.writes), QStringList{"cover"});
        EXPECT_EQ(item->getCover(), pic);
    }
}

// The second constructor argument turns cover editing off. A record is loaded and selectFiles is
// set, so a press that still led to the dialog would be counted.
TEST_F(Meta, CoverEditingSwitchedOff)
{
    WMeta w(nullptr, false);
    EXPECT_TRUE(w.labCover->toolTip().isEmpty());
    EXPECT_EQ(w.labCover->cursor().shape(), Qt::ArrowCursor);
    w.setItem(songItem());
    int calls = 0;
    w.selectFiles = [&](const QString &, const QStringList &, QWidget *) {
        ++calls;
        return QStringList{"/x.png"};
    };
    QTest::mousePress(w.labCover, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(w.writes.contains("cover"));
}

TEST_F(Meta, UpdateMetaRecordsWrittenValues)
{
    WMeta w;
    ItemPtr item = songItem();
    item->editMeta.insert("cover", {"tag text", true, true});
    w.setItem(item);
    w.selectFiles = [&](const QString &, const QStringList &, QWidget *) {
        // This file is never created: choosing a cover records the path without needing a readable
        // picture.
        return QStringList{dir.file("none.png")};
    };
    type(rowEdit(w, 0), "A");
    w.changeCover();

    // The task wrote this copy of the edits; the user goes on typing.
    const WMeta::Writes written = w.writes;
    type(rowEdit(w, 3), "B");
    w.updateMeta(written);

    EXPECT_EQ(item->editMeta.value("title"), (MetaValue{"ASong", true, true}));
    EXPECT_EQ(item->editMeta.value("album_artist").value, "Band");   // not written yet
    EXPECT_EQ(item->editMeta.value("cover").value, "tag text");      // picture path never lands here
    // Folding the values in adds no key and keeps the entries in their order, on which the row
    // order depends.
    EXPECT_EQ(item->editMeta.keys(), (QStringList{"title", "file_path", "comment", "TITLE", "album_artist", "cover"}));
    EXPECT_EQ(w.writes.size(), 3);   // left as it was

    // The next keystroke drops the rows that now match; cover stays.
    type(rowEdit(w, 2), "C");
    backspace(rowEdit(w, 2), 1);
    EXPECT_EQ(keysOf(w.writes), (QStringList{"cover", "album_artist"}));

    // The plain form folds the current edits; with only a cover pending it
    // changes no entry.
    w.updateMeta();
    EXPECT_EQ(item->editMeta.value("album_artist").value, "BBand");
    const EditMeta before = item->editMeta;
    WMeta::Writes coverOnly;
    coverOnly.insert("cover", "/pic.png");
    w.updateMeta(coverOnly);
    EXPECT_EQ(item->editMeta, before);
}

// The cover is fitted into 350 x 300 with its proportions kept. For 1000 x 200 the width is the
// limit, giving 200 * 350 / 1000 = 70 for the height. For 200 x 900 the height is the limit, and
// 200 * 300 / 900 = 66.67 is cut to 66.
TEST_F(Meta, CoverSizes)
{
    struct Case
    {
        QSize picture;
        QSize shown;
    };
    const Case cases[] = {
        {{100, 80}, {100, 80}},     // never enlarged
        {{1000, 200}, {350, 70}},
        {{700, 600}, {350, 300}},
        {{350, 300}, {350, 300}},
        {{200, 900}, {66, 300}},
    };
    // One panel serves all cases, so each load must also replace the previous cover.
    WMeta w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture.width());
        const QString path = picture(QString("p%1x%2.png").arg(c.picture.width()).arg(c.picture.height()), c.picture);
        w.setItem(songItem(path));
        EXPECT_EQ(w.labCover->pixmap().size(), c.shown);
    }
}

TEST_F(Meta, DefaultCoverFollowsTheme)
{
    // Computes the expected cover separately. Limiting the box to the picture's own size first is
    // what prevents enlarging. Images are compared because QPixmap has no comparison by content.
    auto expected = [](const QString &res) {
        QPixmap pix(res);
        EXPECT_FALSE(pix.isNull());
        QSize box(350, 300);
        box = box.boundedTo(pix.size());
        return pix.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
    };
    WMeta w;
    w.setItem(songItem(dir.file("missing.jpg")));
    EXPECT_EQ(w.labCover->pixmap().toImage(), expected(":/light/cover.svg"));
    w.setItem(songItem());   // no cover at all
    EXPECT_EQ(w.labCover->pixmap().toImage(), expected(":/light/cover.svg"));
    Theme::setTheme(Theme::dark);
    w.setUI();
    EXPECT_EQ(w.labCover->pixmap().toImage(), expected(":/dark/cover.svg"));
    // If both themes had the same picture, the checks above could not tell whether setUI had
    // switched it.
    EXPECT_NE(expected(":/dark/cover.svg"), expected(":/light/cover.svg"));

    // A file that is no picture shows nothing.
    const QString junk = dir.file("junk.jpg");
    test::writeFile(junk, "not a picture");
    // The default cover stands in for a missing file only; a file that exists but cannot be read
    // as a picture leaves the label blank.
    w.setItem(songItem(junk));
    EXPECT_TRUE(w.labCover->pixmap().isNull());
}

TEST_F(Meta, ClearUIEmptiesThePanel)
{
    WMeta w;
    ItemPtr item = songItem(picture("c.png", QSize(50, 50)));
    w.setItem(item);
    type(rowEdit(w, 0), "Q");
    // Makes sure there is a pending edit, or the check for empty writes below would prove nothing.
    ASSERT_FALSE(w.writes.isEmpty());
    w.clearUI();
    EXPECT_EQ(w.layMeta->rowCount(), 0);
    EXPECT_TRUE(w.writes.isEmpty());
    EXPECT_TRUE(w.wItems.isEmpty());
    EXPECT_TRUE(w.wStyles.isEmpty());
    // The panel lets go of its pointer, while the test's own ItemPtr keeps the record alive for
    // loading it again.
    EXPECT_EQ(w.item, nullptr);
    EXPECT_TRUE(w.labCover->pixmap().isNull());
    // The page's record is not touched; a theme change shows nothing.
    EXPECT_EQ(item->editMeta.value("title").value, "Song");
    w.setUI();
    EXPECT_TRUE(w.labCover->pixmap().isNull());
    // And the panel loads again.
    w.setItem(item);
    EXPECT_EQ(w.layMeta->rowCount(), 4);
    EXPECT_EQ(w.labCover->pixmap().size(), QSize(50, 50));
}
