// File sizes as text, and removing files and folders.
#pragma once

#include <QString>

QString formatBytes(qint64 fileSize);

// Remove a file (made writable first) or a folder with its content; a
// failure is logged. A link to a folder is never followed.
void rmFile(const QString &filePath);
void rmDir(const QString &directory);
