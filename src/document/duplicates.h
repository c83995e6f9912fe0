#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include "tilegrid.h"

#include <functional>
#include <optional>
#include <vector>

namespace document {

// Equal tiles: whole cells of a tileset that show the same pixels, exactly or under one of
// the eight mirrorings and quarter turns of a square. Pixels compare by every channel at the
// picture's own depth (8 or 16 bits), except that pixels of alpha 0 are equal whatever colour
// they hide: a stamp never copies that colour. Cells are compared by a hash of what they show
// first and their pixels second. Fully transparent cells are nobody's duplicates.

// The eight ways a square tile can lie: 0 as it is, 1–3 turned right by 90, 180 and 270
// degrees, 4 mirrored left to right, 5 mirrored top to bottom, 6 and 7 mirrored about a
// diagonal.
constexpr int orientations = 8;
// `tile` turned or mirrored as `orientation` says.
QImage oriented(const QImage &tile, int orientation);
// "gespiegelt" or "gedreht" for an orientation other than 0.
QString orientationName(int orientation);

// Where a tile stands: the cell, and how the tile must lie to equal it.
struct TileMatch
{
    QPoint cell;
    int orientation = 0;
};

// The hashes of a tileset's whole cells, kept up to date as the picture changes, to find
// where a tile already stands.
class CellIndex
{
public:
    // Hashes every whole cell of `picture` on `grid` (its own picture size is not used).
    void rebuild(const QImage &picture, const TileGrid &grid);
    void rebuild(const QImage &picture, int tileSize) { rebuild(picture, TileGrid(tileSize, picture.size())); }
    // The pixels of `area` changed: the cells it touches are hashed again.
    void update(const QImage &picture, const QRect &area);
    // The first whole cell (row by row) that `tile` equals as it is, or, with `turned`,
    // under the first orientation that matches; none for a tile of another size, or a
    // fully transparent one.
    // `hash`, when not 0, is tileHash() of the tile as it is.
    std::optional<TileMatch> find(const QImage &picture, const QImage &tile, bool turned, quint64 hash = 0) const;
    int tileSize() const { return m_grid.tileSize(); }

private:
    TileGrid m_grid{0, {}};
    int m_columns = 0;
    QSize m_size;
    std::vector<quint64> m_hashes; // per cell, row by row; 0 for a transparent cell
    QMultiHash<quint64, int> m_cells;
};

// The groups of two or more whole cells with equal pixels, each in cell order (row by row),
// the groups in the order of their first cells. With `turned`, cells equal under any
// orientation group together. `keepGoing` is asked now and then, from any thread; false stops the search,
// which then gives nothing.
// The cells are those of `grid` over the picture.
std::vector<std::vector<QPoint>> equalCells(const QImage &picture, const TileGrid &grid, bool turned,
                                            const std::function<bool()> &keepGoing = {});
inline std::vector<std::vector<QPoint>> equalCells(const QImage &picture, int tileSize, bool turned,
                                                   const std::function<bool()> &keepGoing = {})
{
    return equalCells(picture, TileGrid(tileSize, picture.size()), turned, keepGoing);
}
// The same groups, a cell at a time (`startsGroup` true for the first of each), holding
// 8 bytes a cell besides the picture; false when `keepGoing` stopped the search first.
using CellVisitor = std::function<void(const QPoint &cell, bool startsGroup)>;
bool visitEqualCells(const QImage &picture, const TileGrid &grid, bool turned, const CellVisitor &visit,
                     const std::function<bool()> &keepGoing = {});
inline bool visitEqualCells(const QImage &picture, int tileSize, bool turned, const CellVisitor &visit,
                            const std::function<bool()> &keepGoing = {})
{
    return visitEqualCells(picture, TileGrid(tileSize, picture.size()), turned, visit, keepGoing);
}

// Whether `a` laid as `orientation` shows the pixels of `b` (both square, of one size).
bool equalUnder(const QImage &a, const QImage &b, int orientation);

// Whether every pixel of `area` (clipped to the picture, and not empty there) has alpha 0,
// or, in a picture without alpha, is black: a cell that holds nothing yet.
bool showsNothing(const QImage &picture, const QRect &area);

// A hash of what a square tile shows as it lies (`turned` false), or, with `turned`, the
// least of its eight orientations' hashes, which all of them share.
quint64 tileHash(const QImage &picture, const QRect &cell, bool turned);

} // namespace document
