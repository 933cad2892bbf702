// The reason given for a write that failed on a full disk.
#pragma once

#include <QFileInfo>
#include <QStorageInfo>
#include <QString>

// "no space left on the disk that holds <folder>" when the folder of
// outPath is (nearly) full, else "" (also for an empty path).
inline QString diskFullText(const QString &outPath)
{
    // Under this much free space the disk counts as full.
    constexpr qint64 fullDiskBytes = 1 << 20;
    if (outPath.isEmpty())
        return {};
    const QString folder = QFileInfo(outPath).absolutePath();
    const QStorageInfo st(folder);
    if (st.isValid() && st.bytesAvailable() >= 0 && st.bytesAvailable() < fullDiskBytes)
        return QStringLiteral("no space left on the disk that holds ") + folder;
    return {};
}
