#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace document {

// Animated tiles: frames from numbered files or one strip picture, laid into consecutive
// cells of one row (the first frame is the tile maps use), and the lines the engines read.
// Nothing here reads or writes a file.

constexpr int defaultFrameDuration = 100; // milliseconds
// The most frames an animation read from a file may have, so a hostile file cannot make
// playing it slow.
constexpr int maxAnimationFrames = 4096;

// What a tile file's name says, from its base name (the name without its last suffix):
// an optional duration "@MS" at its very end, and before it an optional frame number, the
// trailing run of up to nine digits. `stem` is everything before the number, separator
// included: "walk_" for walk_07@150.png, "walk-" for walk-1.png, "walk" for walk3.png.
// The number counts by its value, so leading zeros do not matter (walk_07 is frame 7).
struct FrameName
{
    QString stem;
    std::optional<int> number;
    std::optional<int> duration; // milliseconds, at least 1
};
// Throws when the name gives a duration that is not a whole number of milliseconds from 1
// up ("walk_0@0.png").
FrameName parseFrameName(const QString &path);

struct AnimationFrame
{
    QString path;
    int tile = 0;     // which tile of the file's picture, left to right (0 but in a strip)
    int duration = 0; // milliseconds, at least 1
};

// A group of frames that plays as one animated tile; one frame is a plain tile.
struct Animation
{
    QString name; // for messages: "walk" for walk_0.png …, the file's base name otherwise
    std::vector<AnimationFrame> frames;
    bool isAnimated() const { return frames.size() > 1; }
};

// Groups tile files, in the order given, into animations. Files in one folder whose stems
// are equal (so whose names differ only by the frame number; the extension does not count)
// form one animation, frames by number; a file without a number is a plain tile of its own.
// A file that `tilesIn` says holds n > 1 tiles (a strip, see stripLength()) is an animation
// of its own of those n frames, whatever its name. Every frame lasts what its name gives,
// else `duration` milliseconds. Groups come in the order of their first files.
// Throws when two files of one group have the same number ("walk_1", "walk_01") or
// `duration` is below 1.
std::vector<Animation> groupFrames(const QStringList &paths, int duration = defaultFrameDuration,
                                   const std::function<int(const QString &path)> &tilesIn = {});

// The tile files at `paths` as the frames of one animation, in the order given, whatever
// their names say of groups: the frames a user picked. A strip (as in groupFrames()) gives
// its tiles left to right. Every frame lasts what its name gives, else `duration`
// milliseconds; the animation goes by the name of its first file's group. Throws as
// groupFrames() does for a duration.
Animation framesInOrder(const QStringList &paths, int duration = defaultFrameDuration,
                        const std::function<int(const QString &path)> &tilesIn = {});

// The number of frames in a strip: n when `picture` is one tile of `tileSize` high and n
// whole tiles wide, n ≥ 1; 0 for any other size.
int stripLength(QSize picture, int tileSize);
// The tiles of a strip left to right, each a copy of its pixels; none when `picture` is no
// strip at `tileSize`.
QList<QImage> stripFrames(const QImage &picture, int tileSize);

// Where each group goes in a tileset of `columns` whole columns, laid out from `start` one
// after another: the cell of its first frame, the others in the cells to its right. A group
// that would not fit the rest of its row starts at the next row's first cell, so no group
// ever wraps. Rows are not bounded here. Throws, naming the group, when one has more frames
// than a row has cells.
std::vector<QPoint> layOutAnimations(int columns, QPoint start, const std::vector<Animation> &groups);

// One frame of a Tiled animation: the tile it shows, by its number in the tileset.
struct TiledFrame
{
    qint64 tile = 0;
    int duration = 0; // milliseconds
};
// The <animation> element of a Tiled <tile>, as Tiled writes it: one line per element, the
// first indented by `indent`, each level one space deeper, every line ending in "\n".
// Empty for fewer than two frames: a plain tile has no animation.
QByteArray tiledAnimationXml(const std::vector<TiledFrame> &frames, const QByteArray &indent);
// The same as the "animation" array of a tile in Tiled's JSON form; empty for fewer than two.
QJsonArray tiledAnimationJson(const std::vector<TiledFrame> &frames);

// The lines of a Godot 4 TileSetAtlasSource that animate the tile at `cell` with frames of
// `durations` (milliseconds), its frames in the cells to its right. They belong to the tile,
// not to one of its alternatives, and go before its "X:Y/0 = 0" line, in the order Godot
// writes them. No newline at their ends. Empty for fewer than two frames.
QList<QByteArray> godotAnimationLines(QPoint cell, const std::vector<int> &durations);
// Where Godot takes frame `frame` of an animated tile from, in cells from the tile's own:
// `columns` frames to a row (0: all in one row), each `step` cells on from the one before
// (the tile's size in the atlas plus its animation_separation).
struct CellOffset
{
    qint64 x = 0, y = 0;
};
CellOffset godotFrameOffset(qint64 frame, qint64 columns, CellOffset step);
// The cells an animation at `cell` of `frames` frames covers besides its own: they must not
// have tile lines of their own, or Godot refuses the animation.
std::vector<QPoint> godotFrameCells(QPoint cell, int frames);
// Milliseconds as Godot writes seconds: 100 → "0.1", 1000 → "1.0", 1234 → "1.234".
QByteArray godotSeconds(int milliseconds);

} // namespace document
