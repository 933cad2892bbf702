// Start and empty pages: texts, the add button, and restyling on a theme
// change.

#include <gtest/gtest.h>

#include "printers.h"

#include <QIcon>
#include <QImage>

#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

namespace {

// Builds the start and empty pages, checks their texts and light look, then changes the theme and
// calls setUI to see the new look arrive. Style sheets are compared as strings. Icons are rendered
// at 48 x 48 and converted to one pixel format, because QIcon cannot be compared directly and
// images of different formats would not match.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Resources have to be registered before a page is built, since its icon is loaded from them. The
// theme goes back to light so that later tests do not inherit dark.
class Pages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerResources();
        Theme::setTheme(Theme::light);
    }
    void TearDown() override { Theme::setTheme(Theme::light); }
};

} // namespace

TEST_F(Pages, StartPage)
{
    PageStart page;
    EXPECT_EQ(page.objectName(), "pageStart");
    EXPECT_TRUE(page.isWindow());   // usable before a stack adopts it
    EXPECT_EQ(page.labDrop->text(), "Drop file(s) here");
    EXPECT_EQ(page.labDrop->alignment(), Qt::AlignCenter);
    EXPECT_EQ(page.btnAdd->toolTip(), "Add file(s)");
    EXPECT_EQ(page.btnAdd->iconSize(), QSize(48, 48));
    EXPECT_EQ(page.btnAdd->toolButtonStyle(), Qt::ToolButtonIconOnly);

    // Light look after construction.
    EXPECT_EQ(page.labDrop->styleSheet(), StyleSheet::labelLarge());
    EXPECT_EQ(page.btnAdd->styleSheet(), StyleSheet::toolbutton());
    EXPECT_TRUE(page.labDrop->styleSheet().contains("#222425"));
    ASSERT_FALSE(page.btnAdd->icon().isNull());
    const QImage light = iconImage(QIcon(":/light/add.svg"));
    const QImage dark = iconImage(QIcon(":/dark/add.svg"));
    // Guards the comparisons below: two null or identical images would let them pass without
    // proving anything.
    ASSERT_FALSE(light.isNull());
    ASSERT_NE(light, dark);
    EXPECT_EQ(iconImage(page.btnAdd->icon()), light);

    // The theme follows only when setUI runs.
    Theme::setTheme(Theme::dark);
    EXPECT_EQ(iconImage(page.btnAdd->icon()), light);
    page.setUI();
    EXPECT_EQ(iconImage(page.btnAdd->icon()), dark);
    EXPECT_TRUE(page.labDrop->styleSheet().contains("#FFFFFF"));
    EXPECT_FALSE(page.labDrop->styleSheet().contains("#222425"));
    EXPECT_EQ(page.btnAdd->styleSheet(), StyleSheet::toolbutton());

    const QString sheet = page.labDrop->styleSheet();
    // Running setUI twice under one theme must give the same result, with nothing appended to the
    // sheet.
    page.setUI();
    EXPECT_EQ(page.labDrop->styleSheet(), sheet);
    EXPECT_EQ(iconImage(page.btnAdd->icon()), dark);

    // Retranslating gives the button its form text back, still hidden.
    page.retranslateUi(&page);
    EXPECT_EQ(page.btnAdd->text(), "...");
    EXPECT_EQ(page.btnAdd->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(page.btnAdd->toolTip(), "Add file(s)");
}

TEST_F(Pages, EmptyPage)
{
    PageEmpty page;
    EXPECT_EQ(page.objectName(), "pageEmpty");
    EXPECT_TRUE(page.isWindow());
    EXPECT_EQ(page.labEmpty->text(), "Found nothing");
    EXPECT_EQ(page.labEmpty->alignment(), Qt::AlignCenter);
    EXPECT_EQ(page.labEmpty->styleSheet(), StyleSheet::labelLarge());
    EXPECT_TRUE(page.labEmpty->styleSheet().contains("#222425"));

    Theme::setTheme(Theme::dark);
    page.setUI();
    EXPECT_TRUE(page.labEmpty->styleSheet().contains("#FFFFFF"));
    EXPECT_EQ(page.labEmpty->alignment(), Qt::AlignCenter);

    // A stack adopts the page.
    StackTool stack;
    stack.addWidget(&page);
    EXPECT_EQ(page.parentWidget(), &stack);
    EXPECT_FALSE(page.isWindow());
    // removeWidget takes the page out of the stack but leaves it as a child. Clearing the parent
    // as well keeps the stack's destructor from deleting a page that is a local variable.
    stack.removeWidget(&page);
    page.setParent(nullptr);
}
