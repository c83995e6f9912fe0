#include "packing.h"

namespace document {

Packing::Packing(const TileGrid &grid, QPoint start)
    : m_grid(grid)
    , m_start(start)
{
}

Packing::Packing(const QImage &picture, const TileGrid &grid, QPoint start, Options options)
    : Packing(grid.over(picture.size()), start)
{
    m_picture = &picture;
    m_options = options;
    if (options.unique)
        m_cells.rebuild(picture, m_grid);
}

Packing::Place Packing::next(const QImage &tile)
{
    if (std::optional<Place> same = repeat(tile))
        return *same;
    QPoint cell = m_previous ? TileGrid::cellAfter(*m_previous, m_grid.columns()) : m_start;
    if (m_options.freeCells)
        cell = freeCellFrom(cell, tile.size());
    // Row by row, a cell past the last one is followed only by more of them.
    m_pastTheLastCell = m_pastTheLastCell || (m_options.freeCells ? cell.y() >= m_grid.rows() : !m_grid.isWholeCell(cell));
    return give(tile, cell, m_pastTheLastCell ? Place::PastTheLastCell : Place::Placed);
}

Packing::Place Packing::at(const QImage &tile, QPoint cell)
{
    if (std::optional<Place> same = repeat(tile))
        return *same;
    m_pastTheLastCell = false;
    return give(tile, cell, Place::Placed);
}

void Packing::stamped(const QRect &area)
{
    if (!m_options.unique)
        return;
    m_cells.update(*m_picture, area);
    if (m_lastHash)
        m_stamped.insert(*m_lastHash, {m_lastTile, *m_previous});
}

Packing::Place Packing::give(const QImage &tile, QPoint cell, Place::Outcome outcome)
{
    m_previous = cell;
    if (m_options.unique) // only a unique packing compares with the tiles before
        m_lastTile = tile;
    return {outcome, cell, {}};
}

// The tile stands in a whole cell already, or equals one stamped before; the whole cells
// are asked first.
std::optional<Packing::Place> Packing::repeat(const QImage &tile)
{
    m_lastHash.reset();
    if (!m_options.unique)
        return std::nullopt;
    if (std::optional<TileMatch> same = m_cells.find(*m_picture, tile, m_options.turned))
        return Place{Place::SameAsCell, {}, *same};
    if (tile.width() != tile.height() || tile.width() == 0)
        return std::nullopt;
    const quint64 hash = tileHash(tile, tile.rect(), m_options.turned);
    m_lastHash = hash;
    const QImage laid = oriented(tile, 0); // in the format compared
    const int ways = m_options.turned ? orientations : 1;
    for (auto it = m_stamped.find(hash); it != m_stamped.end() && it.key() == hash; ++it) {
        const QImage &earlier = it->first;
        for (int way = 0; way < ways; ++way)
            if (earlier.size() == tile.size() && equalUnder(oriented(earlier, way), laid, 0))
                return Place{Place::SameAsEarlierTile, {}, TileMatch{it->second, way}};
    }
    return std::nullopt;
}

// The first cell from `cell` on, row by row, where a tile of `size` covers only pixels that
// show nothing and is not taken; a cell past the last row when there is none.
QPoint Packing::freeCellFrom(QPoint cell, QSize tile) const
{
    while (cell.y() < m_grid.rows()
           && (cell.x() >= m_grid.columns() || m_options.taken.contains(cell)
               || !showsNothing(*m_picture, QRect(m_grid.cellOrigin(cell), tile))))
        cell = TileGrid::cellAfter(cell, m_grid.columns());
    return cell;
}

} // namespace document
