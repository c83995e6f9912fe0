#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QPolygonF>
#include <QString>
#include <QVariantMap>

namespace document {

// What a tile carries beyond its pixels, kept by its cell (column, row). Nothing fills these
// yet: they are where animations, terrains, shapes, properties and a tile's source file go,
// so that every companion format reads and writes them in one place.
struct TileData
{
    struct Frame
    {
        QPoint cell;
        int milliseconds = 0;
    };
    QList<Frame> animation;
    QString terrain;
    QList<QPolygonF> shapes; // collision shapes, in the tile's pixels
    QVariantMap properties;
    QString source; // the file the tile was stamped from
};

// How the tileset's picture is cut into tiles, and what its tiles carry: the one place the
// tile size lives. Companion files are read into it and written from it.
struct TilesetDescription
{
    int tileSize = 48;
    int margin = 0;  // pixels around all the tiles
    int spacing = 0; // pixels between neighbouring tiles
    // Whether companion files take this margin and spacing (an export's); without, each keeps
    // its own and the tiles are counted without them (the tileset's own picture).
    bool givesGaps = false;
    QHash<QPoint, TileData> tiles;
};

} // namespace document
