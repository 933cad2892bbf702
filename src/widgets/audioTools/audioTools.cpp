#include "widgets/audioTools/audioTools.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSpacerItem>

#include "modules/pyutil.h"

namespace audiopage {

QString outputFolder()
{
    return PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
}

QString metaText(const ItemPtr &item, const QString &key)
{
    return item->meta.value(key).toString();
}

QStringList display(const ItemPtr &item)
{
    return {metaText(item, QStringLiteral("title")), metaText(item, QStringLiteral("author")),
            metaText(item, QStringLiteral("duration")), formatBytes(item->size)};
}

QString addFormatBox(QBoxLayout *layout, const QStringList &outExts, QLabel *&label, QComboBox *&box)
{
    label = new QLabel(tr("Output format"));
    layout->addWidget(label);
    box = new QComboBox();
    box->setView(new QListView());
    box->setMinimumSize(150, 30);
    for (const QString &ext : outExts)
        box->addItem(ext.mid(1));
    layout->addWidget(box);
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    return box->currentText().trimmed().toLower();
}

} // namespace audiopage

void loadAudioTools()
{
    BaseTool::define<AudioMeta>();
    BaseTool::define<AudioSplit>();
    BaseTool::define<AudioMerge>();
    BaseTool::define<AudioCompression>();
    BaseTool::define<AudioConv>();
}
