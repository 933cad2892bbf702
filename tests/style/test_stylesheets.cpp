// Style sheets: they parse in Qt, follow the theme and keep their templates.
#include "widgets/style/style.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimeEdit>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Checks the style sheet texts as plain text and again on real widgets. One table pairs each sheet
// with its reader, a widget factory and a count of "%s" holes; the parse, layout and colour tests
// loop over it, while the later tests name their sheets directly. The theme is state shared by the
// whole process and a reader builds its text for the theme current at the call, so each loop sets
// the theme first and reads afterwards. The fixture registers the resources before a test and
// returns to the light theme after it.
struct SheetCase
{
    const char *name;
    // Kept as a function, not as a text, because the same row is read again after each theme
    // switch.
    QString (*read)();
    // Returns a new widget without a parent; the caller owns it.
    std::function<QWidget *()> make; // a widget the sheet is meant for
    // Picks the arguments in filled(), which knows 1 and 2. The layout test also compares it with
    // the "%s" found in the text.
    int holes;                       // "%s" placeholders
};

// Gives the table a factory instead of a widget, so building the table creates no widgets and each
// check gets a fresh one. W needs a default constructor.
template <class W>
std::function<QWidget *()> make()
{
    return [] { return new W; };
}

// The object name is what a "#name" selector matches; filled() reads it back from the widget to
// build that selector.
QWidget *named(const char *objectName)
{
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(objectName));
    return w;
}

// Built on the first call and shared from then on. A new sheet needs a row here and a higher count
// in the parse test.
const std::vector<SheetCase> &sheetTable()
{
    static const std::vector<SheetCase> table = {
        {"widget", StyleSheet::widget, [] { return named("wMainWindow"); }, 1},
        {"widgetBlock", StyleSheet::widgetBlock, [] { return named("wTop"); }, 1},
        {"widgetBlockInside", StyleSheet::widgetBlockInside, [] { return named("wInside"); }, 1},
        {"radiobox", StyleSheet::radiobox, make<QRadioButton>(), 0},
        {"checkbox", StyleSheet::checkbox, make<QCheckBox>(), 0},
        {"button", StyleSheet::button, make<QPushButton>(), 0},
        {"buttonDisable", StyleSheet::buttonDisable, make<QPushButton>(), 0},
        {"buttonGrpSelect", StyleSheet::buttonGrpSelect, make<QPushButton>(), 0},
        {"buttonGrpNormal", StyleSheet::buttonGrpNormal, make<QPushButton>(), 0},
        {"buttonIcon", StyleSheet::buttonIcon, make<QPushButton>(), 0},
        {"buttonText", StyleSheet::buttonText, make<QPushButton>(), 0},
        {"toolbutton", StyleSheet::toolbutton, make<QToolButton>(), 0},
        {"toolbuttonBlock", StyleSheet::toolbuttonBlock, make<QToolButton>(), 0},
        {"toolbuttonProduct", StyleSheet::toolbuttonProduct, make<QToolButton>(), 0},
        {"toolbuttonProductSelect", StyleSheet::toolbuttonProductSelect, make<QToolButton>(), 0},
        {"toolbuttonIcon", StyleSheet::toolbuttonIcon, make<QToolButton>(), 0},
        {"toolbuttonIconLink", StyleSheet::toolbuttonIconLink, make<QToolButton>(), 0},
        {"toolbuttonIconWarning", StyleSheet::toolbuttonIconWarning, make<QToolButton>(), 0},
        {"edit", StyleSheet::edit, make<QLineEdit>(), 0},
        {"editDisable", StyleSheet::editDisable, make<QLineEdit>(), 0},
        {"editSearch", StyleSheet::editSearch, make<QLineEdit>(), 2},
        {"viewSetIcon", StyleSheet::viewSetIcon, make<QListView>(), 0},
        {"viewIcon", StyleSheet::viewIcon, make<QListView>(), 0},
        {"viewList", StyleSheet::viewList, make<QListView>(), 0},
        {"label", StyleSheet::label, make<QLabel>(), 0},
        {"labelBlock", StyleSheet::labelBlock, make<QLabel>(), 0},
        {"labelBlockBold", StyleSheet::labelBlockBold, make<QLabel>(), 0},
        {"labelLarge", StyleSheet::labelLarge, make<QLabel>(), 0},
        {"progressbar", StyleSheet::progressbar, make<QProgressBar>(), 0},
        {"scrollbar", StyleSheet::scrollbar, [] { return new QScrollBar(Qt::Vertical); }, 0},
        {"scrollArea", StyleSheet::scrollArea, make<QScrollArea>(), 0},
        {"menu", StyleSheet::menu, [] {
             auto *m = new QMenu;
             // Without an action the menu would have no item to paint, and the item rules would go
             // unused in grab().
             m->addAction(QStringLiteral("Remove"));
             return m;
         }, 0},
        {"combobox", StyleSheet::combobox, [] {
             auto *c = new QComboBox;
             // Adding to an empty combo box makes the first entry current, so "mp3" is painted as
             // its text.
             c->addItems({QStringLiteral("mp3"), QStringLiteral("flac")});
             return c;
         }, 0},
        {"timeEdit", StyleSheet::timeEdit, make<QTimeEdit>(), 0},
        {"timeEditDisable", StyleSheet::timeEditDisable, make<QTimeEdit>(), 0},
    };
    return table;
}

// Collects Qt's style-sheet parse warnings while it lives.
class ParseWarnings
{
public:
    ParseWarnings()
    {
        // The list is static and still holds the lines of the previous instance. Because of this
        // clearing, two instances must not overlap: the inner one would empty the list of the
        // outer.
        s_lines.clear();
        // Qt hands back the handler that was active before, which the destructor puts back.
        m_previous = qInstallMessageHandler(&ParseWarnings::handle);
    }
    ~ParseWarnings() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer, which carries no object. Messages other
    // than parse warnings are dropped, not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        if (msg.contains(QLatin1String("Could not parse")))
            s_lines << msg;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Turns a template into a sheet that can be set on w. The widget is looked at only for sheets with
// one hole.
QString filled(const SheetCase &c, const QString &sheet, const QWidget *w)
{
    // The hole stands where the selector goes: a widget named "wTop" gives "#wTop", so the rule
    // matches this very widget.
    if (c.holes == 1)
        return StyleSheet::fill(sheet, {'#' + w->objectName()});
    // Plain numbers, since the template itself carries the "px" behind each hole.
    if (c.holes == 2)
        return StyleSheet::fill(sheet, {QStringLiteral("24"), QStringLiteral("30")});
    return sheet;
}

class StyleSheetTest : public ::testing::Test
{
protected:
    // The icons named in url(...) live in the resources, so they must be registered before a sheet
    // is painted or a path is looked up.
    void SetUp() override { registerResources(); }
    // Done here and not at the end of the tests, because a failed ASSERT leaves a test early and
    // would hand the dark theme to the next one.
    void TearDown() override { Theme::setTheme(Theme::light); }
};

TEST_F(StyleSheetTest, EverySheetParsesOnItsWidgetInBothThemes)
{
    // Notices a row that was added or lost without a matching change here.
    ASSERT_EQ(sheetTable().size(), 35u);
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::setTheme(theme);
        for (const SheetCase &c : sheetTable()) {
            SCOPED_TRACE(std::string(c.name) + " " + theme.toStdString());
            // A new widget for each sheet and theme, so no earlier style can hide a problem.
            std::unique_ptr<QWidget> w(c.make());
            w->resize(160, 60);
            // Installed just before the sheet is set, so the collected lines belong to this one
            // sheet and theme.
            ParseWarnings warnings;
            w->setStyleSheet(filled(c, c.read(), w.get()));
            // Qt puts off styling a widget that was never shown. This forces it now, while the
            // handler is still listening.
            w->ensurePolished();
            (void)w->grab(); // paints every styled sub-control once
            EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
        }
    }
}

// Text layout: a leading line break, rules as "    selector {", declarations
// on their own lines indented by eight blanks and ended by ";", "    }",
// an empty line between rules, and a line break plus four blanks at the end.
TEST_F(StyleSheetTest, SheetsAreLaidOutRuleByRule)
{
    // Eight blanks, a lower-case property name, a colon with at most one blank, and a value up to
    // the single ";" at the end. "border-radius:5px;" passes; two declarations on one line do not.
    const QRegularExpression declaration(QStringLiteral("^        [a-z-]+: ?[^;{}]+;$"));
    for (const SheetCase &c : sheetTable()) {
        // Wrapped in QLatin1String so that the characters are compared; two plain char pointers
        // would compare addresses.
        if (QLatin1String(c.name) == "scrollArea")
            continue; // frame rule plus the scroll-bar sheet, checked below
        SCOPED_TRACE(c.name);
        const QString sheet = c.read();
        // Asserted, because the cut below relies on this exact start and end.
        ASSERT_TRUE(sheet.startsWith(QLatin1String("\n    ")));
        ASSERT_TRUE(sheet.endsWith(QLatin1String("}\n    ")));
        // Drops the first line break and the last five characters, a line break plus four blanks,
        // hence 6 in all. "\n    a {\n    }\n    " has 19 characters and leaves the 13 of "    a
        // {\n    }".
        const QStringList lines = sheet.mid(1, sheet.size() - 6).split('\n');
        bool inRule = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines[i];
            if (!inRule) {
                // An empty line counts only directly after a closing brace, so a second one in a
                // row fails. The test of i keeps the look-back inside the list.
                if (line.isEmpty() && i > 0 && lines[i - 1] == QLatin1String("    }"))
                    continue;
                // Stops the test on failure, since inRule would no longer fit the lines that
                // follow. The selector must share its line with the brace.
                ASSERT_TRUE(line.startsWith(QLatin1String("    ")) && line.endsWith(QLatin1String(" {")))
                    << line.toStdString();
                inRule = true;
            } else if (line == QLatin1String("    }")) {
                inRule = false;
            } else {
                EXPECT_TRUE(declaration.match(line).hasMatch()) << line.toStdString();
            }
        }
        EXPECT_FALSE(inRule);
        EXPECT_EQ(sheet.count(QLatin1String("%s")), c.holes);
        // Together with the count above, this means each percent sign belongs to a "%s"; a value
        // such as "50%" would fail.
        EXPECT_EQ(sheet.count(QLatin1Char('%')), c.holes);
    }
}

// A sheet read under one theme holds only that theme's colours and icons.
TEST_F(StyleSheetTest, SheetsHoldOnlyTheCurrentThemesValues)
{
    // Index 0 is light and 1 is dark, as in themeNames.
    QSet<QString> palette[2];
    const QString themeNames[2] = {QStringLiteral("light"), QStringLiteral("dark")};
    // Five colours are left out because each has the same values as a listed one in both themes:
    // text as icon, scrollbar and iconHover as progress, progressBlock as buttonHover, textLink as
    // button. Should one of them get a value of its own, it has to be added here.
    QString (*const colors[])() = {
        Colors::background, Colors::blockBackground, Colors::blockForeground,
        Colors::blockForegroundHover, Colors::button, Colors::buttonHover, Colors::buttonDisable,
        Colors::buttonText, Colors::buttonTextDisable, Colors::progress, Colors::progressItem,
        Colors::icon, Colors::textLight, Colors::textDisable, Colors::textButtonHover,
        Colors::menu, Colors::menuHover, Colors::warning};
    for (int t = 0; t < 2; ++t) {
        Theme::setTheme(themeNames[t]);
        for (auto read : colors)
            palette[t].insert(read());
    }
    // The word boundary keeps a longer run of hex digits from matching by its first six.
    const QRegularExpression colour(QStringLiteral("#[0-9A-Fa-f]{6}\\b"));
    // Captures what stands between the brackets as it is, so a quoted path would fail the prefix
    // check below.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (int t = 0; t < 2; ++t) {
        Theme::setTheme(themeNames[t]);
        for (const SheetCase &c : sheetTable()) {
            const QString sheet = c.read();
            for (auto m = colour.globalMatch(sheet); m.hasNext();) {
                const QString value = m.next().captured();
                // The comparison is case-sensitive: "#ffffff" in a sheet would fail although the
                // palette holds "#FFFFFF".
                EXPECT_TRUE(palette[t].contains(value))
                    << c.name << " " << themeNames[t].toStdString() << " " << value.toStdString();
            }
            for (auto m = url.globalMatch(sheet); m.hasNext();) {
                const QString path = m.next().captured(1);
                // The slash after the theme name makes the whole folder name count.
                EXPECT_TRUE(path.startsWith(":/" + themeNames[t] + '/')) << c.name << path.toStdString();
                EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
            }
        }
    }
}

TEST_F(StyleSheetTest, RelatedSheetsAgreeAndDifferWhereMeant)
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::setTheme(theme);
        SCOPED_TRACE(theme.toStdString());
        EXPECT_EQ(StyleSheet::toolbutton(), StyleSheet::toolbuttonBlock());
        EXPECT_EQ(StyleSheet::label(), StyleSheet::labelBlock());
        // One colour apart: the text colour against the disabled one.
        QString edit = StyleSheet::edit();
        // Replaces each occurrence, in light "color: #222425;" by "color: #B0B0B7;". The tail of a
        // "background-color: " with that value would match too.
        edit.replace("color: " + Colors::text() + ';', "color: " + Colors::textDisable() + ';');
        EXPECT_EQ(edit, StyleSheet::editDisable());
        QString time = StyleSheet::timeEdit();
        time.replace("color: " + Colors::text() + ';', "color: " + Colors::textDisable() + ';');
        EXPECT_EQ(time, StyleSheet::timeEditDisable());
        // Shows that the replacement above changed something; two equal sheets without that colour
        // would also have passed.
        EXPECT_NE(StyleSheet::timeEdit(), StyleSheet::timeEditDisable());
        // The scroll area holds the whole scroll-bar sheet after its frame rule.
        EXPECT_EQ(StyleSheet::scrollArea(),
                  "\n    QFrame {\n        border: 0;\n    }\n\n    " + StyleSheet::scrollbar() + "\n    ");
        // Combo arrows name the current folder.
        const QString combo = StyleSheet::combobox();
        // The line break and the blanks are part of the expected text, so the image has to be the
        // first declaration of its rule.
        EXPECT_TRUE(combo.contains("QComboBox::down-arrow {\n        image: url(:/" + theme + "/arrowDown.svg);"));
        EXPECT_TRUE(combo.contains("QComboBox::down-arrow:on {\n        image: url(:/" + theme + "/arrowUp.svg);"));
        // The selected product button has no hover rule; the others turn to
        // the selected look under the pointer.
        EXPECT_FALSE(StyleSheet::toolbuttonProductSelect().contains(QLatin1String("hover")));
        EXPECT_TRUE(StyleSheet::toolbuttonProduct().contains(
            "QToolButton::hover {\n        border-bottom: 2px solid " + Colors::text() + ";"));
        // Pressed follows hover, so a pressed button shows its rest colour.
        const QString button = StyleSheet::button();
        // The pointer is over a button while it is clicked, so both rules match. They weigh the
        // same, and Qt then lets the later one win.
        EXPECT_LT(button.indexOf(QLatin1String("QPushButton::hover")),
                  button.indexOf(QLatin1String("QPushButton::pressed")));
        EXPECT_TRUE(button.contains("QPushButton::pressed {\n        background-color: " + Colors::button() + ";"));
    }
    // A text read before a switch keeps its theme.
    Theme::setTheme(Theme::light);
    const QString before = StyleSheet::label();
    Theme::setTheme(Theme::dark);
    EXPECT_TRUE(before.contains(QLatin1String("#222425")));
    EXPECT_TRUE(StyleSheet::label().contains(QLatin1String("#FFFFFF")));
}

TEST_F(StyleSheetTest, TemplatesAreFilledInOrder)
{
    const QString block = StyleSheet::widgetBlock();
    // With a single hole, replacing all "%s" gives the same text as filling in order, so it serves
    // as the expected value.
    EXPECT_EQ(StyleSheet::fill(block, {QStringLiteral("#wTop")}),
              QString(block).replace(QLatin1String("%s"), QLatin1String("#wTop")));
    EXPECT_TRUE(StyleSheet::fill(block, {QStringLiteral("#wTop")}).startsWith(QLatin1String("\n    #wTop {")));
    EXPECT_TRUE(StyleSheet::widgetBlock().contains(QLatin1String("%s"))); // reading never fills

    const QString search = StyleSheet::fill(StyleSheet::editSearch(), {QStringLiteral("24"), QStringLiteral("30")});
    // Shows the order of the arguments: 24 lands on the left and 30 on the right.
    EXPECT_TRUE(search.contains(QLatin1String(
        "padding-left: 24px;\n        padding-right: 30px;\n        border-radius:5px;")))
        << search.toStdString();
    EXPECT_FALSE(search.contains(QLatin1Char('%')));
    // Too few arguments leave the rest; extra ones are ignored.
    EXPECT_EQ(StyleSheet::fill(QStringLiteral("a %s b %s"), {QStringLiteral("1")}), QStringLiteral("a 1 b %s"));
    EXPECT_EQ(StyleSheet::fill(QStringLiteral("a %s"), {QStringLiteral("1"), QStringLiteral("2")}),
              QStringLiteral("a 1"));
    // An argument holding "%s" is not filled again.
    EXPECT_EQ(StyleSheet::fill(QStringLiteral("%s-%s"), {QStringLiteral("%s"), QStringLiteral("x")}),
              QStringLiteral("%s-x"));
}

// Compares channel by channel, to count the softened edge pixels of an icon as well. #4A4C4D is
// still near #222425, being 40 away in each channel; one step more in one channel is not. Alpha is
// ignored, so a transparent pixel, read as black, would count as near the light theme's text
// colour.
bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Adds 1 for each pixel where near() is true, using its default tolerance of 40.
int countNear(const QImage &img, const QColor &color)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += near(img.pixelColor(x, y), color);
    return n;
}

// The sheets take effect: colours reach the painted widget and the
// indicator pictures come from the theme's icons.
TEST_F(StyleSheetTest, SheetsReachThePaintedWidget)
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::setTheme(theme);
        SCOPED_TRACE(theme.toStdString());

        QPushButton button(QStringLiteral("Start"));
        button.resize(120, 40);
        button.setStyleSheet(StyleSheet::button());
        // The point lies left of the centred label and halfway down, on plain background, so the
        // colour can be compared exactly. On a letter or a rounded corner it would be blended.
        EXPECT_EQ(button.grab().toImage().pixelColor(8, 20), QColor(Colors::button()));

        QWidget block;
        block.setObjectName(QStringLiteral("wTop"));
        // Has Qt draw the sheet's background for a plain QWidget.
        block.setAttribute(Qt::WA_StyledBackground);
        block.resize(80, 40);
        block.setStyleSheet(StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wTop")}));
        EXPECT_EQ(block.grab().toImage().pixelColor(40, 20), QColor(Colors::blockBackground()));

        // Checked and unchecked indicators are the two icons, drawn in the
        // theme's text colour, on an option block of the theme.
        QWidget option;
        option.setObjectName(QStringLiteral("wOption"));
        // The opaque background matters for the counting: transparent pixels would pass as dark
        // text in the light theme.
        option.setAttribute(Qt::WA_StyledBackground);
        option.resize(80, 24);
        option.setStyleSheet(StyleSheet::fill(StyleSheet::widgetBlock(), {QStringLiteral("#wOption")}));
        const QColor text(Colors::text());
        // Has no label, so pixels in the text colour come from the indicator alone. The parent
        // deletes it.
        auto *radio = new QRadioButton(&option);
        radio->setGeometry(0, 0, 40, 24);
        radio->setStyleSheet(StyleSheet::radiobox());
        // Grabbing the parent paints the block and the button on it. It has to happen before the
        // state changes, as this image is the one to compare with.
        const QImage off = option.grab().toImage();
        radio->setChecked(true);
        const QImage on = option.grab().toImage();
        EXPECT_GT(countNear(off, text), 10);
        // The first check shows that the empty indicator is drawn at all, this one that the
        // checked icon is a fuller one: with 30 pixels before, at least 41 are needed now.
        EXPECT_GT(countNear(on, text), countNear(off, text) + 10);

        // A second block, since the radio button still sits on the first and would add its pixels
        // to the count.
        QWidget option2;
        // The same name as the first block, so the sheet already filled for "#wOption" can be used
        // again.
        option2.setObjectName(QStringLiteral("wOption"));
        option2.setAttribute(Qt::WA_StyledBackground);
        option2.resize(80, 24);
        option2.setStyleSheet(option.styleSheet());
        auto *check = new QCheckBox(&option2);
        check->setGeometry(0, 0, 40, 24);
        check->setStyleSheet(StyleSheet::checkbox());
        const QImage unchecked = option2.grab().toImage();
        check->setChecked(true);
        const QImage checked = option2.grab().toImage();
        EXPECT_GT(countNear(unchecked, text), 10);
        // Works as for the radio button, but with a margin of 5 pixels.
        EXPECT_GT(countNear(checked, text), countNear(unchecked, text) + 5);
    }
}

} // namespace
