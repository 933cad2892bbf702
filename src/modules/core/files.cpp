/*
 * Turns a byte count into short text with a unit, and deletes a file or a folder tree. The
 * deletions return nothing: a path of the wrong kind or not there is passed over in silence, and a
 * failed step goes to the log.
 */
#include "modules/core/files.h"

#include "modules/core/log.h"
#include "modules/core/pyutil.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

QString formatBytes(qint64 fileSize)
{
    // Each unit is 1024 times the one before. 1536 is not below KB but is below MB, so 1536 / 1024
    // = 1.5 is shown as KB; exactly 1024 already counts as KB.
    const double KB = 1024.0, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    const double n = double(fileSize);
    if (n < KB)
        return QString::number(fileSize) + QStringLiteral(" Btyes");
    if (n < MB)
        return py::fmt1f(n / KB) + QStringLiteral(" KB");
    if (n < GB)
        return py::fmt1f(n / MB) + QStringLiteral(" MB");
    if (n < TB)
        return py::fmt1f(n / GB) + QStringLiteral(" GB");
    return py::fmt1f(n / TB) + QStringLiteral(" TB");
}

void rmFile(const QString &filePath)
{
    QFileInfo info(filePath);
    if (!info.isFile())
        return;
    const QByteArray native = QFile::encodeName(filePath);
    if (::chmod(native.constData(), 0200) != 0) {
        logError(QStringLiteral("Delete file: ") + QString::fromLocal8Bit(strerror(errno)) + ' ');
        return;
    }
    if (::unlink(native.constData()) != 0)
        logError(QStringLiteral("Delete file: [Errno %1] %2: %3 ")
                     .arg(errno)
                     .arg(QString::fromLocal8Bit(strerror(errno)), py::repr(filePath)));
}

void rmDir(const QString &directory)
{
    QFileInfo info(directory);
    if (!info.isDir())
        return;
    // isDir() follows links, so a link to a folder gets this far and has to be stopped here.
    if (info.isSymLink()) {
        logError(QStringLiteral("Delete directory: Cannot call rmtree on a symbolic link"));
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(directory).toStdString()), ec);
    if (ec)
        logError(QStringLiteral("Delete directory: ") + QString::fromStdString(ec.message()));
}
