/*
 * Drives the catalogue cards, task rows and icon grid cells of the views library, along with their
 * models, delegates and views, on small hand-made records. Geometry is compared with tables of
 * literal rectangles, while painting goes into an image filled with a marker colour whose changed
 * pixels are then counted. Mouse events are either handed straight to a delegate's editorEvent or
 * sent to the viewport of a shown view, and signals, tooltips, cursor and log lines are checked
 * afterwards. Models, delegates and the grid view work on a list owned by the test, so most tests
 * change or inspect that list directly. The theme is global state that each test starts at "light"
 * and that a guard puts back to "light" after a change.
 */
#include "widgets/views/views.h"

#include "common/testutil.h"
#include "widgets/style/style.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Background of the test images. A pixel that still has this colour counts as unpainted, so a
// theme colour equal to it would make drawn areas look bare.
const QColor kSentinel(0x12, 0x34, 0x56);

// Switches the global theme for one scope. The destructor sets "light" rather than the theme that
// was active before, so guards must follow one another; the end of a nested guard would switch the
// outer one to light as well.
struct ThemeGuard {
    explicit ThemeGuard(const QString &name) { Theme::setTheme(name); }
    ~ThemeGuard() { Theme::setTheme("light"); }
};

class Views : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerResources();
        Theme::setTheme("light");
    }
};

// Builds the least a delegate needs: a rectangle and the application font. State stays without
// flags and widget stays null, so a test that needs hover or a cursor target sets those itself.
QStyleOptionViewItem optionAt(const QRect &rect)
{
    QStyleOptionViewItem opt;
    opt.rect = rect;
    opt.font = QApplication::font();
    return opt;
}

// Fields without a parameter, such as thumbnail and progress, keep the defaults of Item until the
// test assigns them.
ItemPtr makeRecord(QStringList display, bool hasThumbnail = false, QSize coverSize = {0, 0},
                   ToolViewStatus status = ToolViewStatus::normal)
{
    auto item = std::make_shared<Item>();
    item->display = std::move(display);
    item->hasThumbnail = hasThumbnail;
    item->coverSize = coverSize;
    item->status = status;
    return item;
}

// Each record is a separate object, so tests can follow one through removals and reordering by
// comparing pointers.
ItemList makeRecords(int n)
{
    ItemList list;
    for (int i = 0; i < n; ++i)
        list.append(makeRecord({QString("file%1.png").arg(i)}, true, {50, 30}));
    return list;
}

// Counts pixels of one colour inside a rectangle of an image.
int countColor(const QImage &img, const QRect &rect, const QColor &color)
{
    int n = 0;
    // Clipping keeps pixelColor inside the image. A rectangle that misses the image becomes empty,
    // the loops do not run and the count is 0.
    const QRect r = rect.intersected(img.rect());
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the comparison
    // with <=.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y).rgba() == color.rgba() ? 1 : 0;
    return n;
}

// Gets the count by subtraction over the same clipped area. An untouched 20x20 button gives 400 -
// 400 = 0, and one drawn pixel is enough to give 1. The rectangle is clipped here too, as parts
// outside the image would otherwise count as painted.
int countNot(const QImage &img, const QRect &rect, const QColor &color)
{
    const QRect r = rect.intersected(img.rect());
    return r.width() * r.height() - countColor(img, r, color);
}

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(kSentinel);
    return img;
}

// Builds an event with the button state Qt reports: after a release the button is no longer held,
// so buttons is empty, while a press or double click includes it. A move carries no button at all,
// whatever the caller passes. Local and global positions are the same point.
QMouseEvent mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                         ? Qt::NoButton
                                         : Qt::MouseButtons(button);
    return QMouseEvent(type, QPointF(pos), QPointF(pos), QPointF(pos),
                       type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
}

// PNG is lossless and the image has one colour, so painted thumbnail pixels can be compared with
// exact red. Returning the path lets the call stand in an assignment.
QString writeRedPng(const QString &path, QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(path, "PNG");
    return path;
}

// A catalogue entry with a favourite flag the test can toggle.
struct FakeTool : ToolClass {
    QString n, d;
    bool fav = false;
    FakeTool(QString name, QString desc) : n(std::move(name)), d(std::move(desc)) {}
    // The getters read the members at each call, so a change of fav is seen at the next query
    // without rebuilding the list.
    QString name() const override { return n; }
    QString description() const override { return d; }
    QString icon() const override { return {}; }
    bool favorited() const override { return fav; }
};

} // namespace

// ---- vocabulary and models ------------------------------------------------------

TEST_F(Views, EnumerationsAndConstants)
{
    // These numbers and sizes are fixed on purpose of the comparison: inserting or reordering an
    // enumerator shifts the values and fails here.
    EXPECT_EQ(int(ToolViewStatus::normal), 1);
    EXPECT_EQ(int(ToolViewStatus::failure), 4);
    EXPECT_EQ(int(DelegateList::RectItem::cover), 1);
    EXPECT_EQ(int(DelegateList::RectItem::output), 5);
    EXPECT_EQ(int(DelegateToolSet::RectType::Icon), 1);
    EXPECT_EQ(int(DelegateToolSet::RectType::Favorites), 4);
    EXPECT_EQ(DelegateIcon::RemoveRect, 0);
    EXPECT_EQ(DelegateIcon::MenuRect, 1);
    EXPECT_EQ(DelegateIcon::NameRect, 2);
    EXPECT_EQ(ViewList::CoverSize, QSize(100, 55));
    EXPECT_EQ(ViewIcon::CoverSize, QSize(120, 150));
    // The largest cover in a cell: 120 - 10 = 110 wide and 150 - (20 + 6) = 124 high, with
    // IconSize 20. CellGeometryAndPainting uses exactly this size as its first cover.
    EXPECT_EQ(ViewIcon::CoverSize - QSize(10, DelegateIcon::IconSize + 6), QSize(110, 124));
    EXPECT_EQ(ViewIcon::itemSpace, 30);
    EXPECT_EQ(ViewIcon::MimeType, "application/x-icon-mode-view");
}

// Runs the three models through one table, as they share the row handling and differ in their size
// hint. The models read the caller's list rather than a copy, and their insert and remove calls
// announce changes without touching it.
TEST_F(Views, ModelsFollowTheSharedList)
{
    ItemList records = makeRecords(3);
    ToolClassList tools;
    // The list stores plain pointers to these stack objects. They are declared before the models
    // and therefore outlive them.
    FakeTool a("A", ""), b("B", ""), c("C", "");
    tools << &a << &b << &c;
    ModelList modelList(nullptr, records);
    ModelIcon modelIcon(records);
    ModelToolSet modelTools(nullptr, tools);
    struct Case { QAbstractListModel *model; QSize hint; };
    const Case cases[] = {{&modelList, {50, 140}}, {&modelIcon, {120, 150}}, {&modelTools, {230, 180}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model->metaObject()->className());
        QAbstractListModel &m = *c.model;
        EXPECT_EQ(m.rowCount(), 3);
        EXPECT_EQ(m.data(m.index(1, 0), Qt::SizeHintRole).toSize(), c.hint);
        // The size hint does not depend on the row, so even an invalid index gets it.
        EXPECT_EQ(m.data(QModelIndex(), Qt::SizeHintRole).toSize(), c.hint);
        EXPECT_FALSE(m.data(m.index(1, 0), Qt::ToolTipRole).isValid());

        QSignalSpy aboutToRemove(&m, &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        // Removes one row starting at row 2. Both signals must come from this single call,
        // although the list keeps its three entries.
        EXPECT_TRUE(m.removeRows(2, 1, QModelIndex()));
        ASSERT_EQ(removed.count(), 1);
        EXPECT_EQ(aboutToRemove.count(), 1);
        // Argument 0 of the signal is the parent, 1 the first row and 2 the last row. With row 2
        // and count 1, first and last are both 2.
        EXPECT_EQ(removed[0][1].toInt(), 2);
        EXPECT_EQ(removed[0][2].toInt(), 2);
        EXPECT_EQ(m.rowCount(), 3);  // the caller deletes the entry itself
        // A count of 0 succeeds without a signal. Announcing it would mean a last row before the
        // first one, a range that beginRemoveRows and beginInsertRows do not accept.
        EXPECT_TRUE(m.removeRows(0, 0, QModelIndex()));
        EXPECT_TRUE(m.insertRows(3, 0, QModelIndex()));
        EXPECT_EQ(removed.count(), 1);
        EXPECT_EQ(inserted.count(), 0);
    }
    // Appending shows at once, before any insertion is announced.
    records.append(makeRecord({"x"}));
    EXPECT_EQ(modelList.rowCount(), 4);
    EXPECT_EQ(modelIcon.rowCount(), 4);
    QSignalSpy inserted(&modelList, &QAbstractItemModel::rowsInserted);
    // The record is already in the list at row 3, so this call only tells attached views about it.
    // The usual order for callers is therefore append first, then insertRow.
    EXPECT_TRUE(modelList.insertRow(3, QModelIndex()));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);

    EXPECT_FALSE(modelList.data(modelList.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(modelTools.data(modelTools.index(0, 0), Qt::DisplayRole).isValid());
    // The grid hands out the record itself, not a copy.
    EXPECT_EQ(modelIcon.data(modelIcon.index(2, 0), Qt::DisplayRole).value<ItemPtr>(), records[2]);
    // Row 9 does not exist, so index() returns an invalid index and the lookup must end in a null
    // pointer instead of reading past the list.
    EXPECT_FALSE(modelIcon.data(modelIcon.index(9, 0), Qt::DisplayRole).value<ItemPtr>());

    const Qt::ItemFlags cell = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                               | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    EXPECT_EQ(modelIcon.flags(modelIcon.index(0, 0)), cell);
    // The invalid index stands for the space outside the cells. It accepts drops but can be
    // neither selected nor dragged.
    EXPECT_EQ(modelIcon.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    EXPECT_FALSE(modelList.flags(modelList.index(0, 0)) & Qt::ItemIsDragEnabled);

    // Built without a list: an empty list of its own.
    EXPECT_EQ(ModelList().rowCount(), 0);
    EXPECT_EQ(ModelIcon().rowCount(), 0);
    EXPECT_EQ(ModelToolSet().rowCount(), 0);
}

// ---- catalogue cards --------------------------------------------------------------

TEST_F(Views, CardGeometry)
{
    using RT = DelegateToolSet::RectType;
    DelegateToolSet d;
    // An empty tp, like a value outside the enumeration, yields the whole card.
    struct Case { QRect card; std::optional<RT> tp; QRect expected; };
    // For the card at x 10, y 200 and 230 wide, the icon is centred: 10 + (230 - 25) / 2 = 112.5,
    // cut to 112. The name starts 20 px in and is 230 - 40 = 190 wide; the description begins
    // where the name ends, at 245 + 30 = 275. The star ends 20 px before the right edge: 240 - 20
    // - 20 = 200. The case at x -105 shows that the half pixel survives until the sum is cut: -105
    // + 102.5 = -2.5 gives -2, while integer halving would give -3.
    const Case cases[] = {
        {{10, 200, 230, 180}, RT::Icon, {112, 215, 25, 25}},
        {{10, 200, 230, 180}, RT::Name, {30, 245, 190, 30}},
        {{10, 200, 230, 180}, RT::Description, {30, 275, 190, 100}},
        {{10, 200, 230, 180}, RT::Favorites, {200, 220, 20, 20}},
        {{10, 200, 230, 180}, std::nullopt, {10, 200, 230, 180}},
        {{10, 200, 230, 180}, RT(99), {10, 200, 230, 180}},
        {{0, 0, 231, 180}, RT::Icon, {103, 15, 25, 25}},
        {{-105, 0, 230, 180}, RT::Icon, {-2, 15, 25, 25}},  // -2.5 cut toward zero
    };
    for (const Case &c : cases)
        EXPECT_EQ(d.getRect(optionAt(c.card), c.tp), c.expected) << c.expected.x();
}

// Hands events to the delegate directly, without a real view. A release on the star emits the
// favourite signal, a release elsewhere on the card emits the click, and the cursor of the
// option's widget shows which zone was hit.
TEST_F(Views, CardEvents)
{
    ToolClassList tools;
    FakeTool tool("Convert Audio", "Converts audio.");
    tools << &tool;
    DelegateToolSet d(nullptr, tools);
    QWidget view;
    QStyleOptionViewItem opt = optionAt({0, 0, 230, 180});
    // The delegate sets the cursor on this widget, which is how the test can read it back.
    opt.widget = &view;
    ModelToolSet model(nullptr, tools);
    const QModelIndex index = model.index(0, 0);
    // The catalogue toggles the favourite on the star's signal.
    QObject::connect(&d, &DelegateToolSet::signalFavorites, [&](int) { tool.fav = !tool.fav; });
    QSignalSpy favs(&d, &DelegateToolSet::signalFavorites);
    QSignalSpy clicks(&d, &DelegateToolSet::signalItemClick);

    struct Case { const char *name; QEvent::Type type; QPoint pos; Qt::MouseButton button;
                  int favs, clicks; bool result; Qt::CursorShape cursor; };
    // The star lies at (190, 20) and is 20x20, so it covers 190 to 209 by 20 to 39. Its hit zone
    // is 5 px larger on each side: 185 to 214 by 15 to 44. That makes (185, 15) and (214, 44) its
    // outermost corners, and (184, 15) already belongs to the card. Releases act for left, right
    // and middle button alike. Inside the zone press, move and release return true, but a double
    // click does not.
    const Case cases[] = {
        {"release on star", QEvent::MouseButtonRelease, {200, 30}, Qt::LeftButton, 1, 0, true, Qt::PointingHandCursor},
        {"5 px outside the star", QEvent::MouseButtonRelease, {185, 15}, Qt::LeftButton, 1, 0, true, Qt::PointingHandCursor},
        {"6 px outside the star", QEvent::MouseButtonRelease, {184, 15}, Qt::LeftButton, 0, 1, false, Qt::ArrowCursor},
        {"right button on star", QEvent::MouseButtonRelease, {214, 44}, Qt::RightButton, 1, 0, true, Qt::PointingHandCursor},
        {"middle button on card", QEvent::MouseButtonRelease, {100, 100}, Qt::MiddleButton, 0, 1, false, Qt::ArrowCursor},
        {"press on star", QEvent::MouseButtonPress, {200, 30}, Qt::LeftButton, 0, 0, true, Qt::PointingHandCursor},
        {"press on card", QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, 0, 0, false, Qt::ArrowCursor},
        {"move onto star", QEvent::MouseMove, {200, 30}, Qt::NoButton, 0, 0, true, Qt::PointingHandCursor},
        {"double click on star", QEvent::MouseButtonDblClick, {200, 30}, Qt::LeftButton, 0, 0, false, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate, the spies and the widget are shared by all cases. Clearing the spies keeps
        // the counts separate, while the cursor carries over on purpose of the next check: the
        // double click must turn the hand left by the preceding move back into an arrow.
        favs.clear();
        clicks.clear();
        QMouseEvent ev = mouse(c.type, c.pos, c.button);
        EXPECT_EQ(d.editorEvent(&ev, &model, opt, index), c.result);
        EXPECT_EQ(favs.count(), c.favs);
        EXPECT_EQ(clicks.count(), c.clicks);
        // Reading the first record of an empty spy would be out of range, so the argument is
        // checked only where a signal is expected.
        if (c.favs) {
            EXPECT_EQ(favs[0][0].toInt(), 0);
        }
        if (c.clicks) {
            EXPECT_EQ(clicks[0][0].value<QModelIndex>(), index);
        }
        EXPECT_EQ(view.cursor().shape(), c.cursor);
    }
    // After a release on the star the tooltip offers the opposite action.
    tool.fav = false;
    // The three star releases in the table toggled the flag from false to true, hence the reset
    // above. This release toggles it once more from a known state.
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, {200, 30});
    d.editorEvent(&release, &model, opt, index);
    // The connected lambda runs inside the emit, so the flag is already true when the tooltip text
    // is chosen. A delegate that picked the text before emitting would offer the action just
    // performed.
    EXPECT_TRUE(tool.fav);
    EXPECT_EQ(QToolTip::text(), "Remove this tool from favorites");
    QMouseEvent move = mouse(QEvent::MouseMove, {100, 100});
    d.editorEvent(&move, &model, opt, index);
    // QToolTip hides with a short delay, so the state is polled instead of read right after the
    // move.
    EXPECT_TRUE(test::waitFor([] { return !QToolTip::isVisible(); }));
}

// Covers the path the direct calls skip: the view finds the index under the pointer and passes the
// event, with a rectangle in viewport coordinates, to the delegate.
TEST_F(Views, CardClicksThroughTheView)
{
    ToolClassList tools;
    FakeTool a("A", "first"), b("B", "second");
    tools << &a << &b;
    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setMouseTracking(true);
    ModelToolSet model(&view, tools);
    DelegateToolSet delegate(&view, tools);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(600, 400);
    view.show();
    // The cell rectangles below are valid only after the window has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy favs(&delegate, &DelegateToolSet::signalFavorites);
    QSignalSpy clicks(&delegate, &DelegateToolSet::signalItemClick);
    // visualRect is in viewport coordinates, which is why the star computed from it can be used as
    // a position for events sent to viewport().
    const QRect card = view.visualRect(model.index(1, 0));
    const QRect star = delegate.getRect(optionAt(card), DelegateToolSet::RectType::Favorites);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, star.center());
    EXPECT_EQ(favs.count(), 0);  // acts on release only
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, star.center());
    ASSERT_EQ(favs.count(), 1);
    EXPECT_EQ(favs[0][0].toInt(), 1);
    // 30 px below the centre of a 180 px high card is in the description, well clear of the star's
    // hit zone near the top.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, card.center() + QPoint(0, 30));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].value<QModelIndex>().row(), 1);
}

TEST_F(Views, CardPainting)
{
    ToolClassList tools;
    FakeTool plain("Plain", "no favourite"), fav("Fav", "a favourite");
    fav.fav = true;
    tools << &plain << &fav;
    DelegateToolSet d(nullptr, tools);
    ModelToolSet model(nullptr, tools);
    // The star is drawn when the card is hovered or the tool is a favourite; of the four
    // combinations just the plain card without hover leaves its area bare.
    struct Case { int row; bool hover; bool star; };
    const Case cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {1, true, true}};
    for (const Case &c : cases) {
        QImage img = canvas(230, 180);
        QPainter p(&img);
        QStyleOptionViewItem opt = optionAt({0, 0, 230, 180});
        if (c.hover)
            opt.state |= QStyle::State_MouseOver;
        d.paint(&p, opt, model.index(c.row, 0));
        // The painter has to finish before the pixels of its image are read.
        p.end();
        const QRect star = d.getRect(opt, DelegateToolSet::RectType::Favorites);
        EXPECT_EQ(countNot(img, star, kSentinel) > 0, c.star) << c.row << c.hover;
        EXPECT_GT(countNot(img, d.getRect(opt, DelegateToolSet::RectType::Name), kSentinel), 0);
        // The fake tools supply no icon path, so nothing may be drawn in the icon area, hovered or
        // not.
        EXPECT_EQ(countNot(img, d.getRect(opt, DelegateToolSet::RectType::Icon), kSentinel), 0);
    }
}

// ---- task list --------------------------------------------------------------------

TEST_F(Views, RowGeometry)
{
    using RI = DelegateList::RectItem;
    DelegateList d;
    // The content of a 140 px row sits in its upper 90 px. The status icon is centred there: (90 -
    // 25) / 2 = 32.5, cut to 32, and starts 55 px before the right edge. The remove and output
    // buttons lie at y 96, below that band, starting 25 and 70 px before the right edge. Asking
    // without an item returns the whole row.
    const QRect row(0, 0, 900, 140);
    EXPECT_EQ(d.getRect(optionAt(row), RI::status), QRect(845, 32, 25, 25));
    EXPECT_EQ(d.getRect(optionAt(row), RI::remove), QRect(875, 96, 20, 20));
    EXPECT_EQ(d.getRect(optionAt(row), RI::output), QRect(830, 96, 20, 20));
    EXPECT_EQ(d.getRect(optionAt(row)), row);
    EXPECT_EQ(d.getRect(optionAt({0, 140, 900, 140}), RI::status), QRect(845, 172, 25, 25));

    // Metadata columns: a thumbnail adds one slot to the number of texts, and each gap is 30 px.
    // In the worked example the columns run from 160 to the status icon at 845, so (685 - 4 * 30)
    // / 5 = 113 px each. Without a thumbnail they start at 30 with 785 px: (785 - 3 * 30) / 4 =
    // 173.75. The fraction is kept for the positions, 233.75 and 437.5, and cut only in the
    // finished rectangle, so steps of 203 and 204 px alternate.
    struct Case { const char *name; QRect row; ItemPtr item; QRect cover; QList<QRect> meta; };
    const auto four = QStringList{"a", "b", "c", "d"};
    // Covers are centred in a 100 px wide slot that begins at x 30, and vertically in the 90 px
    // band. Width 78 gives 30 + 11 = 41; a cover without size collapses to the slot's centre, (80,
    // 45). In the row scrolled to -18 the top is -18 + 17.5 = -0.5, cut toward zero to 0 and not
    // down to -1. The cover rectangle does not depend on hasThumbnail, but the start of the
    // columns does.
    const Case cases[] = {
        {"worked example", row, makeRecord(four, true, {100, 55}), {30, 17, 100, 55},
         {{160, 30, 113, 30}, {303, 30, 113, 30}, {446, 30, 113, 30}, {589, 30, 113, 30}, {732, 30, 113, 30}}},
        {"no thumbnail", row, makeRecord(four, false, {100, 55}), {30, 17, 100, 55},
         {{30, 30, 173, 30}, {233, 30, 173, 30}, {437, 30, 173, 30}, {641, 30, 173, 30}}},
        {"second row", {0, 140, 900, 140}, makeRecord({"a", "b", "c", "d", "e"}, true, {78, 55}), {41, 157, 78, 55},
         {{160, 170, 89, 30}, {279, 170, 89, 30}, {398, 170, 89, 30}, {517, 170, 89, 30}, {636, 170, 89, 30},
          {755, 170, 89, 30}}},
        {"odd cover width", row, makeRecord({}, true, {99, 55}), {30, 17, 99, 55}, {{160, 30, 685, 30}}},
        {"scrolled above", {0, -18, 900, 140}, makeRecord({}, true, {100, 55}), {30, 0, 100, 55},
         {{160, 12, 685, 30}}},
        {"narrow", {0, 0, 400, 140}, makeRecord(four, true, {100, 55}), {30, 17, 100, 55},
         {{160, 30, 13, 30}, {203, 30, 13, 30}, {246, 30, 13, 30}, {289, 30, 13, 30}, {332, 30, 13, 30}}},
        {"one entry", row, makeRecord({"a"}), {80, 45, 0, 0}, {{30, 30, 785, 30}}},
        {"nothing", row, makeRecord({}), {80, 45, 0, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.getRect(optionAt(c.row), RI::cover, c.item.get()), c.cover);
        EXPECT_EQ(d.getMetaRects(optionAt(c.row), *c.item), c.meta);
    }
    // At 300 px the columns come out with width -7: empty, not clamped.
    const QList<QRect> tiny = d.getMetaRects(optionAt({0, 0, 300, 140}), *makeRecord(four, true, {100, 55}));
    // 300 px leave 85 for five columns, and (85 - 4 * 30) / 5 = -7. Code that uses these
    // rectangles has to cope with a negative width.
    ASSERT_EQ(tiny.size(), 5);
    EXPECT_EQ(tiny[0].width(), -7);
    // The button areas do not depend on the record or its state.
    auto failed = makeRecord(four, true, {10, 10}, ToolViewStatus::failure);
    EXPECT_EQ(d.getRect(optionAt(row), RI::remove, failed.get()), QRect(875, 96, 20, 20));
}

// The fill covers the given percentage of the row's width, cut to whole pixels, in the upper 90
// px. It consists of two overlapping parts unless it reaches the right end.
TEST_F(Views, ProgressFill)
{
    const QRect row(0, 0, 900, 140);
    struct Case { double progress; QList<QRect> rects; };
    // At 50 % the fill ends at 450: the first part stops 10 px short at 440, and a 20 px strip
    // from 430 to 450 overlaps it and forms the edge. Once 10 px or fewer remain free, a single
    // part is returned. At 1 % the fill is 9 px, so the first part has no width and stays a null
    // rectangle, and the strip, which would start at -11, is clipped to 0. At 0 the list is empty.
    const Case cases[] = {
        {50, {{0, 0, 440, 90}, {430, 0, 20, 90}}},
        {33.3, {{0, 0, 289, 90}, {279, 0, 20, 90}}},   // 299.7 cut to 299
        {98.8, {{0, 0, 879, 90}, {869, 0, 20, 90}}},   // 11 px left over
        {98.9, {{0, 0, 890, 90}}},                      // 10 px left: one rounded part
        {100, {{0, 0, 900, 90}}},
        {1, {QRect(), {0, 0, 9, 90}}},                  // narrow fill stays inside the row
        {0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DelegateList::progressRects(row, c.progress), c.rects) << c.progress;
    // The parts follow the row's own origin, so the second row gives the same shapes 140 px lower.
    EXPECT_EQ(DelegateList::progressRects({0, 140, 900, 140}, 50),
              QList<QRect>({{0, 140, 440, 90}, {430, 140, 20, 90}}));
}

// Paints five rows, one for each kind of status display, into a single image and checks them area
// by area. Sharing the image also reveals a row that paints into its neighbour.
TEST_F(Views, RowPaintingInBothThemes)
{
    test::TempDir tmp;
    // The file has exactly the size of the cover, so the thumbnail needs no scaling.
    const QString thumb = writeRedPng(tmp.file("thumb.png"), {100, 55});
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ThemeGuard guard(theme);
        ItemList items;
        const QStringList texts{"Title", "Author", "00:01:00", "1.0 MB"};
        items << makeRecord(texts, true, {100, 55}, ToolViewStatus::running)
              << makeRecord(texts, true, {100, 55}, ToolViewStatus::success)
              << makeRecord(texts, true, {100, 55}, ToolViewStatus::failure)
              << makeRecord(texts, true, {100, 55}, ToolViewStatus::normal)
              << makeRecord(texts, true, {100, 55}, ToolViewStatus::running);
        // Rows 0 and 4 are both running. Having progress gives row 0 a fill and no status icon,
        // whereas row 4 shows the busy animation.
        items[0]->hasProgress = true;
        items[0]->progress = 50;
        for (const ItemPtr &i : items)
            i->thumbnail = thumb;
        DelegateList d(nullptr, items);
        // Without a valid animation row 4 would have no frame to draw, and its check further down
        // would fail for a misleading reason.
        ASSERT_TRUE(d.movie->isValid());
        ModelList model(nullptr, items);
        // The pointer last moved over the remove button of row 1.
        const QRect removeRow1 = d.getRect(optionAt({0, 140, 900, 140}), DelegateList::RectItem::remove);
        // Set directly in place of a mouse move. The position is in view coordinates, like the row
        // rectangles, so it can hit a button of one row at most.
        d.hoverPos = removeRow1.center();

        QImage img = canvas(900, 140 * 5);
        QPainter p(&img);
        for (int r = 0; r < 5; ++r)
            d.paint(&p, optionAt({0, 140 * r, 900, 140}), model.index(r, 0));
        p.end();

        // The colours depend on the active theme and are therefore read inside the guard's scope.
        const QColor fill(Colors::progressItem());
        const QColor hover(Colors::iconHover());
        // Row 0: fill over half the card (its 1-px outline included), not
        // beyond; no status icon.
        EXPECT_EQ(img.pixelColor(5, 10).rgb(), fill.rgb());
        // Half of 900 is 450, so the fill itself ends at pixel 449. The outline colours pixel 450
        // too, and 451 is the first untouched one.
        EXPECT_EQ(img.pixelColor(450, 10).rgb(), fill.rgb());
        EXPECT_EQ(img.pixelColor(451, 10).rgb(), kSentinel.rgb());
        EXPECT_EQ(img.pixelColor(449, 100).rgb(), kSentinel.rgb());  // the bottom band stays bare
        auto statusOf = [&](int r) {
            return d.getRect(optionAt({0, 140 * r, 900, 140}), DelegateList::RectItem::status);
        };
        EXPECT_EQ(countNot(img, statusOf(0), kSentinel), 0);
        EXPECT_GT(countNot(img, statusOf(1), kSentinel), 0);  // success icon
        EXPECT_GT(countNot(img, statusOf(2), kSentinel), 0);  // fail icon
        EXPECT_EQ(countNot(img, statusOf(3), kSentinel), 0);  // normal: nothing
        EXPECT_GT(countNot(img, statusOf(4), kSentinel), 0);  // busy animation frame
        // Only the hovered button of row 1 has the highlight.
        for (int r = 0; r < 5; ++r) {
            // The remove highlight may appear on row 1 alone and the output highlight on no row,
            // but the output button itself is drawn on each row, whatever its status.
            const QRect rm = d.getRect(optionAt({0, 140 * r, 900, 140}), DelegateList::RectItem::remove);
            const QRect out = d.getRect(optionAt({0, 140 * r, 900, 140}), DelegateList::RectItem::output);
            EXPECT_EQ(countColor(img, rm, hover) > 0, r == 1) << r;
            EXPECT_EQ(countColor(img, out, hover), 0) << r;
            EXPECT_GT(countNot(img, out, kSentinel), 0) << "output button drawn on row " << r;
        }
        // Thumbnail, texts in the first four columns, fifth slot empty.
        const QStyleOptionViewItem row3 = optionAt({0, 420, 900, 140});
        // Row 3 has normal status and no fill, so its thumbnail and texts lie on the bare
        // background and can be counted reliably.
        const QRect cover = d.getRect(row3, DelegateList::RectItem::cover, items[3].get());
        EXPECT_EQ(img.pixelColor(cover.center()).rgb(), QColor(Qt::red).rgb());
        const QList<QRect> meta = d.getMetaRects(row3, *items[3]);
        ASSERT_EQ(meta.size(), 5);
        for (int i = 0; i < 4; ++i)
            EXPECT_GT(countNot(img, meta[i], kSentinel), 0) << i;
        EXPECT_EQ(countNot(img, meta[4], kSentinel), 0);
    }
}

// Checks signals, return values, tooltips and log lines of the two row buttons. Clicks act on
// release with either tested button, yet return false; moves over a button return true.
TEST_F(Views, RowButtonEvents)
{
    using RI = DelegateList::RectItem;
    ItemList items = makeRecords(3);
    DelegateList d(nullptr, items);
    ModelList model(nullptr, items);
    const QStyleOptionViewItem opt = optionAt({0, 140, 900, 140});
    const QModelIndex index = model.index(1, 0);
    // Positions are taken from getRect, so this test keeps to behaviour and leaves the exact
    // coordinates to RowGeometry.
    const QPoint onRemove = d.getRect(opt, RI::remove).center();
    const QPoint onOutput = d.getRect(opt, RI::output).center();
    const QPoint onStatus = d.getRect(opt, RI::status).center();
    const QPoint onText(300, 185);

    // Collects log output so that its position relative to the signal can be checked.
    test::LogCapture log;
    QList<QPair<RI, int>> got;
    QList<int> logLinesAtEmit;
    QObject::connect(&d, &DelegateList::signalBarBtns, [&](RI tp, int row) {
        got.append({tp, row});
        // Notes how many lines existed at the moment of the signal. If the count has already grown
        // by one, the message was logged before the emit; if it is unchanged, it was logged
        // afterwards.
        logLinesAtEmit.append(int(log.lines().size()));
    });

    struct Case { const char *name; QEvent::Type type; QPoint pos; Qt::MouseButton button;
                  std::optional<RI> emitted; bool result; const char *tooltip; };
    const Case cases[] = {
        {"release on remove", QEvent::MouseButtonRelease, onRemove, Qt::LeftButton, RI::remove, false, nullptr},
        {"right release on remove", QEvent::MouseButtonRelease, onRemove, Qt::RightButton, RI::remove, false, nullptr},
        {"release on output", QEvent::MouseButtonRelease, onOutput, Qt::LeftButton, RI::output, false, nullptr},
        {"release on text", QEvent::MouseButtonRelease, onText, Qt::LeftButton, std::nullopt, false, nullptr},
        {"press on remove", QEvent::MouseButtonPress, onRemove, Qt::LeftButton, std::nullopt, false, nullptr},
        {"move on remove", QEvent::MouseMove, onRemove, Qt::NoButton, std::nullopt, true, "Remove"},
        {"move on output", QEvent::MouseMove, onOutput, Qt::NoButton, std::nullopt, true, "Open output path"},
        {"move on text", QEvent::MouseMove, onText, Qt::NoButton, std::nullopt, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        logLinesAtEmit.clear();
        // Only the growth of the log is compared, because earlier cases leave their lines in it.
        const int linesBefore = int(log.lines().size());
        QMouseEvent ev = mouse(c.type, c.pos, c.button);
        EXPECT_EQ(d.editorEvent(&ev, &model, opt, index), c.result);
        if (c.emitted) {
            // Stops here if nothing was emitted, since the next checks read the first entry of
            // both lists.
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got[0].first, *c.emitted);
            EXPECT_EQ(got[0].second, 1);
            ASSERT_EQ(log.lines().size(), linesBefore + 1);
            // remove: logged, then emitted; output: emitted, then logged
            EXPECT_EQ(logLinesAtEmit[0], *c.emitted == RI::remove ? linesBefore + 1 : linesBefore);
            EXPECT_TRUE(log.lines().last().endsWith(*c.emitted == RI::remove
                                                        ? "Click the remove icon button of the item."
                                                        : "Click the output icon button of the item."));
        } else {
            EXPECT_TRUE(got.isEmpty());
            EXPECT_EQ(log.lines().size(), linesBefore);
        }
        // A null tooltip means that the case makes no statement about it; an earlier tip may still
        // be on screen.
        if (c.tooltip) {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), c.tooltip);
        }
        if (c.type == QEvent::MouseMove) {
            EXPECT_EQ(d.hoverPos, c.pos);
        }
    }
    // A move onto the status icon keeps the tooltip that is showing.
    QMouseEvent toRemove = mouse(QEvent::MouseMove, onRemove);
    // Brings up the "Remove" tip whose survival the following move is to show.
    d.editorEvent(&toRemove, &model, opt, index);
    QMouseEvent toStatus = mouse(QEvent::MouseMove, onStatus);
    // Over the status icon the event counts as handled and the pointer position is updated, but
    // the tip is neither replaced nor hidden.
    EXPECT_TRUE(d.editorEvent(&toStatus, &model, opt, index));
    EXPECT_EQ(QToolTip::text(), "Remove");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(d.hoverPos, onStatus);
    // A move onto the texts hides it.
    QMouseEvent toText = mouse(QEvent::MouseMove, onText);
    EXPECT_FALSE(d.editorEvent(&toText, &model, opt, index));
    EXPECT_TRUE(test::waitFor([] { return !QToolTip::isVisible(); }));
}

// Follows a removal from the click in a shown view to the shortened list, with a slot that does
// what a page has to do.
TEST_F(Views, RowRemoveClickThroughTheView)
{
    ItemList items = makeRecords(3);
    QWidget area;
    // View, model and delegate are stack objects with area as parent. Declared after it, they are
    // destroyed first and leave its child list, so area does not delete them a second time. The
    // item list comes before them all because they work on it.
    ViewList view(&area);
    ModelList model(&area, items);
    DelegateList delegate(&area, items);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(view.hasMouseTracking());
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    view.resize(900, 500);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The page removes the record in its slot.
    QObject::connect(&delegate, &DelegateList::signalBarBtns, [&](DelegateList::RectItem tp, int row) {
        // The model only announces the removal, so the slot must erase the entry too, as otherwise
        // row count and view disagree. This runs inside the delegate's emit: the record may be
        // gone when the emit returns, and code after it must not rely on that row.
        if (tp == DelegateList::RectItem::remove) {
            model.removeRow(row, QModelIndex());
            items.removeAt(row);
        }
    });
    // Keeps the neighbours by pointer, to prove afterwards that exactly the middle record was
    // removed.
    const ItemPtr first = items[0], last = items[2];
    // The real row rectangle is used because the viewport may be narrower than the view, which
    // shifts the buttons that are placed from the right edge.
    const QRect rowRect = view.visualRect(model.index(1, 0));
    EXPECT_EQ(rowRect.height(), 140);
    const QPoint onRemove = delegate.getRect(optionAt(rowRect), DelegateList::RectItem::remove).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onRemove);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], first);
    EXPECT_EQ(items[1], last);
    EXPECT_EQ(model.rowCount(), 2);
}

// ---- icon grid cells --------------------------------------------------------------

TEST_F(Views, CellGeometryAndPainting)
{
    DelegateIcon d;
    // The offset origin exposes formulas that forget x or y. The buttons touch the bottom edge at
    // 11 + 150 - 20 = 141, the menu starts at 7 + 120 - 20 = 107, and the name keeps 25 px free on
    // both sides: 120 - 50 = 70. The value 7 names no area and returns the cell.
    const QRect cell(7, 11, 120, 150);
    struct Case { std::optional<int> tp; QRect expected; };
    const Case cases[] = {
        {DelegateIcon::RemoveRect, {7, 141, 20, 20}}, {DelegateIcon::MenuRect, {107, 141, 20, 20}},
        {DelegateIcon::NameRect, {32, 141, 70, 20}},  {std::nullopt, cell},
        {7, cell},
    };
    for (const Case &c : cases)
        EXPECT_EQ(d.getRect(optionAt(cell), c.tp), c.expected);
    // A 20 px wide button starting at 7 includes pixel 26 and excludes pixel 27.
    EXPECT_TRUE(d.getRect(optionAt(cell), DelegateIcon::RemoveRect).contains(QPoint(7 + 19, 150)));
    EXPECT_FALSE(d.getRect(optionAt(cell), DelegateIcon::RemoveRect).contains(QPoint(7 + 20, 150)));

    test::TempDir tmp;
    // Larger than each tested cover, so the painted size must come from coverSize and not from the
    // file. One solid colour keeps the scaled pixels exactly red.
    const QString red = writeRedPng(tmp.file("red.png"), {200, 200});
    struct Cover { QSize size; QRect expected; };
    // Covers are centred in the cell above its 20 px bottom strip, that is in 120 x 130. For
    // 110x124 this gives 7 + 5 = 12 and 11 + 3 = 14; for width 111, 7 + 4.5 is cut to 11.
    const Cover covers[] = {{{110, 124}, {12, 14, 110, 124}}, {{111, 124}, {11, 14, 111, 124}},
                            {{50, 30}, {42, 61, 50, 30}}};
    for (const char *theme : {"light", "dark"}) {
        ThemeGuard guard(theme);
        for (const Cover &c : covers) {
            ItemList items{makeRecord({"a very long file name for one cell.png"}, true, c.size)};
            items[0]->thumbnail = red;
            DelegateIcon delegate(items);
            ModelIcon model(items);
            for (bool hover : {false, true}) {
                QImage img = canvas(140, 170);
                QPainter p(&img);
                QStyleOptionViewItem opt = optionAt(cell);
                if (hover)
                    opt.state |= QStyle::State_MouseOver;
                // Placed over the menu button in both passes. Without the hover state the position
                // alone must not bring up the buttons.
                delegate.hoverPos = delegate.getRect(opt, DelegateIcon::MenuRect).center();
                delegate.paint(&p, opt, model.index(0, 0));
                p.end();
                const QColor r(Qt::red);
                EXPECT_EQ(countColor(img, c.expected, r), c.expected.width() * c.expected.height());
                // The whole image holds as many red pixels as the expected rectangle, so the cover
                // is neither shifted nor drawn beyond it.
                EXPECT_EQ(countColor(img, img.rect(), r), c.expected.width() * c.expected.height());
                const QRect rm = delegate.getRect(opt, DelegateIcon::RemoveRect);
                const QRect menu = delegate.getRect(opt, DelegateIcon::MenuRect);
                // Buttons only under the pointer; the highlight on the hovered one.
                EXPECT_EQ(countNot(img, rm, kSentinel) > 0, hover);
                EXPECT_EQ(countColor(img, menu, QColor(Colors::iconHover())) > 0, hover);
                EXPECT_EQ(countColor(img, rm, QColor(Colors::iconHover())), 0);
                EXPECT_GT(countNot(img, delegate.getRect(opt, DelegateIcon::NameRect), kSentinel), 0);
            }
        }
    }
}

TEST_F(Views, CellEvents)
{
    ItemList items = makeRecords(2);
    DelegateIcon d(items);
    ModelIcon model(items);
    // With the cell at the origin, remove covers (0, 130) to (19, 149), menu begins at x 100, and
    // the caption lies between them from 25 to 94. The positions in the table fall inside these
    // areas.
    const QStyleOptionViewItem opt = optionAt({0, 0, 120, 150});
    const QModelIndex index = model.index(1, 0);
    QSignalSpy removes(&d, &DelegateIcon::signalItemRemove);
    QSignalSpy menus(&d, &DelegateIcon::signalItemMenu);
    struct Case { const char *name; QEvent::Type type; QPoint pos; int removes, menus; bool result; const char *tooltip; };
    const Case cases[] = {
        {"release on remove", QEvent::MouseButtonRelease, {10, 140}, 1, 0, false, nullptr},
        {"release on menu", QEvent::MouseButtonRelease, {110, 140}, 0, 1, false, nullptr},
        {"release on cover", QEvent::MouseButtonRelease, {60, 60}, 0, 0, false, nullptr},
        {"release on caption", QEvent::MouseButtonRelease, {60, 140}, 0, 0, false, nullptr},
        {"press on remove", QEvent::MouseButtonPress, {10, 140}, 0, 0, false, nullptr},
        {"move on remove", QEvent::MouseMove, {10, 140}, 0, 0, true, "Remove"},
        {"move on menu", QEvent::MouseMove, {110, 140}, 0, 0, true, "Menu"},
        {"move on cover", QEvent::MouseMove, {60, 60}, 0, 0, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removes.clear();
        menus.clear();
        QMouseEvent ev = mouse(c.type, c.pos);
        EXPECT_EQ(d.editorEvent(&ev, &model, opt, index), c.result);
        EXPECT_EQ(removes.count(), c.removes);
        EXPECT_EQ(menus.count(), c.menus);
        if (c.removes) {
            // The signal carries the row, here 1. Using the second record distinguishes it from a
            // constant 0.
            EXPECT_EQ(removes[0][0].toInt(), 1);
        }
        if (c.menus) {
            EXPECT_EQ(menus[0][0].toInt(), 1);
        }
        if (c.tooltip) {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), c.tooltip);
        }
        if (c.type == QEvent::MouseMove) {
            EXPECT_EQ(d.hoverPos, c.pos);
        }
    }
}

// ---- reordering ---------------------------------------------------------------

TEST_F(Views, ExchangeItemsTable)
{
    // selects are the rows to move, in the order they shall have afterwards; pos counts in the
    // list before the move and means "in front of this row", with 6 as the end.
    struct Case { QList<int> selects; int pos; QList<int> after; };
    // Because pos refers to the old list, moved rows in front of it have to be subtracted. For {0,
    // 2, 4} and pos 2 the rest is 1, 3, 5 and one moved row lies before 2, so the block goes in at
    // 1: 1, 0, 2, 4, 3, 5. {4, 3} keeps its given order and is not sorted. A duplicate, a row
    // outside 0 to 5 or a pos above 6 leaves the list as it was.
    const Case cases[] = {
        {{4}, 2, {0, 1, 4, 2, 3, 5}},
        {{3, 4}, 2, {0, 1, 3, 4, 2, 5}},
        {{3, 4}, 3, {0, 1, 2, 3, 4, 5}},
        {{3, 5}, 3, {0, 1, 2, 3, 5, 4}},
        {{3, 5}, 5, {0, 1, 2, 4, 3, 5}},
        {{1, 2}, 6, {0, 3, 4, 5, 1, 2}},
        {{4, 5}, 0, {4, 5, 0, 1, 2, 3}},
        {{1, 4}, 3, {0, 2, 1, 4, 3, 5}},
        {{0, 2, 4}, 2, {1, 0, 2, 4, 3, 5}},
        {{2, 3}, 4, {0, 1, 2, 3, 4, 5}},
        {{4, 3}, 2, {0, 1, 4, 3, 2, 5}},
        {{}, 3, {0, 1, 2, 3, 4, 5}},
        // Arguments outside the contract change nothing.
        {{1, 1}, 3, {0, 1, 2, 3, 4, 5}},
        {{6}, 0, {0, 1, 2, 3, 4, 5}},
        {{-1}, 0, {0, 1, 2, 3, 4, 5}},
        {{1}, 7, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        QList<QString> list{"0", "1", "2", "3", "4", "5"};
        const QList<QString> *before = &list;
        exchangeItems(list, c.selects, c.pos);
        QList<int> got;
        for (const QString &s : list)
            got.append(s.toInt());
        EXPECT_EQ(got, c.after) << "selects " << c.selects.size() << " pos " << c.pos;
        EXPECT_EQ(&list, before);
    }
}

TEST_F(Views, DragPayload)
{
    // QDataStream writes the count as four big-endian bytes, then each row number as text: the
    // length in bytes followed by UTF-16. Row 2 becomes 00000002 0032 and row 10 becomes 00000004
    // 0031 0030.
    EXPECT_EQ(ViewIcon::encodeRows({2, 10}).toHex(), QByteArray("000000020000000200320000000400310030"));
    EXPECT_EQ(ViewIcon::encodeRows({0}).toHex(), QByteArray("00000001000000020030"));

    // Writes the same layout as encodeRows but takes count and texts separately, so that they can
    // contradict each other.
    auto payload = [](qint32 count, const QStringList &texts) {
        QByteArray b;
        QDataStream s(&b, QIODevice::WriteOnly);
        s << count;
        for (const QString &t : texts)
            s << t;
        return b;
    };
    struct Case { const char *name; QByteArray bytes; std::optional<QList<int>> rows; };
    // The second argument of decodeRows is the list size, here 6. Texts that are not purely digits
    // are skipped, and a payload that ends early keeps the rows read so far. A number outside the
    // list, a repeated row, or a count that is negative, incomplete or above 6 rejects the whole
    // payload. No value means rejected, which differs from an empty list, the valid result for
    // count 0.
    const Case cases[] = {
        {"own payload", ViewIcon::encodeRows({3, 4}), QList<int>{3, 4}},
        {"non-digits skipped", payload(5, {"", "-1", "x", "2", " 1"}), QList<int>{2}},
        {"other decimal digits", payload(1, {QString::fromUtf8("\u0663")}), QList<int>{3}},
        {"count 0", payload(0, {}), QList<int>{}},
        {"short payload", payload(3, {"1"}), QList<int>{1}},
        {"row out of range", payload(1, {"6"}), std::nullopt},
        {"huge row", payload(1, {"99999999999999999999"}), std::nullopt},
        {"duplicate row", payload(2, {"1", "1"}), std::nullopt},
        {"count beyond the list", payload(7, {"0", "1"}), std::nullopt},
        {"negative count", payload(-1, {}), std::nullopt},
        {"cut count", QByteArray("\x00\x01", 2), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ViewIcon::decodeRows(c.bytes, 6), c.rows) << c.name;

    EXPECT_EQ(ViewIcon::dragCountText(1), "1 item");
    EXPECT_EQ(ViewIcon::dragCountText(3), "3 items");
}

// ---- icon grid view -----------------------------------------------------------

namespace {

// A shown six-cell grid over a shared list.
struct Grid {
    // Declared first because the view and model below work on this very list, so it must be built
    // before them and destroyed after them. The view comes after its parent area for the same
    // reason as in RowRemoveClickThroughTheView.
    ItemList items = makeRecords(6);
    QWidget area;
    ViewIcon view{&area, items};
    ModelIcon model{items};
    DelegateIcon delegate{items};
    // Copies the pointers, not the records. It preserves the initial order, against which order()
    // numbers the entries after a move.
    QList<ItemPtr> original = items;
    bool exposed = false;

    Grid()
    {
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        area.resize(600, 700);
        view.resize(600, 700);
        area.show();
        // Waits for the window so that the cells have positions before a test asks for them.
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    QRect cell(int row) const { return view.visualRect(model.index(row, 0)); }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &i : view.selectionModel()->selectedIndexes())
            rows.append(i.row());
        // The selection model returns indexes in no guaranteed order; sorting makes the result
        // comparable.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QList<int> order() const
    {
        // Entry k is the initial row of the record now at row k. After rows 3 and 4 move in front
        // of row 1 the result is 0, 3, 4, 1, 2, 5.
        QList<int> out;
        for (const ItemPtr &i : items)
            out.append(int(original.indexOf(i)));
        return out;
    }
    void select(const QList<int> &rows) { view.setSelectItems(rows); }
    // An internal drag entering and moving over `pos`, then a repaint.
    void dragOver(QPoint pos, QMimeData *mime)
    {
        // Item views receive drag events through their viewport, so the events go there and use
        // its coordinates.
        QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        // repaint() paints before it returns, whereas update() would merely queue it. The drop
        // position that the tests read next is then up to date.
        view.viewport()->repaint();
    }
    // Sends just the drop. The insert position comes from a preceding dragOver, which callers must
    // run first if the drop is to move anything.
    bool drop(QPoint pos, QMimeData *mime)
    {
        QDropEvent ev(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &ev);
        return ev.isAccepted();
    }
};

// The caller owns the result. The drag events merely point to it, so it has to outlive them.
QMimeData *gridMime(const QList<int> &rows)
{
    auto *m = new QMimeData;
    m->setData(ViewIcon::MimeType, ViewIcon::encodeRows(rows));
    return m;
}

TEST_F(Views, CoverPlaceholderFollowsTheThemeItIsPaintedIn)
{
    // Light strokes on the dark theme, dark strokes on the light one,
    // whichever theme the row was read under.
    auto strokes = [](const QImage &img, const QRect &rect, bool light) {
        int n = 0;
        const QRect r = rect.intersected(img.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // The background colour has a lightness of (86 + 18) / 2 = 52, which is neither
                // above 200 nor below 45. Unpainted pixels therefore count for neither theme.
                n += (light ? c.lightness() > 200 : c.lightness() < 45) ? 1 : 0;
            }
        return n;
    };
    for (const char *readTheme : {"light", "dark"}) {
        for (const char *paintTheme : {"light", "dark"}) {
            SCOPED_TRACE(std::string(readTheme) + " -> " + paintTheme);
            QString placeholder;
            {
                // This guard ends with the block, so the path is fetched under one theme and the
                // painting below happens under another.
                ThemeGuard read(readTheme);
                placeholder = Icons::cover();
            }
            ThemeGuard paint(paintTheme);
            const bool dark = QString(paintTheme) == "dark";
            // A placeholder path stored under either theme is exchanged for that of the current
            // theme, while a path that is not a placeholder passes unchanged, even with a similar
            // file name.
            EXPECT_EQ(Icons::shownCover(placeholder), Icons::cover());
            EXPECT_EQ(Icons::shownCover("/x/cover.svg"), "/x/cover.svg");

            ItemList items{makeRecord({"Title"}, true, {45, 55})};
            items[0]->thumbnail = placeholder;
            DelegateList rows(nullptr, items);
            ModelList rowModel(nullptr, items);
            QImage row = canvas(900, 140);
            QPainter p(&row);
            rows.paint(&p, optionAt({0, 0, 900, 140}), rowModel.index(0, 0));
            p.end();
            const QRect rowCover = rows.getRect(optionAt({0, 0, 900, 140}), DelegateList::RectItem::cover, items[0].get());
            EXPECT_GT(strokes(row, rowCover, dark), 20);

            DelegateIcon cells(items);
            ModelIcon cellModel(items);
            QImage cell = canvas(120, 150);
            QPainter q(&cell);
            cells.paint(&q, optionAt({0, 0, 120, 150}), cellModel.index(0, 0));
            q.end();
            // A 45 px wide cover in a 120 px cell starts at 37. The area checked is taller than
            // the cover but ends at y 94, above the caption that begins at 130, so text pixels are
            // not counted as strokes.
            EXPECT_GT(strokes(cell, {37, 20, 45, 75}, dark), 20);
        }
    }
}

} // namespace

TEST_F(Views, GridSetUp)
{
    Grid g;
    EXPECT_EQ(g.view.viewMode(), QListView::IconMode);
    EXPECT_EQ(g.view.spacing(), 30);
    EXPECT_EQ(g.view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(g.view.dragDropMode(), QAbstractItemView::DragDrop);
    // With a move action QAbstractItemView's standard drag removes the dragged rows at its end.
    // Here the drop itself reorders the shared list, so no row may be removed afterwards.
    EXPECT_EQ(g.view.defaultDropAction(), Qt::CopyAction);
    EXPECT_EQ(g.cell(0).size(), QSize(120, 150));
    EXPECT_FALSE(g.view.selectStart || g.view.selectEnd || g.view.dragPos || g.view.dropIndex);
    // Cells laid out left to right with gaps between them.
    EXPECT_LT(g.cell(0).right(), g.cell(1).left());
}

// Walks a selection band through press, growing, shrinking and release in one grid. The steps
// build on each other, so their order matters.
TEST_F(Views, RubberBand)
{
    Grid g;
    QWidget *vp = g.view.viewport();
    // Empty space at the right of the first row of cells, and below all.
    const QPoint below(5, g.cell(5).bottom() + 40);
    // The rest of the test needs a point without a cell; if the layout changes, it stops here and
    // not in a confusing later check.
    ASSERT_FALSE(g.view.indexAt(below).isValid());

    // Gives the press something to clear.
    g.select({0});
    QTest::mousePress(vp, Qt::LeftButton, {}, below);
    EXPECT_TRUE(g.view.selectionModel()->selectedIndexes().isEmpty());  // a band press clears
    ASSERT_TRUE(g.view.get_selection_rect());
    EXPECT_EQ(*g.view.get_selection_rect(), QRect(below, QSize(0, 0)));
    // Drag the band up over the cells of rows 0 and 1 only.
    const QPoint overTwo(g.cell(1).center().x(), g.cell(0).center().y());
    QTest::mouseMove(vp, overTwo);
    // The band also crosses cells in lower lines, and which ones depends on how many fit in a
    // line, so the expected rows are computed from the layout. QRect's second corner lies inside
    // the rectangle; the -1 makes the width equal to the difference of the two points, as in the
    // band itself.
    QList<int> expected;
    for (int r = 0; r < 6; ++r)
        if (QRect(QPoint(5, overTwo.y()), QPoint(overTwo.x() - 1, below.y() - 1)).intersects(g.cell(r)))
            expected.append(r);
    EXPECT_TRUE(expected.contains(0) && expected.contains(1));
    EXPECT_EQ(g.selectedRows(), expected);
    // Shrinking the band deselects what it no longer covers.
    QTest::mouseMove(vp, QPoint(g.cell(0).center().x(), g.cell(0).center().y()));
    // The selection is rebuilt from the band at each move, so a cell that was covered a moment ago
    // does not stay selected.
    EXPECT_FALSE(g.selectedRows().contains(1));
    EXPECT_TRUE(g.selectedRows().contains(0));
    // The band is drawn while active.
    const QImage shot = g.view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(g.view.get_selection_rect()->topLeft()).rgb(), QColor(Colors::textLink()).rgb());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(g.cell(0).center()));
    EXPECT_FALSE(g.view.get_selection_rect());
    EXPECT_TRUE(g.selectedRows().contains(0));  // the selection stays as the last move made it

    // A press and release without a move selects nothing.
    QTest::mouseClick(vp, Qt::LeftButton, {}, below);
    EXPECT_TRUE(g.selectedRows().isEmpty());
    // A right press on empty space starts no band.
    QTest::mousePress(vp, Qt::RightButton, {}, below);
    EXPECT_FALSE(g.view.get_selection_rect());
    QTest::mouseRelease(vp, Qt::RightButton, {}, below);
    // A left press on a cell starts no band and selects the cell.
    QTest::mouseClick(vp, Qt::LeftButton, {}, g.cell(2).center());
    EXPECT_FALSE(g.view.get_selection_rect());
    EXPECT_EQ(g.selectedRows(), QList<int>{2});

    // Corners are cut toward zero; width and height are plain differences.
    g.view.selectStart = QPointF(-0.5, 10.7);
    g.view.selectEnd = QPointF(20.2, 3.1);
    // x: -0.5 becomes 0. y: the smaller of 10.7 and 3.1 becomes 3. Width is 20.2 + 0.5 = 20.7, cut
    // to 20, and height 10.7 - 3.1 = 7.6, cut to 7. The end point lies above the start, so this
    // also covers a band drawn upward.
    EXPECT_EQ(*g.view.get_selection_rect(), QRect(0, 3, 20, 7));
    // A null band leaves the selection alone.
    g.view.selectEnd = QPointF(-0.2, 10.9);
    // Start and end now differ by 0.3 and 0.2, which cuts to a band of 0 by 0. Treating it as
    // covering no cells would clear row 2.
    g.view.update_selection_rect();
    EXPECT_EQ(g.selectedRows(), QList<int>{2});
    // The points were set by hand with no release to follow, so they are removed here; otherwise
    // the band would count as still active.
    g.view.selectStart.reset();
    g.view.selectEnd.reset();

    // Row 9 does not exist in a grid of six and is ignored. Each call replaces the previous
    // selection, so an empty list clears it.
    g.view.setSelectItems({1, 3, 9});
    EXPECT_EQ(g.selectedRows(), QList<int>({1, 3}));
    g.view.setSelectItems({});
    EXPECT_TRUE(g.selectedRows().isEmpty());
}

TEST_F(Views, DropIndicatorPosition)
{
    Grid g;
    std::unique_ptr<QMimeData> mime(gridMime({0}));
    const QRect c3 = g.cell(3);
    struct Case { const char *name; QPoint pos; std::optional<int> index; };
    // The left half of a cell, its centre column included, inserts in front of it; the right half
    // inserts behind it. For the last cell this gives 6, one past the last row. Gaps and the space
    // below have no insert position.
    const Case cases[] = {
        {"left half of row 3", c3.center() - QPoint(20, 0), 3},
        {"right half of row 3", c3.center() + QPoint(20, 0), 4},
        {"centre column of row 3", c3.center(), 3},
        {"left edge of row 3", QPoint(c3.left(), c3.center().y()), 3},
        {"right half of the last cell", g.cell(5).center() + QPoint(10, 0), 6},
        {"gap between cells", QPoint(g.cell(0).right() + 15, g.cell(0).center().y()), std::nullopt},
        {"below the last row", QPoint(5, g.cell(5).bottom() + 40), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stale value from before, so that a case without a position must actively unset it.
        g.view.dropIndex = 99;
        g.dragOver(c.pos, mime.get());
        EXPECT_EQ(g.view.dragPos, c.pos);
        EXPECT_EQ(g.view.dropIndex, c.index);
    }
    // The line is drawn at the edge of the hovered cell.
    g.dragOver(c3.center() + QPoint(20, 0), mime.get());
    const QImage shot = g.view.viewport()->grab().toImage();
    // Insert position 4 came from the right half of cell 3, so the line belongs to the right edge
    // of that cell and not to the left edge of cell 4.
    EXPECT_EQ(shot.pixelColor(c3.right(), c3.center().y()).rgb(), QColor(Colors::textLink()).rgb());
    // Leaving unsets the position; the last insert position stays.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(g.view.viewport(), &leave);
    EXPECT_FALSE(g.view.dragPos);
    // Value from the last dragOver. Whoever uses it after a leave gets the old position, so
    // dragPos is the one that tells whether a drag is over the view.
    EXPECT_EQ(g.view.dropIndex, 4);
}

TEST_F(Views, DropReorders)
{
    // The position is a function because cell rectangles exist only once the grid of that case has
    // been shown.
    struct Case { const char *name; QList<int> rows; std::function<QPoint(Grid &)> where;
                  QList<int> order; QList<int> selected; bool accepted; };
    // Each case starts with rows 3 and 4 selected. After a move the selection follows the moved
    // records: two rows dropped at the end land on 6 - 2 = 4 and 5. Without an insert position the
    // drop is accepted but changes nothing. Count 0 is accepted and clears the selection, whereas
    // a rejected payload leaves both order and selection alone.
    const Case cases[] = {
        {"rows 3, 4 onto the left half of row 1", {3, 4},
         [](Grid &g) { return g.cell(1).center() - QPoint(20, 0); }, {0, 3, 4, 1, 2, 5}, {1, 2}, true},
        {"to the end", {0, 1}, [](Grid &g) { return g.cell(5).center() + QPoint(20, 0); },
         {2, 3, 4, 5, 0, 1}, {4, 5}, true},
        {"to the front", {5}, [](Grid &g) { return g.cell(0).center() - QPoint(20, 0); },
         {5, 0, 1, 2, 3, 4}, {0}, true},
        {"no drop position", {3, 4}, [](Grid &g) { return QPoint(5, g.cell(5).bottom() + 40); },
         {0, 1, 2, 3, 4, 5}, {3, 4}, true},
        {"count 0", {}, [](Grid &g) { return g.cell(1).center(); }, {0, 1, 2, 3, 4, 5}, {}, true},
        {"row out of range", {3, 6}, [](Grid &g) { return g.cell(1).center(); },
         {0, 1, 2, 3, 4, 5}, {3, 4}, false},
        {"duplicated row", {3, 3}, [](Grid &g) { return g.cell(1).center(); },
         {0, 1, 2, 3, 4, 5}, {3, 4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh grid for each case, since a drop reorders the shared list for good.
        Grid g;
        g.select({3, 4});
        std::unique_ptr<QMimeData> mime(gridMime(c.rows));
        const QPoint pos = c.where(g);
        // Sets the insert position that the drop in the next line uses.
        g.dragOver(pos, mime.get());
        EXPECT_EQ(g.drop(pos, mime.get()), c.accepted);
        EXPECT_EQ(g.order(), c.order);
        EXPECT_EQ(g.selectedRows(), c.selected);
        EXPECT_FALSE(g.view.dragPos);  // the indicator is cleared
        EXPECT_EQ(g.model.rowCount(), 6);
    }
    // A count larger than the list changes nothing either.
    Grid g;
    QByteArray b;
    {
        QDataStream s(&b, QIODevice::WriteOnly);
        // Claims 1000 rows and supplies one valid row. A count above the list size rejects the
        // payload, although a merely short one would be accepted. The enclosing block ends the
        // stream before the bytes are used.
        s << qint32(1000) << QString("1");
    }
    std::unique_ptr<QMimeData> mime(new QMimeData);
    mime->setData(ViewIcon::MimeType, b);
    g.dragOver(g.cell(4).center(), mime.get());
    EXPECT_FALSE(g.drop(g.cell(4).center(), mime.get()));
    EXPECT_EQ(g.order(), QList<int>({0, 1, 2, 3, 4, 5}));
}

// Drags without the grid's own format must leave the view's state and the list untouched, while
// the grid's own format is accepted at the same spot.
TEST_F(Views, ForeignDragsAreNotTaken)
{
    Grid g;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    QDragEnterEvent enter(g.cell(1).center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // Starts from "not accepted", so an accepted event afterwards could only come from the view.
    // The move event below is prepared in the same way.
    enter.ignore();
    QCoreApplication::sendEvent(g.view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDragMoveEvent move(g.cell(1).center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QCoreApplication::sendEvent(g.view.viewport(), &move);
    EXPECT_FALSE(move.isAccepted());
    EXPECT_FALSE(g.view.dragPos);
    // Provides a valid insert position, so the refusal must come from the missing format.
    g.view.dropIndex = 0;
    EXPECT_FALSE(g.drop(g.cell(1).center(), &files));
    EXPECT_EQ(g.order(), QList<int>({0, 1, 2, 3, 4, 5}));

    std::unique_ptr<QMimeData> own(gridMime({1}));
    QDragEnterEvent ownEnter(g.cell(1).center(), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(g.view.viewport(), &ownEnter);
    EXPECT_TRUE(ownEnter.isAccepted());
    QDragLeaveEvent leave;  // ends the drag before the grid goes away
    QCoreApplication::sendEvent(g.view.viewport(), &leave);
}

TEST_F(Views, DragOfTheSelection)
{
    Grid g;
    EXPECT_EQ(g.view.createDrag(), nullptr);  // nothing selected: no drag
    // Selected as 4, 1 but expected in the payload as 1, 4: the rows are sent in list order, which
    // keeps the records in their relative order after the drop.
    g.select({4, 1});
    // The drag is created but not started, so the test owns it and deletes it. The mime data
    // belongs to the drag.
    std::unique_ptr<QDrag> drag(g.view.createDrag());
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->mimeData()->formats(), QStringList{ViewIcon::MimeType});
    EXPECT_EQ(drag->mimeData()->data(ViewIcon::MimeType), ViewIcon::encodeRows({1, 4}));
    // 100 px of height are a 30 px strip for the count text plus a 70 px square for the picture.
    EXPECT_EQ(drag->pixmap().size(), QSize(70, 100));
    const QImage img = drag->pixmap().toImage();
    // Count text in the top strip, the first cell's picture below it.
    EXPECT_GT(countNot(img, QRect(0, 0, 70, 30), Qt::transparent), 0);
    // The square has 70 * 70 = 4900 pixels, so the picture must fill most of it and not just leave
    // an outline.
    EXPECT_GT(countNot(img, QRect(0, 30, 70, 70), Qt::transparent), 4000);
}
