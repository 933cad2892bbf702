#include "widgets/panels/wSettings.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "editionEnv.h"
#include "widgets/ui/functions_ui.h"
#include "platform/appearance.h"
#include "platform/reveal.h"
#include "products.h"
#include "widgets/style/style.h"

namespace {

// An appearance source that counts how often it is asked.
class CountingAppearance : public AppearanceSource
{
public:
    std::optional<QString> current() override
    {
        ++queries;
        return answer;
    }
    // No value means that the desktop gives no answer, which is also the start state.
    std::optional<QString> answer;
    int queries = 0;
};

class SettingsTest : public ::testing::Test
{
protected:
    // The edition comes first, as the tests and the dialog use APP and PROFILE. The theme is set
    // apart from the profile, because resetting the stored key does not change the current theme.
    void SetUp() override
    {
        test::ensureEdition();
        m_saved = appearanceSource();
        setAppearanceSource(&appearance);
        Theme::setTheme(QStringLiteral("light"));
    }
    // The appearance source is a member of the fixture, and the picker and opener may be lambdas
    // that refer to a test's local variables. All three must be replaced here, before a later test
    // could call into something that no longer exists.
    void TearDown() override
    {
        setAppearanceSource(m_saved);
        Theme::setTheme(QStringLiteral("light"));
        WSettings::dirPicker = [](const QString &path, QWidget *parent) { return selDlgDir(path, parent); };
        setUrlOpener({});
    }
    CountingAppearance appearance;

private:
    AppearanceSource *m_saved = nullptr;
};

// Reads the choice in the profile, which can differ from Theme::theme(): "auto" is stored as such,
// while the current theme is then light or dark.
QString storedTheme() { return PROFILE->value(QStringLiteral("theme")).toString(); }

TEST_F(SettingsTest, BuildsTheGeneralPageFromTheProfile)
{
    // The path is wider than the button's limit of 300, yet text and tooltip must both keep it in
    // full.
    PROFILE->setValue("outputPath", "/data/a very long output folder name that will never fit in the button/out");
    PROFILE->setValue("theme", "dark");
    WSettings dlg;
    EXPECT_EQ(dlg.windowTitle(), "Settings");
    EXPECT_EQ(dlg.objectName(), "wSettings");
    EXPECT_EQ(dlg.size(), QSize(600, 400));
    EXPECT_EQ(dlg.minimumSize(), QSize(550, 300));
    EXPECT_EQ(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
    EXPECT_EQ(dlg.curBtn, dlg.btnGeneral);
    EXPECT_EQ(dlg.btnGeneral->height(), 30);
    EXPECT_EQ(dlg.grpSettings->buttons(), (QList<QAbstractButton *>{dlg.btnGeneral, dlg.btnAbout}));
    EXPECT_EQ(dlg.grpTheme->buttons(),
              (QList<QAbstractButton *>{dlg.radioLight, dlg.radioDark, dlg.radioAuto}));

    const QString out = PROFILE->value("outputPath").toString();
    EXPECT_EQ(dlg.btnOutput->text(), out);
    EXPECT_EQ(dlg.btnOutput->toolTip(), out);
    EXPECT_EQ(dlg.btnOutput->maximumWidth(), 300);
    EXPECT_EQ(dlg.preSelPath, USERPATH());
    // Minimum and maximum are equal, so the button has a fixed size that follows its font: a text
    // of 80x15 would give 130x30.
    const QSize text = FONTMCS(dlg.btnChangeOut);
    EXPECT_EQ(dlg.btnChangeOut->minimumSize(), QSize(text.width() + 50, text.height() + 15));
    EXPECT_EQ(dlg.btnChangeOut->maximumSize(), QSize(text.width() + 50, text.height() + 15));

    EXPECT_TRUE(dlg.radioDark->isChecked());
    EXPECT_FALSE(dlg.radioLight->isChecked());
    EXPECT_FALSE(dlg.radioAuto->isChecked());
    // Building the dialog stores nothing and asks the desktop nothing.
    EXPECT_EQ(storedTheme(), "dark");
    EXPECT_EQ(Theme::theme(), "light");
    EXPECT_EQ(appearance.queries, 0);

    EXPECT_EQ(dlg.btnTitle->text(), "    " + APP->title() + " v" + APP->ver());
    EXPECT_EQ(dlg.btnTitle->iconSize(), QSize(40, 40));
    EXPECT_TRUE(dlg.labAbout->openExternalLinks());

    // A stored name that matches no radio button leaves all three unchecked instead of falling
    // back to one.
    PROFILE->setValue("theme", "purple");
    WSettings other;
    EXPECT_EQ(other.grpTheme->checkedButton(), nullptr);
}

TEST_F(SettingsTest, AppearanceChoicesStoreAndSwitchTheTheme)
{
    struct Case {
        const char *label;
        QString stored;                   // profile before the click
        QString theme;                    // current theme before the click
        std::optional<QString> os;        // the desktop's answer
        int radio;                        // 0 light, 1 dark, 2 auto
        QString wantStored;
        QString wantTheme;
        int wantSignals;
        int wantQueries;
    };
    // The signal counts changes of the current theme, not of the stored choice: with "auto" stored
    // and dark current, a click on dark stores "dark" but signals nothing. The desktop is asked
    // once, and just for auto. "Dark" gives the dark theme, while no answer or an unknown one such
    // as "Sepia" gives light, so a dark theme then switches and signals once.
    const QList<Case> cases{
        {"same as stored", "light", "light", QString("Dark"), 0, "light", "light", 0, 0},
        {"dark already current", "auto", "dark", QString("Dark"), 1, "dark", "dark", 0, 0},
        {"light from auto", "auto", "dark", QString("Dark"), 0, "light", "light", 1, 0},
        {"auto follows dark desktop", "light", "light", QString("Dark"), 2, "auto", "dark", 1, 1},
        {"auto equals current", "dark", "dark", QString("Dark"), 2, "auto", "dark", 0, 1},
        {"auto without answer", "dark", "dark", std::nullopt, 2, "auto", "light", 1, 1},
        {"auto with odd answer", "dark", "dark", QString("Sepia"), 2, "auto", "light", 1, 1},
        {"dark from light", "light", "light", std::nullopt, 1, "dark", "dark", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Profile and theme must be in place before the dialog is built, as it checks its radio
        // button from the profile. The query counter is shared by all cases and starts again at 0.
        PROFILE->setValue("theme", c.stored);
        Theme::setTheme(c.theme);
        appearance.answer = c.os;
        appearance.queries = 0;
        WSettings dlg;
        QSignalSpy spy(&dlg, &WSettings::signTheme);
        QRadioButton *radios[] = {dlg.radioLight, dlg.radioDark, dlg.radioAuto};
        radios[c.radio]->click();
        EXPECT_EQ(storedTheme(), c.wantStored);
        EXPECT_EQ(Theme::theme(), c.wantTheme);
        EXPECT_EQ(spy.count(), c.wantSignals);
        EXPECT_EQ(appearance.queries, c.wantQueries);
    }
}

TEST_F(SettingsTest, SideBarSwitchesPagesAndTheAboutTextFollowsTheTheme)
{
    WSettings dlg;
    dlg.btnAbout->click();
    EXPECT_EQ(dlg.stackSettings->currentWidget(), dlg.pageAbout);
    EXPECT_EQ(dlg.curBtn, dlg.btnAbout);
    EXPECT_EQ(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpSelect());
    EXPECT_EQ(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpNormal());

    const QString html = dlg.labAbout->text();
    EXPECT_EQ(html, dlg.htmlAbout());
    EXPECT_TRUE(html.startsWith("<table width=\"100%\" height=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">"));
    EXPECT_TRUE(html.contains(">Contact: </td>"));
    EXPECT_TRUE(html.contains("<a href=\"mailto:" + Base::contact() + "\"><span style=\"color:" + Colors::textLink()
                              + ";\">" + Base::contact() + "</span></a>"));
    EXPECT_TRUE(html.contains(">Help: </td>"));
    EXPECT_TRUE(html.contains("<a href=\"" + APP->productLink() + "\"><span style=\"color:" + Colors::textLink()
                              + ";\">" + APP->title() + "</span></a>"));
    EXPECT_EQ(html.count("<tr>"), 3);

    const QString lightLink = Colors::textLink();
    Theme::setTheme("dark");
    // The link colour is written into the HTML, so a new theme shows up in the text after setUI()
    // has built it again.
    dlg.setUI();
    // If both themes had the same link colour, the two checks that follow could not tell old text
    // from new.
    EXPECT_NE(Colors::textLink(), lightLink);
    EXPECT_TRUE(dlg.labAbout->text().contains("color:" + Colors::textLink() + ";"));
    EXPECT_FALSE(dlg.labAbout->text().contains(lightLink));
    EXPECT_EQ(dlg.radioDark->styleSheet(), StyleSheet::radiobox());
    EXPECT_EQ(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpSelect());

    // Clicking the selected button again changes nothing; the title button does nothing.
    dlg.btnAbout->click();
    dlg.btnTitle->click();
    EXPECT_EQ(dlg.stackSettings->currentWidget(), dlg.pageAbout);
    dlg.btnGeneral->click();
    EXPECT_EQ(dlg.stackSettings->currentWidget(), dlg.pageGeneral);
    EXPECT_EQ(dlg.btnGeneral->styleSheet(), StyleSheet::buttonGrpSelect());
    EXPECT_EQ(dlg.btnAbout->styleSheet(), StyleSheet::buttonGrpNormal());
}

TEST_F(SettingsTest, OutputFolderOpensAndChanges)
{
    test::TempDir dir;
    QList<QUrl> opened;
    setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Read as URL text, this name would be cut at "#" and its "%20" turned into a space. Getting
    // it back unchanged shows that the path was converted as a local file.
    const QString odd = dir.file("out #1?%20");
    PROFILE->setValue("outputPath", odd);
    WSettings dlg;
    dlg.btnOutput->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toLocalFile(), odd);

    QStringList asked;
    QString answer;
    // The answer is captured by reference, so setting it later changes what the next click
    // receives.
    WSettings::dirPicker = [&](const QString &path, QWidget *) {
        asked.append(path);
        return answer;
    };
    // An empty answer counts as cancelled: profile, button and preselected folder all stay as they
    // were.
    dlg.btnChangeOut->click();   // cancelled
    EXPECT_EQ(PROFILE->value("outputPath").toString(), odd);
    EXPECT_EQ(dlg.btnOutput->text(), odd);
    EXPECT_EQ(dlg.preSelPath, USERPATH());

    answer = dir.file("chosen");
    dlg.btnChangeOut->click();
    EXPECT_EQ(PROFILE->value("outputPath").toString(), answer);
    EXPECT_EQ(dlg.btnOutput->text(), answer);
    EXPECT_EQ(dlg.btnOutput->toolTip(), answer);
    EXPECT_EQ(dlg.preSelPath, answer);
    dlg.btnChangeOut->click();
    // The picker starts in preSelPath. The cancelled click did not move it, so the second click
    // starts in the user folder again, and the third starts in the folder chosen by the second.
    EXPECT_EQ(asked, (QStringList{USERPATH(), USERPATH(), answer}));
}

} // namespace
