#pragma once

// The modal dialog shown while a tool page reads added files: a thin bar
// whose window title names the file just read. Escape does not close it.

#include <QDialog>

class QEventLoop;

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

    // Shows the dialog and returns once it is closed, like exec(), with the
    // input of every other window held back meanwhile. Unlike a modal run,
    // the other windows stay closable: closing the main window quits the
    // program at once. A call while it runs returns at once.
    void run();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QEventLoop *m_loop = nullptr;
};
