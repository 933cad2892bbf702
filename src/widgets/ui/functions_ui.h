// Shared helpers that need widgets: text sizes, layouts and file dialogs.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QLayout;
class QTimeEdit;
class QWidget;

// Pixel size of a control's current text in its current font.
QSize FONTMCS(const QWidget *ctl);
// Empties a layout; its widgets and nested layouts are deleted later.
void clearLayout(QLayout *layout);

struct HMS;
HMS timeEdit2hms(const QTimeEdit *timeEdit);

QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent = nullptr);
QString selDlgDir(const QString &path, QWidget *parent = nullptr);
