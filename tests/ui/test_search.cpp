// Search box: paddings, the clear button, the painted hint and theme
// changes.

#include <gtest/gtest.h>

#include "printers.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>

#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

namespace {

// Drives a TxtSearch through its life: bare, after initUI, while text comes and goes, when
// painted, and across a theme change. The theme is shared state that the last test switches to
// dark, so the fixture sets it to light before and after each test. Box builds the widget in a
// fixed order, because initUI derives the paddings from the height it finds. The painting checks
// grab the widget into an image and scan it column by column, so they expect column positions
// instead of stored pictures.
class Search : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The icon checks load paths such as :/dark/search.svg, which Qt's resource system
        // resolves only once the data is registered.
        registerResources();
        Theme::setTheme(Theme::light);
    }
    void TearDown() override { Theme::setTheme(Theme::light); }
};

// Builds the box as the main window does: a child of the top bar, at least
// 30 pixels high, then initUI with the hint.
struct Box
{
    // Owns the search box as its Qt parent, so txt is deleted with the bar and needs no delete of
    // its own.
    QWidget bar;
    TxtSearch *txt;
    explicit Box(const QString &hint = QStringLiteral("Search"), int height = 30)
    {
        txt = new TxtSearch(&bar);
        // The height has to be set before initUI: 30 leads to paddings of 20, 40 to paddings of
        // 30.
        txt->resize(300, height);
        txt->setMinimumHeight(30);
        txt->initUI(hint);
        // The bar has no layout, so this leaves the box at the size given above.
        bar.resize(320, 60);
    }
};

// Compares each channel on its own, bounds included: with tol 12, a red of 100 matches 88 to 112.
// Alpha is ignored.
bool near(QRgb a, const QColor &b, int tol)
{
    return qAbs(qRed(a) - b.red()) <= tol && qAbs(qGreen(a) - b.green()) <= tol
        && qAbs(qBlue(a) - b.blue()) <= tol;
}

// Left-most column from `from` on that holds a pixel of the given colour,
// -1 when none.
int firstColumnOf(const QImage &img, const QColor &color, int from = 0)
{
    // Columns form the outer loop, so the first hit is the left-most one in whatever row it lies.
    for (int x = from; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (near(img.pixel(x, y), color, 12))
                return x;
    // Being below every start column, -1 also fails the callers' "at least start" checks when the
    // colour is missing.
    return -1;
}

QImage render(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(Search, BeforeInitUI)
{
    TxtSearch txt;
    EXPECT_EQ(txt.btnSearch, nullptr);
    EXPECT_EQ(txt.btnClear, nullptr);
    EXPECT_EQ(txt.layout(), nullptr);
    EXPECT_EQ(txt.padding, 10);
    EXPECT_EQ(txt.size_search, 0);
    EXPECT_EQ(txt.size_clear, 0);
    EXPECT_TRUE(txt.inactive_text.isEmpty());
    // The button pointers are still null here, so both setUI and the reaction to new text have to
    // cope with that.
    txt.setUI();   // nothing to style yet
    txt.setText("abc");
    EXPECT_TRUE(txt.styleSheet().isEmpty());
}

// The side paddings come from the height at initUI time, once.
TEST_F(Search, PaddingsAndButtons)
{
    for (const int h : {30, 40}) {
        SCOPED_TRACE(h);
        Box box(QStringLiteral("Search"), h);
        TxtSearch *t = box.txt;
        EXPECT_EQ(t->size_search, h - 10);
        EXPECT_EQ(t->size_clear, h - 10);
        const QString n = QString::number(h - 10);
        // The sheet is rebuilt from the template; the next check looks for the number with its
        // unit, such as 20px, so a template left unfilled on both sides would not pass.
        EXPECT_EQ(t->styleSheet(), StyleSheet::fill(StyleSheet::editSearch(), {n, n}));
        EXPECT_TRUE(t->styleSheet().contains(n + "px"));

        ASSERT_NE(t->btnSearch, nullptr);
        ASSERT_NE(t->btnClear, nullptr);
        for (QToolButton *b : {static_cast<QToolButton *>(t->btnSearch),
                               static_cast<QToolButton *>(t->btnClear)}) {
            EXPECT_EQ(b->parentWidget(), t);
            EXPECT_EQ(b->iconSize(), QSize(16, 16));
            // A line edit shows the text cursor and its children inherit it, so the buttons need
            // an arrow of their own.
            EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
            EXPECT_EQ(b->styleSheet(), StyleSheet::toolbuttonIcon());
            EXPECT_FALSE(b->icon().isNull());
        }
        // The bar is not shown yet, so isVisible would be false for both buttons; isHidden tells
        // the explicitly hidden one apart.
        EXPECT_TRUE(t->btnClear->isHidden());
        EXPECT_FALSE(t->btnSearch->isHidden());

        ASSERT_EQ(t->layout(), t->layoutSearch);
        EXPECT_EQ(t->layoutSearch->contentsMargins(), QMargins(0, 0, 0, 0));
        ASSERT_EQ(t->layoutSearch->count(), 3);
        EXPECT_EQ(t->layoutSearch->itemAt(0)->widget(), t->btnSearch);
        EXPECT_NE(t->layoutSearch->itemAt(1)->spacerItem(), nullptr);
        EXPECT_EQ(t->layoutSearch->itemAt(2)->widget(), t->btnClear);

        // Laid out, the clear button sits at the right end.
        box.bar.show();
        // Layouts normally do their work on a later event; activating forces the positions now,
        // before x is read.
        t->layout()->activate();
        EXPECT_LT(t->btnSearch->x(), t->width() / 2);
        // A hidden widget gets no place in the layout, so the clear button needs text in the field
        // before its position means anything.
        t->setText("x");
        t->layout()->activate();
        EXPECT_GT(t->btnClear->x(), t->width() / 2);

        // Resizing later changes nothing.
        t->resize(300, h + 20);
        // A box built 30 high is now 50, yet keeps 20 where a new computation would give 40.
        EXPECT_EQ(t->size_search, h - 10);
    }
}

TEST_F(Search, ClearButtonFollowsText)
{
    Box box;
    TxtSearch *t = box.txt;
    box.bar.show();
    QSignalSpy changed(t, &QLineEdit::textChanged);

    struct Step
    {
        const char *name;
        std::function<void()> act;
        bool clearShown;
        QString text;
    };
    // The steps share one box and run in order, each starting from the text the one before left:
    // two backspaces erase exactly "ab".
    const Step steps[] = {
        {"typed", [&] { QTest::keyClicks(t, "ab"); }, true, "ab"},
        {"erased by keys",
         [&] {
             QTest::keyClick(t, Qt::Key_Backspace);
             QTest::keyClick(t, Qt::Key_Backspace);
         },
         false, ""},
        {"set by program", [&] { t->setText("query"); }, true, "query"},
        {"emptied by program", [&] { t->setText(""); }, false, ""},
        {"set again", [&] { t->setText("again"); }, true, "again"},
        {"search icon clicked", [&] { QTest::mouseClick(t->btnSearch, Qt::LeftButton); }, true, "again"},
        {"clear button clicked", [&] { QTest::mouseClick(t->btnClear, Qt::LeftButton); }, false, ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const int before = changed.count();
        s.act();
        EXPECT_EQ(t->text(), s.text);
        EXPECT_EQ(t->btnClear->isHidden(), !s.clearShown);
        if (QLatin1String(s.name) == QLatin1String("search icon clicked")) {
            EXPECT_EQ(changed.count(), before);
        }
    }
    ASSERT_FALSE(changed.isEmpty());
    // The last signal comes from the clear button. Qt treats a null and an empty string as equal
    // here.
    EXPECT_EQ(changed.last().at(0).toString(), QString());
}

// Left-most column where two renderings differ, -1 when they are equal.
int firstDiffColumn(const QImage &a, const QImage &b)
{
    // Bounds come from the first image alone, so both must have the same size. The comparison is
    // exact, without tolerance.
    for (int x = 0; x < a.width(); ++x)
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y))
                return x;
    return -1;
}

// The hint is painted in the theme's secondary text colour, 3 pixels right
// of the search button, only while the field is empty. A box without a hint
// is the reference.
TEST_F(Search, HintPainting)
{
    Box hint;
    // Built like the other box except for the hint, so a differing pixel can only come from the
    // hint.
    Box plain{QString()};
    for (Box *b : {&hint, &plain}) {
        b->bar.show();
        b->txt->layout()->activate();
    }
    const int start = hint.txt->btnSearch->width() + 3;
    const QColor light(Colors::textLight());

    const QImage withHint = render(hint.txt);
    const int x = firstDiffColumn(withHint, render(plain.txt));
    ASSERT_GE(x, 0) << "hint not painted";
    EXPECT_GE(x, start);
    // Four columns of slack allow for the blank space a letter may have on its left.
    EXPECT_LE(x, start + 4);
    // The scan starts at column 0, so it also shows that this colour does not occur further left.
    EXPECT_GE(firstColumnOf(withHint, light), start);

    for (Box *b : {&hint, &plain})
        b->txt->setText("w");
    EXPECT_EQ(firstDiffColumn(render(hint.txt), render(plain.txt)), -1);

    for (Box *b : {&hint, &plain})
        b->txt->clear();
    EXPECT_EQ(firstDiffColumn(render(hint.txt), withHint), -1);

    // Focus does not hide it.
    hint.bar.activateWindow();
    hint.txt->setFocus();
    // Looks for the colour instead of comparing with withHint, since focus may change other
    // pixels, such as the caret.
    EXPECT_GE(firstColumnOf(render(hint.txt), light), start);
}

TEST_F(Search, ThemeChangeKeepsPaddings)
{
    Box box;
    TxtSearch *t = box.txt;
    box.bar.show();
    t->layout()->activate();
    const QImage searchLight = t->btnSearch->icon().pixmap(16, 16).toImage();
    const QImage clearLight = t->btnClear->icon().pixmap(16, 16).toImage();
    const QString sheetLight = t->styleSheet();

    Theme::setTheme(Theme::dark);
    t->resize(300, 50);   // a later height must not change the paddings
    t->setUI();
    // The height of 50 would give 40; 20 is what initUI took from the original 30.
    EXPECT_EQ(t->size_search, 20);
    EXPECT_EQ(t->size_clear, 20);
    EXPECT_NE(t->styleSheet(), sheetLight);
    EXPECT_EQ(t->styleSheet(), StyleSheet::fill(StyleSheet::editSearch(), {"20", "20"}));
    EXPECT_EQ(t->btnSearch->icon().pixmap(16, 16).toImage(),
              QIcon(":/dark/search.svg").pixmap(16, 16).toImage());
    EXPECT_EQ(t->btnClear->icon().pixmap(16, 16).toImage(),
              QIcon(":/dark/clear.svg").pixmap(16, 16).toImage());
    // Guards against both themes delivering the same picture, which the comparison with the dark
    // files alone would not reveal.
    EXPECT_NE(t->btnSearch->icon().pixmap(16, 16).toImage(), searchLight);
    EXPECT_NE(t->btnClear->icon().pixmap(16, 16).toImage(), clearLight);

    t->resize(300, 30);
    t->layout()->activate();
    const int start = t->btnSearch->width() + 3;
    // The scan begins at start, so this really asks whether the colour, read after the switch,
    // occurs there at all.
    EXPECT_GE(firstColumnOf(render(t), QColor(Colors::textLight()), start), start);
}
