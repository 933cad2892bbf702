/*
 * Judges from the environment whether a session bus can be reached, and puts a disabled address in
 * place while there is none.
 */
#include "platform/sessionbus.h"

#include <QFileInfo>
#include <QString>

namespace {
const char *kAddress = "DBUS_SESSION_BUS_ADDRESS";
// libdbus refuses this address without trying anything else.
const char *kDisabled = "disabled:";
} // namespace

bool sessionBusReachable()
{
    const QByteArray address = qgetenv(kAddress);
    // A non-empty address decides alone, without a look at the socket.
    if (!address.isEmpty())
        return address != kDisabled;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

NoOwnSessionBus::NoOwnSessionBus()
{
    // The second test leaves an address that is already "disabled:" alone, so release() never
    // removes a value this object did not set.
    if (sessionBusReachable() || !qgetenv(kAddress).isEmpty())
        return;
    m_wasSet = qEnvironmentVariableIsSet(kAddress);
    m_active = qputenv(kAddress, kDisabled);
}

void NoOwnSessionBus::release()
{
    if (!m_active)
        return;
    // Cleared first, so the destructor's second call does nothing. An address set by others in the
    // meantime is kept.
    m_active = false;
    if (qgetenv(kAddress) != kDisabled)
        return;
    if (m_wasSet)
        qputenv(kAddress, QByteArray());
    else
        qunsetenv(kAddress);
}
