#pragma once

#include "picturelimits.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>

namespace codec {

// Cheap checks of a file's structure for faults that Qt's readers do not catch themselves:
// a fault that makes them allocate gigabytes, run for minutes, or return pixels that were
// never read from the file. Each returns the fault for the user, or an empty string.

// Every chunk must lie within the file.
QString pngFault(const QByteArray &bytes);
// At most 500 scans of a progressive JPEG.
QString jpegFault(const QByteArray &bytes);
// The uncompressed pixel rows of a BMP must all be in the file.
QString bmpFault(const QByteArray &bytes);
// The run-length coded elements of an ICNS icon must decode to all their pixels.
QString icnsFault(const QByteArray &bytes);
// At most 64 KiB of comments and blank space in a PBM, PGM or PPM.
QString pnmFault(const QByteArray &bytes);
// A GIF's logical screen within the picture limits. Found before a Qt reader is even asked
// whether it can read the file, because asking already costs what the screen declares.
QString gifFault(const QByteArray &bytes);

// A PNG's content without its text chunks (tEXt, zTXt, iTXt), which say nothing about the
// pixels and which libpng would otherwise decompress: a small chunk can inflate to 100 MB.
// `bytes` must have passed pngFault(); returned as it is when it has no text.
QByteArray withoutPngText(const QByteArray &bytes);

// The same without the chunks of the given types.
QByteArray withoutPngChunks(const QByteArray &bytes, std::initializer_list<QByteArrayView> types);

// The data of the first chunk of `type`; none when there is none. `bytes` must have passed
// pngFault().
std::optional<QByteArray> pngChunkData(const QByteArray &bytes, QByteArrayView type);

} // namespace codec
