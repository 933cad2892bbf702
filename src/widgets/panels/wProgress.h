#pragma once

// The modal dialog shown while a tool page reads added files: a thin bar
// whose window title names the file just read. Escape does not close it.

#include <QDialog>

#include "ui_w_wProgress.h"

class WProgress : public QDialog, public Ui_wProgress
{
    Q_OBJECT
public:
    explicit WProgress(QWidget *parent = nullptr);

    void setUI();
    // Shows `data` as title and `progress` on the bar; 100 or more resets
    // the bar and closes the dialog.
    void updateValue(const QString &data, int progress);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
