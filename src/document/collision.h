#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

#include "tilegrid.h"

namespace document {

// Collision shapes from a tile's alpha: a pixel is solid when its alpha is at least the
// threshold. A tile without solid pixels has no shape in any mode.

enum class CollisionMode {
    Full, // the whole cell
    Box, // one rectangle around all solid pixels
    Outline, // a polygon around each solid region
    Automatic, // the whole cell where every pixel is solid, outlines elsewhere
};

constexpr int defaultAlphaThreshold = 128;
// The most points an outline keeps.
constexpr int maxOutlinePoints = 16;

// A rectangle, or a polygon when `points` is not empty; in pixels from the cell's top-left
// corner, points on pixel corners.
struct CollisionShape
{
    QRect rect;
    QList<QPoint> points;

    bool isPolygon() const { return !points.isEmpty(); }
    bool operator==(const CollisionShape &) const = default;
};

// The shapes of the cell `cell` of `picture`.
//
// Outlines: a region is a set of solid pixels connected through sides or corners (8-connected,
// so that a diagonal line one pixel wide stays one shape). Each region's outer outline becomes
// one polygon, clockwise on screen; holes count as solid. The outline is simplified as long as
// every pixel centre still lies inside the polygon exactly when the pixel is solid, except
// pixels on the region's border (touching a pixel of the other kind by side or corner), and
// to at most maxOutlinePoints points. A region whose outline cannot keep that promise within
// that many points gets the maxOutlinePoints points that follow it most closely (each added
// where the outline strays farthest), so a border of up to a few pixels may then be misjudged.
// Where the simplified outline still passes through a corner twice (parts touching by a
// corner only), it is cut there into simple polygons.
std::vector<CollisionShape> collisionShapes(const QImage &picture, const QRect &cell,
                                            CollisionMode mode = CollisionMode::Automatic,
                                            int threshold = defaultAlphaThreshold);

// The shapes of every whole cell of `grid` over `picture` that has any, by cell.
QHash<QPoint, std::vector<CollisionShape>> cellCollisionShapes(const QImage &picture, const TileGrid &grid,
                                                               CollisionMode mode = CollisionMode::Automatic,
                                                               int threshold = defaultAlphaThreshold);

// Tiled's <objectgroup draworder="index" name="mosaro"> for a tile's shapes, each line after
// `indent`: one <object> per shape, numbered from 1, a rectangle by x, y, width and height, a
// polygon by its first point as x and y and its points relative to it.
QString tiledObjectGroup(const std::vector<CollisionShape> &shapes, const QString &indent = QString());

// Godot's lines "X:Y/0/physics_layer_0/polygon_K/points = PackedVector2Array(…)" for the
// shapes of the tile at atlas cell `cell` of `tileSize`, a rectangle as its four corners; in
// Godot's coordinates, which have their origin at the tile's centre.
QStringList godotCollisionLines(QPoint cell, int tileSize, const std::vector<CollisionShape> &shapes,
                                int physicsLayer = 0);

} // namespace document
