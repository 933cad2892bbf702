/*
 * Supplies a QIcon engine that postpones reading an SVG until a pixmap is requested, then keeps
 * the result per size, mode and state. paint() and actualSize() both go through pixmap(), so they
 * share that cache and the verdict on the file held in m_valid. A failure is remembered and not
 * tried again.
 */
#include "widgets/style/svgIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

namespace {

class SvgIconEngine final : public QIconEngine
{
public:
    explicit SvgIconEngine(const QString &path) : m_path(path) {}

    // The copy takes the cache and the verdict along, so it need not render again.
    QIconEngine *clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("KaSvgIcon"); }
    // Like Qt's own icon, null when the file is missing or, once a paint
    // tried it, is no picture.
    bool isNull() override
    {
        // An existing file stays Unknown until pixmap() parses it; a missing one is settled here.
        if (m_valid == Valid::Unknown && !QFile::exists(m_path))
            m_valid = Valid::No;
        return m_valid == Valid::No;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap pm = pixmap(size, mode, state);
        return pm.isNull() ? QSize() : pm.size();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const Key key{size.width(), size.height(), int(mode), int(state)};
        if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
            return *it;
        QPixmap pm;
        if (isNull())
            return pm;
        QSvgRenderer renderer(m_path);
        if (!renderer.isValid()) {
            m_valid = Valid::No;
            return pm;
        }
        m_valid = Valid::Yes;
        QSize actual = renderer.defaultSize();
        // A 24x12 picture asked for at 32x32 becomes 32x16.
        if (!actual.isNull())
            actual.scale(size, Qt::KeepAspectRatio);
        // A zero-sized request ends here, since QPainter cannot paint on a null pixmap.
        if (actual.isEmpty())
            return pm;
        pm = QPixmap(actual);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        renderer.render(&painter);
        painter.end();
        // Only a QApplication has a widget style; without one the plain rendering is kept.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption opt(0);
            opt.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
            if (!generated.isNull())
                pm = generated;
        }
        m_cache.insert(key, pm);
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Renders in device pixels: a 16x16 rect at ratio 2 uses a 32x32 pixmap, which stays
        // sharp.
        QSize size = rect.size();
        if (painter->device())
            size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

private:
    struct Key {
        int w, h, mode, state;
        bool operator==(const Key &o) const { return w == o.w && h == o.h && mode == o.mode && state == o.state; }
    };
    // Must cover the same fields as operator==.
    friend size_t qHash(const Key &k, size_t seed = 0) noexcept { return qHashMulti(seed, k.w, k.h, k.mode, k.state); }

    enum class Valid { Unknown, Yes, No };

    QString m_path;
    Valid m_valid = Valid::Unknown;
    QHash<Key, QPixmap> m_cache;
};

} // namespace

QIcon svgIcon(const QString &path)
{
    if (!path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        return QIcon(path);
    // QIcon takes ownership of the engine.
    return QIcon(new SvgIconEngine(path));
}
