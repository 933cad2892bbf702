/*
 * Splits path text at "/" and turns numbers and text into fixed forms, with no disk access and no
 * state between calls. suffix works on what name returns and stem cuts off what suffix found, so a
 * change to name reaches both. splitext finds the dot by its own rule.
 */
#include "modules/core/pyutil.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace py {

QString name(const QString &path)
{
    int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString parent(const QString &path)
{
    int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

std::pair<QString, QString> splitext(const QString &path)
{
    int slash = path.lastIndexOf('/');
    int start = slash + 1;
    int dot = path.lastIndexOf('.');
    // Also covers no dot at all (-1) and a dot in a folder name, as in "a.b/c".
    if (dot <= start)
        return {path, QString()};
    // Dots at the start of the name do not begin an extension.
    int firstNonDot = start;
    // In "dir/..a" the last dot is at 5 and the first other character at 6, so there is no
    // extension.
    while (firstNonDot < path.size() && path[firstNonDot] == '.')
        ++firstNonDot;
    if (dot < firstNonDot)
        return {path, QString()};
    return {path.left(dot), path.mid(dot)};
}

QString suffix(const QString &path)
{
    QString n = name(path);
    int dot = n.lastIndexOf('.');
    if (dot <= 0 || dot == n.size() - 1)
        return QString();
    return n.mid(dot);
}

QString stem(const QString &path)
{
    QString n = name(path);
    QString s = suffix(path);
    return n.left(n.size() - s.size());
}

QString capitalize(const QString &s)
{
    if (s.isEmpty())
        return s;
    return s.left(1).toUpper() + s.mid(1).toLower();
}

QString fmt1f(double v)
{
    // to_chars never looks at the locale: a decimal point always.
    char buf[400];
    // The longest double has 309 digits before the point, so with sign, point and one decimal it
    // fits in buf.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    if (r.ec != std::errc())
        return QStringLiteral("nan");
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

std::optional<qint64> toInt(const QString &s)
{
    QString t = s.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i >= t.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        QChar c = t[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a digit 7 still passes, while 8 lowers the limit to 922337203685477579 and is refused.
        if (v > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt; // too large to hold
        v = v * 10 + digit;
    }
    return neg ? -v : v;
}

QString repr(const QString &s)
{
    // Double quotes are used when the text has a single quote and no double one. With both kinds
    // present, single quotes enclose it and inner ones are escaped.
    QChar q = (s.contains('\'') && !s.contains('"')) ? QChar('"') : QChar('\'');
    QString out(q);
    for (QChar c : s) {
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c == q)
            out += QString('\\') + c;
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\t')
            out += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        else
            out += c;
    }
    out += q;
    return out;
}

} // namespace py
