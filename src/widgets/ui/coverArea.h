#pragma once

#include <QLabel>

class QMouseEvent;

// A label that reports a left-button press as sigClicked().
class CoverArea : public QLabel
{
    Q_OBJECT
public:
    explicit CoverArea(QWidget *parent = nullptr);

signals:
    void sigClicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
};
