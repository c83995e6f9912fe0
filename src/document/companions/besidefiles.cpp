/*
 * Builds the path of a file beside a picture and the picture's path as seen from that file, and
 * hands finished bytes to picture::writeSafely().
 */
#include "besidefiles.h"

#include "picture.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

namespace document {

QString besidePicture(const QString &picturePath, const QString &suffix)
{
    // Named as the picture is, so messages name it as the user wrote it.
    const QString name = QFileInfo(picturePath).completeBaseName() + QLatin1Char('.') + suffix;
    // Just the last suffix is replaced and the folder part kept as given: art/walk.v2.png with
    // "tsx" gives art/walk.v2.tsx.
    const qsizetype slash = picturePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : picturePath.left(slash + 1) + name;
}

QString sourceFor(const QString &describingPath, const QString &picturePath)
{
    return QFileInfo(describingPath).absoluteDir().relativeFilePath(QFileInfo(picturePath).absoluteFilePath());
}

QStringList writeBytes(const QString &path, const QByteArray &bytes)
{
    // A short or failed write (-1) differs from the size, so the callback reports failure.
    return picture::writeSafely(path, [&](QIODevice &device, QString &) { return device.write(bytes) == bytes.size(); });
}

} // namespace document
