#pragma once

// Small parts the tool page families share: a value the GUI thread keeps
// current for the workers, the profile's output folder, and the output
// format box.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include "widgets/tools/guarded.h"

class QBoxLayout;
class QComboBox;
class QLabel;


namespace pageparts {
// The profile's output folder, read now.
QString outputFolder();
// Appends the output-format choice to `layout`: the caption "Output format",
// a box listing `outExts` without their dots (the first one selected) and a
// 10-pixel gap. Gives the selected entry, lower case ("mp3").
QString addFormatBox(QBoxLayout *layout, const QStringList &outExts, QLabel *&label, QComboBox *&box);
} // namespace pageparts
