#pragma once

#include "collision.h"
#include "terrain.h"
#include "engineexport.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace stamp {

// A command line that cannot be carried out as written; exit status 2.
class UsageError : public UserError
{
public:
    using UserError::UserError;
};

// A typed text as messages quote it, cut short when it is long.
inline QString quotedShort(const QString &text)
{
    constexpr qsizetype shown = 200;
    return quoted(text.size() > shown ? text.left(shown) + QStringLiteral("…") : text);
}

// Kept small, so that a list of millions of stamps costs a few dozen bytes each.
struct Stamp
{
    qint32 x = 0;
    qint32 y = 0;
    qint32 tile = 0;   // index into Job::tilePaths
    qint32 source = 0; // index into Job::sources: the argument, or the list it was read from
    quint32 line = 0;  // the line in that list; 0 for an argument
    bool cell = true;  // a cell of the grid, else a pixel offset
    bool next = false; // a bare TILE: the cell after the previous stamp's
};

// A --swap or --move: two cells, as the window's swap and move take them.
struct Rearrangement
{
    bool move = false;
    QPoint from;
    QPoint to;
    QString typed; // as the command line wrote it, for messages
};

struct Job
{
    QString tileset;
    int tileSize = document::TileGrid::defaultTileSize;
    bool tileSizeGiven = false; // without --tile-size, a Tiled file beside the tileset may give it
    int tileMargin = 0;  // pixels around all the tileset's tiles
    int tileSpacing = 0; // pixels between them
    bool gapsGiven = false; // without --tile-margin and --tile-spacing, a Tiled file may give them
    int rows = document::TileGrid::defaultRows;
    int columns = document::TileGrid::defaultColumns;
    bool gridGiven = false; // without --grid, an existing tileset keeps the counts that cover it
    bool startNew = false;
    QPoint start; // the cell of the first bare TILE
    QString tiledSuffix; // "tsx" or "tsj" to create or re-cut the Tiled tileset beside it
    bool extendPalette = false; // colours a paletted tileset lacks are appended
    bool convert = false;       // grey may become colour, 16 bits a channel 8
    bool unique = false;        // skip tiles that already stand in a whole cell
    bool turned = false;        // equal also when mirrored or turned
    bool listDuplicates = false; // print the groups of equal cells of `tileset`, stamp nothing
    bool replace = false;         // a tile replaces its cell's pixels exactly instead of compositing
    bool rememberSources = false; // create NAME.tiles, the file each cell was stamped from
    bool rebuild = false;         // stamp every linked source again whose cell no longer shows it
    std::vector<QPoint> clears;   // cells made transparent, before the stamps
    QString exportPath; // a copy for game engines, made from the result
    document::ExportSettings exportSettings;
    QStringList besideSuffixes; // companions asked for beside the export, or without one beside the tileset
    std::optional<document::CollisionMode> collision; // shapes from the pixels, kept current
    int alphaThreshold = document::defaultAlphaThreshold;
    // Bare tiles laid out as animated tiles, each frame lasting this many milliseconds
    // unless its name says otherwise.
    std::optional<int> animate;
    QString terrainTemplate; // a terrain set generated from this template, from `start` on
    document::TerrainKind terrainKind = document::TerrainKind::Blob47;
    QString terrainName = QStringLiteral("Terrain");
    std::vector<QString> tilePaths;
    // An argument as it was typed, or how messages name a list: formatted only when a message
    // needs it, as a packing run has a thousand arguments.
    std::vector<QString> sources;
    std::vector<Stamp> stamps;
    std::vector<Rearrangement> rearrangements; // in the order given, before the stamps
    QStringList mapFolders; // searched for maps and scenes as the tileset's folder is
    bool noMaps = false;    // maps and scenes stay as they are

    // The tileset's grid over a picture of `size`.
    document::TileGrid grid(QSize size) const { return document::TileGrid(tileSize, size, tileMargin, tileSpacing); }

    QString origin(const Stamp &stamp) const
    {
        const QString &source = sources[size_t(stamp.source)];
        return stamp.line == 0 ? QStringLiteral("Argument %1").arg(quotedShort(source))
                               : QStringLiteral("%1, Zeile %2").arg(source).arg(stamp.line);
    }
};

// The job the command line asks for: every option and stamp, the lists read. Throws
// UsageError for a command line that cannot be carried out as written; prints the help
// or the version and exits when asked for.
Job parse(QStringList arguments);

} // namespace stamp
