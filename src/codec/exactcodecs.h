#pragma once

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QString>

#include <optional>

// Our own codecs for the formats whose alpha Qt's lose: Qt writes BMP without alpha, and
// reads TIFF alpha premultiplied, so colour under transparent pixels is gone. Pictures are
// Format_ARGB32 (straight alpha) or Format_RGB32, as in picture.h.
namespace codec {

// Writes a picture with alpha as a 32-bit BMP with a BITMAPV5HEADER and bit-field masks
// that include alpha, rows bottom-up, every channel as it is. Returns false when the
// device refuses the bytes.
bool writeBmpWithAlpha(const QImage &picture, QIODevice &device);

// Reads an 8-bit RGB TIFF, or an RGBA TIFF with unassociated alpha, single page, in strips,
// top-left orientation, exactly as its samples say. Returns nothing for any other layout,
// which Qt's reader is left to read. Throws UserError naming `path` when the file is
// damaged or too large; libtiff prints nothing.
std::optional<QImage> readTiff(const QByteArray &bytes, const QString &path);

// Writes the picture as an 8-bit RGB or RGBA TIFF (unassociated alpha), deflate-compressed
// with the horizontal predictor. Returns false on failure, with libtiff's reason in `error`
// when it gave one.
bool writeTiff(const QImage &picture, QIODevice &device, QString *error);

} // namespace codec
