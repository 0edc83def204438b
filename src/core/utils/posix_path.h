#pragma once

#include <QString>
#include <QStringList>

// POSIX-style path functions on "/"-separated text, as the notes tree and
// note links use them. Nothing here touches the file system.
namespace posix_path {

// The parts of a path: empty segments are dropped; a leading "/" becomes a
// first part "/". "a//b/" gives [a, b]; "/a" gives [/, a]; "" gives [].
QStringList split(const QString &path);

// Everything before the last segment, trailing "/" ignored: "a/b/c" gives
// "a/b", "a" and "." give ".", "/" and "/a" give "/".
QString dirname(const QString &path);

// The last segment, trailing "/" ignored: "a/b.md" gives "b.md", "/" gives "/".
QString basename(const QString &path);

// Joins with "/", skipping empty parts; a part that begins with "/" starts over.
QString join(const QString &a, const QString &b);

// Removes "." segments and doubled "/", and lets each ".." take away the
// segment before it; ".." at the front of a relative path remains, at the
// root it vanishes. An empty result is ".".
QString normalize(const QString &path);

} // namespace posix_path
