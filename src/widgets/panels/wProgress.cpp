#include "widgets/panels/wProgress.h"

#include <QKeyEvent>

#include "modules/functions.h"
#include "widgets/style/style.h"

WProgress::WProgress(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    resize(600, 90);
    setWindowTitle(tr("Add file(s)"));
    setUI();
}

void WProgress::setUI()
{
    setStyleSheet(StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wProgress")}));
    progressBar->setStyleSheet(StyleSheet::progressbar());
}

void WProgress::updateValue(const QString &data, int progress)
{
    progressBar->setValue(progress);
    setWindowTitle(data);
    if (progress >= 100) {
        progressBar->setValue(0);
        close();
    }
}

void WProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
