// Icons drawn from SVG files on first paint: the same pixels as Qt's own
// SVG icons, at every size and mode a button asks for.
#include "widgets/style/svgIcon.h"
#include "widgets/style/style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace {

QImage imageOf(const QPixmap &pm)
{
    return pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST(SvgIcon, SamePixelsAsQtsOwnIcon)
{
    struct Case {
        QString path;
        QSize size;
    };
    // Square and wide pictures; square, wide, tall and odd requested sizes.
    const std::vector<Case> cases{
        {Icons::search(), {16, 16}}, {Icons::settings(), {32, 32}}, {Icons::kaAudio(), {48, 48}},
        {Icons::kaAudio(), {37, 21}}, {Icons::cover(), {64, 64}},   {Icons::home(), {20, 50}},
        {Icons::update(), {1, 1}},
    };
    for (const Case &c : cases) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            SCOPED_TRACE((c.path + QLatin1Char(' ') + QString::number(c.size.width()) + QLatin1Char('x')
                          + QString::number(c.size.height()) + QStringLiteral(" mode ") + QString::number(int(mode)))
                             .toStdString());
            const QIcon ours = svgIcon(c.path);
            const QIcon qts(c.path);
            ASSERT_FALSE(ours.isNull());
            EXPECT_EQ(ours.actualSize(c.size, mode), qts.actualSize(c.size, mode));
            const QPixmap a = ours.pixmap(c.size, mode);
            const QPixmap b = qts.pixmap(c.size, mode);
            ASSERT_FALSE(a.isNull());
            EXPECT_EQ(a.size(), b.size());
            EXPECT_TRUE(imageOf(a) == imageOf(b));
            // Asked twice, the same picture.
            EXPECT_TRUE(imageOf(ours.pixmap(c.size, mode)) == imageOf(a));

            // Painted into a rectangle, as a button does.
            QImage canvasA(c.size + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
            QImage canvasB = canvasA;
            canvasA.fill(Qt::transparent);
            canvasB.fill(Qt::transparent);
            const QRect rect(QPoint(2, 2), c.size);
            {
                QPainter p(&canvasA);
                ours.paint(&p, rect, Qt::AlignCenter, mode);
            }
            {
                QPainter p(&canvasB);
                qts.paint(&p, rect, Qt::AlignCenter, mode);
            }
            EXPECT_TRUE(canvasA == canvasB);

            // On a screen of device pixel ratio 2, as a button does there.
            QImage hiA(c.size * 2 + QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
            hiA.setDevicePixelRatio(2);
            QImage hiB = hiA;
            hiA.fill(Qt::transparent);
            hiB.fill(Qt::transparent);
            {
                QPainter p(&hiA);
                ours.paint(&p, rect, Qt::AlignCenter, mode);
            }
            {
                QPainter p(&hiB);
                qts.paint(&p, rect, Qt::AlignCenter, mode);
            }
            EXPECT_TRUE(hiA == hiB);
        }
    }
}

TEST(SvgIcon, BrokenMissingAndOtherFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='10'");
    }
    const QString missing = dir.filePath(QStringLiteral("missing.svg"));
    // Null at once, as Qt's own icon.
    EXPECT_TRUE(svgIcon(missing).isNull());
    EXPECT_TRUE(QIcon(missing).isNull());
    for (const QString &path : {broken, missing}) {
        SCOPED_TRACE(path.toStdString());
        const QIcon icon = svgIcon(path);
        // Nothing to draw, and no crash when a button paints it.
        EXPECT_TRUE(icon.pixmap(QSize(16, 16)).isNull());
        EXPECT_EQ(icon.actualSize(QSize(16, 16)), QSize());
        QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        icon.paint(&p, canvas.rect());
        p.end();
        QImage clear(16, 16, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        EXPECT_TRUE(canvas == clear);
        // Once tried, known to be no picture.
        EXPECT_TRUE(icon.isNull());
    }
    // A picture that is not SVG is Qt's own icon.
    const QIcon gif = svgIcon(Icons::process());
    EXPECT_FALSE(gif.pixmap(QSize(16, 16)).isNull());
    EXPECT_TRUE(imageOf(gif.pixmap(QSize(16, 16))) == imageOf(QIcon(Icons::process()).pixmap(QSize(16, 16))));
}
