#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace document {

// A Godot 4 TileSet resource (text, format 3) that describes a tileset picture: the picture
// as an external Texture2D named relative to the .tres file (Godot resolves it against the
// resource's folder), one TileSetAtlasSource with the region size, margins and separation,
// and a line "X:Y/0 = 0" for every whole tile. Written through writeSafely().

// Writes a new TileSet `tresPath` for the picture at `picturePath` of `pictureSize`, cut into
// tiles of `tileSize` with `margin` around and `separation` between them. Returns warnings.
QStringList createGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize, int tileSize,
                               int margin = 0, int separation = 0);

// Adds to an existing TileSet the lines of the whole tiles its atlas of the picture lacks,
// by that atlas's own region size, margins and separation; every other byte stays as Godot
// wrote it (other sources, physics, terrains). Throws, leaving the file untouched, when it
// cannot be read or has no atlas of this picture. Returns warnings.
QStringList updateGodotTileset(const QString &tresPath, const QString &picturePath, QSize pictureSize);

// Keeps NAME.tres beside the picture NAME.ext current when there is one; a file that cannot
// be kept current is named in a warning.
QStringList keepGodotTilesetCurrent(const QString &picturePath, QSize pictureSize);

} // namespace document
