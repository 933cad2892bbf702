/*
 * Shows the page's records as a task list and answers the two buttons of each row. Model and
 * delegate share the page's items list. Movie frames repaint the task page, while record updates
 * and the end of a run make the delegate reconsider its busy state.
 */
#include "widgets/tools/baseViewList.h"

#include <QFileInfo>
#include <QMovie>
#include <QScrollBar>

#include "widgets/style/style.h"
#include "widgets/ui/ui.h"

BaseViewList::BaseViewList(QObject *parent, const ToolType &cls)
    : BaseView(parent, cls)
{
    viewList = new ViewList(wTaskArea);
    hlayTaskArea->addWidget(viewList);
    modelList = new ModelList(this, items);
    viewList->setModel(modelList);
    delegateList = new DelegateList(this, items);
    QWidget *pageTask = pageTool->pageTask;
    connect(delegateList->movie, &QMovie::frameChanged, pageTask, [pageTask] { pageTask->update(); });
    connect(delegateList, &DelegateList::signalBarBtns, this, &BaseViewList::slotBarBtns);
    // Row states change with every update and at the end of a run.
    DelegateList *delegate = delegateList;
    // The delegate is also the context object, so Qt drops the connection when it is destroyed and
    // the captured pointer is not used afterwards.
    connect(this, &BaseView::signalUpdateUI, delegate, [delegate] { delegate->updateBusy(); });
    connect(this, &BaseTool::signalFinish, delegate, [delegate] { delegate->updateBusy(); });
    paintView(viewList, delegateList);
}

void BaseViewList::setUI()
{
    BaseTool::setUI();
    viewList->setStyleSheet(StyleSheet::viewList());
    viewList->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
}

void BaseViewList::slotBarBtns(DelegateList::RectItem tp, int row)
{
    // The row comes from a signal, so it is checked against the current list before items.at(),
    // which requires a valid index.
    if (row < 0 || row >= items.size())
        return;
    if (tp == DelegateList::RectItem::remove) {
        removeRecord(row);
    } else if (tp == DelegateList::RectItem::output) {
        const QString outPath = items.at(row)->getOutPath();
        // An item with no output path, or whose output no longer exists on disk, opens the
        // profile's output folder instead.
        if (!outPath.isEmpty() && QFileInfo::exists(outPath))
            openPaths({outPath});
        else
            openPaths({PROFILE->value(QStringLiteral("outputPath")).toString()});
    }
}
