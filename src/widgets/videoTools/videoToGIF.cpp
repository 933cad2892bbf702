#include "widgets/videoTools/videoEditPages.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "widgets/ui/functions_ui.h"
#include "modules/core/pyutil.h"
#include "modules/media/videoEdit.h"
#include "modules/videos.h"
#include "widgets/style/style.h"
#include "widgets/videoTools/videoTools.h"

namespace videopage {

QString gifName(const ItemPtr &item)
{
    QString name = tag(item, QStringLiteral("title")).value_or(QString());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.trimmed().isEmpty())
        name = py::stem(item->inPath);
    return name;
}

namespace {
constexpr int NAME_BYTES = 255;

int utf8Size(const QString &text)
{
    return int(text.toUtf8().size());
}

// text without its last characters, within maxBytes of UTF-8.
QString cutToBytes(QString text, int maxBytes)
{
    while (!text.isEmpty() && utf8Size(text) > maxBytes) {
        text.chop(1);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}
} // namespace

QString gifPath(const QString &folder, const QString &name)
{
    const QString ext = QStringLiteral(".gif");
    const QString path = genUniqueFileName(joinPath(folder, cutToBytes(name, NAME_BYTES - utf8Size(ext)) + ext));
    if (utf8Size(QFileInfo(path).fileName()) <= NAME_BYTES)
        return path;
    // The name was taken and its counter made it too long: the counters
    // are tried with the name cut shorter.
    releaseName(path);
    for (qint64 n = 1;; ++n) {
        const QString tail = QStringLiteral(" - %1").arg(n) + ext;
        const QString wanted = joinPath(folder, cutToBytes(name, NAME_BYTES - utf8Size(tail)) + tail);
        const QString got = genUniqueFileName(wanted);
        if (got == wanted)
            return got;
        releaseName(got);
    }
}

} // namespace videopage

VideoToGIF::VideoToGIF(QObject *parent)
    : ToolPage(parent)
{
    option = OrderedMap();

    labQuality = new QLabel(tr("Quality"));
    layArea->addWidget(labQuality);
    radioHigh = new QRadioButton(tr("High"));
    radioMedium = new QRadioButton(tr("Medium"));
    radioLow = new QRadioButton(tr("Low"));
    radioMedium->setChecked(true);
    auto *layQuality = new QHBoxLayout();
    layQuality->setContentsMargins(0, 0, 0, 0);
    layQuality->setSpacing(20);
    layQuality->addWidget(radioHigh);
    layQuality->addWidget(radioMedium);
    layQuality->addWidget(radioLow);
    layQuality->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layArea->addLayout(layQuality);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));

    labRange = new QLabel(tr("Duration"));
    layArea->addWidget(labRange);
    radioFullRange = new QRadioButton(tr("Full Video"));
    radioFullRange->setChecked(true);
    layArea->addWidget(radioFullRange);
    layArea->addItem(new QSpacerItem(5, 5, QSizePolicy::Fixed, QSizePolicy::Fixed));
    radioCustomRange = new QRadioButton(tr("Custom Range"));
    layArea->addWidget(radioCustomRange);
    layArea->addItem(new QSpacerItem(5, 5, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *layRange = new QHBoxLayout();
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(6);
    labelFrom = new QLabel(tr("From"));
    timeFrom = new QTimeEdit();
    timeFrom->setFixedSize(90, 25);
    timeFrom->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    labelTo = new QLabel(tr("To"));
    timeTo = new QTimeEdit();
    timeTo->setFixedSize(90, 25);
    timeTo->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    timeTo->setTime(QTime(0, 1, 0));
    layRange->addWidget(labelFrom);
    layRange->addWidget(timeFrom);
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layRange->addWidget(labelTo);
    layRange->addWidget(timeTo);
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layArea->addLayout(layRange);

    btnsQuality = new QButtonGroup(this);
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow})
        btnsQuality->addButton(radio);
    btnsDuration = new QButtonGroup(this);
    btnsDuration->addButton(radioFullRange);
    btnsDuration->addButton(radioCustomRange);
    connect(radioFullRange, &QRadioButton::clicked, this, [this] { setUI(); });
    connect(radioCustomRange, &QRadioButton::clicked, this, [this] { setUI(); });

    // Workers never read the widgets: the GUI thread keeps the choice current.
    auto mirror = [this] { m_options.set(currentOptions()); };
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow, radioFullRange, radioCustomRange})
        connect(radio, &QRadioButton::toggled, this, mirror);
    connect(timeFrom, &QTimeEdit::timeChanged, this, mirror);
    connect(timeTo, &QTimeEdit::timeChanged, this, mirror);
    mirror();

    setUI();
}

VideoToGIF::~VideoToGIF()
{
    waitForThreads();
}

void VideoToGIF::setUI()
{
    BaseViewList::setUI();
    if (!timeTo)
        return;
    for (QLabel *label : {labQuality, labRange, labelFrom, labelTo})
        label->setStyleSheet(StyleSheet::labelBlock());
    for (QRadioButton *radio : {radioHigh, radioMedium, radioLow, radioFullRange, radioCustomRange})
        radio->setStyleSheet(StyleSheet::radiobox());
    const bool custom = radioCustomRange->isChecked();
    for (QTimeEdit *edit : {timeFrom, timeTo}) {
        edit->setStyleSheet(custom ? StyleSheet::timeEdit() : StyleSheet::timeEditDisable());
        edit->setReadOnly(!custom);
    }
}

VideoToGIF::Options VideoToGIF::currentOptions() const
{
    Options o;
    if (radioHigh->isChecked()) {
        o.fps = QStringLiteral("15");
        o.width = QStringLiteral("640");
    } else if (radioLow->isChecked()) {
        o.fps = QStringLiteral("5");
        o.width = QStringLiteral("240");
    }
    o.custom = radioCustomRange->isChecked();
    const HMS from = timeEdit2hms(timeFrom);
    const HMS to = timeEdit2hms(timeTo);
    o.from = hmsText(hms2second(from.hour, from.minute, from.second));
    o.to = hmsText(hms2second(to.hour, to.minute, to.second));
    return o;
}

OrderedMap VideoToGIF::getMeta(const ItemPtr &item)
{
    return videopage::getMeta(item);
}

QStringList VideoToGIF::getDisplay(const ItemPtr &item)
{
    return videopage::getDisplay(item);
}

QStringList VideoToGIF::searchList(const ItemPtr &item)
{
    return videopage::searchList(item);
}

bool VideoToGIF::doTask(const ItemPtr &item)
{
    const Options o = m_options.get();
    const QString folder = PROFILE->value(QStringLiteral("outputPath")).toString();
    // Reserved until the job ends, so two rows of one name never share a file.
    const NameReservation out(videopage::gifPath(folder, videopage::gifName(item)));
    out.showOn(item);
    QString start = QStringLiteral("0:0:0");
    QString end = item->meta.value(QStringLiteral("duration")).toString();
    // The whole video up to its last fraction of a second (a clip shorter
    // than one second still has one).
    const double seconds = item->video->duration;
    if (seconds > 0 && std::isfinite(seconds))
        end = hmsText(qint64(std::ceil(seconds)));
    if (o.custom) {
        start = o.from;
        end = o.to;
    }
    // Never wider than the picture a player shows.
    QString width = o.width;
    const int shown = item->video->shownSize().width();
    if (shown > 0 && shown < width.toInt())
        width = QString::number(shown);
    return video2gif(item->inPath, out.path(), start, end, o.fps, width, QStringLiteral("-1"),
                     PercentFunc([this, item](int p) { progress(item, p); }));
}
