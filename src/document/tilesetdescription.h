#pragma once

#include "collision.h"
#include "terrain.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QPolygonF>
#include <QString>
#include <QSet>
#include <QVariantMap>

#include <map>
#include <vector>

namespace document {

// What a tile carries beyond its pixels, kept by its cell (column, row): where animations,
// terrains, shapes, properties and a tile's source file go, so that every companion format
// reads and writes them in one place. The shapes are filled where collision shapes are made
// from the pixels.
// The per-tile data Mosaro owns in companion files, each kind recognised there as its own
// and written anew whenever it is remade; everything else in a tile is the user's. Animations
// and terrains are to follow as further kinds.
enum class OwnedPart {
    Shapes,
    Animation, // the first frame's tile carries it; its frames are the cells to its right
};

struct TileData
{
    struct Frame
    {
        QPoint cell;
        int milliseconds = 0;
        bool operator==(const Frame &) const = default;
    };
    QList<Frame> animation;
    QString terrain;
    std::vector<CollisionShape> shapes; // collision shapes, in the tile's pixels
    QVariantMap properties;
    QString source; // the file the tile was stamped from
};

// How the tileset's picture is cut into tiles, and what its tiles carry: the one place the
// tile size lives. Companion files are read into it and written from it.
struct TilesetDescription
{
    int tileSize = 48;
    // The grid's margin and spacing, which companion files read and write with the tile size.
    int margin = 0;  // pixels around all the tiles
    int spacing = 0; // pixels between neighbouring tiles
    QHash<QPoint, TileData> tiles;
    // The cells whose part of each kind was made anew since the companions were last kept
    // current: a format writes that part of those tiles from `tiles` (a tile without one loses
    // Mosaro's) and leaves every other tile's as it stands in the file.
    std::map<OwnedPart, QSet<QPoint>> remade;
    // Terrain sets generated since the companions were last kept current: a format writes
    // their wiring, in place of a set of the same name it holds, and no other write touches it.
    std::vector<PlacedTerrain> generated;
};

} // namespace document
