/*
 * Hands out names that are neither taken on disk nor held in a process-wide table keyed by cleaned
 * absolute path. A generator enters the name without an owner, a NameReservation made from that
 * name then claims the entry, and its destructor removes it. In between, noteCommittedName writes
 * the name the output really got into the owner through the entry. One non-recursive mutex guards
 * the table and the final names, so no function may call another that locks while holding it.
 */
#include "modules/core/names.h"

#include "modules/core/item.h"
#include "modules/core/pyutil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {
// A name handed out and not released: what it was planned from, and the
// reservation that holds it (the job's, which learns the name its output got).
struct Reserved {
    QString origin;
    NameReservation *owner = nullptr;
    // Points at the owner's m_final, so the entry must go before the owner does.
    QString *final = nullptr;
};
QMutex g_nameMutex;
QHash<QString, Reserved> g_reserved;

QString keyOf(const QString &path)
{
    // Different spellings such as "a//b" and "a/./b" share one key. Symbolic links are not
    // resolved, and a relative path depends on the current folder.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString joinFolder(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Folder part of a path as typed ("" when it has none).
QString folderOf(const QString &path)
{
    int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QString();
    // For "/song.mp3" the slash is at 0, and an empty left part would read as no folder at all.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

template <typename Taken, typename Candidate>
QString reserveFree(const QString &wanted, Taken taken, Candidate candidate)
{
    // Held from the check to the insert, so two threads cannot both find the same name free.
    QMutexLocker lock(&g_nameMutex);
    auto isFree = [&](const QString &p) { return !taken(p) && !g_reserved.contains(keyOf(p)); };
    QString result;
    if (isFree(wanted)) {
        result = wanted;
    } else {
        for (qint64 n = 1;; ++n) {
            QString c = candidate(n);
            if (isFree(c)) {
                result = c;
                break;
            }
        }
    }
    g_reserved.insert(keyOf(result), Reserved{wanted});
    return result;
}
} // namespace

void noteCommittedName(const QString &planned, const QString &final)
{
    if (planned.isEmpty())
        return;
    QMutexLocker lock(&g_nameMutex);
    const auto it = g_reserved.constFind(keyOf(planned));
    // Empty means the planned name was kept, and path() then falls back to it.
    if (it != g_reserved.cend() && it->final)
        *it->final = keyOf(planned) == keyOf(final) ? QString() : final;
}

NameReservation::NameReservation(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    QMutexLocker lock(&g_nameMutex);
    const auto it = g_reserved.find(keyOf(m_path));
    // An entry that already has an owner keeps it; a reservation that claims nothing goes on
    // reporting its planned path.
    if (it != g_reserved.end() && !it->owner) {
        it->owner = this;
        it->final = &m_final;
    }
}

NameReservation::~NameReservation()
{
    if (m_item)
        m_item->setOutPath(path());
    if (!m_path.isEmpty())
        releaseName(m_path);
}

QString NameReservation::path() const
{
    QMutexLocker lock(&g_nameMutex);
    return m_final.isEmpty() ? m_path : m_final;
}

void NameReservation::showOn(const std::shared_ptr<Item> &item) const
{
    m_item = item;
    if (m_item)
        m_item->setOutPath(path());
}

QString genUniqueFileName(const QString &filePath)
{
    QString path = filePath;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QString folder = folderOf(path);
    const QString stem = py::stem(path);
    const QString suffix = py::suffix(path);
    return reserveFree(
        path, [](const QString &p) { return QFileInfo::exists(p); },
        [&](qint64 n) {
            return joinFolder(folder, stem + QStringLiteral(" - ") + QString::number(n) + suffix);
        });
}

QString genUniquePath(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return reserveFree(
        p, [](const QString &c) { return QFileInfo(c).isDir(); },
        [&](qint64 n) { return p + QStringLiteral(" - ") + QString::number(n); });
}

void releaseName(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    QMutexLocker lock(&g_nameMutex);
    g_reserved.remove(keyOf(p));
}

QString nextFreeFileName(const QString &taken)
{
    QString origin;
    {
        QMutexLocker lock(&g_nameMutex);
        // An unreserved name gives an empty origin, and the search then starts from `taken`
        // itself. The lock ends with this block because genUniqueFileName takes it again.
        origin = g_reserved.value(keyOf(taken)).origin;
    }
    return genUniqueFileName(origin.isEmpty() ? taken : origin);
}
