#pragma once

#include <QByteArray>
#include <QString>

namespace picture {

// Cheap checks of a file's structure for faults that Qt's readers do not catch themselves:
// a fault that makes them allocate gigabytes, run for minutes, or return pixels that were
// never read from the file. Returns the fault for the user, or an empty string.
// `format` is the Qt image format the file is to be read as.
QString structuralFault(const QByteArray &bytes, const QByteArray &format);

} // namespace picture
