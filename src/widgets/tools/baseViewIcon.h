#pragma once

// Base of the pages that show their files as an icon grid whose order is
// the order of the result; cells are reordered by drag and drop or by their
// menu, and removed by their remove button.

#include "widgets/tools/basePages.h"
#include "widgets/views/views.h"

class BaseViewIcon : public BaseView
{
    Q_OBJECT
public:
    BaseViewIcon(QObject *parent, const ToolType &cls);

    void setUI() override;
    QListView *view() const override { return viewIcon; }
    QAbstractItemModel *model() const override { return modelIcon; }
    QSize coverSize() const override
    {
        return ViewIcon::CoverSize - QSize(10, DelegateIcon::IconSize + 6);
    }

    int currentRow = -1;
    ViewIcon *viewIcon = nullptr;
    ModelIcon *modelIcon = nullptr;
    DelegateIcon *delegateIcon = nullptr;

public slots:
    void slotItemMenu(int row);
    void slotActForward();
    void slotActBackward();
    void slotActRemove();
    void slotItemRemove(int row);
    void removeItem(int row);
};
