/*
 * Works out where each tile's picture ends up after the grid was resized and cells were swapped or
 * moved. The constructor replays the changes in order and records a result only for touched cells;
 * an untouched cell keeps its coordinates as long as the new grid contains it. newCell() answers
 * from that record, and newTile() turns the answer into a row-by-row number, through a table when
 * one was built.
 */
#include "tilerenumbering.h"

#include "tilegrid.h"
#include "usererror.h"

namespace document {

namespace {

// Above this many tiles the numbers are worked out on each call instead of from a table.
constexpr qint64 maxTable = 1 << 20;

}

TileRenumbering::TileRenumbering(QSize oldCells, QSize newCells, const QList<CellChange> &changes)
    : m_old(oldCells)
    , m_new(newCells)
{
    // What picture (named by its old cell) each touched position of the new grid holds.
    QHash<qint64, std::optional<QPoint>> holds;
    auto held = [&](QPoint cell) -> std::optional<QPoint> {
        const auto found = holds.constFind(key(cell));
        if (found != holds.constEnd())
            return *found;
        return inOld(cell) ? std::optional<QPoint>(cell) : std::nullopt;
    };
    for (const CellChange &change : changes) {
        for (QPoint cell : {change.from, change.to})
            if (!inNew(cell))
                throw UserError(QStringLiteral("%1 liegt außerhalb des Tilesets.").arg(TileGrid::cellName(cell)));
        // Both contents are read before either is written, otherwise a swap would leave one
        // picture in both cells.
        const std::optional<QPoint> from = held(change.from);
        const std::optional<QPoint> to = held(change.to);
        holds[key(change.to)] = from;
        holds[key(change.from)] = change.kind == CellChange::Swap ? to : std::nullopt;
    }
    // Every picture that started at a touched position is gone unless some position holds it.
    for (auto it = holds.constBegin(); it != holds.constEnd(); ++it) {
        const QPoint position(int(it.key() >> 32), int(qint32(quint32(it.key()))));
        if (inOld(position))
            m_fate.insert(it.key(), std::nullopt);
    }
    // Runs after the loop above has marked touched cells as gone, so a picture found at some
    // position overrides that mark. Moving (0,0) onto (1,0) gives (0,0) the fate (1,0), while
    // (1,0) stays gone.
    for (auto it = holds.constBegin(); it != holds.constEnd(); ++it)
        if (it.value())
            m_fate[key(*it.value())] = QPoint(int(it.key() >> 32), int(qint32(quint32(it.key()))));
    // Two swaps that cancel out leave each fate equal to its own cell, so nothing counts as
    // rearranged.
    for (auto it = m_fate.constBegin(); it != m_fate.constEnd(); ++it) {
        const QPoint from(int(it.key() >> 32), int(qint32(quint32(it.key()))));
        if (it.value() != std::optional<QPoint>(from))
            m_rearranged = true;
    }
    // Must come after m_rearranged is set, since changesTiles() reads it.
    if (oldTileCount() <= maxTable && changesTiles()) {
        m_table.resize(size_t(oldTileCount()));
        for (qint64 tile = 0; tile < oldTileCount(); ++tile) {
            const auto cell = newCell(QPoint(int(tile % m_old.width()), int(tile / m_old.width())));
            m_table[size_t(tile)] = cell ? qint64(cell->y()) * m_new.width() + cell->x() : -1;
        }
    }
}

bool TileRenumbering::inOld(QPoint cell) const
{
    return cell.x() >= 0 && cell.y() >= 0 && cell.x() < m_old.width() && cell.y() < m_old.height();
}

bool TileRenumbering::inNew(QPoint cell) const
{
    return cell.x() >= 0 && cell.y() >= 0 && cell.x() < m_new.width() && cell.y() < m_new.height();
}

std::optional<QPoint> TileRenumbering::newCell(QPoint oldCell) const
{
    if (!inOld(oldCell))
        return std::nullopt;
    const auto found = m_fate.constFind(key(oldCell));
    if (found != m_fate.constEnd())
        return *found;
    return inNew(oldCell) ? std::optional<QPoint>(oldCell) : std::nullopt;
}

qint64 TileRenumbering::newTile(qint64 oldTile) const
{
    if (oldTile < 0 || oldTile >= oldTileCount())
        return oldTile;
    if (!m_table.empty())
        return m_table[size_t(oldTile)];
    if (!changesTiles())
        return oldTile;
    // From 4 to 5 columns, tile 6 is cell (2,1) and becomes 1 * 5 + 2 = 7.
    const auto cell = newCell(QPoint(int(oldTile % m_old.width()), int(oldTile / m_old.width())));
    return cell ? qint64(cell->y()) * m_new.width() + cell->x() : -1;
}

bool TileRenumbering::changesTiles() const
{
    // In a single row the number equals the column, so widening changes no number; with two rows
    // widened from 4 to 5 columns, tile 4 becomes 5.
    return changesCells() || (m_new.width() != m_old.width() && m_old.height() > 1);
}

bool TileRenumbering::changesCells() const
{
    return m_rearranged || m_new.width() < m_old.width() || m_new.height() < m_old.height();
}

} // namespace document
