// Cover label: a left press is reported once; every press still reaches
// the label's base handling.

#include <gtest/gtest.h>

#include "printers.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "widgets/ui/coverArea.h"

namespace {

// Counts the presses that the label passes on (a plain label ignores a
// press, so it travels on to the parent).
class PressParent : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        ++presses;
        e->accept();
    }
};

} // namespace

TEST(CoverArea, PressesAndSignal)
{
    struct Case
    {
        const char *name;
        Qt::MouseButton button;
        int signals_;
    };
    const Case cases[] = {
        {"left", Qt::LeftButton, 1},
        {"right", Qt::RightButton, 0},
        {"middle", Qt::MiddleButton, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PressParent parent;
        auto *label = new CoverArea(&parent);
        label->resize(50, 50);
        QSignalSpy spy(label, &CoverArea::sigClicked);
        QTest::mousePress(label, c.button, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(spy.count(), c.signals_);
        EXPECT_EQ(parent.presses, 1);   // base handling still ran
        QTest::mouseRelease(label, c.button, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(spy.count(), c.signals_);
    }
}

// The signal fires before the base label sees the press, so a connected
// slot runs to its end first; with nothing connected it is a plain label.
TEST(CoverArea, SlotRunsBeforeBaseHandling)
{
    PressParent parent;
    auto *label = new CoverArea(&parent);
    label->resize(50, 50);
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);

    int parentPressesSeenBySlot = -1;
    QObject::connect(label, &CoverArea::sigClicked, label,
                     [&] { parentPressesSeenBySlot = parent.presses; });
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(parentPressesSeenBySlot, 0);
    EXPECT_EQ(parent.presses, 1);

    CoverArea lone;
    QSignalSpy spy(&lone, &CoverArea::sigClicked);
    QTest::mousePress(&lone, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(spy.count(), 1);
}
