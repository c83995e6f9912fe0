#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace document {

// Equal tiles: whole cells of a tileset whose pixels are the same, exactly (every channel,
// alpha and the colour under alpha 0 included) or under one of the eight mirrorings and
// quarter turns of a square. Cells are compared by a hash of their pixels first and their
// bytes second. Fully transparent cells are nobody's duplicates.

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
    // Hashes every whole cell of `picture` at `tileSize`.
    void rebuild(const QImage &picture, int tileSize);
    // The pixels of `area` changed: the cells it touches are hashed again.
    void update(const QImage &picture, const QRect &area);
    // The first whole cell (row by row) that `tile` equals as it is, or, with `turned`,
    // under the first orientation that matches; none for a tile of another size, or a
    // fully transparent one.
    // `hash`, when not 0, is tileHash() of the tile as it is.
    std::optional<TileMatch> find(const QImage &picture, const QImage &tile, bool turned, quint64 hash = 0) const;
    int tileSize() const { return m_tileSize; }

private:
    int m_tileSize = 0;
    int m_columns = 0;
    QSize m_size;
    std::vector<quint64> m_hashes; // per cell, row by row; 0 for a transparent cell
    QMultiHash<quint64, int> m_cells;
};

// The groups of two or more whole cells with equal pixels, each in cell order (row by row),
// the groups in the order of their first cells. With `turned`, cells equal under any
// orientation group together. `keepGoing` is asked now and then, from any thread; false stops the search,
// which then gives nothing.
std::vector<std::vector<QPoint>> equalCells(const QImage &picture, int tileSize, bool turned,
                                            const std::function<bool()> &keepGoing = {});

// Whether `a` laid as `orientation` has exactly the pixels of `b` (both of one size and format).
bool equalUnder(const QImage &a, const QImage &b, int orientation);

// A hash of a square tile's pixels as they lie (`turned` false), or one that is the same for
// all its orientations.
quint64 tileHash(const QImage &picture, const QRect &cell, bool turned);

} // namespace document
