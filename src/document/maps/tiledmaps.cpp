/*
 * Finds a tileset's use in a Tiled map and renumbers its global tile ids. Both formats go through
 * two passes: the first tells a GidMapper where each of the map's tilesets begins and which is
 * ours, the second walks the layers and objects and maps their ids through it. The mapper must
 * know the tilesets before the first id is mapped, and it also counts what changed. The second
 * pass only collects edits, byte ranges of the old file with their new text, and applyEdits() puts
 * them in at the end, so the file is not written anew from a parsed form.
 */
#include "tiledmaps.h"

#include "mapbytes.h"
#include "usererror.h"

#include <QFileInfo>

namespace document {

using namespace maps;

namespace {

bool isJson(const QString &mapPath)
{
    return mapPath.endsWith(QLatin1String(".tmj"), Qt::CaseInsensitive) || mapPath.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

quint32 firstGid(std::optional<qint64> value, const QString &mapPath)
{
    // Gid 0 is an empty cell, so a tileset starts at 1 or later. The upper limit keeps the top
    // four of the 32 bits free, where Tiled stores its flip and rotation flags.
    if (!value || *value < 1 || *value > 0x0FFFFFFF)
        throwDamaged(mapPath, QStringLiteral("Ein Tileset hat kein gültiges „firstgid“."));
    return quint32(*value);
}

// The map's tilesets into `gids`, from a .tmx: ours by their source or embedded image.
void readXmlTilesets(QByteArrayView bytes, const QString &mapPath, const TilesetFiles &ours, GidMapper &gids)
{
    const QString folder = QFileInfo(mapPath).absolutePath();
    XmlScanner scanner(bytes, mapPath);
    int depth = 0;
    int tilesetDepth = 0;
    for (XmlToken token = scanner.next(); token.kind != XmlToken::Finished; token = scanner.next()) {
        if (tilesetDepth > 0) {
            // Only an image element directly in the tileset is its picture; one inside a tile
            // element lies deeper and belongs to that tile alone.
            if (token.name == "image" && tilesetDepth == 1 && token.kind != XmlToken::End
                && leadsTo(folder, QString::fromUtf8(token.value(bytes, "source").value_or(QByteArray())), ours.picture))
                gids.markLastOurs();
            tilesetDepth += token.kind == XmlToken::Start ? 1 : token.kind == XmlToken::End ? -1 : 0;
            continue;
        }
        if (token.name == "tileset" && depth == 1 && (token.kind == XmlToken::Start || token.kind == XmlToken::Empty)) {
            const auto source = token.value(bytes, "source");
            const auto first = firstGid(number(token.value(bytes, "firstgid").value_or(QByteArray())), mapPath);
            // An embedded tileset has no `source` and is entered as foreign here; its image
            // element, read later, marks it as ours.
            gids.addTileset(first, source && leadsTo(folder, QString::fromUtf8(*source), ours.tileset));
            // From here `tilesetDepth` follows the nesting and `depth` stands still until the
            // tileset has closed, so the next sibling is again seen at depth 1.
            if (token.kind == XmlToken::Start)
                tilesetDepth = 1;
            continue;
        }
        depth += token.kind == XmlToken::Start ? 1 : token.kind == XmlToken::End ? -1 : 0;
    }
}

// What the walk must remember between tokens: encoded cells arrive as text, after the layer, data
// and chunk tags that say how to read them.
struct XmlLayerState
{
    qint64 layerCells = 0;
    // -1 outside a chunk, which makes editText() take the layer's size instead.
    qint64 chunkCells = -1;
    bool inData = false;
    QByteArray encoding;
    Compression compression = Compression::None;
};

qint64 cellsOf(const XmlToken &token, QByteArrayView bytes)
{
    return number(token.value(bytes, "width").value_or(QByteArray())).value_or(-1)
           * number(token.value(bytes, "height").value_or(QByteArray())).value_or(-1);
}

void editAttribute(QByteArrayView bytes, const XmlToken &token, QByteArrayView name, GidMapper &gids, std::vector<Edit> &edits)
{
    const XmlAttribute *attribute = token.find(name);
    if (!attribute)
        return;
    const auto gid = number(bytes.sliced(attribute->valueStart, attribute->valueEnd - attribute->valueStart));
    // The flags are part of the number: gid 5 flipped horizontally is stored as 2147483653, so the
    // whole unsigned 32-bit range is allowed.
    if (!gid || *gid < 0 || *gid > 0xFFFFFFFFll)
        throwDamaged(gids.path(), QStringLiteral("Eine Kachelnummer ist ungültig."));
    // With `firstgid` 1, gid 5 is tile 4; if its picture is now tile 12, the gid becomes 13.
    const quint32 mapped = gids.map(quint32(*gid));
    if (mapped != *gid)
        edits.push_back(Edit{attribute->valueStart, attribute->valueEnd, QByteArray::number(mapped)});
}

void editText(QByteArrayView text, qsizetype at, const XmlLayerState &state, GidMapper &gids, std::vector<Edit> &edits)
{
    // In an infinite map the line breaks between the data tag and its chunks may arrive here as
    // text too; they must not be decoded as cells.
    if (text.trimmed().isEmpty())
        return;
    std::optional<QByteArray> rewritten;
    if (state.encoding == "csv")
        rewritten = rewriteNumberList(text, gids);
    else if (state.encoding == "base64")
        rewritten = rewriteBase64(text, state.compression, state.chunkCells >= 0 ? state.chunkCells : state.layerCells, gids);
    else
        throwDamaged(gids.path(), QStringLiteral("Die Kodierung „%1“ ist unbekannt.").arg(QString::fromUtf8(state.encoding)));
    if (rewritten)
        edits.push_back(Edit{at, at + text.size(), *rewritten});
}

std::vector<Edit> xmlEdits(QByteArrayView bytes, GidMapper &gids)
{
    std::vector<Edit> edits;
    XmlScanner scanner(bytes, gids.path());
    XmlLayerState state;
    int tilesetDepth = 0;
    for (XmlToken token = scanner.next(); token.kind != XmlToken::Finished; token = scanner.next()) {
        const bool opens = token.kind == XmlToken::Start || token.kind == XmlToken::Empty;
        if (tilesetDepth > 0) {
            // Skips embedded tilesets whole, because the tile and object elements in them (tile
            // data, collision shapes) hold no cells of the map.
            tilesetDepth += token.kind == XmlToken::Start ? 1 : token.kind == XmlToken::End ? -1 : 0;
        } else if (token.name == "tileset" && token.kind == XmlToken::Start) {
            tilesetDepth = 1;
        } else if (token.name == "layer" && opens) {
            state.layerCells = cellsOf(token, bytes);
        } else if (token.name == "data") {
            // The closing tag comes through here as well; it ends `inData` and empties the
            // encoding, so text after it is not taken for cells.
            state.inData = token.kind == XmlToken::Start;
            state.encoding = token.value(bytes, "encoding").value_or(QByteArray());
            state.compression = compressionNamed(token.value(bytes, "compression").value_or(QByteArray()), gids.path());
        } else if (token.name == "chunk") {
            state.chunkCells = opens ? cellsOf(token, bytes) : -1;
        } else if (token.name == "tile" && opens && state.inData && state.encoding.isEmpty()) {
            editAttribute(bytes, token, "gid", gids, edits);
        } else if (token.name == "object" && opens) {
            editAttribute(bytes, token, "gid", gids, edits);
        } else if (token.kind == XmlToken::Text && state.inData && !state.encoding.isEmpty()) {
            editText(bytes.sliced(token.start, token.end - token.start), token.start, state, gids, edits);
        }
    }
    return edits;
}

// ---- .tmj ----

void readJsonTilesets(QByteArrayView bytes, const JsonValue &root, const QString &mapPath, const TilesetFiles &ours, GidMapper &gids)
{
    const QString folder = QFileInfo(mapPath).absolutePath();
    const JsonValue *tilesets = root.member("tilesets");
    if (!tilesets)
        return;
    for (const JsonValue &tileset : tilesets->items) {
        const JsonValue *first = tileset.member("firstgid");
        const JsonValue *source = tileset.member("source");
        const JsonValue *image = tileset.member("image");
        const bool mine = (source && leadsTo(folder, QString::fromUtf8(source->text(bytes)), ours.tileset))
                          || (!source && image && leadsTo(folder, QString::fromUtf8(image->text(bytes)), ours.picture));
        // A missing `firstgid` is passed on as none, so that firstGid() throws rather than
        // guessing where the tileset begins.
        gids.addTileset(firstGid(first ? number(first->text(bytes)) : std::nullopt, mapPath), mine);
    }
}

void editJsonGid(QByteArrayView bytes, const JsonValue &value, GidMapper &gids, std::vector<Edit> &edits)
{
    const auto gid = value.type == '0' ? number(bytes.sliced(value.start, value.end - value.start)) : std::nullopt;
    if (!gid || *gid < 0 || *gid > 0xFFFFFFFFll)
        throwDamaged(gids.path(), QStringLiteral("Eine Kachelnummer ist ungültig."));
    const quint32 mapped = gids.map(quint32(*gid));
    if (mapped != *gid)
        edits.push_back(Edit{value.start, value.end, QByteArray::number(mapped)});
}

// Layer data as an array of numbers or a base64 string, of `cells` tiles.
void editJsonData(QByteArrayView bytes, const JsonValue &data, const JsonValue &layer, qint64 cells, GidMapper &gids,
                  std::vector<Edit> &edits)
{
    if (data.type == '[') {
        for (const JsonValue &item : data.items)
            editJsonGid(bytes, item, gids, edits);
        return;
    }
    if (data.type != '"')
        throwDamaged(gids.path(), QStringLiteral("Die Kacheldaten einer Ebene sind weder Liste noch Text."));
    const JsonValue *compression = layer.member("compression");
    const auto rewritten = rewriteBase64(data.text(bytes), compressionNamed(compression ? compression->text(bytes) : QByteArray(), gids.path()),
                                         cells, gids);
    // Replaces what lies between the quotes and leaves the quotes. Base64 has no character that
    // JSON requires to be escaped.
    if (rewritten)
        edits.push_back(Edit{data.start + 1, data.end - 1, *rewritten});
}

qint64 jsonCells(QByteArrayView bytes, const JsonValue &value)
{
    const JsonValue *width = value.member("width");
    const JsonValue *height = value.member("height");
    return width && height ? number(width->text(bytes)).value_or(-1) * number(height->text(bytes)).value_or(-1) : -1;
}

// The layer's type is not asked; whichever of the four members exists is handled. Chunks have
// their own size but take the compression from their layer, and group layers are followed by
// recursion.
void jsonLayerEdits(QByteArrayView bytes, const JsonValue &layers, GidMapper &gids, std::vector<Edit> &edits)
{
    for (const JsonValue &layer : layers.items) {
        if (const JsonValue *data = layer.member("data"))
            editJsonData(bytes, *data, layer, jsonCells(bytes, layer), gids, edits);
        if (const JsonValue *chunks = layer.member("chunks"))
            for (const JsonValue &chunk : chunks->items)
                if (const JsonValue *data = chunk.member("data"))
                    editJsonData(bytes, *data, layer, jsonCells(bytes, chunk), gids, edits);
        if (const JsonValue *objects = layer.member("objects"))
            for (const JsonValue &object : objects->items)
                if (const JsonValue *gid = object.member("gid"))
                    editJsonGid(bytes, *gid, gids, edits);
        if (const JsonValue *children = layer.member("layers"))
            jsonLayerEdits(bytes, *children, gids, edits);
    }
}

} // namespace

bool tiledMapUses(const QByteArray &bytes, const QString &mapPath, const TilesetFiles &ours)
{
    // The mapper needs a renumbering, but none is applied: only the tilesets are read. Undecodable
    // layer data therefore goes unnoticed here and shows up in rewriteTiledMap().
    const TileRenumbering none{QSize(), QSize()};
    GidMapper gids(none, mapPath);
    if (isJson(mapPath))
        readJsonTilesets(bytes, parseJson(bytes, mapPath), mapPath, ours, gids);
    else
        readXmlTilesets(bytes, mapPath, ours, gids);
    return gids.usesOurs();
}

std::optional<MapRewrite> rewriteTiledMap(const QByteArray &bytes, const QString &mapPath, const TilesetFiles &ours,
                                          const TileRenumbering &renumbering)
{
    GidMapper gids(renumbering, mapPath);
    std::vector<Edit> edits;
    if (isJson(mapPath)) {
        const JsonValue root = parseJson(bytes, mapPath);
        // Tilesets come first, wherever they stand in the file: a .tmj may list its layers before
        // them.
        readJsonTilesets(bytes, root, mapPath, ours, gids);
        // Returning before the layers are walked keeps undecodable layer data from stopping the
        // step for a map that is not affected.
        if (!gids.usesOurs() || !renumbering.changesTiles())
            return std::nullopt;
        if (const JsonValue *layers = root.member("layers"))
            jsonLayerEdits(bytes, *layers, gids, edits);
    } else {
        readXmlTilesets(bytes, mapPath, ours, gids);
        if (!gids.usesOurs() || !renumbering.changesTiles())
            return std::nullopt;
        edits = xmlEdits(bytes, gids);
    }
    if (edits.empty())
        return std::nullopt;
    return MapRewrite{applyEdits(bytes, std::move(edits)), gids.changed(), gids.cleared()};
}

} // namespace document
