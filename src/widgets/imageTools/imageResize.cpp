/*
 * Resizes each listed image to a width and height typed by the user, optionally tied together by
 * an aspect ratio. The text boxes feed option on the GUI thread, and setOption copies the pair
 * into m_size, which doTask reads as it starts on an image; m_keepRatio carries the check box
 * state the same way. Two ratios are in play: sizeRatio, rounded to two decimals, fills in the
 * other text box, whereas targetSize works from each image's own shape.
 */
#include "widgets/imageTools/imageTools.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <cstdio>

#include "modules/images.h"
#include "modules/core/pyutil.h"
#include "widgets/style/style.h"
#include "widgets/ui/formatBox.h"

namespace {

const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");

// Narrows to QSize's int by clamping, so 3000000000 becomes 2147483647 instead of wrapping.
int toSide(qint64 v)
{
    return int(qBound<qint64>(qint64(INT_MIN), v, qint64(INT_MAX)));
}

} // namespace

double ImageResize::roundRatio(qint64 width, qint64 height)
{
    if (height == 0)
        return 0;
    // printf rounds the exact binary value, ties to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(width) / double(height));
    return QString::fromLatin1(buf).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

ImageResize::ImageResize(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{kWidth, qint64(0)}, {kHeight, qint64(0)}};
    m_size.set(QSize(0, 0));

    labWidth = new QLabel(tr("Width(px)"));
    txtWidth = new QLineEdit();
    labHeight = new QLabel(tr("Height(px)"));
    txtHeight = new QLineEdit();
    cboxRatio = new QCheckBox(tr("Keep aspect ratio"));
    layArea->addWidget(labWidth);
    layArea->addWidget(txtWidth);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addWidget(labHeight);
    layArea->addWidget(txtHeight);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    cboxRatio->setChecked(true);
    layArea->addWidget(cboxRatio);

    auto *validator = new QIntValidator(0, 99999, this);
    txtWidth->setValidator(validator);
    txtHeight->setValidator(validator);
    connect(txtWidth, &QLineEdit::textChanged, this, &ImageResize::widthChanged);
    connect(txtHeight, &QLineEdit::textChanged, this, &ImageResize::heightChanged);
    // setChecked(true) ran before this connection, so m_keepRatio relies on its own initial true
    // to match the box.
    connect(cboxRatio, &QCheckBox::toggled, this, [this](bool on) { m_keepRatio = on; });
    connect(cboxRatio, &QCheckBox::clicked, this, [this] { changeRatio(); });

    setUI();
}

ImageResize::~ImageResize()
{
    // Workers read the size kept on this page.
    waitForThreads();
}

// Takes the ratio from the stored size, so 800 by 600 gives 1.33. Typing does not update it; 0
// turns off filling in the other box.
void ImageResize::changeRatio()
{
    const qint64 h = option.value(kHeight).toLongLong();
    sizeRatio = cboxRatio->isChecked() && h != 0 ? roundRatio(option.value(kWidth).toLongLong(), h) : 0;
}

void ImageResize::setUI()
{
    BaseViewList::setUI();
    // cboxRatio is the last widget the constructor creates, so once it is set the others exist
    // too.
    if (!cboxRatio)
        return;
    labWidth->setStyleSheet(StyleSheet::label());
    labHeight->setStyleSheet(StyleSheet::label());
    for (QLineEdit *edit : {txtWidth, txtHeight}) {
        edit->setStyleSheet(StyleSheet::edit());
        edit->setFixedSize(150, 25);
    }
    cboxRatio->setStyleSheet(StyleSheet::checkbox());
    itemsChanged();
}

void ImageResize::itemsChanged()
{
    if (!cboxRatio)
        return;
    // The first listed image with a size gives it, once, while none is set;
    // a file without one (unreadable) never does.
    if (option.value(kWidth).toLongLong() != 0 || option.value(kHeight).toLongLong() != 0)
        return;
    QSize first;
    for (const ItemPtr &it : std::as_const(items)) {
        const QSize s = imagepage::resolution(it);
        if (s.width() > 0 && s.height() > 0) {
            first = s;
            break;
        }
    }
    if (first.isEmpty())
        return;
    // Stored before the boxes are filled, because a text change runs setOption at once: with the
    // height box still empty, the height just stored is kept. That same path is what puts the size
    // into m_size.
    option[kWidth] = qint64(first.width());
    option[kHeight] = qint64(first.height());
    txtWidth->setText(QString::number(option.value(kWidth).toLongLong()));
    txtHeight->setText(QString::number(option.value(kHeight).toLongLong()));
    changeRatio();
}

void ImageResize::clearUI()
{
    BaseViewList::clearUI();
    // Clearing a box emits textChanged with empty text, which the handlers ignore, so the stored
    // size has to be zeroed here. Zeros in option also let itemsChanged take a size again.
    option = OrderedMap{{kWidth, qint64(0)}, {kHeight, qint64(0)}};
    m_size.set(QSize(0, 0));
    sizeRatio = 0;
    txtWidth->clear();
    txtWidth->clearFocus();
    txtHeight->clear();
    txtHeight->clearFocus();
}

OrderedMap ImageResize::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageResize::getDisplay(const ItemPtr &item)
{
    return imagepage::displayList(item);
}

QStringList ImageResize::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}

bool ImageResize::doTask(const ItemPtr &item)
{
    // Read as this item starts: a size typed mid-run applies from here.
    const QSize given = m_size.get();
    logInfo(QStringLiteral("Start task with option: {'width': %1, 'height': %2}").arg(given.width()).arg(given.height()));
    const QSize size = targetSize(given, m_keepRatio, imagepage::resolution(item));
    const QString folder = imagepage::outputFolder();
    const NameReservation out(genUniqueFileName(joinPath(folder, py::name(item->inPath))));
    out.showOn(item);
    return resizeImage(item->inPath, out.path(), size.width(), size.height());
}

QSize ImageResize::targetSize(QSize given, bool keepRatio, QSize image)
{
    if (!keepRatio || image.width() <= 0 || image.height() <= 0)
        return given;
    // Height over width, the inverse of sizeRatio. Given 800 by 600, a 1000 by 2000 image has
    // ratio 2 and becomes 800 by 1600, the given height being ignored. The max calls keep a very
    // flat or narrow image from rounding to a side of 0.
    const double ratio = double(image.height()) / image.width();
    if (given.width() > 0)
        return QSize(given.width(), std::max(1, int(std::lround(given.width() * ratio))));
    if (given.height() > 0)
        return QSize(std::max(1, int(std::lround(given.height() / ratio))), given.height());
    return given;
}

void ImageResize::widthChanged(const QString &txt)
{
    if (txt.isEmpty())
        return;
    const std::optional<qint64> v = py::toInt(txt);
    // setText on the other box fires its handler in turn; the focus test lets just the box being
    // typed in drive, so the two don't rewrite each other. With sizeRatio 1.33, width 800 gives
    // 601.5, cut to 601.
    if (v && txtWidth->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtHeight->setText(QString::number(qint64(double(*v) / sizeRatio)));
    setOption();
}

void ImageResize::heightChanged(const QString &txt)
{
    if (txt.isEmpty())
        return;
    const std::optional<qint64> v = py::toInt(txt);
    if (v && txtHeight->hasFocus() && cboxRatio->isChecked() && sizeRatio != 0)
        txtWidth->setText(QString::number(qint64(double(*v) * sizeRatio)));
    setOption();
}

void ImageResize::setOption()
{
    // A text that reads as no whole number (a lone sign) keeps the value.
    if (!txtWidth->text().isEmpty())
        if (const auto v = py::toInt(txtWidth->text()))
            option[kWidth] = *v;
    if (!txtHeight->text().isEmpty())
        if (const auto v = py::toInt(txtHeight->text()))
            option[kHeight] = *v;
    m_size.set(QSize(toSide(option.value(kWidth).toLongLong()), toSide(option.value(kHeight).toLongLong())));
}
