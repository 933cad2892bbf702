// What the video edit jobs (media/gif.cpp, media/contactsheet.cpp,
// media/videotags.cpp) share.
#pragma once

#include <QString>

class JournaledTemp;

// An outcome as the jobs' log lines give it: "True" or "False".
QString boolText(bool v);

// Gives `from` the name `to` (same folder), or the next free name when
// another program took it meanwhile, with ordinary file permissions.
bool renameInto(JournaledTemp &from, const QString &to, QString *error);
