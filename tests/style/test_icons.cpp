// Icon paths and the compiled-in icon resources.
#include "widgets/style/style.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

namespace {

// One row ties an icon's file name to its accessor, its place in the resource tree and its drawing
// size. The tests below walk this table, so a new icon needs a row here.
struct IconCase
{
    const char *name;
    // Kept as a function, not as a stored path, because the answer for a themed icon depends on
    // the theme set at the time of the call.
    QString (*read)();
    // True for a single file at the root used by both themes, false for one file in each theme
    // folder.
    bool fixed;
    QSize canvas;
};

const QSize edition(84, 84);
const QSize square(64, 64);

// The table has 14 fixed rows and 26 themed ones. The name must match the file name, so the last
// row says "delete" although its accessor carries an underscore to avoid the C++ keyword.
const IconCase iconTable[] = {
    {"kaSuite", Icons::kaSuite, true, edition},
    {"kaImage", Icons::kaImage, true, edition},
    {"kaAudio", Icons::kaAudio, true, edition},
    {"kaVideo", Icons::kaVideo, true, edition},
    {"kaBook", Icons::kaBook, true, edition},
    {"kaPDF", Icons::kaPDF, true, edition},
    {"kaTool", Icons::kaTool, true, edition},
    {"process", Icons::process, true, square},
    {"update", Icons::update, true, square},
    {"star", Icons::star, true, square},
    {"starFavorites", Icons::starFavorites, true, square},
    {"remove", Icons::remove, true, square},
    {"fail", Icons::fail, true, square},
    {"clean", Icons::clean, true, square},
    {"taskSuccess", Icons::taskSuccess, false, square},
    {"home", Icons::home, false, square},
    {"favorites", Icons::favorites, false, square},
    {"image", Icons::image, false, square},
    {"audio", Icons::audio, false, square},
    {"video", Icons::video, false, square},
    {"book", Icons::book, false, square},
    {"pdf", Icons::pdf, false, square},
    {"tool", Icons::tool, false, square},
    {"settings", Icons::settings, false, square},
    {"search", Icons::search, false, square},
    {"clear", Icons::clear, false, square},
    {"cover", Icons::cover, false, QSize(64, 78)},
    {"config", Icons::config, false, square},
    {"output", Icons::output, false, square},
    {"success", Icons::success, false, square},
    {"menu", Icons::menu, false, QSize(48, 48)},
    {"add", Icons::add, false, square},
    {"arrowUp", Icons::arrowUp, false, square},
    {"arrowDown", Icons::arrowDown, false, square},
    {"checkbox", Icons::checkbox, false, square},
    {"checkboxOn", Icons::checkboxOn, false, square},
    {"radiobox", Icons::radiobox, false, square},
    {"radioboxOn", Icons::radioboxOn, false, square},
    {"append", Icons::append, false, square},
    {"delete", Icons::delete_, false, square},
};

// These strings serve both as theme names and as folder names in the resource paths.
const QStringList themes{QStringLiteral("light"), QStringLiteral("dark")};

class IconsTest : public ::testing::Test
{
protected:
    void SetUp() override { registerResources(); }
    // Tests here switch the theme and one removes the resources. Both are global state, so they
    // are put back for whatever runs next.
    void TearDown() override
    {
        registerResources();
        Theme::setTheme(Theme::light);
    }
};

// The colour an icon is drawn in: the theme's icon colour, the link colour
// for taskSuccess, the warning colour for the status icons, the light glyph
// colour on the blue square for the editions.
QColor drawingColor(const IconCase &icon, const QString &theme)
{
    const QString name = QString::fromLatin1(icon.name);
    // Must come before the fixed check: the editions are fixed too and would otherwise get the
    // warning colour.
    if (name.startsWith(QLatin1String("ka")))
        return QColor(QStringLiteral("#F3F9FE"));
    if (icon.fixed)
        return QColor(QStringLiteral("#E76F51"));
    if (name == QLatin1String("taskSuccess"))
        return QColor(theme == QLatin1String("light") ? "#005FB8" : "#7DCAFA");
    return QColor(theme == QLatin1String("light") ? "#222425" : "#FFFFFF");
}

// Counts exact matches only, alpha included, so blended pixels on smoothed edges don't count.
int countColor(const QImage &img, const QColor &color)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == color)
                ++n;
    return n;
}

TEST_F(IconsTest, PathsNameTheRootOrTheCurrentThemeFolder)
{
    // Pins the table size, so adding or dropping a row has to be a deliberate change here as well.
    ASSERT_EQ(std::size(iconTable), 40u);
    for (const QString &theme : themes) {
        Theme::setTheme(theme);
        for (const IconCase &icon : iconTable) {
            const QString name = QString::fromLatin1(icon.name);
            // Under the dark theme, process gives ":process.gif" with no slash, while home gives
            // ":/dark/home.svg".
            const QString expected = icon.fixed
                ? QLatin1Char(':') + name + (name == QLatin1String("process") ? ".gif" : ".svg")
                : QStringLiteral(":/%1/%2.svg").arg(theme, name);
            EXPECT_EQ(icon.read(), expected) << icon.name;
        }
    }
    // A path read before a theme change keeps its folder.
    Theme::setTheme(Theme::dark);
    // The path is a finished string, so code that holds one must read it again after a theme
    // change to get the new drawing.
    const QString kept = Icons::taskSuccess();
    Theme::setTheme(Theme::light);
    EXPECT_EQ(kept, QStringLiteral(":/dark/taskSuccess.svg"));
    EXPECT_EQ(Icons::taskSuccess(), QStringLiteral(":/light/taskSuccess.svg"));
}

// Every SVG opens in both themes at its canvas, declares the canvas as size
// and view box, and draws in its colour on a transparent ground.
TEST_F(IconsTest, EveryDrawingOpensAndRendersAtItsCanvas)
{
    for (const QString &theme : themes) {
        Theme::setTheme(theme);
        for (const IconCase &icon : iconTable) {
            const QString path = icon.read();
            // The SVG renderer can't open the GIF; the busy animation has its own test below.
            if (path.endsWith(QLatin1String(".gif")))
                continue;
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(QFile::exists(path));
            QSvgRenderer svg(path);
            ASSERT_TRUE(svg.isValid());
            EXPECT_EQ(svg.defaultSize(), icon.canvas);
            EXPECT_EQ(svg.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(icon.canvas)));

            QImage img(icon.canvas, QImage::Format_ARGB32);
            // A new QImage has undefined pixels. Without the fill, the colour count and the alpha
            // check would read leftovers.
            img.fill(Qt::transparent);
            QPainter painter(&img);
            svg.render(&painter);
            painter.end();
            const QColor color = drawingColor(icon, theme);
            // Smoothing blends many edge pixels, so the check asks only for more than 20 pure
            // ones, out of 4096 on a 64 x 64 canvas.
            EXPECT_GT(countColor(img, color), 20) << "colour " << color.name().toStdString();
            // The pixel sampled below sits at the middle of the second row, (32, 1) on a square
            // canvas and (42, 1) on an edition one. It must be opaque exactly when a backdrop is
            // expected, so the dark clear icon must be see-through there.
            const bool backdrop = QString::fromLatin1(icon.name).startsWith(QLatin1String("ka"))
                || (theme == QLatin1String("light") && QLatin1String(icon.name) == "clear");
            // Only the editions and the light clear icon fill their canvas.
            EXPECT_EQ(img.pixelColor(icon.canvas.width() / 2, 1).alpha() == 255, backdrop);

            // Qt's icon and pixmap loaders take the path as well.
            EXPECT_FALSE(QIcon(path).pixmap(16, 16).isNull());
        }
    }
}

TEST_F(IconsTest, ThemeDrawingsDifferBetweenFolders)
{
    for (const IconCase &icon : iconTable) {
        if (icon.fixed)
            continue;
        // Paths are built by hand so that both folders can be read without switching the theme.
        const QString name = QString::fromLatin1(icon.name);
        QFile light(QStringLiteral(":/light/%1.svg").arg(name));
        QFile dark(QStringLiteral(":/dark/%1.svg").arg(name));
        ASSERT_TRUE(light.open(QIODevice::ReadOnly)) << icon.name;
        ASSERT_TRUE(dark.open(QIODevice::ReadOnly)) << icon.name;
        EXPECT_NE(light.readAll(), dark.readAll()) << icon.name;
    }
}

// The tree holds exactly the files that Icons names: the fixed ones at the
// root, the theme ones in both folders.
TEST_F(IconsTest, ResourceTreeMatchesTheIconTable)
{
    // Sets are used because the order of a directory listing doesn't matter. Comparing them whole
    // catches a stray file as well as a missing one.
    QSet<QString> root, themed;
    for (const IconCase &icon : iconTable) {
        const QString name = QString::fromLatin1(icon.name);
        if (icon.fixed)
            root.insert(name + (name == QLatin1String("process") ? ".gif" : ".svg"));
        else
            themed.insert(name + ".svg");
    }
    // The filter leaves out the theme folders, which also sit at the root.
    const QStringList rootFiles = QDir(QStringLiteral(":/")).entryList(QDir::Files);
    QSet<QString> rootSet(rootFiles.begin(), rootFiles.end());
    EXPECT_EQ(rootSet, root);
    for (const QString &theme : themes) {
        const QStringList files = QDir(":/" + theme).entryList(QDir::Files);
        EXPECT_EQ(QSet<QString>(files.begin(), files.end()), themed) << theme.toStdString();
    }

    // ":name" and ":/name" are the same root file.
    QFile a(QStringLiteral(":kaAudio.svg")), b(QStringLiteral(":/kaAudio.svg"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    // Only the two theme folders exist.
    for (const char *path : {":/Light/home.svg", ":/auto/home.svg", ":/home.svg", ":dark/x.svg"})
        EXPECT_FALSE(QFile::exists(QString::fromLatin1(path))) << path;
}

TEST_F(IconsTest, RegistrationCanBeUndoneAndRepeated)
{
    registerResources(); // a second call changes nothing
    EXPECT_TRUE(QFile::exists(Icons::home()));
    // Registrations don't add up: SetUp and the line above registered twice, yet one call removes
    // everything.
    unregisterResources();
    EXPECT_FALSE(QFile::exists(Icons::home()));
    EXPECT_FALSE(QFile::exists(Icons::process()));
    // QIcon accepts a missing path without complaint; the loss shows only as a null pixmap.
    EXPECT_TRUE(QIcon(Icons::update()).pixmap(16, 16).isNull());
    registerResources();
    EXPECT_TRUE(QFile::exists(Icons::home()));
    // Home stands for the theme folders and fail for the root, so both parts of the tree are seen
    // to return.
    EXPECT_TRUE(QFile::exists(Icons::fail()));
}

// The busy animation: 9 whole 64 x 64 frames with transparency, looping
// without end.
TEST_F(IconsTest, BusyAnimationLoopsNineFrames)
{
    QImageReader reader(Icons::process());
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), QByteArray("gif"));
    EXPECT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.size(), QSize(64, 64));
    EXPECT_EQ(reader.loopCount(), -1); // endless
    int frames = 0;
    QSet<QByteArray> distinct;
    // read() gives a null image after the last frame, but also on a decoding error, so the count
    // of 9 below is what proves that the whole file was read.
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        ++frames;
        EXPECT_EQ(frame.size(), QSize(64, 64));
        EXPECT_TRUE(frame.hasAlphaChannel());
        EXPECT_EQ(frame.pixelColor(0, 0).alpha(), 0);
        // One common format makes the raw bytes comparable between frames. At 4 bytes a pixel, a
        // frame is 64 x 64 x 4 = 16384 bytes with no row padding. The byte array copies them,
        // since this image ends with the loop pass.
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        distinct.insert(QByteArray(reinterpret_cast<const char *>(argb.constBits()),
                                   argb.sizeInBytes()));
    }
    EXPECT_EQ(frames, 9);
    // As many distinct frames as frames read means that no picture repeats.
    EXPECT_EQ(distinct.size(), 9);

    QMovie movie(Icons::process());
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 9);
    EXPECT_EQ(movie.loopCount(), -1);
    // After the last frame the movie goes on with the first.
    ASSERT_TRUE(movie.jumpToFrame(8));
    // Frames count from 0, so this is the ninth. It is kept because the next jump replaces the
    // current image.
    const QImage last = movie.currentImage();
    // Succeeds at the end of the file only because the animation loops, which brings frame 0 back.
    EXPECT_TRUE(movie.jumpToNextFrame());
    EXPECT_EQ(movie.currentFrameNumber(), 0);
    EXPECT_NE(movie.currentImage(), last);
    // The player paces it (no busy loop on a zero delay).
    EXPECT_GT(movie.nextFrameDelay(), 0);
}

} // namespace
