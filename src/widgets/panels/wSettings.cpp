/*
 * Builds a two-page settings dialog and writes a choice to PROFILE as soon as it is made. The
 * constructor creates the widgets, checks the radio button that matches the stored theme and ends
 * in setUI(), which styles them and also fills the About text. Clicks on the page buttons go to
 * barButtonsClick(), which records the button in curBtn, turns the page and restyles.
 * themeChanged() stores the choice, works out the light or dark theme it stands for and emits
 * signTheme when that differs from the one in force.
 */
#include "widgets/panels/wSettings.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "modules/functions.h"
#include "widgets/ui/functions_ui.h"
#include "platform/appearance.h"
#include "platform/reveal.h"
#include "products.h"
#include "widgets/style/style.h"
#include "widgets/style/svgIcon.h"

std::function<QString(const QString &, QWidget *)> WSettings::dirPicker =
    [](const QString &path, QWidget *parent) { return selDlgDir(path, parent); };

namespace {

// Keeps no copy: a call made after PROFILE->setValue() asks the profile again, which
// changeOutput() relies on to show the new folder.
QString profileText(const char *key)
{
    return PROFILE->value(QString::fromLatin1(key)).toString();
}

} // namespace

WSettings::WSettings(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    resize(600, 400);
    setMinimumSize(550, 300);
    setWindowTitle(tr("Settings"));

    // The folder picker first opens at USERPATH(), not at the stored output folder; later it opens
    // at the folder last picked, which changeOutput() puts here.
    preSelPath = USERPATH();

    grpSettings = new QButtonGroup(this);
    grpSettings->addButton(btnGeneral);
    grpSettings->addButton(btnAbout);
    for (QAbstractButton *btn : grpSettings->buttons())
        btn->setFixedHeight(30);
    connect(grpSettings, &QButtonGroup::buttonClicked, this, &WSettings::barButtonsClick);

    labOutput = new QLabel(tr("Output directory"));
    btnOutput = new QPushButton(profileText("outputPath"));
    btnOutput->setToolTip(profileText("outputPath"));
    btnOutput->setCursor(Qt::PointingHandCursor);
    btnOutput->setMaximumWidth(300);
    btnChangeOut = new QPushButton(tr("Change"));
    const QSize changeSize = FONTMCS(btnChangeOut);
    btnChangeOut->setFixedSize(changeSize.width() + 50, changeSize.height() + 15);

    auto *layOutput = new QHBoxLayout();
    layOutput->addWidget(btnOutput);
    layOutput->addWidget(btnChangeOut);
    layOutput->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Ignored));
    connect(btnOutput, &QPushButton::clicked, this, &WSettings::openOutput);
    connect(btnChangeOut, &QPushButton::clicked, this, &WSettings::changeOutput);

    labTheme = new QLabel(tr("Appearance"));
    radioLight = new QRadioButton(tr("Light"));
    radioDark = new QRadioButton(tr("Dark"));
    radioAuto = new QRadioButton(tr("Auto"));
    grpTheme = new QButtonGroup(this);
    grpTheme->addButton(radioLight);
    grpTheme->addButton(radioDark);
    grpTheme->addButton(radioAuto);
    connect(grpTheme, &QButtonGroup::buttonClicked, this, &WSettings::themeChanged);

    auto *layTheme = new QHBoxLayout();
    layTheme->setContentsMargins(0, 0, 0, 0);
    layTheme->addWidget(radioLight);
    layTheme->addWidget(radioDark);
    layTheme->addWidget(radioAuto);
    layTheme->setSpacing(50);
    layTheme->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Checking from code emits no buttonClicked: construction stores nothing.
    const QString theme = profileText("theme");
    // With any other stored value no radio button is checked, and the next click on one replaces
    // that value.
    if (theme == QLatin1String("light"))
        radioLight->setChecked(true);
    else if (theme == QLatin1String("dark"))
        radioDark->setChecked(true);
    else if (theme == QLatin1String("auto"))
        radioAuto->setChecked(true);

    auto *layGeneral = new QVBoxLayout();
    layGeneral->setContentsMargins(0, 0, 0, 0);
    layGeneral->setSpacing(10);
    layGeneral->setAlignment(Qt::AlignTop);
    scrollAreaGeneral->setLayout(layGeneral);
    // These widgets were made without a parent. The layout already sits on scrollAreaGeneral, so
    // adding them, directly or through a nested layout, makes that area their parent and it
    // deletes them with itself.
    layGeneral->addWidget(labOutput);
    layGeneral->addLayout(layOutput);
    layGeneral->addWidget(labTheme);
    layGeneral->addLayout(layTheme);

    labAbout = new QLabel();
    labAbout->setOpenExternalLinks(true);
    auto *layAbout = new QVBoxLayout();
    layAbout->setContentsMargins(0, 0, 0, 0);
    layAbout->setSpacing(0);
    layAbout->setAlignment(Qt::AlignTop);
    scrollAreaAbout->setLayout(layAbout);

    btnTitle = new QPushButton(scrollAreaAbout);
    btnTitle->setText(QStringLiteral("    ") + APP->title() + QStringLiteral(" v") + APP->ver());
    btnTitle->setIcon(svgIcon(APP->icon()));
    btnTitle->setIconSize(QSize(40, 40));
    layAbout->addWidget(btnTitle);
    layAbout->addWidget(labAbout);
    layAbout->addItem(new QSpacerItem(20, 20, QSizePolicy::Ignored, QSizePolicy::Fixed));

    // setUI() finds the selected button by comparing each one with curBtn, so this has to be set
    // before the call at the end.
    curBtn = btnGeneral;
    pages.insert(btnGeneral, pageGeneral);
    pages.insert(btnAbout, pageAbout);
    stackSettings->setCurrentWidget(pageGeneral);

    for (QAbstractButton *btn : grpSettings->buttons())
        btn->setStyleSheet(StyleSheet::buttonGrpNormal());

    // Comes last because setUI() touches the widgets made above without checking them for null,
    // and because labAbout gets its text nowhere else.
    setUI();
}

// Makes no widgets and no connections, so it can be repeated whenever the page or the theme
// changes. themeChanged() does not call it; after signTheme the receiver has to, or the dialog
// keeps its old colours.
void WSettings::setUI()
{
    setStyleSheet(StyleSheet::fill(StyleSheet::widget(), {QStringLiteral("#wSettings")}));
    wBar->setStyleSheet(StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wBar")}));
    for (QAbstractButton *btn : grpSettings->buttons())
        btn->setStyleSheet(btn == curBtn ? StyleSheet::buttonGrpSelect() : StyleSheet::buttonGrpNormal());
    areaGeneral->setStyleSheet(StyleSheet::scrollArea());
    areaAbout->setStyleSheet(StyleSheet::scrollArea());
    // A selector of "#" and the object name matches just the widget of that name, so rules under
    // it do not spill over to the labels and buttons inside the area.
    scrollAreaGeneral->setStyleSheet(
        StyleSheet::fill(StyleSheet::widget(), {QLatin1Char('#') + scrollAreaGeneral->objectName()}));
    labOutput->setStyleSheet(StyleSheet::label());
    btnOutput->setStyleSheet(StyleSheet::buttonText());
    btnChangeOut->setStyleSheet(StyleSheet::button());
    labTheme->setStyleSheet(StyleSheet::label());
    for (QAbstractButton *radio : grpTheme->buttons())
        radio->setStyleSheet(StyleSheet::radiobox());
    scrollAreaAbout->setStyleSheet(
        StyleSheet::fill(StyleSheet::widget(), {QLatin1Char('#') + scrollAreaAbout->objectName()}));
    labAbout->setStyleSheet(StyleSheet::label());
    btnTitle->setStyleSheet(StyleSheet::buttonIcon());
    labAbout->setText(htmlAbout());
}

void WSettings::barButtonsClick(QAbstractButton *button)
{
    curBtn = button;
    // A button that is not in pages gives null here: the page shown stays, though the button is
    // still styled as selected.
    if (QWidget *page = pages.value(button))
        stackSettings->setCurrentWidget(page);
    setUI();
}

void WSettings::themeChanged(QAbstractButton *button)
{
    QString choice;
    if (button == radioLight)
        choice = QStringLiteral("light");
    if (button == radioDark)
        choice = QStringLiteral("dark");
    if (button == radioAuto)
        choice = QStringLiteral("auto");
    // A click on the choice already stored ends here, with no write and no signal.
    if (choice == profileText("theme"))
        return;
    // Stored before signTheme goes out, so a receiver that reads the profile finds the new choice.
    // For "auto" the word itself is stored, not the theme it leads to now.
    PROFILE->setValue(QStringLiteral("theme"), choice);

    QString wanted = choice;
    if (choice == QLatin1String("auto")) {
        // No answer from the desktop counts as light.
        const std::optional<QString> os = appearanceSource() ? appearanceSource()->current() : std::nullopt;
        // The answer is compared in lower case: "Dark" from the desktop gives "dark", while any
        // other word gives "light".
        wanted = os && os->toLower() == QLatin1String("dark") ? QStringLiteral("dark") : QStringLiteral("light");
    }
    // Going from "dark" to "auto" on a dark desktop changes the stored choice but not the theme,
    // so nothing is restyled. The theme is set before the signal, because receivers fetch their
    // styles from it.
    if (wanted != Theme::theme()) {
        Theme::setTheme(wanted);
        emit signTheme();
    }
}

// The link colour is written into the spans themselves, so a text built under one theme keeps that
// colour until setUI() sets a new one.
QString WSettings::htmlAbout() const
{
    const QString link = Colors::textLink();
    const QString contact = Base::contact();
    const QString cellLeft = QStringLiteral("<td width=\"100%\" align=\"right\" style=\"padding: 5px\">");
    const QString cellRight = QStringLiteral("<td width=\"100%\" align=\"left\" style=\"padding: 5px\">");
    const QString span = QStringLiteral("<span style=\"color:") + link + QStringLiteral(";\">");
    return QStringLiteral("<table width=\"100%\" height=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">")
        + QStringLiteral("<tr><td width=\"100%\" align=\"center\" colspan=\"2\"></td></tr>")
        + QStringLiteral("<tr>") + cellLeft + tr("Contact") + QStringLiteral(": </td>")
        + cellRight + QStringLiteral("<a href=\"mailto:") + contact + QStringLiteral("\">") + span + contact
        + QStringLiteral("</span></a></td></tr>")
        + QStringLiteral("<tr>") + cellLeft + tr("Help") + QStringLiteral(": </td>")
        + cellRight + QStringLiteral("<a href=\"") + APP->productLink() + QStringLiteral("\">") + span
        + APP->title() + QStringLiteral("</span></a></td></tr>")
        + QStringLiteral("</table>");
}

void WSettings::openOutput()
{
    // Built from the local path so "#", "?" and "%" in a folder name survive.
    openUrl(QUrl::fromLocalFile(profileText("outputPath")));
}

void WSettings::changeOutput()
{
    const QString path = dirPicker(preSelPath, this);
    // An empty path means that no folder was picked; the stored folder and the picker's starting
    // point both stay as they were.
    if (path.isEmpty())
        return;
    PROFILE->setValue(QStringLiteral("outputPath"), path);
    preSelPath = path;
    // Read back from the profile rather than taken from path, so the button shows what
    // openOutput() will open.
    btnOutput->setText(profileText("outputPath"));
    btnOutput->setToolTip(profileText("outputPath"));
}
