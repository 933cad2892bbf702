/*
 * Shows the page's records as an icon grid and lets the user reorder or remove them. View, model
 * and delegate are all built on the same items list, so a move is a swap in that list followed by
 * a repaint. The delegate reports clicks by row; the menu path stores the row in currentRow for
 * its actions, while the remove button passes it directly.
 */
#include "widgets/tools/baseViewIcon.h"

#include <QCursor>
#include <QMenu>
#include <QScrollBar>

#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

BaseViewIcon::BaseViewIcon(QObject *parent, const ToolType &cls)
    : BaseView(parent, cls)
{
    viewIcon = new ViewIcon(wTaskArea, items);
    hlayTaskArea->addWidget(viewIcon);
    modelIcon = new ModelIcon(items);
    modelIcon->setParent(this);
    viewIcon->setModel(modelIcon);
    delegateIcon = new DelegateIcon(items);
    delegateIcon->setParent(this);
    connect(delegateIcon, &DelegateIcon::signalItemMenu, this, &BaseViewIcon::slotItemMenu);
    connect(delegateIcon, &DelegateIcon::signalItemRemove, this, &BaseViewIcon::slotItemRemove);
    paintView(viewIcon, delegateIcon);
}

void BaseViewIcon::setUI()
{
    BaseTool::setUI();
    viewIcon->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    viewIcon->setStyleSheet(StyleSheet::viewIcon());
}

void BaseViewIcon::slotItemMenu(int row)
{
    // The menu actions carry no row, so it has to be stored before exec() blocks and runs one of
    // them.
    currentRow = row;
    QMenu menu;
    menu.setStyleSheet(StyleSheet::menu());
    menu.addAction(tr("Move forward"), this, &BaseViewIcon::slotActForward);
    menu.addAction(tr("Move backward"), this, &BaseViewIcon::slotActBackward);
    menu.addAction(tr("Remove"), this, &BaseViewIcon::slotActRemove);
    menu.exec(QCursor::pos() + QPoint(-10, 10));
}

void BaseViewIcon::slotActForward()
{
    // Forward means a higher index: of 3 items, rows 0 and 1 can move and row 2 stays. The initial
    // -1 is refused too.
    if (currentRow < 0 || currentRow >= items.size() - 1)
        return;
    items.swapItemsAt(currentRow, currentRow + 1);
    viewIcon->viewport()->update();
}

void BaseViewIcon::slotActBackward()
{
    if (currentRow <= 0 || currentRow >= items.size())
        return;
    items.swapItemsAt(currentRow, currentRow - 1);
    viewIcon->viewport()->update();
}

void BaseViewIcon::slotActRemove()
{
    removeItem(currentRow);
}

void BaseViewIcon::slotItemRemove(int row)
{
    removeItem(row);
}

void BaseViewIcon::removeItem(int row)
{
    removeRecord(row);
}
