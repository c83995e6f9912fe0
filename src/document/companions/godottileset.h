#pragma once

#include "besidefiles.h"
#include "companionformat.h"
#include "tiledtileset.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace document {

// A Godot 4 TileSet resource (text, format 3) that describes a tileset picture: the picture
// as an external Texture2D named relative to the .tres file (Godot resolves it against the
// resource's folder), one TileSetAtlasSource with the region size, margins and separation,
// and a line "X:Y/0 = 0" for every tile that shows something. Written through writeSafely(),
// never larger than we read (64 MiB).

// How an atlas cuts the picture into tiles: their size, the margin around them all and the
// separation between them, in pixels.
struct GodotGrid
{
    int tileSize = 16;
    int margin = 0;
    int separation = 0;
};

// Writes a new TileSet `tresPath` for the picture at `picturePath` of `pictureSize` on
// `grid`, with a tile in every cell that shows something. Returns warnings.
QStringList createGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize,
                               const GodotGrid &grid, const ShowsPixels &shows);

// Adds to every atlas of the picture in an existing TileSet a tile for each cell the picture
// gained since `since` (beyond its previous size, or changed) that shows something, unless
// the atlas has a tile there or one of its tiles covers the cell (a larger tile, the frames
// of an animation). With `changeGrid`, the atlas takes `grid` (and the TileSet its tile
// size), tiles outside it going as in Godot's editor; without, an atlas cut into tiles of
// another size than `grid`'s throws OtherTileSize. Every other byte stays as it was. Throws,
// leaving the file untouched, when it cannot be read, has no atlas of this picture or one
// whose sizes do not describe whole tiles of the picture. Returns warnings.
QStringList updateGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize,
                               const GodotGrid &grid, bool changeGrid, const PictureChange &since,
                               const ShowsPixels &shows);

// Keeps NAME.tres beside the picture NAME.ext current when there is one, asking
// `askTileSize` (when given) before cutting it into tiles of `tileSize`; a file that cannot
// be kept current is named in a warning.
QStringList keepGodotTilesetCurrent(const QString &picturePath, QSize pictureSize, int tileSize,
                                    const PictureChange &since, const ShowsPixels &shows,
                                    const std::function<bool(const QString &question)> &askTileSize);

// The tile size NAME.tres beside the picture gives, when an atlas of it cuts this very picture
// into square tiles of a size offered; and that file.
std::optional<TiledTileSize> godotTileSize(const QString &picturePath);

} // namespace document
