#pragma once

#include "picturelimits.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>

namespace codec {

// Cheap checks of a file's structure for faults that Qt's readers do not catch themselves:
// a fault that makes them allocate gigabytes, run for minutes, or return pixels that were
// never read from the file. Returns the fault for the user, or an empty string.
// `format` is the Qt image format the file is to be read as.
QString structuralFault(const QByteArray &bytes, const QByteArray &format);

// Faults that must be found before a Qt reader is even asked whether it can read the
// file, because asking already costs what the fault declares (a GIF's canvas). Returns the
// fault for the user, or an empty string.
QString faultBeforeReader(const QByteArray &bytes, const QByteArray &format);

// A PNG's content without its text chunks (tEXt, zTXt, iTXt), which say nothing about the
// pixels and which libpng would otherwise decompress: a small chunk can inflate to 100 MB.
// `bytes` must have passed structuralFault(); returned as it is when it has no text.
QByteArray withoutPngText(const QByteArray &bytes);

// The same without the chunks of the given types.
QByteArray withoutPngChunks(const QByteArray &bytes, std::initializer_list<QByteArrayView> types);

// The data of the first chunk of `type`; none when there is none. `bytes` must have passed
// structuralFault().
std::optional<QByteArray> pngChunkData(const QByteArray &bytes, QByteArrayView type);

} // namespace codec
