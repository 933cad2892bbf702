#include "widgets/ui/coverArea.h"

#include <QMouseEvent>

CoverArea::CoverArea(QWidget *parent)
    : QLabel(parent)
{
}

void CoverArea::mousePressEvent(QMouseEvent *e)
{
    // Connected slots run before the label sees the press.
    if (e->button() == Qt::LeftButton)
        emit sigClicked();
    QLabel::mousePressEvent(e);
}
