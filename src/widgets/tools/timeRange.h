#pragma once

// Editor of a list of time ranges (From, To) appended to a given layout: an
// add row, then one row per range. Not a widget itself.

#include <QList>
#include <QObject>

#include "modules/media.h"

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QHBoxLayout;
class QLayout;
class QTimeEdit;
class QToolButton;

class TimeRange : public QObject
{
    Q_OBJECT
public:
    struct Row
    {
        QHBoxLayout *layout = nullptr;
        QTimeEdit *from = nullptr;
        QTimeEdit *to = nullptr;
    };

    explicit TimeRange(QBoxLayout *layMain = nullptr, QObject *parent = nullptr);

    void setUI();
    void setEnable(bool enable);
    void setlayoutStyle(QLayout *layout, bool enable);
    // One (start, length) pair of whole seconds per row, in row order; no
    // checks.
    Splits getRanges() const;

    // Remove button of each row with its widgets, in row order.
    const QList<QPair<QToolButton *, Row>> &ranges() const { return m_ranges; }
    QToolButton *btnAdd = nullptr;
    QButtonGroup *btnsRange = nullptr;

public slots:
    void addRange();
    void delItem(QAbstractButton *button);

private:
    QBoxLayout *m_layMain;
    QList<QPair<QToolButton *, Row>> m_ranges;
};
