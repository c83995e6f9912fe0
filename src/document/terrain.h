#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

#include "tilegrid.h"

namespace document {

// Terrain sets from a template: the tiles that let an engine draw an area of one terrain with
// any outline, and the data that tells Tiled and Godot which tile fits which neighbours.
//
// The template is a picture of 2 × 3 tiles of an even size. Tile (0,0) is the single patch,
// used where no neighbour is terrain; tile (1,0) holds the four inner corners; the 2 × 2 tiles
// below form a patch with its border. Split into 4 × 4 quarter tiles, the patch's corner
// quarters are the outer corners, the two quarters along each side the edges and the four
// in the middle the fill.
//
// Every other tile is put together from quarters: each quarter is chosen by the two side
// neighbours it touches and the corner between them. Neither side terrain: the outer corner;
// one side: the edge along the other side; both sides but not the corner: the inner corner
// (in the sides-only set: the fill); all three: the fill. Edges and fill come from the patch
// quarter at the same position within its tile, so the patch's own four tiles come out as
// they are.

enum class TerrainKind {
    Blob47, // sides and corners: 47 tiles
    Sides16, // sides only: 16 tiles
};

// The neighbour bits of a tile's mask; a corner bit counts only with both its sides.
namespace neighbour {
constexpr int north = 1, northEast = 2, east = 4, southEast = 8, south = 16, southWest = 32, west = 64,
              northWest = 128;
}

// The masks of a set in ascending order, the order its tiles are laid out in.
QList<int> terrainMasks(TerrainKind kind);

// The tile size of a template of `templateSize`; throws a UserError saying what a template
// must be when it is not 2 × 3 tiles of an even size.
int terrainTileSize(QSize templateSize);

// Draws the tile of `mask` from `templatePicture` into `target` with its top-left pixel at
// `at`, replacing what was there, alpha included. The template must be in `target`'s format
// (32 or 64 bits a pixel) and of a valid size; `at` must leave room for the whole tile.
void drawTerrainTile(const QImage &templatePicture, int mask, TerrainKind kind, QImage &target, QPoint at);

struct TerrainTile
{
    int mask = 0;
    QImage picture; // ARGB32
};

// The set's tiles in ascending order of their masks. Throws as terrainTileSize() does.
std::vector<TerrainTile> terrainTiles(const QImage &templatePicture, TerrainKind kind);

// The cells `count` tiles take from `start` on, row by row within `columns`.
QList<QPoint> terrainCells(QPoint start, int columns, int count);

// Lays the whole set into `picture` (32 or 64 bits a pixel) from the cell `start` on, row by
// row within the picture's whole columns, and returns the cells in mask order. Throws a
// UserError when the template is not valid, its tile size is not `tileSize` or the set does
// not fit below `start`; nothing is drawn then.
// The cells layTerrain() would fill, throwing as it does, with nothing drawn.
QList<QPoint> terrainPlace(QSize picture, int tileSize, QPoint start, QSize templateSize, TerrainKind kind);
QList<QPoint> layTerrain(QImage &picture, int tileSize, QPoint start, const QImage &templatePicture,
                         TerrainKind kind);
// The same on the whole cells of `grid` over the picture, which may have a margin and spacing.
QList<QPoint> terrainPlace(const TileGrid &grid, QPoint start, QSize templateSize, TerrainKind kind);
QList<QPoint> layTerrain(QImage &picture, const TileGrid &grid, QPoint start, const QImage &templatePicture,
                         TerrainKind kind);

// A generated set as it lies in a tileset: what it is called and the cell of each tile, in
// the order of terrainMasks(kind). A tile whose cell no longer holds it (stamped over,
// cleared) has goneCell in its place and is written nowhere.
struct PlacedTerrain
{
    static constexpr QPoint goneCell{-1, -1};
    TerrainKind kind = TerrainKind::Blob47;
    QString name;
    QColor colour;
    QList<QPoint> cells;
    bool operator==(const PlacedTerrain &) const = default;
};

// Tiled's Wang id of a mask: top, top-right, right, bottom-right, bottom, bottom-left, left,
// top-left; 1 where that neighbour is terrain.
QList<int> tiledWangId(int mask);

// The <wangset> element of a set in a tileset of `columns`, each line after `indent`: type
// "mixed" for the blob set and "edge" for the sides set, one colour with the full tile as
// its tile, a <wangtile> per tile but the single patch (all zeros, which Tiled drops).
QString tiledWangSet(const PlacedTerrain &terrain, int columns, const QString &indent = QString());
// The same set as Tiled's JSON form writes it in "wangsets": name, type, tile, colors and
// wangtiles, compact.
QByteArray tiledWangSetJson(const PlacedTerrain &terrain, int columns);

// Godot's names of the peering bits a mask sets (terrains_peering_bit/NAME), in the order
// Godot lists and so writes them. Only names Godot knows for the set's mode on square tiles.
QStringList godotPeeringBits(int mask);

// Godot's terrain mode of a kind: 0 "match corners and sides", 2 "match sides".
int godotTerrainMode(TerrainKind kind);

// The TileSet's lines for terrain `terrainIndex` of terrain set `setIndex`: the set's mode,
// the terrain's name and colour. They stand before the TileSet's sources/… lines.
QStringList godotTerrainLines(const PlacedTerrain &terrain, int setIndex, int terrainIndex);

// The atlas source's lines for every tile of the set, "X:Y/0/terrain_set", "…/terrain" and
// the peering bits, in that order: Godot applies them in file order, and a tile's terrain set
// clears its terrain and bits.
QStringList godotTerrainTileLines(const PlacedTerrain &terrain, int setIndex, int terrainIndex);

// A colour of its own for a terrain, the same for the same name on every run.
QColor terrainColour(const QString &name);

} // namespace document
