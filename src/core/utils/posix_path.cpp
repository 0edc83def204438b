/*
 * Text operations on slash-separated paths: split, dirname, basename, join and normalize. They
 * share the trim of trailing separators, and a leading "/" marks a path as absolute.
 */
#include "posix_path.h"

namespace posix_path {

namespace {

const QChar kSeparator = QLatin1Char('/');

QString withoutTrailingSeparators(const QString &path)
{
    qsizetype end = path.size();
    // end > 1 keeps a lone root: "///" trims to "/", not to "".
    while (end > 1 && path[end - 1] == kSeparator)
        --end;
    return path.left(end);
}

} // namespace

QStringList split(const QString &path)
{
    QStringList parts;
    if (path.startsWith(kSeparator))
        parts.push_back(QStringLiteral("/"));
    for (const QString &segment : path.split(kSeparator, Qt::SkipEmptyParts))
        parts.push_back(segment);
    return parts;
}

QString dirname(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // For "a//b" the last "/" is at 2, and the second trim turns "a//" into "a".
    const qsizetype last = trimmed.lastIndexOf(kSeparator);
    if (last < 0)
        return QStringLiteral(".");
    if (last == 0)
        return QStringLiteral("/");
    // Separators doubled before the last segment belong to none.
    return withoutTrailingSeparators(trimmed.left(last + 1));
}

QString basename(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole text: "b.md" stays
    // "b.md".
    return trimmed.mid(trimmed.lastIndexOf(kSeparator) + 1);
}

QString join(const QString &a, const QString &b)
{
    if (b.isEmpty())
        return a;
    // An absolute second part replaces the first: join("a", "/b") gives "/b".
    if (a.isEmpty() || b.startsWith(kSeparator))
        return b;
    return a.endsWith(kSeparator) ? a + b : a + kSeparator + b;
}

QString normalize(const QString &path)
{
    const bool absolute = path.startsWith(kSeparator);
    QStringList kept;
    for (const QString &segment : path.split(kSeparator, Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // ".." removes the kept segment before it unless that is itself "..", so "../../a"
            // keeps both; in an absolute path a surplus ".." is dropped, so "/../a" gives "/a".
            if (!kept.isEmpty() && kept.back() != QLatin1String(".."))
                kept.pop_back();
            else if (!absolute)
                kept.push_back(segment);
            continue;
        }
        kept.push_back(segment);
    }
    const QString joined = kept.join(kSeparator);
    // An absolute path that keeps nothing, such as "/a/..", gives "/".
    if (absolute)
        return QStringLiteral("/") + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

} // namespace posix_path
