#pragma once

#include <QString>
#include <QtGlobal>

namespace codec {

// Largest picture we make or read: a side of 32,767 pixels and 1 GiB of pixel data.
inline constexpr int maxSide = 32767;
inline constexpr qint64 maxBytes = qint64(1) << 30;
// Largest file we read: room for an uncompressed picture of the largest size.
inline constexpr qint64 maxFileBytes = maxBytes + (qint64(1) << 20);

// Throws unless a picture of width × height pixels lies within the limits above; `what`
// names the file or command the size comes from.
void checkSize(qint64 width, qint64 height, const QString &what);

} // namespace codec
