// The time-range editor and the split plans of the splitter page.
#include <QButtonGroup>
#include <QLabel>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "widgets/tools/splitPlan.h"
#include "widgets/tools/timeRange.h"
#include "widgets/style/style.h"

namespace {

// Builds the expected value from start and length texts, leaving the title empty.
Splits pieces(std::initializer_list<std::pair<const char *, const char *>> list)
{
    Splits out;
    for (const auto &[s, l] : list)
        out.append(Piece{QString::fromLatin1(s), QString::fromLatin1(l), {}});
    return out;
}

// Start/length only: chapter titles ride along and are not compared.
Splits plain(Splits s)
{
    for (Piece &p : s)
        p.title.clear();
    return s;
}

// Declaration order matters: lay needs host, and range needs lay. Destruction runs the other way,
// so range goes while the layout still exists, and the layout is then deleted by its parent host.
struct Editor
{
    QWidget host;
    QVBoxLayout *lay = new QVBoxLayout(&host);
    TimeRange range{lay};

    // The row is a position in the current list, so it shifts after a removal. It has to exist, as
    // at() does not accept an index out of range.
    void set(int row, QTime from, QTime to)
    {
        range.ranges().at(row).second.from->setTime(from);
        range.ranges().at(row).second.to->setTime(to);
    }
    // Goes through the row's own button, so the click wiring is tested along with the removal.
    void remove(int row) { range.ranges().at(row).first->click(); }
};

} // namespace

TEST(TimeRange, RangesAreStartAndLengthInSecondsWithoutChecks)
{
    Editor e;
    ASSERT_EQ(e.range.ranges().size(), 1);
    EXPECT_EQ(e.range.getRanges(), pieces({{"0", "0"}}));

    struct Case { QTime from, to; const char *start, *length; };
    // The length is end minus start and is passed on as it is: 00:02:00 to 00:01:00 gives 60 - 120
    // = -60. Refusing such values is left to buildSplits, tested below.
    const Case cases[] = {
        {QTime(0, 1, 0), QTime(0, 2, 30), "60", "90"},
        {QTime(0, 0, 0), QTime(23, 59, 59), "0", "86399"},
        {QTime(0, 2, 0), QTime(0, 1, 0), "120", "-60"},
        {QTime(0, 5, 0), QTime(0, 5, 0), "300", "0"},
    };
    for (const Case &c : cases) {
        e.set(0, c.from, c.to);
        EXPECT_EQ(e.range.getRanges(), pieces({{c.start, c.length}})) << c.start;
    }

    e.range.btnAdd->click();
    e.set(0, QTime(0, 1, 0), QTime(0, 2, 30));
    e.set(1, QTime(0, 10, 0), QTime(0, 10, 5));
    EXPECT_EQ(e.range.getRanges(), pieces({{"60", "90"}, {"600", "5"}}));
}

TEST(TimeRange, RowsKeepCreationOrderAcrossRemovalsAndTheLastRowCanGo)
{
    Editor e;
    e.range.btnAdd->click();
    e.range.btnAdd->click();
    e.set(0, QTime(0, 0, 1), QTime(0, 0, 2)); // A
    e.set(1, QTime(0, 0, 3), QTime(0, 0, 4)); // B
    e.set(2, QTime(0, 0, 5), QTime(0, 0, 6)); // C
    // With B gone, C moves to index 1 and the row added next gets index 2, so D is set there and
    // the starts read 1, 5, 7.
    e.remove(1);
    e.range.btnAdd->click();
    e.set(2, QTime(0, 0, 7), QTime(0, 0, 8)); // D
    EXPECT_EQ(e.range.getRanges(), pieces({{"1", "1"}, {"5", "1"}, {"7", "1"}}));
    // The button group must lose the removed button too, or it would hold four here.
    EXPECT_EQ(e.range.btnsRange->buttons().size(), 3);

    // A click on a button that is no longer listed changes nothing.
    QToolButton stray;
    e.range.delItem(&stray);
    EXPECT_EQ(e.range.ranges().size(), 3);

    // Each removal moves the remaining rows up, so index 0 stays valid until the list is empty.
    while (!e.range.ranges().isEmpty())
        e.remove(0);
    EXPECT_TRUE(e.range.getRanges().isEmpty());
    EXPECT_TRUE(e.range.btnAdd->isEnabled());
    e.range.btnAdd->click();
    EXPECT_EQ(e.range.getRanges(), pieces({{"0", "0"}}));
}

TEST(TimeRange, DisablingMakesFieldsReadOnlyKeepsValuesAndNewRowsMatch)
{
    Editor e;
    e.set(0, QTime(0, 0, 10), QTime(0, 0, 40));
    e.range.setEnable(false);
    EXPECT_FALSE(e.range.btnAdd->isEnabled());
    const auto &row = e.range.ranges().at(0);
    EXPECT_FALSE(row.first->isEnabled());
    EXPECT_TRUE(row.second.from->isReadOnly());
    EXPECT_TRUE(row.second.from->isEnabled()); // read-only, never disabled
    EXPECT_EQ(row.second.to->styleSheet(), StyleSheet::timeEditDisable());
    // Disabled fields still deliver their values: 10 to 40 seconds is a length of 30.
    EXPECT_EQ(e.range.getRanges(), pieces({{"10", "30"}}));

    e.range.setEnable(true);
    e.range.btnAdd->click();
    // Covers the row that was disabled and enabled again as well as the one added afterwards; both
    // must end up in the same state.
    for (const auto &[btn, r] : e.range.ranges()) {
        EXPECT_TRUE(btn->isEnabled());
        EXPECT_FALSE(btn->icon().isNull());
        EXPECT_FALSE(r.from->isReadOnly());
        EXPECT_EQ(r.from->styleSheet(), StyleSheet::timeEdit());
        EXPECT_EQ(r.from->displayFormat(), QStringLiteral("HH:mm:ss"));
    }
}

TEST(SplitPlan, PiecesOfEachModeFollowTheWorkedExamples)
{
    using Plan = SplitPlan;
    // Each entry is start, end and title, whereas the pieces compared below hold start and length.
    const Chapters chapters{{"0.000000", "60.500000", "One"}, {"60.500000", "150.000000", "Two"}};
    struct Case { const char *what; Plan plan; double duration; Splits want; };
    // Fixed steps end with the remainder: 60 of 150 leaves 30. Equal parts of 151 are 50.333 long,
    // yet the third starts at 100.667, because starts are rounded from the exact value and not
    // summed from rounded lengths. Chapters come out in whole seconds: 60.5 becomes a length of 61
    // and then a start of 60, so neighbours overlap by a second instead of leaving a gap.
    const Case cases[] = {
        {"fixed 60 of 150", {Plan::Fixed, 60, {}, {}}, 150, pieces({{"0", "60"}, {"60", "60"}, {"120", "30"}})},
        {"fixed 60 of 30", {Plan::Fixed, 60, {}, {}}, 30, pieces({{"0", "30"}})},
        {"equal 3 of 150", {Plan::Equal, 0, " 3 ", {}}, 150, pieces({{"0", "50"}, {"50", "50"}, {"100", "50"}})},
        {"equal 3 of 151", {Plan::Equal, 0, "3", {}}, 151,
         pieces({{"0", "50.333"}, {"50.333", "50.333"}, {"100.667", "50.333"}})},
        {"equal 4 of 47", {Plan::Equal, 0, "4", {}}, 47,
         pieces({{"0", "11.75"}, {"11.75", "11.75"}, {"23.5", "11.75"}, {"35.25", "11.75"}})},
        {"fixed 20 of 47.86", {Plan::Fixed, 20, {}, {}}, 47.86, pieces({{"0", "20"}, {"20", "20"}, {"40", "7.86"}})},
        {"equal 1 of 30", {Plan::Equal, 0, "1", {}}, 30, pieces({{"0", "30"}})},
        {"chapters", {Plan::Chapters, 0, {}, {}}, 150, pieces({{"0", "61"}, {"60", "90"}})},
        {"ranges", {Plan::Range, 0, {}, pieces({{"60", "90"}, {"600", "5"}})}, 150, pieces({{"60", "90"}, {"600", "5"}})},
    };
    for (const Case &c : cases) {
        QString why;
        const std::optional<Splits> got = buildSplits(c.plan, c.duration, chapters, &why);
        // Stops the test when there is no value, since the next line dereferences it.
        ASSERT_TRUE(got.has_value()) << c.what << ": " << why.toStdString();
        EXPECT_EQ(plain(*got), c.want) << c.what;
    }
}

TEST(SplitPlan, ZeroStepsBadPartsAndEmptyListsFailWithAReason)
{
    using Plan = SplitPlan;
    struct Case { const char *what; Plan plan; double duration; Chapters chapters; };
    // One bad entry spoils the whole plan: the range 10/20 is fine, but 40/0 beside it makes the
    // call fail. 200 parts of 150 seconds are refused because each would be shorter than a second.
    const Case cases[] = {
        {"fixed 00:00:00", {Plan::Fixed, 0, {}, {}}, 150, {}},
        {"parts empty", {Plan::Equal, 0, "", {}}, 150, {}},
        {"parts zero", {Plan::Equal, 0, "0", {}}, 150, {}},
        {"parts not a number", {Plan::Equal, 0, "x", {}}, 150, {}},
        {"more parts than seconds", {Plan::Equal, 0, "200", {}}, 150, {}},
        {"file shorter than a second", {Plan::Fixed, 60, {}, {}}, 0, {}},
        {"no chapters", {Plan::Chapters, 0, {}, {}}, 150, {}},
        {"no range rows", {Plan::Range, 0, {}, {}}, 150, {}},
        {"a range ending where it starts", {Plan::Range, 0, {}, pieces({{"10", "20"}, {"40", "0"}})}, 150, {}},
        {"a range ending before it starts", {Plan::Range, 0, {}, pieces({{"120", "-60"}})}, 150, {}},
    };
    for (const Case &c : cases) {
        // A new string for each case, so that a reason left by the previous one cannot satisfy the
        // check.
        QString why;
        EXPECT_FALSE(buildSplits(c.plan, c.duration, c.chapters, &why).has_value()) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}
