/*
 * Classifies link targets as web addresses or notes of the notes tree, and turns a note link into
 * a notes-tree path. The path is built against the open note's folder or the current folder, with
 * the posix_path helpers doing the general join.
 */
#include "url_utils.h"

#include "posix_path.h"

namespace {

// A base equal to this marks the root folder; paths under it get no "./" prefix.
const QString kRoot = QStringLiteral(".");
const QString kHere = QStringLiteral("./");
const QString kUp = QStringLiteral("../");

} // namespace

bool isUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool isLocalNoteLink(const QString &target)
{
    if (target.toLower().endsWith(QLatin1String(".md")))
        return true;
    if (target.contains(QLatin1String("://")) || target.startsWith(QLatin1String("mailto:"))
        || target.startsWith(QLatin1String("tel:")))
        return false;
    // After the scheme checks: "Ideas" has no dot and is local; "a.pdf" is not; "docs/a.pdf" is
    // local through the slash test below.
    if (!target.contains(QLatin1Char('.')))
        return true;
    if (target.endsWith(QLatin1String(".txt")))
        return true;
    return target.contains(QLatin1Char('/'));
}

QString resolveNotePath(const QString &link, const QString &currentPath, const std::optional<QString> &selectedNotePath)
{
    // The current folder does not count while a note is open.
    const QString base = selectedNotePath ? posix_path::dirname(*selectedNotePath) : currentPath;
    const bool bareName = !link.startsWith(kUp) && !link.startsWith(kHere) && !link.contains(QLatin1Char('/'));
    if (bareName)
        return base == kRoot ? link : base + QLatin1Char('/') + link;
    // At the root one leading "./" or "../" is dropped: "../a.md" gives "a.md" and "./sub/a.md"
    // gives "sub/a.md".
    if (base == kRoot) {
        if (link.startsWith(kHere))
            return link.mid(kHere.size());
        if (link.startsWith(kUp))
            return link.mid(kUp.size());
        return link;
    }
    return posix_path::normalize(posix_path::join(base, link));
}
