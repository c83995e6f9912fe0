#pragma once

#include "besidefiles.h"
#include "companionformat.h"
#include "usererror.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace document {

// Tiled tileset files that describe a tileset picture, so that a map editor reads the
// picture's grid without anyone typing it: NAME.tsx (XML) or NAME.tsj (Tiled's JSON form)
// beside the picture NAME.ext. Both are written through writeSafely(); the companion
// formats tiledXmlFormat() and tiledJsonFormat() edit them as these functions do.

// The Tiled tileset files that may describe the picture at `picturePath`: NAME.tsx, NAME.tsj.
QStringList tiledTilesetsBeside(const QString &picturePath);

class TileGrid;

// The margin around the tiles of a picture and the spacing between them.
struct TiledGaps
{
    int margin = 0;
    int spacing = 0;
};

// Writes a new Tiled tileset `tiledPath` (.tsx or .tsj) for the picture at `picturePath`, of
// `pictureSize`, cut into tiles of `tileSize`: margin and spacing as `gaps` gives them (else
// 0), the columns and tile count of its whole tiles, the picture named relative to the Tiled
// file. Returns warnings.
QStringList createTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize,
                               int tileSize, const std::optional<TiledGaps> &gaps = std::nullopt);

// Brings an existing Tiled tileset up to date with the picture at `picturePath`: its picture
// size, columns and tile count, and, when `changeTileSize`, its tile size; with `gaps`, its
// margin and spacing too. Everything else in the file stays as it was, byte for byte. Throws, leaving the file untouched, when it
// cannot be read or does not describe that picture, and throws OtherTileSize when, without
// `changeTileSize`, it describes the picture at another tile size. Returns warnings.
QStringList updateTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize, int tileSize,
                               bool changeTileSize, const std::optional<TiledGaps> &gaps = std::nullopt);

// The bytes `exportBytes` (null: the file as it is) of the Tiled tileset `exportTiledPath`, a
// .tsx of an export of the picture at `picturePath` (its whole tiles of `grid` in the same
// rows and columns), given the <tile> elements (properties, animations, shapes) and the Wang
// sets of the picture's own .tsx `ownTiledPath`, every tile number counted over the export's
// columns, in place of those it had; everything else in it stays. Null when that changes
// nothing: the own file has none, describes another picture, or either is a .tsj. Nothing is
// written. Throws when the own file cuts the picture otherwise or either file cannot be read or
// edited safely.
QByteArray carryTileData(const QString &ownTiledPath, const QString &picturePath, const TileGrid &grid,
                         const QString &exportTiledPath, const QByteArray &exportBytes);

// Brings every Tiled tileset file beside the picture that describes it up to date, asking
// `askTileSize` (when given) before changing the tile size one gives. Returns warnings, one
// for each Tiled file that could not be kept current.
QStringList keepTiledTilesetsCurrent(const QString &picturePath, QSize pictureSize, int tileSize,
                                     const std::function<bool(const QString &question)> &askTileSize);

// The tile size a Tiled tileset file beside the picture gives, when one describes this very
// picture with square tiles of a size offered; and that file. None otherwise (no file, one
// that cannot be read, one of another picture).
using TiledTileSize = CompanionTileSize;
std::optional<TiledTileSize> tiledTileSize(const QString &picturePath);

} // namespace document
