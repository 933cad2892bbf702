/*
 * Computes the whole look from one atomic flag. Colors picks one of two literals by the current
 * theme, Icons builds a path containing the theme's name, and StyleSheet combines both into Qt
 * style sheet text through sheet(). Each call reads the flag again, so a text returned earlier
 * keeps the theme it was built under and must be requested and applied again after setTheme(). The
 * icon paths inside the sheets resolve only while the resources are registered, so
 * registerResources() comes before the first use.
 */
#include "widgets/style/style.h"

#include <QStringList>

// ---------------------------------------------------------------- Theme

std::atomic<bool> Theme::s_dark{false};

// Relaxed order is enough because the flag stands alone: no other data is published through it.
QString Theme::theme()
{
    return s_dark.load(std::memory_order_relaxed) ? QString(dark) : QString(light);
}

// The comparison is exact, so "Dark" matches neither branch and the current theme stays.
void Theme::setTheme(const QString &name)
{
    if (name == light)
        s_dark.store(false, std::memory_order_relaxed);
    else if (name == dark)
        s_dark.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- Colors

namespace {

// The light value comes first. Under the dark theme background() gives "#20252B", under the light
// one "#F3F9FE". Swapping the arguments compiles and silently swaps the themes.
QString pick(const char *lightValue, const char *darkValue)
{
    return QString::fromLatin1(Theme::theme() == Theme::light ? lightValue : darkValue);
}

} // namespace

QString Colors::background() { return pick("#F3F9FE", "#20252B"); }
QString Colors::blockBackground() { return pick("#E6F3FD", "#161C25"); }
QString Colors::blockForeground() { return pick("#FFFFFF", "#2C3035"); }
QString Colors::blockForegroundHover() { return pick("#F5F5F5", "#282B2F"); }
QString Colors::button() { return pick("#005FB8", "#7DCAFA"); }
QString Colors::buttonHover() { return pick("#196FBF", "#76BBE5"); }
QString Colors::buttonDisable() { return pick("#3592E9", "#86B0CA"); }
QString Colors::buttonText() { return pick("#FFFFFF", "#000000"); }
QString Colors::buttonTextDisable() { return pick("#CEE7FF", "#3F5767"); }
QString Colors::progress() { return pick("#D5D5D6", "#3F4246"); }
// Shared colours call their source instead of repeating its literals, so a change to buttonHover()
// also recolours the progress bar's chunk.
QString Colors::progressBlock() { return buttonHover(); }
QString Colors::progressItem() { return pick("#BDE0FF", "#1C5476"); }
QString Colors::icon() { return pick("#222425", "#FFFFFF"); }
// progress() feeds the hover fill of tool buttons and the scroll bar handle as well as the bar's
// groove; changing its values moves all three.
QString Colors::iconHover() { return progress(); }
QString Colors::scrollbar() { return progress(); }
QString Colors::text() { return icon(); }
QString Colors::textLight() { return pick("#606367", "#B2B4B8"); }
QString Colors::textDisable() { return pick("#B0B0B7", "#54575B"); }
// Despite its name this is used as a fill: the background of a selected group button, and of a
// normal one under the mouse.
QString Colors::textButtonHover() { return pick("#BDE0FF", "#2C3035"); }
QString Colors::textLink() { return button(); }
QString Colors::menu() { return pick("#FFFFFF", "#282B2F"); }
QString Colors::menuHover() { return pick("#F5F5F5", "#2C3035"); }
// The same in both themes, yet still routed through pick() so that the two can be set apart.
QString Colors::warning() { return pick("#E76F51", "#E76F51"); }

// ---------------------------------------------------------------- Icons

namespace {

// The theme's text doubles as the folder name: under the dark theme themed("home") gives
// ":/dark/home.svg". Renaming a theme therefore means renaming its resource folder too.
QString themed(const char *name)
{
    return QLatin1String(":/") + Theme::theme() + QLatin1Char('/') + QLatin1String(name)
           + QLatin1String(".svg");
}

} // namespace

QString Icons::kaSuite() { return QStringLiteral(":kaSuite.svg"); }
QString Icons::kaImage() { return QStringLiteral(":kaImage.svg"); }
QString Icons::kaAudio() { return QStringLiteral(":kaAudio.svg"); }
QString Icons::kaVideo() { return QStringLiteral(":kaVideo.svg"); }
QString Icons::kaBook() { return QStringLiteral(":kaBook.svg"); }
QString Icons::kaPDF() { return QStringLiteral(":kaPDF.svg"); }
QString Icons::kaTool() { return QStringLiteral(":kaTool.svg"); }
QString Icons::process() { return QStringLiteral(":process.gif"); }
QString Icons::update() { return QStringLiteral(":update.svg"); }
QString Icons::star() { return QStringLiteral(":star.svg"); }
QString Icons::starFavorites() { return QStringLiteral(":starFavorites.svg"); }
QString Icons::remove() { return QStringLiteral(":remove.svg"); }
QString Icons::fail() { return QStringLiteral(":fail.svg"); }
QString Icons::clean() { return QStringLiteral(":clean.svg"); }

// From here on the result depends on the theme at the moment of the call. Keep the method, not the
// returned path, when an icon must survive a theme change.
QString Icons::taskSuccess() { return themed("taskSuccess"); }
QString Icons::home() { return themed("home"); }
QString Icons::favorites() { return themed("favorites"); }
QString Icons::image() { return themed("image"); }
QString Icons::audio() { return themed("audio"); }
QString Icons::video() { return themed("video"); }
QString Icons::book() { return themed("book"); }
QString Icons::pdf() { return themed("pdf"); }
QString Icons::tool() { return themed("tool"); }
QString Icons::settings() { return themed("settings"); }
QString Icons::search() { return themed("search"); }
QString Icons::clear() { return themed("clear"); }
QString Icons::cover() { return themed("cover"); }

QString Icons::shownCover(const QString &path)
{
    // The test is for an exact path in the format themed() builds, so the two must change
    // together. With the dark theme on, ":/light/cover.svg" matches in the first round and becomes
    // ":/dark/cover.svg"; the path of a real picture matches neither round and is returned as it
    // came.
    for (const QLatin1String theme : {Theme::light, Theme::dark})
        if (path == QLatin1String(":/") + theme + QLatin1String("/cover.svg"))
            return cover();
    return path;
}
QString Icons::config() { return themed("config"); }
QString Icons::output() { return themed("output"); }
QString Icons::success() { return themed("success"); }
QString Icons::menu() { return themed("menu"); }
QString Icons::add() { return themed("add"); }
QString Icons::arrowUp() { return themed("arrowUp"); }
QString Icons::arrowDown() { return themed("arrowDown"); }
QString Icons::checkbox() { return themed("checkbox"); }
QString Icons::checkboxOn() { return themed("checkboxOn"); }
QString Icons::radiobox() { return themed("radiobox"); }
QString Icons::radioboxOn() { return themed("radioboxOn"); }
QString Icons::append() { return themed("append"); }
// The underscore is needed because delete is a C++ keyword.
QString Icons::delete_() { return themed("delete"); }

// ---------------------------------------------------------------- StyleSheet

namespace {

// One selector, or several joined by commas, with its declarations. Write declarations without the
// closing semicolon; sheet() adds it.
struct Rule
{
    QString selector;
    QStringList declarations;
};

// Lays rules out as "\n    sel {\n        decl;\n    }\n" with an empty line
// between rules and "    " after the last.
QString sheet(std::initializer_list<Rule> rules)
{
    QString out = QStringLiteral("\n");
    bool first = true;
    for (const Rule &rule : rules) {
        // The separator goes before each rule but the first, so a sheet of one rule has no empty
        // line in it.
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        out += QLatin1String("    ") + rule.selector + QLatin1String(" {\n");
        // Declarations keep their order, which matters where a later one overrides part of an
        // earlier one, as "border-bottom" does after "border: 0".
        for (const QString &decl : rule.declarations)
            out += QLatin1String("        ") + decl + QLatin1String(";\n");
        out += QLatin1String("    }\n");
    }
    out += QLatin1String("    ");
    return out;
}

// The path is written without quotes, which suits the icon paths used here: they contain no spaces
// or brackets.
QString url(const QString &path)
{
    return QLatin1String("url(") + path + QLatin1Char(')');
}

// Common to the enabled and disabled looks, which differ only in the text colour. Once one
// sub-control of such a widget is styled, Qt wants the others styled too, so buttons and arrows
// are each given a rule.
QString timeEditSheet(const QString &textColor)
{
    return sheet({
        {"QTimeEdit",
         {"padding-right: 15px", "border-radius: 4px",
          "background: " + Colors::blockForeground(), "color: " + textColor}},
        {"QTimeEdit::up-button, QTimeEdit::down-button",
         {"subcontrol-origin: border", "width: 16px"}},
        {"QTimeEdit::up-button",
         {"subcontrol-position: top right", "border-top-right-radius: 4px"}},
        {"QTimeEdit::down-button",
         {"subcontrol-position: bottom right", "border-bottom-right-radius: 4px"}},
        {"QTimeEdit::up-arrow", {"image: " + url(Icons::arrowUp()), "width: 10px", "height: 10px"}},
        {"QTimeEdit::down-arrow",
         {"image: " + url(Icons::arrowDown()), "width: 10px", "height: 10px"}},
    });
}

// Common to edit() and editDisable(); these change the look only, and enabling or disabling the
// widget is left to the caller.
QString lineEditSheet(const QString &textColor)
{
    return sheet({
        {"QLineEdit",
         {"border-radius: 5px", "padding-left: 5px", "padding-right: 5px",
          "background: " + Colors::blockForeground(), "color: " + textColor}},
    });
}

} // namespace

// A selector by object name confines the background to that one widget; a sheet without a selector
// would also colour its children. Until fill() replaces the "%s", the text is not a usable sheet.
QString StyleSheet::widget()
{
    return sheet({{"%s", {"background: " + Colors::background()}}});
}

QString StyleSheet::widgetBlock()
{
    return sheet({{"%s", {"background: " + Colors::blockBackground(), "border-radius: 5px"}}});
}

// Same fill as widgetBlock() but with square corners.
QString StyleSheet::widgetBlockInside()
{
    return sheet({{"%s", {"background: " + Colors::blockBackground()}}});
}

// The indicator pictures are themed paths fixed into the text, so a theme change needs a newly
// read sheet even where no colour differs.
QString StyleSheet::radiobox()
{
    return sheet({
        {"QRadioButton", {"color: " + Colors::text()}},
        {"QRadioButton::indicator", {"width: 20px", "height: 20px"}},
        {"QRadioButton::indicator::unchecked", {"image: " + url(Icons::radiobox())}},
        {"QRadioButton::indicator::checked", {"image: " + url(Icons::radioboxOn())}},
    });
}

QString StyleSheet::checkbox()
{
    return sheet({
        {"QCheckBox", {"color: " + Colors::text()}},
        {"QCheckBox::indicator", {"width: 20px", "height: 20px"}},
        {"QCheckBox::indicator::unchecked", {"image: " + url(Icons::checkbox())}},
        {"QCheckBox::indicator::checked", {"image: " + url(Icons::checkboxOn())}},
    });
}

QString StyleSheet::button()
{
    // The pressed rule must follow the hover rule. A button held down under the mouse matches both
    // with equal weight, and the later one wins, returning it to the normal colour as feedback.
    return sheet({
        {"QPushButton",
         {"border: 0", "border-radius: 5px", "color: " + Colors::buttonText(),
          "background-color: " + Colors::button()}},
        {"QPushButton::hover", {"background-color: " + Colors::buttonHover()}},
        {"QPushButton::pressed", {"background-color: " + Colors::button()}},
    });
}

QString StyleSheet::buttonDisable()
{
    // No hover or pressed rule, so the button does not react to the mouse.
    return sheet({
        {"QPushButton",
         {"border: 0", "border-radius: 5px", "color: " + Colors::buttonTextDisable(),
          "background-color: " + Colors::buttonDisable()}},
    });
}

QString StyleSheet::buttonGrpSelect()
{
    // Drawn permanently in the fill that buttonGrpNormal() shows only on hover or press, which
    // marks the chosen button of a group.
    return sheet({
        {"QPushButton",
         {"border: 0", "border-radius: 5px", "color: " + Colors::text(),
          "background-color: " + Colors::textButtonHover()}},
    });
}

QString StyleSheet::buttonGrpNormal()
{
    return sheet({
        {"QPushButton", {"border: 0", "border-radius: 5px", "color: " + Colors::text()}},
        {"QPushButton::hover", {"background-color: " + Colors::textButtonHover()}},
        {"QPushButton::pressed", {"background-color: " + Colors::textButtonHover()}},
    });
}

QString StyleSheet::buttonIcon()
{
    return sheet({{"QPushButton", {"border: 0", "font: bold", "color: " + Colors::text()}}});
}

QString StyleSheet::buttonText()
{
    return sheet({
        {"QPushButton", {"border: 0", "color: " + Colors::textLight()}},
        {"QPushButton::hover", {"color: " + Colors::text()}},
    });
}

QString StyleSheet::toolbutton()
{
    return sheet({
        {"QToolButton", {"border: 0", "border-radius: 5px", "color: " + Colors::text()}},
        {"QToolButton::hover", {"background: " + Colors::iconHover()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

// The top bar's icon buttons look like every other tool button.
QString StyleSheet::toolbuttonBlock() { return toolbutton(); }

QString StyleSheet::toolbuttonProduct()
{
    // The underline is there from the start, in the block's own background colour, so hovering
    // only recolours it and the 2px never shift the layout. It has to come after "border: 0",
    // which would otherwise remove it.
    return sheet({
        {"QToolButton",
         {"border: 0", "color: " + Colors::text(),
          "border-bottom: 2px solid " + Colors::blockBackground()}},
        {"QToolButton::hover", {"border-bottom: 2px solid " + Colors::text()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

QString StyleSheet::toolbuttonProductSelect()
{
    // The hover look of toolbuttonProduct() made permanent. Both keep a 2px line, so switching
    // between them leaves the button's size alone.
    return sheet({
        {"QToolButton",
         {"border: 0", "color: " + Colors::text(), "border-bottom: 2px solid " + Colors::text()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

QString StyleSheet::toolbuttonIcon()
{
    return sheet({
        {"QToolButton", {"border: 0", "color: " + Colors::text()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

// Differs from toolbuttonIcon() in the text colour alone, as does toolbuttonIconWarning().
QString StyleSheet::toolbuttonIconLink()
{
    return sheet({
        {"QToolButton", {"border: 0", "color: " + Colors::textLink()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

QString StyleSheet::toolbuttonIconWarning()
{
    return sheet({
        {"QToolButton", {"border: 0", "color: " + Colors::warning()}},
        {"QToolButton::pressed", {"padding: 0"}},
    });
}

QString StyleSheet::edit() { return lineEditSheet(Colors::text()); }

QString StyleSheet::editDisable() { return lineEditSheet(Colors::textDisable()); }

QString StyleSheet::editSearch()
{
    // The two slots sit directly before "px" and are filled left first: args {"24", "30"} give
    // "padding-left: 24px" and "padding-right: 30px". Pass plain numbers, and keep the two
    // declarations in this order.
    return sheet({
        {"QLineEdit",
         {"padding-left: %spx", "padding-right: %spx", "border-radius:5px",
          "background: " + Colors::blockForeground(), "color: " + Colors::text()}},
    });
}

QString StyleSheet::viewSetIcon()
{
    // The view takes the window background and each item the lighter block colour, with a 10px
    // margin so that the items read as separate cards.
    return sheet({
        {"QListView", {"border: 0", "outline: 0", "background: " + Colors::background()}},
        {"QListView::item",
         {"border-radius: 10px", "margin: 10px", "background: " + Colors::blockForeground()}},
        {"QListView::item:hover", {"background: " + Colors::blockForegroundHover()}},
    });
}

QString StyleSheet::viewIcon()
{
    // Items blend into the view until selected or hovered; both states share one fill, so a
    // selected item does not change under the mouse.
    return sheet({
        {"QListView",
         {"background: " + Colors::background(), "color: " + Colors::text(), "outline: 0"}},
        {"QListView::item", {"background: " + Colors::background(), "outline: 0"}},
        {"QListView::item:selected",
         {"background: " + Colors::blockForegroundHover(), "outline: 0"}},
        {"QListView::item:hover", {"background: " + Colors::blockForegroundHover()}},
    });
}

QString StyleSheet::viewList()
{
    return sheet({
        {"QListView", {"border: 0", "outline: 0", "background: " + Colors::background()}},
        {"QListView::item",
         {"border-radius: 10px", "margin-bottom: 50px",
          "background: " + Colors::blockBackground()}},
    });
}

QString StyleSheet::label() { return sheet({{"QLabel", {"color: " + Colors::text()}}}); }

QString StyleSheet::labelBlock() { return label(); }

QString StyleSheet::labelBlockBold()
{
    return sheet({{"QLabel", {"color: " + Colors::text(), "font: 14px bold"}}});
}

QString StyleSheet::labelLarge()
{
    return sheet({{"QLabel", {"color: " + Colors::text(), "font: 14px"}}});
}

QString StyleSheet::progressbar()
{
    return sheet({
        {"QProgressBar",
         {"border: 0", "border-radius: 5px", "background-color: " + Colors::progress()}},
        {"QProgressBar::chunk",
         {"border-radius: 5px", "background-color: " + Colors::progressBlock()}},
    });
}

QString StyleSheet::scrollbar()
{
    // The page areas and the line buttons are made transparent, leaving only the handle visible.
    // Its minimum height of 60px keeps it easy to grab when the content is very long.
    return sheet({
        {"QScrollBar", {"background:transparent", "width: 15px", "padding-left: 5px"}},
        {"QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
         {"background: transparent"}},
        {"QScrollBar::handle",
         {"background: " + Colors::scrollbar(), "border:2px solid transparent",
          "border-radius:5px", "min-height: 60px"}},
        {"QScrollBar::handle:hover", {"background: " + Colors::scrollbar()}},
        {"QScrollBar::sub-line", {"background:transparent"}},
        {"QScrollBar::add-line", {"background:transparent"}},
    });
}

QString StyleSheet::scrollArea()
{
    // Joining works because scrollbar() returns complete rules. The type selector QFrame also
    // matches subclasses such as QLabel, so labels inside a scroll area lose their borders as
    // well.
    return QLatin1String("\n    QFrame {\n        border: 0;\n    }\n\n    ") + scrollbar()
           + QLatin1String("\n    ");
}

QString StyleSheet::menu()
{
    return sheet({
        {"QMenu", {"background-color: " + Colors::menu(), "color: " + Colors::text()}},
        {"QMenu::item", {"padding: 3px", "height: 25px"}},
        {"QMenu::item:selected", {"background: " + Colors::menuHover()}},
    });
}

QString StyleSheet::combobox()
{
    // The "QComboBox QListView" selectors reach the popup list, which is a descendant of the box.
    // The ":on" state holds while the popup is open and turns the arrow upwards.
    return sheet({
        {"QComboBox",
         {"border: 0", "margin: 0", "padding-left: 10px", "padding-right: 10px",
          "background: " + Colors::menu(), "color: " + Colors::text(), "border-radius: 3px"}},
        {"QComboBox::drop-down",
         {"subcontrol-position: top right", "width: 30px", "background: transparent"}},
        {"QComboBox::down-arrow",
         {"image: " + url(Icons::arrowDown()), "width: 16px", "height: 16px"}},
        {"QComboBox::down-arrow:on", {"image: " + url(Icons::arrowUp())}},
        {"QComboBox QListView",
         {"outline: 0", "border: 0", "margin: 0", "background-color: " + Colors::menu(),
          "color: " + Colors::text()}},
        {"QComboBox QListView::item",
         {"border: 0", "padding-left: 10px", "padding-right: 10px", "height: 30px"}},
        {"QComboBox QListView::item:selected",
         {"background-color: " + Colors::menuHover(), "color: " + Colors::text()}},
        {"QComboBox QListView::item:hover",
         {"background-color: " + Colors::menuHover(), "color: " + Colors::text()}},
    });
}

QString StyleSheet::timeEdit() { return timeEditSheet(Colors::text()); }

QString StyleSheet::timeEditDisable() { return timeEditSheet(Colors::textDisable()); }

// Copies the text piece by piece. For "a %s b" and {"#x"}, the slot is found at 2, so "a " and
// "#x" are appended, from becomes 4, and the tail " b" completes "a #x b". Searching runs over
// sheetText and not over the output, so a "%s" inside an argument is never filled in turn.
QString StyleSheet::fill(const QString &sheetText, std::initializer_list<QString> args)
{
    static const QLatin1String slot("%s");
    QString out;
    out.reserve(sheetText.size() + 32);
    qsizetype from = 0;
    for (const QString &arg : args) {
        const qsizetype at = sheetText.indexOf(slot, from);
        // Surplus arguments are ignored. With too few, the remaining "%s" stay in the result
        // through the tail copied below.
        if (at < 0)
            break;
        out += QStringView(sheetText).mid(from, at - from);
        out += arg;
        from = at + slot.size();
    }
    out += QStringView(sheetText).mid(from);
    return out;
}

// ---------------------------------------------------------------- resources

// Q_INIT_RESOURCE must be used outside any namespace. Qt keeps one
// registration per tree, so repeated calls change nothing.
void registerResources()
{
    // The argument is the base name of the resource collection and must match the one in
    // unregisterResources().
    Q_INIT_RESOURCE(res_images);
}

void unregisterResources()
{
    Q_CLEANUP_RESOURCE(res_images);
}
