/*
 * Opens URLs and shows files in the file manager through replaceable functions, falling back to
 * QDesktopServices and a D-Bus call when none is set. One mutex guards both replacements. Each
 * call copies the function under the lock and runs it after the release, so a slow function, or
 * one that calls a setter, does not block on it.
 */
#include "platform/reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMutex>
#include <QUuid>

namespace {
QMutex g_mutex;
UrlOpener g_opener;
ItemRevealer g_revealer;

bool dbusShowItems(const QStringList &paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList uris;
    for (const QString &p : paths)
        uris << QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded);
    QDBusMessage msg = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    msg << uris << QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage reply = bus.call(msg, QDBus::Block, 5000);
    // An error reply or a timeout after five seconds both give false.
    return reply.type() == QDBusMessage::ReplyMessage;
}
} // namespace

bool openUrl(const QUrl &url)
{
    UrlOpener f;
    {
        QMutexLocker lock(&g_mutex);
        f = g_opener;
    }
    return f ? f(url) : QDesktopServices::openUrl(url);
}

bool revealItems(const QStringList &paths)
{
    ItemRevealer f;
    {
        QMutexLocker lock(&g_mutex);
        f = g_revealer;
    }
    return f ? f(paths) : dbusShowItems(paths);
}

void setUrlOpener(UrlOpener opener)
{
    QMutexLocker lock(&g_mutex);
    g_opener = std::move(opener);
}

void setItemRevealer(ItemRevealer revealer)
{
    QMutexLocker lock(&g_mutex);
    g_revealer = std::move(revealer);
}
