// Generated forms: object trees, names, sizes, margins and texts, and how
// the layouts share out extra room.

#include <gtest/gtest.h>

#include "printers.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>

#include "widgets/ui/coverArea.h"
#include "widgets/ui/ui.h"
#include "widgets/ui/w_pageTool.h"

namespace {

// Builds the generated forms on plain QWidgets with setupUi and compares the result with fixed
// expectations. A child is reached in two ways: by object name under the page, and through the Ui
// struct's pointer, which is matched against the item's place in its layout. Spacers have no
// object name, so they are found by place. Some tests go further: they show a page at a given size
// and read the geometry back to see which item took the extra room.
struct Node
{
    const char *name;
    const char *className;
};

// Searches for QObject rather than QWidget, because layouts are named in the lists too. The search
// is recursive and leaves out root itself, so it proves that a name exists somewhere below root,
// not who its parent is; the itemAt checks in the tests cover the place. A missing name ends only
// this helper: the remaining nodes are skipped, but the calling test runs on.
void expectTree(QWidget *root, std::initializer_list<Node> nodes)
{
    for (const Node &n : nodes) {
        SCOPED_TRACE(n.name);
        QObject *o = root->findChild<QObject *>(QString::fromLatin1(n.name));
        ASSERT_NE(o, nullptr);
        // A subclass passes as well, so "QWidget" accepts any kind of widget.
        EXPECT_TRUE(o->inherits(n.className)) << o->metaObject()->className();
    }
}

// Takes the result of itemAt directly: that is null for an index past the end, and spacerItem() is
// null for an item holding a widget or a layout. Both are asserted before use, so a wrong item
// gives a failure instead of a crash.
void expectSpacer(QLayoutItem *item, QSize hint, QSizePolicy::Policy h, QSizePolicy::Policy v)
{
    ASSERT_NE(item, nullptr);
    QSpacerItem *s = item->spacerItem();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sizeHint(), hint);
    EXPECT_EQ(s->sizePolicy().horizontalPolicy(), h);
    EXPECT_EQ(s->sizePolicy().verticalPolicy(), v);
}

// The widget must already have a layout. Layout work is normally put off until the event loop
// runs; activate() does it at once, so callers may read geometry straight after this call.
void showAt(QWidget *w, QSize size)
{
    w->resize(size);
    w->show();
    w->layout()->activate();
}

} // namespace

TEST(Forms, PageToolTreeAndSettings)
{
    QWidget page;
    Ui_pageTool ui;
    ui.setupUi(&page);

    EXPECT_EQ(page.objectName(), "pageTool");
    EXPECT_EQ(page.size(), QSize(774, 567));
    EXPECT_TRUE(page.windowTitle().isEmpty());
    expectTree(&page, {{"horizontalLayout", "QHBoxLayout"},
                       {"stackTool", "StackTool"},
                       {"pageTask", "QWidget"},
                       {"wOption", "QWidget"},
                       {"verticalLayout_2", "QVBoxLayout"},
                       {"labToolTitle", "QLabel"},
                       {"labToolDescription", "QLabel"},
                       {"areaOption", "QScrollArea"},
                       {"scrollAreaWidgetContents", "QWidget"},
                       {"horizontalLayout_3", "QHBoxLayout"},
                       {"btnStart", "QPushButton"}});

    EXPECT_EQ(page.layout(), ui.horizontalLayout);
    EXPECT_EQ(ui.horizontalLayout->spacing(), 30);
    EXPECT_EQ(ui.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.horizontalLayout->itemAt(0)->widget(), ui.stackTool);
    EXPECT_EQ(ui.horizontalLayout->itemAt(1)->widget(), ui.wOption);
    // With no stretch factors, the split of the width rests on the size policies and on wOption's
    // fixed width.
    EXPECT_EQ(ui.horizontalLayout->stretch(0), 0);
    EXPECT_EQ(ui.horizontalLayout->stretch(1), 0);

    EXPECT_EQ(ui.stackTool->count(), 1);
    EXPECT_EQ(ui.stackTool->currentWidget(), ui.pageTask);
    EXPECT_EQ(ui.pageTask->layout(), nullptr);
    EXPECT_TRUE(ui.stackTool->inExts().isEmpty());

    // Equal minimum and maximum pin the width to 300. The height stays free: 16777215 is the
    // maximum a QWidget has by default.
    EXPECT_EQ(ui.wOption->minimumSize(), QSize(300, 0));
    EXPECT_EQ(ui.wOption->maximumSize(), QSize(300, 16777215));
    EXPECT_EQ(ui.wOption->layout(), ui.verticalLayout_2);
    EXPECT_EQ(ui.verticalLayout_2->spacing(), 15);
    EXPECT_EQ(ui.verticalLayout_2->contentsMargins(), QMargins(15, 20, 15, 30));
    EXPECT_EQ(ui.verticalLayout_2->itemAt(0)->widget(), ui.labToolTitle);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(1)->widget(), ui.labToolDescription);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(2)->widget(), ui.areaOption);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(3)->layout(), ui.horizontalLayout_3);

    EXPECT_EQ(ui.labToolTitle->alignment(), Qt::AlignCenter);
    EXPECT_EQ(ui.labToolTitle->text(), "Tool title");
    EXPECT_EQ(ui.labToolDescription->text(), "descryption");
    EXPECT_FALSE(ui.labToolDescription->wordWrap());
    EXPECT_EQ(ui.btnStart->text(), "Start");

    EXPECT_TRUE(ui.areaOption->widgetResizable());
    EXPECT_EQ(ui.areaOption->widget(), ui.scrollAreaWidgetContents);
    EXPECT_EQ(ui.scrollAreaWidgetContents->layout(), nullptr);

    EXPECT_EQ(ui.horizontalLayout_3->contentsMargins().top(), 0);
    // The count is asserted first because the lines below index into the row. Equal expanding
    // spacers on both sides of the button are what centre it.
    ASSERT_EQ(ui.horizontalLayout_3->count(), 3);
    expectSpacer(ui.horizontalLayout_3->itemAt(0), QSize(40, 20), QSizePolicy::Expanding, QSizePolicy::Minimum);
    EXPECT_EQ(ui.horizontalLayout_3->itemAt(1)->widget(), ui.btnStart);
    expectSpacer(ui.horizontalLayout_3->itemAt(2), QSize(40, 20), QSizePolicy::Expanding, QSizePolicy::Minimum);
    EXPECT_EQ(ui.horizontalSpacer_3, ui.horizontalLayout_3->itemAt(0)->spacerItem());
    EXPECT_EQ(ui.horizontalSpacer_4, ui.horizontalLayout_3->itemAt(2)->spacerItem());

    // A second retranslate puts the placeholders back.
    ui.labToolTitle->setText("Convert");
    ui.btnStart->setText("Go");
    // retranslateUi sets the form's texts again on each call, so text set at run time is lost
    // unless it is set once more afterwards.
    ui.retranslateUi(&page);
    EXPECT_EQ(ui.labToolTitle->text(), "Tool title");
    EXPECT_EQ(ui.btnStart->text(), "Start");
}

// The drop area takes all extra width, the option area all extra height;
// Start stays centred, 30 pixels above the column's bottom.
TEST(Forms, PageToolSharesOutRoom)
{
    QWidget page;
    Ui_pageTool ui;
    ui.setupUi(&page);
    // Two sizes show which parts are constant and which grow: the stack is 900 - 300 - 30 = 570
    // wide at first, then 1400 - 300 - 30 = 1070. The 30 is the spacing of horizontalLayout.
    for (const QSize size : {QSize(900, 600), QSize(1400, 900)}) {
        SCOPED_TRACE(size.width());
        showAt(&page, size);
        EXPECT_EQ(ui.wOption->width(), 300);
        EXPECT_EQ(ui.wOption->height(), size.height());
        EXPECT_EQ(ui.stackTool->width(), size.width() - 300 - 30);
        EXPECT_EQ(ui.wOption->x(), size.width() - 300);
        const QRect start = ui.btnStart->geometry();
        // The button's geometry is relative to wOption, so the centre is half of 300 at both page
        // sizes. One pixel of slack allows for integer rounding.
        EXPECT_NEAR(start.center().x(), 150, 1);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. For height 600 the
        // button ends at 570, which leaves the column's bottom margin of 30.
        EXPECT_EQ(start.bottom() + 1, size.height() - 30);
        EXPECT_EQ(ui.labToolTitle->height(), ui.labToolTitle->sizeHint().height());
        // The 15 is the spacing of verticalLayout_2. With the title held at its size hint above,
        // the scroll area has to grow to keep this gap.
        EXPECT_EQ(ui.areaOption->geometry().bottom() + 1 + 15, start.top());
    }
}

// setupUi names the page only while its object name is empty, so a name given beforehand survives.
TEST(Forms, ExistingObjectNameIsKept)
{
    QWidget tool, start, empty, meta;
    for (QWidget *w : {&tool, &start, &empty, &meta})
        w->setObjectName("named");
    // The Ui struct is a temporary that is gone after the statement. It only holds pointers; the
    // widgets it made belong to the page.
    Ui_pageTool().setupUi(&tool);
    Ui_pageStart().setupUi(&start);
    Ui_pageEmpty().setupUi(&empty);
    Ui_wMeta().setupUi(&meta);
    for (QWidget *w : {&tool, &start, &empty, &meta})
        EXPECT_EQ(w->objectName(), "named");
}

TEST(Forms, PageStartAndPageEmptyTrees)
{
    QWidget start;
    Ui_pageStart s;
    s.setupUi(&start);
    EXPECT_EQ(start.objectName(), "pageStart");
    EXPECT_EQ(start.size(), QSize(657, 461));
    EXPECT_EQ(start.windowTitle(), "Form");
    expectTree(&start, {{"verticalLayout", "QVBoxLayout"},
                        {"horizontalLayout_2", "QHBoxLayout"},
                        {"btnAdd", "QToolButton"},
                        {"labDrop", "QLabel"}});
    // The top spacer is Fixed and the bottom one Expanding. The 150 is therefore kept as it is,
    // while 229 is only a preferred height that may shrink or grow.
    ASSERT_EQ(s.verticalLayout->count(), 4);
    expectSpacer(s.verticalLayout->itemAt(0), QSize(20, 150), QSizePolicy::Minimum, QSizePolicy::Fixed);
    EXPECT_EQ(s.verticalLayout->itemAt(1)->layout(), s.horizontalLayout_2);
    EXPECT_EQ(s.verticalLayout->itemAt(2)->widget(), s.labDrop);
    expectSpacer(s.verticalLayout->itemAt(3), QSize(20, 229), QSizePolicy::Minimum, QSizePolicy::Expanding);
    ASSERT_EQ(s.horizontalLayout_2->count(), 3);
    expectSpacer(s.horizontalLayout_2->itemAt(0), QSize(40, 20), QSizePolicy::Expanding, QSizePolicy::Minimum);
    EXPECT_EQ(s.horizontalLayout_2->itemAt(1)->widget(), s.btnAdd);
    expectSpacer(s.horizontalLayout_2->itemAt(2), QSize(40, 20), QSizePolicy::Expanding, QSizePolicy::Minimum);
    EXPECT_EQ(s.btnAdd->text(), "...");
    EXPECT_EQ(s.labDrop->text(), "Drop file(s) here");
    EXPECT_EQ(s.labDrop->alignment(), Qt::AlignCenter);

    QWidget empty;
    Ui_pageEmpty e;
    e.setupUi(&empty);
    EXPECT_EQ(empty.objectName(), "pageEmpty");
    EXPECT_EQ(empty.size(), QSize(400, 300));
    EXPECT_EQ(empty.windowTitle(), "Form");
    expectTree(&empty, {{"verticalLayout", "QVBoxLayout"}, {"labEmpty", "QLabel"}});
    ASSERT_EQ(e.verticalLayout->count(), 3);
    expectSpacer(e.verticalLayout->itemAt(0), QSize(20, 50), QSizePolicy::Minimum, QSizePolicy::Fixed);
    EXPECT_EQ(e.verticalLayout->itemAt(1)->widget(), e.labEmpty);
    expectSpacer(e.verticalLayout->itemAt(2), QSize(20, 186), QSizePolicy::Minimum, QSizePolicy::Expanding);
    EXPECT_EQ(e.labEmpty->text(), "Found nothing");
    // The bare form leaves the label at QLabel's default alignment. The PageEmpty class, built on
    // this form, shows it centred.
    EXPECT_EQ(e.labEmpty->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

// Extra height goes to the bottom spacer; the button stays centred.
TEST(Forms, PageStartKeepsTopGapAndCentre)
{
    QWidget start;
    Ui_pageStart s;
    s.setupUi(&start);
    // Read from the layout instead of written as a number, so the check holds for whatever margin
    // is in effect.
    const int top = s.verticalLayout->contentsMargins().top();
    for (const QSize size : {QSize(500, 500), QSize(1200, 1000)}) {
        SCOPED_TRACE(size.width());
        showAt(&start, size);
        // btnAdd sits in a nested layout but is a child of the page, so y() is in page
        // coordinates. A box layout adds no spacing next to a spacer, which leaves just the margin
        // plus 150.
        EXPECT_EQ(s.btnAdd->y(), top + 150);
        EXPECT_NEAR(s.btnAdd->geometry().center().x(), size.width() / 2, 1);
        // A Fixed spacer also counts in full towards the minimum height.
        EXPECT_GE(start.minimumSizeHint().height(), 150);
    }
}

TEST(Forms, MetaTree)
{
    QWidget meta;
    Ui_wMeta m;
    m.setupUi(&meta);
    EXPECT_EQ(meta.objectName(), "wMeta");
    EXPECT_EQ(meta.size(), QSize(487, 406));
    EXPECT_EQ(meta.windowTitle(), "Form");
    expectTree(&meta, {{"horizontalLayout", "QHBoxLayout"},
                       {"verticalLayout", "QVBoxLayout"},
                       {"labCover", "CoverArea"},
                       {"horizontalLayout_2", "QHBoxLayout"},
                       {"areaMeta", "QScrollArea"},
                       {"scrollAreaWidgetContents", "QWidget"}});
    EXPECT_EQ(meta.layout(), m.horizontalLayout);
    EXPECT_EQ(m.horizontalLayout->spacing(), 20);
    EXPECT_EQ(m.horizontalLayout->contentsMargins().right(), 0);
    EXPECT_EQ(m.horizontalLayout->itemAt(0)->layout(), m.verticalLayout);
    EXPECT_EQ(m.horizontalLayout->itemAt(1)->widget(), m.areaMeta);
    ASSERT_EQ(m.verticalLayout->count(), 3);
    EXPECT_EQ(m.verticalLayout->itemAt(0)->widget(), m.labCover);
    EXPECT_EQ(m.verticalLayout->itemAt(1)->layout(), m.horizontalLayout_2);
    // The form supplies this row empty; it only holds a place below the cover.
    EXPECT_EQ(m.horizontalLayout_2->count(), 0);
    expectSpacer(m.verticalLayout->itemAt(2), QSize(20, 40), QSizePolicy::Minimum, QSizePolicy::Expanding);
    EXPECT_TRUE(m.labCover->text().isEmpty());
    EXPECT_TRUE(m.labCover->pixmap().isNull());
    EXPECT_TRUE(m.areaMeta->widgetResizable());
    EXPECT_EQ(m.areaMeta->widget(), m.scrollAreaWidgetContents);
    EXPECT_EQ(m.scrollAreaWidgetContents->layout(), nullptr);

    // The scroll area reaches the right edge with no margin.
    showAt(&meta, QSize(700, 400));
    // QRect::right() is x + width - 1, so 699 is the last column of a page 700 wide.
    EXPECT_EQ(m.areaMeta->geometry().right(), 699);
}
