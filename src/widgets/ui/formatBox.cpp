/*
 * Builds the format chooser at the end of a layout and hands the new label and box back through
 * the reference arguments.
 */
#include "widgets/ui/formatBox.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSpacerItem>

#include "modules/functions.h"

QString addFormatBox(QBoxLayout *layout, const QStringList &outExts, QLabel *&label, QComboBox *&box)
{
    label = new QLabel(tr("Output format"));
    layout->addWidget(label);
    box = new QComboBox();
    box->setView(new QListView());
    box->setMinimumSize(150, 30);
    // Drops the first character whatever it is, so ".mp3" is listed as "mp3"; entries must start
    // with their dot.
    for (const QString &ext : outExts)
        box->addItem(ext.mid(1));
    layout->addWidget(box);
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    // An empty list gives an empty string.
    return box->currentText().trimmed().toLower();
}
