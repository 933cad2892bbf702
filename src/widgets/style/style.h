#pragma once

// Look of the interface: the current theme, and the colours, icon paths and
// Qt style sheets computed from it on every read. Nothing is cached, so a
// widget follows a theme change when its owner applies the members again
// (its setUI).

#include <QLatin1String>
#include <QString>

#include <atomic>
#include <initializer_list>

class Theme
{
public:
    Theme() = delete;

    static constexpr QLatin1String light{"light"};
    static constexpr QLatin1String dark{"dark"};

    // The current theme, "light" or "dark"; "light" until set. Safe on any
    // thread: the value is read and replaced atomically.
    static QString theme();
    // Stores "light" or "dark"; any other text leaves the theme unchanged.
    // Notifies nobody: the writer starts the restyle itself.
    static void setTheme(const QString &name);

private:
    static std::atomic<bool> s_dark;
};

// Colour texts ("#RRGGBB") for the current theme.
class Colors
{
public:
    Colors() = delete;

    static QString background();
    static QString blockBackground();
    static QString blockForeground();
    static QString blockForegroundHover();
    static QString button();
    static QString buttonHover();
    static QString buttonDisable();
    static QString buttonText();
    static QString buttonTextDisable();
    static QString progress();
    static QString progressBlock();   // same as buttonHover()
    static QString progressItem();
    static QString icon();
    static QString iconHover();       // same as progress()
    static QString scrollbar();       // same as progress()
    static QString text();            // same as icon()
    static QString textLight();
    static QString textDisable();
    static QString textButtonHover();
    static QString textLink();        // same as button()
    static QString menu();
    static QString menuHover();
    static QString warning();
};

// Resource paths of the icons. The first 14 are the same in both themes
// (root of the resource tree); the others name the current theme's folder,
// ":/<theme>/<name>.svg".
class Icons
{
public:
    Icons() = delete;

    static QString kaSuite();
    static QString kaImage();
    static QString kaAudio();
    static QString kaVideo();
    static QString kaBook();
    static QString kaPDF();
    static QString kaTool();
    static QString process();         // animated GIF, play it with QMovie
    static QString update();
    static QString star();
    static QString starFavorites();
    static QString remove();
    static QString fail();
    static QString clean();

    static QString taskSuccess();
    static QString home();
    static QString favorites();
    static QString image();
    static QString audio();
    static QString video();
    static QString book();
    static QString pdf();
    static QString tool();
    static QString settings();
    static QString search();
    static QString clear();
    static QString cover();
    // The picture to paint for a stored thumbnail path: the cover placeholder
    // of either theme becomes the current theme's, so a row read under one
    // theme still shows under the other; any other path is kept.
    static QString shownCover(const QString &path);
    static QString config();
    static QString output();
    static QString success();
    static QString menu();
    static QString add();
    static QString arrowUp();
    static QString arrowDown();
    static QString checkbox();
    static QString checkboxOn();
    static QString radiobox();
    static QString radioboxOn();
    static QString append();
    static QString delete_();         // file "delete.svg"
};

// Qt style sheets for the current theme.
// widget(), widgetBlock() and widgetBlockInside() hold one "%s" for the
// caller's selector ("#" + object name); editSearch() holds two, the left
// and the right padding in pixels (each followed by "px"). Fill them with
// fill(). Every other member is applied as read.
class StyleSheet
{
public:
    StyleSheet() = delete;

    // Containers, check boxes and buttons.
    static QString widget();
    static QString widgetBlock();
    static QString widgetBlockInside();
    static QString radiobox();
    static QString checkbox();
    static QString button();
    static QString buttonDisable();
    static QString buttonGrpSelect();
    static QString buttonGrpNormal();
    static QString buttonIcon();
    static QString buttonText();
    static QString toolbutton();
    static QString toolbuttonBlock();
    static QString toolbuttonProduct();
    static QString toolbuttonProductSelect();
    static QString toolbuttonIcon();
    static QString toolbuttonIconLink();
    static QString toolbuttonIconWarning();

    // Line edits, item views and labels.
    static QString edit();
    static QString editDisable();
    static QString editSearch();
    static QString viewSetIcon();
    static QString viewIcon();
    static QString viewList();
    static QString label();
    static QString labelBlock();
    static QString labelBlockBold();
    static QString labelLarge();

    // Bars, scroll areas, menus and pickers.
    static QString progressbar();
    static QString scrollbar();
    static QString scrollArea();
    static QString menu();
    static QString combobox();
    static QString timeEdit();
    static QString timeEditDisable();

    // Replaces the occurrences of "%s" in sheet, in order, by args.
    // fill(StyleSheet::widget(), {"#wTop"}),
    // fill(StyleSheet::editSearch(), {"24", "30"}).
    static QString fill(const QString &sheet, std::initializer_list<QString> args);
};

// Registers the compiled-in icons with Qt's resource system (":/light/...",
// ":/dark/...", ":..."). Start-up calls it once, before the first window;
// calling it again does nothing.
void registerResources();
// The inverse: afterwards no path of the tree opens. The program never
// calls it.
void unregisterResources();
