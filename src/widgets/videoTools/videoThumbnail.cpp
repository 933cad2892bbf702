/*
 * Makes one .jpg thumbnail sheet per listed video, laid out in the rows and columns typed on the
 * page. The two fields are mirrored into m_grid on each text change, and doTask reads that pair
 * from a worker. The duration text from probeDuration goes along to genVideoThumbnail with the
 * reserved output path.
 */
#include "widgets/videoTools/videoEditPages.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/core/pyutil.h"
#include "modules/media/videoEdit.h"
#include "modules/media/videoprops.h"
#include "widgets/style/style.h"
#include "widgets/videoTools/videoTools.h"

namespace videopage {

// Needs item->video to be set. A picture of 12.5 s in a 14 s file gives 12.500000; with no picture
// duration the same file gives 14.000000. Fixed notation keeps an exponent out of the text.
QString probeDuration(const ItemPtr &item)
{
    // Sound or subtitles that outlast the picture have no frames to show.
    const double seconds = item->video->pictureDuration > 0 ? item->video->pictureDuration : item->video->duration;
    return seconds > 0 ? QString::number(seconds, 'f', 6) : QStringLiteral("0");
}

} // namespace videopage

VideoThumbnail::VideoThumbnail(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();
    // Shared by both fields and owned by the page. It limits typing to whole numbers from 1 to
    // 99999, but an empty field still counts as unfinished input and reaches m_grid as an empty
    // string.
    validator = new QIntValidator(1, 99999, this);

    labSize = new QLabel(tr("Thumbnail Grid (Rows x Columns)"));
    layArea->addWidget(labSize);
    auto *laySize = new QHBoxLayout();
    laySize->setContentsMargins(0, 0, 0, 0);
    laySize->setSpacing(10);
    labRows = new QLabel(tr("Rows"));
    txtRows = new QLineEdit(QStringLiteral("3"));
    labColumns = new QLabel(tr("Columns"));
    txtColumns = new QLineEdit(QStringLiteral("3"));
    for (QLineEdit *edit : {txtRows, txtColumns}) {
        edit->setFixedSize(75, 25);
        edit->setValidator(validator);
    }
    laySize->addWidget(labRows);
    laySize->addWidget(txtRows);
    laySize->addItem(new QSpacerItem(5, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    laySize->addWidget(labColumns);
    laySize->addWidget(txtColumns);
    laySize->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(laySize);

    // Workers read the grid kept here, never the fields.
    auto mirror = [this] { m_grid.set({txtRows->text().trimmed(), txtColumns->text().trimmed()}); };
    // Connected after the fields got their text, so the first 3 x 3 grid comes from the initial
    // value of m_grid; change both defaults together.
    connect(txtRows, &QLineEdit::textChanged, this, mirror);
    connect(txtColumns, &QLineEdit::textChanged, this, mirror);

    setUI();
}

VideoThumbnail::~VideoThumbnail()
{
    // Workers use m_grid, so they must finish before it is destroyed.
    waitForThreads();
}

void VideoThumbnail::setUI()
{
    BaseViewList::setUI();
    // txtColumns is the last of the styled widgets to be made, so the others exist whenever it
    // does.
    if (!txtColumns)
        return;
    for (QLabel *label : {labSize, labRows, labColumns})
        label->setStyleSheet(StyleSheet::labelBlock());
    for (QLineEdit *edit : {txtRows, txtColumns})
        edit->setStyleSheet(StyleSheet::edit());
}

OrderedMap VideoThumbnail::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoThumbnail::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

QStringList VideoThumbnail::searchList(const ItemPtr &item)
{
    return videopage::searchList(item);
}

bool VideoThumbnail::doTask(const ItemPtr &item)
{
    // Rows and columns are fetched as one pair, so an edit during the run cannot mix an old row
    // count with a new column count.
    const QPair<QString, QString> grid = m_grid.get();
    const QString folder = PROFILE->value(QStringLiteral("outputPath")).toString();
    // clip.mp4 asks for clip.jpg, and so does clip.mkv; the reservation keeps two such items
    // running together from sharing a file.
    const NameReservation out(
        genUniqueFileName(joinPath(folder, py::stem(item->inPath) + QStringLiteral(".jpg"))));
    out.showOn(item);
    return genVideoThumbnail(item->inPath, out.path(), videopage::probeDuration(item), grid);
}
