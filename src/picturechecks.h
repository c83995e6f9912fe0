#pragma once

#include "picture.h"

#include <QByteArray>
#include <QString>

namespace picture {

// Largest file we read: room for an uncompressed picture of the largest size.
inline constexpr qint64 maxFileBytes = maxBytes + (qint64(1) << 20);

// Throws unless a picture of width × height pixels lies within the limits of picture.h;
// `what` names the file or command the size comes from.
void checkSize(qint64 width, qint64 height, const QString &what);

// Cheap checks of a file's structure for faults that Qt's readers do not catch themselves:
// a fault that makes them allocate gigabytes, run for minutes, or return pixels that were
// never read from the file. Returns the fault for the user, or an empty string.
// `format` is the Qt image format the file is to be read as.
QString structuralFault(const QByteArray &bytes, const QByteArray &format);

} // namespace picture
