#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace document {

// What every companion format needs: where a file beside the picture lies, how it names the
// picture, and how it is written.

// NAME.`suffix` beside the picture NAME.ext, named as the picture's path names it.
QString besidePicture(const QString &picturePath, const QString &suffix);

// The picture as a file describing it names it: relative to that file's folder.
QString sourceFor(const QString &describingPath, const QString &picturePath);

// Writes a file describing the picture whole, through writeSafely(); returns its warnings.
QStringList writeBytes(const QString &path, const QByteArray &bytes);

} // namespace document
