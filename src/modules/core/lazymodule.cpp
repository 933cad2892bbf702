/*
 * Resolves a symbol by trying the module beside the running executable first, then the built path.
 * The first file that loads and has the symbol wins, and its handle stays open because the
 * returned address points into it.
 */
#include "modules/core/lazymodule.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

void *moduleSymbol(const char *fileName, const char *builtPath, const char *symbol, QString &error)
{
    QStringList candidates;
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!exe.isEmpty())
        candidates << QFileInfo(exe).absolutePath() + QLatin1Char('/') + QLatin1String(fileName);
    if (builtPath && *builtPath)
        candidates << QString::fromLocal8Bit(builtPath);
    // Set before the search, so it holds text even on success; a null return is the sign of
    // failure.
    error = QLatin1String(fileName) + QStringLiteral(" not found");
    for (const QString &path : std::as_const(candidates)) {
        if (!QFileInfo::exists(path))
            continue;
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = QString::fromLocal8Bit(dlerror());
            continue;
        }
        if (void *address = dlsym(handle, symbol))
            return address;
        error = path + QStringLiteral(": no ") + QLatin1String(symbol);
        dlclose(handle);
    }
    return nullptr;
}
