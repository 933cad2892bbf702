#pragma once

#include <QString>
#include <QStringList>

class QBoxLayout;
class QComboBox;
class QLabel;

// Appends the output-format choice to `layout`: the caption "Output format",
// a box listing `outExts` without their dots (the first one selected) and a
// 10-pixel gap. Gives the selected entry, lower case ("mp3").
QString addFormatBox(QBoxLayout *layout, const QStringList &outExts, QLabel *&label, QComboBox *&box);
