#pragma once

// Base of the pages that show their files as a task list: one row per
// record with its thumbnail, texts, state and two row buttons (open output,
// remove). Runs one task per item unless the page sets another task type.

#include "widgets/tools/basePages.h"
#include "widgets/views/views.h"

class BaseViewList : public BaseView
{
    Q_OBJECT
public:
    static inline const QStringList inExts;
    static inline const QStringList outExts;
    static constexpr TaskType taskType = TaskType::sequence;

    BaseViewList(QObject *parent, const ToolType &cls);

    void setUI() override;
    QListView *view() const override { return viewList; }
    QAbstractItemModel *model() const override { return modelList; }
    QSize coverSize() const override { return ViewList::CoverSize; }

    ViewList *viewList = nullptr;
    ModelList *modelList = nullptr;
    DelegateList *delegateList = nullptr;

public slots:
    void slotBarBtns(DelegateList::RectItem tp, int row);
};
