/*
 * Reads the desktop's light or dark preference from the settings portal over D-Bus, once on
 * request and again when the portal signals a change. Both paths unwrap the value, convert it to
 * an unsigned number and map it with the same function. The bus is touched only after
 * sessionBusReachable() agrees, because connecting without one could start a new bus. One source
 * object, guarded by a mutex, is built on first use unless another was set before.
 */
#include "platform/appearance.h"

#include "platform/sessionbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>

namespace {
const char *kService = "org.freedesktop.portal.Desktop";
const char *kPath = "/org/freedesktop/portal/desktop";
const char *kInterface = "org.freedesktop.portal.Settings";
const char *kNamespace = "org.freedesktop.appearance";
const char *kKey = "color-scheme";

QMutex g_mutex;
AppearanceSource *g_source = nullptr;

// Unwraps nested variants (the portal's Read wraps the value twice).
QVariant unwrap(QVariant v)
{
    // A plain value ends the loop at once; a variant in a variant holding 1 takes two turns and
    // gives 1.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

QString appearanceFromColorScheme(uint value)
{
    // Only 1 means dark; 0, 2 and unknown numbers all give Light.
    return value == 1 ? QStringLiteral("Dark") : QStringLiteral("Light");
}

std::optional<QString> PortalAppearance::current()
{
    if (!sessionBusReachable())
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    msg << QString(kNamespace) << QString(kKey);
    // Blocks the caller for at most two seconds; a timeout arrives as an error message, which the
    // type check turns into nullopt.
    QDBusMessage reply = bus.call(msg, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant v = unwrap(reply.arguments().first());
    bool ok = false;
    uint scheme = v.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return appearanceFromColorScheme(scheme);
}

void PortalAppearance::startListening()
{
    if (m_listening)
        return;
    if (!sessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Stays false when connecting fails, so a later call tries again; once true, the slot is not
    // connected twice.
    m_listening = bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void PortalAppearance::prepare()
{
    // The connection is shared: the listener and Qt's accessibility bridge
    // use it too.
    if (sessionBusReachable())
        QDBusConnection::sessionBus();
}

void PortalAppearance::onSettingChanged(const QString &ns, const QString &key,
                                        const QDBusVariant &value)
{
    if (ns != kNamespace || key != kKey)
        return;
    bool ok = false;
    uint scheme = unwrap(value.variant()).toUInt(&ok);
    // A value that is no number counts as 0 and reports Light, where current() would return
    // nullopt.
    Q_EMIT changed(appearanceFromColorScheme(ok ? scheme : 0));
}

AppearanceSource *appearanceSource()
{
    QMutexLocker lock(&g_mutex);
    if (!g_source)
        g_source = new PortalAppearance();
    return g_source;
}

void setAppearanceSource(AppearanceSource *source)
{
    QMutexLocker lock(&g_mutex);
    // Only the pointer is stored. Null makes the next appearanceSource() build the portal source.
    g_source = source;
}
