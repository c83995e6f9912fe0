// Fuzz target for the load path: the first byte picks the file name's extension (or none),
// the rest is the file's content.

#include "picture.h"
#include "usererror.h"

#include <QByteArray>
#include <QGuiApplication>

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::array names{"f.png", "f.jpg", "f.bmp", "f.gif", "f.tif", "f.xpm", "f.ppm",
                                  "f.pgm", "f.pbm", "f.ico", "f.cur", "f.icns", "f"};
    if (size < 1)
        return 0;
    const QString name = QString::fromLatin1(names[data[0] % names.size()]);
    // A copy of its own, as load() hands over a file's bytes, which the PNG reader may work in.
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        picture::decode(std::move(bytes), name);
    } catch (const UserError &) {
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Image plugins need an application object.
    static QGuiApplication app(*argc, *argv);
    return 0;
}
