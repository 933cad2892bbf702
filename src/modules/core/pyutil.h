// Small helpers that follow common scripting-language conventions for
// paths, numbers and log values, kept in one place.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace py {
// os.path.splitext: ("dir/a.tar", ".gz"); leading dots of the name are not
// an extension; "name." gives ("name", ".").
std::pair<QString, QString> splitext(const QString &path);
// Path suffix/stem: the suffix starts at the last dot of the name, unless
// that dot is the first or the last character ("name." and ".hidden" have
// none).
QString suffix(const QString &path);
QString stem(const QString &path);
QString name(const QString &path);   // last component
QString parent(const QString &path); // folder part ("." when none)
// First character upper case, the rest lower case.
QString capitalize(const QString &s);
// printf "%1.1f" (exact value, ties to even).
QString fmt1f(double v);
// Whole decimal number with optional blanks around and a leading sign;
// nothing when it is not one or does not fit in 64 bits.
std::optional<qint64> toInt(const QString &s);
// Quoted text as an interactive interpreter shows it: 'a', "it's".
QString repr(const QString &s);
} // namespace py
