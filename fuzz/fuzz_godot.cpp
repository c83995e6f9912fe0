// Fuzz target for keeping a Godot TileSet current: the input is the .tres beside a small
// picture; its first byte answers the question whether to cut it at another tile size.

#include "godottileset.h"
#include "usererror.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir *folder;
QImage *picture;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString picturePath = folder->filePath(QStringLiteral("set.png"));
    const QString tresPath = folder->filePath(QStringLiteral("set.tres"));
    QFile tres(tresPath);
    if (!tres.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    tres.write(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    tres.close();
    const bool answer = data[0] & 1;
    document::keepGodotTilesetCurrent(picturePath, picture->size(), 16, {QSize(16, 16), {QRect(16, 0, 16, 16)}},
                                      document::showsPixelsOf(*picture), [answer](const QString &) { return answer; });
    document::godotTileSize(picturePath);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QGuiApplication app(*argc, *argv);
    // Three cells of 16, the last one transparent.
    static QTemporaryDir dir;
    static QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, 0xff336699);
    folder = &dir;
    picture = &image;
    image.save(dir.filePath(QStringLiteral("set.png")));
    return 0;
}
