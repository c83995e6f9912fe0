#pragma once

#include "duplicates.h"
#include "tilegrid.h"

#include <QImage>
#include <QMultiHash>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>

#include <optional>

namespace document {

// Lays tiles one after another into a tileset's cells, row by row within its whole columns,
// from a start cell on: the whole-tray stamp, cell after cell in the window, and the bare
// tiles of the command line. The caller stamps; a packing only says where.
class Packing
{
public:
    struct Options
    {
        // A tile that already stands in a whole cell, or equals a tile stamped earlier in
        // this packing, gets no cell.
        bool unique = false;
        // Equal also when mirrored or turned.
        bool turned = false;
        // A bare tile takes the next cell where it covers only pixels that show nothing
        // (alpha 0, or black in a picture without alpha), so it never covers a tile there.
        bool freeCells = false;
        // Cells a free cell is never taken from: those linked to a source file.
        QSet<QPoint> taken = {};
    };

    struct Place
    {
        enum Outcome {
            Placed,          // `cell` is the tile's
            PastTheLastCell, // none is left: `cell` is where the rows ran out
            SameAsCell,      // `same` names the cell the tile equals, and how it must lie
            SameAsEarlierTile,
        };
        Outcome outcome = Placed;
        QPoint cell;
        TileMatch same;
    };

    // A packing that needs only the picture's size: neither unique nor free cells.
    // The cells are `grid`'s.
    explicit Packing(const TileGrid &grid, QPoint start);
    Packing(QSize picture, int tileSize, QPoint start)
        : Packing(TileGrid(tileSize, picture), start)
    {
    }
    // A packing that looks at the pixels. `picture` must outlive it; when it changes, the
    // caller says so through stamped(). The cells are `grid`'s over the picture.
    Packing(const QImage &picture, const TileGrid &grid, QPoint start, Options options);
    Packing(const QImage &picture, int tileSize, QPoint start, Options options)
        : Packing(picture, TileGrid(tileSize, picture.size()), start, options)
    {
    }

    // Where the next bare tile goes: the cell after the previous tile's (the start cell for
    // the first), a whole cell of the picture. Once one finds none, so do the later ones.
    Place next(const QImage &tile);
    // A tile the caller puts at `cell` itself; the next bare tile follows it. Judged only
    // as a repeat.
    Place at(const QImage &tile, QPoint cell);
    // The tile of the last place given was stamped and changed `area` of the picture.
    void stamped(const QRect &area);

private:
    std::optional<Place> repeat(const QImage &tile);
    QPoint freeCellFrom(QPoint cell, QSize tile) const;
    Place give(const QImage &tile, QPoint cell, Place::Outcome outcome);

    const QImage *m_picture = nullptr;
    TileGrid m_grid;
    QPoint m_start;
    Options m_options;
    std::optional<QPoint> m_previous;
    bool m_pastTheLastCell = false;
    CellIndex m_cells;
    // The tiles stamped so far, by their hash (with `turned` one that every orientation
    // shares), with their cells.
    QMultiHash<quint64, std::pair<QImage, QPoint>> m_stamped;
    // The tile of the last place given, with its hash when it is square and unique is asked.
    QImage m_lastTile;
    std::optional<quint64> m_lastHash;
};

} // namespace document
