/*
 * Builds the tiles of a terrain set from a 2 × 3 template, lays them into a tileset picture and
 * writes the set down for Tiled and Godot. The ascending mask order of terrainMasks() ties the
 * parts together: drawn tiles, the cells of a placed set and the exported entries are matched to
 * it by index alone. Laying a set checks template and room first, then converts the template to
 * the picture's format and copies quarter tiles as raw bytes. The export functions walk masks and
 * cells side by side and leave out goneCell. Nothing is kept between calls.
 */
#include "terrain.h"

#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace document {

namespace {

constexpr int cornerBits = neighbour::northEast | neighbour::southEast | neighbour::southWest | neighbour::northWest;

// Sorts out which of the 256 bit patterns are tiles of the set. In the blob set mask 3 (north and
// north-east) is refused because east is missing, while mask 7 (north, north-east, east) is one of
// its tiles.
bool isMaskOf(int mask, TerrainKind kind)
{
    if (kind == TerrainKind::Sides16)
        return (mask & cornerBits) == 0;
    // A corner bit only together with both sides it lies between.
    const struct { int corner, sides; } corners[] = {
        {neighbour::northEast, neighbour::north | neighbour::east},
        {neighbour::southEast, neighbour::south | neighbour::east},
        {neighbour::southWest, neighbour::south | neighbour::west},
        {neighbour::northWest, neighbour::north | neighbour::west},
    };
    for (const auto &each : corners)
        if ((mask & each.corner) && (mask & each.sides) != each.sides)
            return false;
    return true;
}

// Where in the template the quarter at (qx, qy) of the tile of `mask` comes from.
QPoint quarterSource(int tileSize, int mask, TerrainKind kind, int qx, int qy)
{
    // Tile sizes are even, so two halves cover a tile without a gap.
    const int half = tileSize / 2;
    const bool side = mask & (qx == 0 ? neighbour::west : neighbour::east);
    const bool upright = mask & (qy == 0 ? neighbour::north : neighbour::south);
    // Indexed [qx][qy], column before row: corner[0][1] is the lower left quarter. Swapping the
    // indices would exchange south-west and north-east.
    static constexpr int corner[2][2] = {{neighbour::northWest, neighbour::southWest},
                                         {neighbour::northEast, neighbour::southEast}};
    // The kind has to be asked here: a Sides16 mask carries no corner bits, so without the test
    // each of its fill quarters would come out as an inner corner.
    if (side && upright && kind == TerrainKind::Blob47 && !(mask & corner[qx][qy]))
        return {tileSize + qx * half, qy * half};
    // In the 4 × 4 quarters of the patch: border quarters where the neighbour is not terrain,
    // inner ones (of the same position within their tile) where it is.
    const int column = qx == 0 ? (side ? 2 : 0) : (side ? 1 : 3);
    const int row = qy == 0 ? (upright ? 2 : 0) : (upright ? 1 : 3);
    // With tiles of 32, the upper left quarter with terrain to the west but not to the north gets
    // column 2 and row 0, so its source is pixel (32, 32): the left half of the patch's right
    // tile, on the upper border.
    return {column * half, tileSize + row * half};
}

// Copies pixels as bytes, without blending, conversion or clipping. Both images must have the same
// format with whole bytes per pixel, and the block must lie inside both.
void copyBlock(const QImage &from, QPoint source, QImage &to, QPoint target, int side)
{
    // Serves as the step in the source and in the target alike. In ARGB32 it is 4, so a quarter 16
    // pixels wide moves 64 bytes a row.
    const int bytes = from.depth() / 8;
    for (int y = 0; y < side; ++y)
        std::memcpy(to.scanLine(target.y() + y) + target.x() * bytes,
                    from.constScanLine(source.y() + y) + source.x() * bytes, size_t(side) * bytes);
}

QString godotString(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; the other way round, the ones just put before the quotes would be
    // doubled as well.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Cell (3, 1) gives "3:1/0/"; the callers append the property name directly.
QString cellKey(QPoint cell)
{
    return QStringLiteral("%1:%2/0/").arg(cell.x()).arg(cell.y());
}

} // namespace

// The first mask is 0, the single patch. The last is the full tile: 255 for Blob47, 85 for
// Sides16. The callers that take cells.last() for the full tile rely on this.
QList<int> terrainMasks(TerrainKind kind)
{
    QList<int> masks;
    for (int mask = 0; mask < 256; ++mask)
        if (isMaskOf(mask, kind))
            masks.append(mask);
    return masks;
}

int terrainTileSize(QSize templateSize)
{
    const int tileSize = templateSize.width() / 2;
    // The odd width is tested on its own because the division drops the remainder: 65 would pass
    // as tiles of 32. The test for 0 catches an empty picture, whose height of 0 would satisfy 3 ×
    // 0.
    if (templateSize.width() % 2 != 0 || tileSize % 2 != 0 || tileSize == 0 || templateSize.height() != 3 * tileSize)
        throw UserError(QStringLiteral("Eine Terrain-Vorlage ist 2 × 3 Kacheln groß, mit einer geraden Kachelgröße "
                                       "(etwa 64 × 96 Pixel für Kacheln von 32); diese ist %1 × %2 Pixel groß.")
                            .arg(templateSize.width())
                            .arg(templateSize.height()));
    return tileSize;
}

void drawTerrainTile(const QImage &templatePicture, int mask, TerrainKind kind, QImage &target, QPoint at)
{
    const int tileSize = templatePicture.width() / 2;
    // The quarter rules would join the patch's four outer corners here; the template has a picture
    // of its own for a tile without neighbours.
    if (mask == 0) {
        copyBlock(templatePicture, {0, 0}, target, at, tileSize);
        return;
    }
    const int half = tileSize / 2;
    // Each quarter depends only on the two sides and the corner it touches, so the four are found
    // independently and together overwrite the whole tile.
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx)
            copyBlock(templatePicture, quarterSource(tileSize, mask, kind, qx, qy), target,
                      at + QPoint(qx * half, qy * half), half);
}

std::vector<TerrainTile> terrainTiles(const QImage &templatePicture, TerrainKind kind)
{
    const int tileSize = terrainTileSize(templatePicture.size());
    // copyBlock() needs source and target in one format, so the template is converted once for the
    // whole set.
    const QImage source = templatePicture.convertToFormat(QImage::Format_ARGB32);
    std::vector<TerrainTile> tiles;
    for (int mask : terrainMasks(kind)) {
        // Starts with undefined pixels; drawTerrainTile() covers them completely for each mask.
        QImage tile(tileSize, tileSize, QImage::Format_ARGB32);
        drawTerrainTile(source, mask, kind, tile, {0, 0});
        tiles.push_back({mask, tile});
    }
    return tiles;
}

QList<QPoint> terrainCells(QPoint start, int columns, int count)
{
    QList<QPoint> cells;
    QPoint cell = start;
    for (int i = 0; i < count; ++i) {
        cells.append(cell);
        // Only the first row starts at start.x(); the later ones begin at column 0. From (2, 0) in
        // 4 columns, four tiles take (2, 0), (3, 0), (0, 1) and (1, 1). Whether the rows exist is
        // left to the caller.
        cell = cell.x() + 1 < columns ? QPoint(cell.x() + 1, cell.y()) : QPoint(0, cell.y() + 1);
    }
    return cells;
}

QList<QPoint> terrainPlace(QSize picture, int tileSize, QPoint start, QSize templateSize, TerrainKind kind)
{
    return terrainPlace(TileGrid(tileSize, picture), start, templateSize, kind);
}

// Checks the template's shape, then its tile size against the grid, then the room. layTerrain()
// calls this before it touches a pixel, so a set that does not fit leaves the picture as it was.
QList<QPoint> terrainPlace(const TileGrid &grid, QPoint start, QSize templateSize, TerrainKind kind)
{
    const int tileSize = grid.tileSize();
    const int templateTile = terrainTileSize(templateSize);
    if (templateTile != tileSize)
        throw UserError(QStringLiteral("Die Terrain-Vorlage hat Kacheln von %1 Pixeln, das Tileset von %2.")
                            .arg(templateTile)
                            .arg(tileSize));
    const int columns = grid.columns();
    const QList<int> masks = terrainMasks(kind);
    const QList<QPoint> cells = terrainCells(start, columns, int(masks.size()));
    // Rows only grow along the list, so its last cell is the lowest. A picture without a whole
    // column is caught by start.x() >= columns.
    if (start.x() < 0 || start.y() < 0 || start.x() >= columns || cells.last().y() >= grid.rows())
        throw UserError(QStringLiteral("Die %1 Kacheln des Terrains passen ab Spalte %2, Zeile %3 nicht mehr ins "
                                       "Tileset (%4 × %5 Kacheln).")
                            .arg(masks.size())
                            .arg(start.x())
                            .arg(start.y())
                            .arg(columns)
                            .arg(grid.rows()));
    return cells;
}

QList<QPoint> layTerrain(QImage &picture, int tileSize, QPoint start, const QImage &templatePicture,
                         TerrainKind kind)
{
    return layTerrain(picture, TileGrid(tileSize, picture.size()), start, templatePicture, kind);
}

QList<QPoint> layTerrain(QImage &picture, const TileGrid &grid, QPoint start, const QImage &templatePicture,
                         TerrainKind kind)
{
    // The given grid may have been made over another size; the room has to be judged by the
    // picture that is drawn into.
    const TileGrid cellsOf = grid.over(picture.size());
    const QList<QPoint> cells = terrainPlace(cellsOf, start, templatePicture.size(), kind);
    const QList<int> masks = terrainMasks(kind);
    // An indexed picture's colour table is passed on, so that the copied bytes are indices into
    // that same table and not into one made for the template.
    const QImage source = picture.format() == QImage::Format_Indexed8
                              ? templatePicture.convertToFormat(picture.format(), picture.colorTable())
                              : templatePicture.convertToFormat(picture.format());
    // cells[i] belongs to masks[i], as both follow the mask order.
    for (qsizetype i = 0; i < masks.size(); ++i)
        drawTerrainTile(source, masks[i], kind, picture, cellsOf.cellOrigin(cells[i]));
    return cells;
}

QList<int> tiledWangId(int mask)
{
    // Tiled's order top, top-right, right, … is the order of the mask's bits.
    QList<int> id;
    // The shift binds tighter than the &. Mask 5 (north and east) gives 1, 0, 1, 0, 0, 0, 0, 0.
    for (int bit = 0; bit < 8; ++bit)
        id.append(mask >> bit & 1);
    return id;
}

namespace {

// Tiles are numbered row by row: cell (2, 3) in 12 columns is 38. A goneCell becomes -1, the value
// the set itself writes for having no tile.
qint64 tiledTileId(QPoint cell, int columns)
{
    return cell == PlacedTerrain::goneCell ? -1 : qint64(cell.y()) * columns + cell.x();
}

// The tiles Tiled keeps of a set: every one still in its cell but the single patch, which has
// no colour around it and which Tiled reads and saves as no Wang tile at all.
template<typename Each>
void forWangTiles(const PlacedTerrain &terrain, int columns, Each each)
{
    const QList<int> masks = terrainMasks(terrain.kind);
    // Bounded by both lists, so a set with fewer cells than masks is written as far as its cells
    // go.
    for (qsizetype i = 0; i < masks.size() && i < terrain.cells.size(); ++i)
        if (masks[i] != 0 && terrain.cells[i] != PlacedTerrain::goneCell)
            each(tiledTileId(terrain.cells[i], columns), tiledWangId(masks[i]));
}

} // namespace

// The set must have at least one cell, since the colour's tile is read from the last one.
QString tiledWangSet(const PlacedTerrain &terrain, int columns, const QString &indent)
{
    // The name stands inside quoted XML attributes, where <, & or a quote would break the element.
    const QString name = terrain.name.toHtmlEscaped();
    QString xml = indent + QStringLiteral("<wangset name=\"%1\" type=\"%2\" tile=\"-1\">\n")
                               .arg(name, terrain.kind == TerrainKind::Blob47 ? QStringLiteral("mixed")
                                                                              : QStringLiteral("edge"));
    // The full tile, every neighbour terrain, is the last in mask order.
    xml += indent + QStringLiteral(" <wangcolor name=\"%1\" color=\"%2\" tile=\"%3\" probability=\"1\"/>\n")
                        .arg(name, terrain.colour.name())
                        .arg(tiledTileId(terrain.cells.last(), columns));
    forWangTiles(terrain, columns, [&](qint64 id, const QList<int> &wangId) {
        QStringList values;
        for (int value : wangId)
            values.append(QString::number(value));
        xml += indent + QStringLiteral(" <wangtile tileid=\"%1\" wangid=\"%2\"/>\n").arg(id).arg(values.join(QLatin1Char(',')));
    });
    return xml + indent + QStringLiteral("</wangset>\n");
}

// Takes its tiles from forWangTiles() as the XML form does, so both name the same ones. The name
// goes in unescaped, as QJsonDocument does the escaping.
QByteArray tiledWangSetJson(const PlacedTerrain &terrain, int columns)
{
    QJsonArray tiles;
    forWangTiles(terrain, columns, [&](qint64 id, const QList<int> &wangId) {
        QJsonArray values;
        for (int value : wangId)
            values.append(value);
        tiles.append(QJsonObject{{QStringLiteral("tileid"), id}, {QStringLiteral("wangid"), values}});
    });
    const QJsonObject colour{{QStringLiteral("color"), terrain.colour.name()},
                             {QStringLiteral("name"), terrain.name},
                             {QStringLiteral("probability"), 1},
                             {QStringLiteral("tile"), tiledTileId(terrain.cells.last(), columns)}};
    const QJsonObject set{{QStringLiteral("colors"), QJsonArray{colour}},
                          {QStringLiteral("name"), terrain.name},
                          {QStringLiteral("tile"), -1},
                          {QStringLiteral("type"), terrain.kind == TerrainKind::Blob47 ? QStringLiteral("mixed")
                                                                                       : QStringLiteral("edge")},
                          {QStringLiteral("wangtiles"), tiles}};
    return QJsonDocument(set).toJson(QJsonDocument::Compact);
}

QStringList godotPeeringBits(int mask)
{
    // Godot's CellNeighbor order, which its property list and so its files follow; on square
    // tiles these are the eight it accepts in "match corners and sides".
    static const struct { int bit; const char *name; } bits[] = {
        {neighbour::east, "right_side"},         {neighbour::southEast, "bottom_right_corner"},
        {neighbour::south, "bottom_side"},       {neighbour::southWest, "bottom_left_corner"},
        {neighbour::west, "left_side"},          {neighbour::northWest, "top_left_corner"},
        {neighbour::north, "top_side"},          {neighbour::northEast, "top_right_corner"},
    };
    QStringList names;
    // The order comes from the table, not from the bits: mask 5 gives right_side before top_side.
    for (const auto &each : bits)
        if (mask & each.bit)
            names.append(QString::fromLatin1(each.name));
    return names;
}

int godotTerrainMode(TerrainKind kind)
{
    return kind == TerrainKind::Blob47 ? 0 : 2;
}

QStringList godotTerrainLines(const PlacedTerrain &terrain, int setIndex, int terrainIndex)
{
    const QString set = QStringLiteral("terrain_set_%1/").arg(setIndex);
    const QString own = set + QStringLiteral("terrain_%1/").arg(terrainIndex);
    const QColor &c = terrain.colour;
    // The colour parts run from 0 to 1, and QString::number() writes them with a dot whatever the
    // locale. Alpha is always 1.
    return {set + QStringLiteral("mode = %1").arg(godotTerrainMode(terrain.kind)),
            own + QStringLiteral("name = ") + godotString(terrain.name),
            own + QStringLiteral("color = Color(%1, %2, %3, 1)")
                      .arg(QString::number(c.redF(), 'g', 6), QString::number(c.greenF(), 'g', 6),
                           QString::number(c.blueF(), 'g', 6))};
}

QStringList godotTerrainTileLines(const PlacedTerrain &terrain, int setIndex, int terrainIndex)
{
    const QList<int> masks = terrainMasks(terrain.kind);
    QStringList lines;
    for (qsizetype i = 0; i < masks.size() && i < terrain.cells.size(); ++i) {
        if (terrain.cells[i] == PlacedTerrain::goneCell)
            continue;
        const QString key = cellKey(terrain.cells[i]);
        // For cell (3, 1), set 0 and terrain 2 this gives "3:1/0/terrain_set = 0", then
        // "3:1/0/terrain = 2", then one line for each peering bit, which carries the terrain's
        // index too.
        lines.append(key + QStringLiteral("terrain_set = %1").arg(setIndex));
        lines.append(key + QStringLiteral("terrain = %1").arg(terrainIndex));
        for (const QString &bit : godotPeeringBits(masks[i]))
            lines.append(key + QStringLiteral("terrains_peering_bit/%1 = %2").arg(bit).arg(terrainIndex));
    }
    return lines;
}

QColor terrainColour(const QString &name)
{
    // FNV-1a over the name: qHash() is seeded anew on every run.
    quint32 hash = 2166136261u;
    // The product wraps at 32 bits, which unsigned arithmetic defines. The cast to quint8 keeps
    // bytes above 127 from being sign-extended where char is signed.
    for (const char c : name.toUtf8())
        hash = (hash ^ quint8(c)) * 16777619u;
    // Only the hue depends on the name, so the colours are equally strong. With 360 hues, two
    // names can still meet.
    return QColor::fromHsv(int(hash % 360), 170, 220);
}

} // namespace document
