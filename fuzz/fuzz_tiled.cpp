// Fuzz target for the Tiled tileset editor, built once for .tsx and once for .tsj
// (TILED_SUFFIX): the first four bytes choose the edit (tile size, picture size, margin and
// spacing), the rest is the Tiled file beside the picture p.png. An edit that succeeds must
// leave a file that says what was asked; the XML target also carries tile data both ways.

#include "engineexport.h"
#include "tiledtileset.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

QTemporaryDir *folder;

QString inFolder(const char *name)
{
    return folder->filePath(QString::fromLatin1(name));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The numbers Tiled reads from the file, as the editor was asked to set them.
struct Numbers
{
    int columns = -1, tileCount = -1, imageWidth = -1, imageHeight = -1;
    bool operator==(const Numbers &) const = default;
};

// None when Tiled's reader (QXmlStreamReader, QJsonDocument) cannot read the file.
std::optional<Numbers> numbersIn(const QByteArray &bytes, bool json)
{
    Numbers read;
    if (json) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isObject())
            return std::nullopt;
        const QJsonObject tileset = document.object();
        return Numbers{tileset.value(QLatin1String("columns")).toInt(-1), tileset.value(QLatin1String("tilecount")).toInt(-1),
                tileset.value(QLatin1String("imagewidth")).toInt(-1), tileset.value(QLatin1String("imageheight")).toInt(-1)};
    }
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool image = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (depth == 1) {
            read.columns = attributes.value(QLatin1String("columns")).toInt();
            read.tileCount = attributes.value(QLatin1String("tilecount")).toInt();
        } else if (depth == 2 && xml.name() == QLatin1String("image") && !image) {
            image = true;
            read.imageWidth = attributes.value(QLatin1String("width")).toInt();
            read.imageHeight = attributes.value(QLatin1String("height")).toInt();
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const bool json = QLatin1String(TILED_SUFFIX) == QLatin1String("tsj");
    const bool changeTileSize = data[0] & 1;
    std::optional<document::TiledGaps> gaps;
    if (data[0] & 2)
        gaps = document::TiledGaps{(data[0] >> 2) & 7, data[0] >> 5};
    const QSize pictureSize(1 + data[1] * 3, 1 + data[2] * 3);
    const int tileSize = 1 + data[3] % 48;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
    const QString picture = inFolder("p.png"), tiled = inFolder("p." TILED_SUFFIX);
    writeFile(tiled, bytes);
    try {
        document::tiledTileSize(picture);
        document::updateTiledTileset(tiled, picture, pictureSize, tileSize, changeTileSize, gaps);
        const int margin = gaps ? gaps->margin : 0, spacing = gaps ? gaps->spacing : 0;
        const int columns = document::cellsAlong(pictureSize.width(), tileSize, margin, spacing);
        const std::optional<Numbers> expected = Numbers{columns, columns * document::cellsAlong(pictureSize.height(), tileSize, margin, spacing),
                               pictureSize.width(), pictureSize.height()};
        // Checked where Tiled's reader reads the file at all (ours decodes some encodings it does not).
        if (numbersIn(bytes, json) && numbersIn(readFile(tiled), json) != expected)
            std::abort(); // an edit that says it succeeded but wrote other numbers
    } catch (const UserError &) {
    }
    if (!json) {
        // The fuzzed file as the tileset's own, and as the export's that gets tile data.
        const QString exported = inFolder("e.tsx");
        writeFile(exported, readFile(inFolder("e.tsx.seed")));
        try {
            document::carryTileData(tiled, picture, document::TileGrid(tileSize, pictureSize), exported, {});
        } catch (const UserError &) {
        }
        writeFile(tiled, bytes);
        try {
            document::carryTileData(inFolder("own.tsx"), inFolder("own.png"), document::TileGrid(16, QSize(64, 32)), tiled, bytes);
        } catch (const UserError &) {
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    writeFile(inFolder("p.png"), "a picture");
    writeFile(inFolder("own.png"), "a picture");
    document::createTiledTileset(inFolder("e.tsx.seed"), inFolder("e.png"), QSize(70, 36), 16, document::TiledGaps{1, 2});
    writeFile(inFolder("own.tsx"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset name=\"own\" tilewidth=\"16\" tileheight=\"16\" "
              "tilecount=\"8\" columns=\"4\">\n <image source=\"own.png\" width=\"64\" height=\"32\"/>\n"
              " <tile id=\"1\"><animation><frame tileid=\"1\" duration=\"9\"/><frame tileid=\"7\" duration=\"9\"/>"
              "</animation></tile>\n <wangsets><wangset name=\"w\" type=\"edge\" tile=\"3\"><wangcolor name=\"c\" "
              "color=\"#ff0000\" tile=\"9\"/><wangtile tileid=\"2\" wangid=\"1,0,1,0,1,0,1,0\"/></wangset></wangsets>\n"
              "</tileset>\n");
    return 0;
}
