/*
 * Builds one animated GIF from all the listed images. setUI() keeps the loop count box in step
 * with the radio buttons, condition() copies the text boxes into option as strings, and doTask()
 * works from taskOption() and taskItems, not from the widgets. So condition() has to run before a
 * task for the typed values to count. The finished file is reported through outPaths.
 */
#include "widgets/imageTools/imageTools.h"

#include <QDir>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/image/imagejobs.h"
#include "widgets/style/style.h"

namespace {

QLineEdit *smallEdit(const QString &text)
{
    // Has no parent yet; the caller adds it to a layout, which gives it one.
    auto *edit = new QLineEdit(text);
    edit->setFixedSize(75, 25);
    return edit;
}

} // namespace

ImageToAnimation::ImageToAnimation(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap{{QStringLiteral("outExt"), QStringLiteral(".gif")}};
    // Shared by the width and height boxes, so the page owns it rather than either box.
    validator = new QIntValidator(1, 99999, this);

    labSize = new QLabel(tr("Size(px)"));
    layArea->addWidget(labSize);
    laySize = new QHBoxLayout();
    laySize->setContentsMargins(0, 0, 0, 0);
    laySize->setSpacing(10);
    labWidth = new QLabel(tr("Width"));
    txtWidth = smallEdit(QStringLiteral("64"));
    txtWidth->setValidator(validator);
    labHeight = new QLabel(tr("Height"));
    txtHeight = smallEdit(QStringLiteral("64"));
    txtHeight->setValidator(validator);
    laySize->addWidget(labWidth);
    laySize->addWidget(txtWidth);
    laySize->addItem(new QSpacerItem(5, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    laySize->addWidget(labHeight);
    laySize->addWidget(txtHeight);
    laySize->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(laySize);

    labDelay = new QLabel(tr("Delay(ms)"));
    layArea->addWidget(labDelay);
    txtDelay = smallEdit(QStringLiteral("10"));
    layArea->addWidget(txtDelay);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    labLoop = new QLabel(tr("Loop"));
    layArea->addWidget(labLoop);
    layLoop = new QHBoxLayout();
    layLoop->setContentsMargins(0, 0, 0, 0);
    layLoop->setSpacing(10);
    radioInfinite = new QRadioButton(tr("Infinite"));
    radioInfinite->setChecked(true);
    radioTimes = new QRadioButton(tr("Times"));
    txtTimes = smallEdit(QStringLiteral("1"));
    layLoop->addWidget(radioInfinite);
    layLoop->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layLoop->addWidget(radioTimes);
    layLoop->addWidget(txtTimes);
    layLoop->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layLoop);
    layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    // setUI also switches the loop count box, so a click on either button runs it again.
    connect(radioInfinite, &QRadioButton::clicked, this, &ImageToAnimation::setUI);
    connect(radioTimes, &QRadioButton::clicked, this, &ImageToAnimation::setUI);
    setUI();
}

ImageToAnimation::~ImageToAnimation()
{
    // Waits here, while this class's members and its doTask override still exist; in a base
    // destructor they would already be gone.
    waitForThreads();
}

void ImageToAnimation::setUI()
{
    BaseViewIcon::setUI();
    // txtTimes is the last widget the constructor creates, so the rest exist when it is set.
    if (!txtTimes)
        return;
    for (QLabel *lab : {labSize, labWidth, labHeight, labDelay, labLoop})
        lab->setStyleSheet(StyleSheet::labelBlock());
    for (QLineEdit *edit : {txtWidth, txtHeight, txtDelay})
        edit->setStyleSheet(StyleSheet::edit());
    radioInfinite->setStyleSheet(StyleSheet::radiobox());
    radioTimes->setStyleSheet(StyleSheet::radiobox());
    // With an endless loop the count box can't be edited, but it keeps its text for a switch back
    // to Times.
    const bool infinite = radioInfinite->isChecked();
    txtTimes->setReadOnly(infinite);
    txtTimes->setStyleSheet(infinite ? StyleSheet::editDisable() : StyleSheet::edit());
}

// Stores loop as "0" for Infinite and otherwise as the typed count, so Times with 3 gives "3". It
// returns true on every path, so it never holds back a start itself.
bool ImageToAnimation::condition()
{
    option[QStringLiteral("width")] = txtWidth->text().trimmed();
    option[QStringLiteral("height")] = txtHeight->text().trimmed();
    option[QStringLiteral("delay")] = txtDelay->text().trimmed();
    if (radioInfinite->isChecked())
        option[QStringLiteral("loop")] = QStringLiteral("0");
    else if (radioTimes->isChecked())
        option[QStringLiteral("loop")] = txtTimes->text().trimmed();
    option[QStringLiteral("outExt")] = QStringLiteral(".gif");
    return true;
}

bool ImageToAnimation::doTask()
{
    const OrderedMap opt = taskOption();
    const QString folder = imagepage::outputFolder();
    // out stays in scope until the return, so it outlives the call that writes the file.
    const NameReservation out(genUniqueFileName(
        joinPath(folder, QStringLiteral("animation") + opt.value(QStringLiteral("outExt")).toString())));
    QStringList inPaths;
    for (const ItemPtr &it : std::as_const(taskItems))
        inPaths << it->inPath;
    if (!QDir(folder).exists()) {
        logError(QStringLiteral("Convert images to animation image: output folder does not exist: ") + folder);
        return false;
    }
    // outPaths is set after this succeeds, so a failed run leaves it as it was.
    if (!images2animation(inPaths, out.path(), opt))
        return false;
    outPaths = QStringList{out.path()};
    return true;
}

OrderedMap ImageToAnimation::getMeta(const ItemPtr &item)
{
    return imagepage::getMeta(item);
}

QStringList ImageToAnimation::getDisplay(const ItemPtr &item)
{
    return imagepage::displayIcon(item);
}

// The search text is the stem, while the grid shows the full name: photo.png is searched as photo.
QStringList ImageToAnimation::searchList(const ItemPtr &item)
{
    return imagepage::searchList(item);
}
