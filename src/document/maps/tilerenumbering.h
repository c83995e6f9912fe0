#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QSize>

#include <optional>
#include <vector>

namespace document {

// One rearrangement of cells in the order the step made it: a swap exchanges the two cells'
// pictures, a move carries the first cell's picture to the second and leaves the first empty.
struct CellChange
{
    enum Kind { Swap, Move };
    Kind kind = Swap;
    QPoint from;
    QPoint to;
};

// Where each tile's picture went in a step that changed the picture's whole columns and rows
// and then swapped or moved cells (named in the new picture's grid). Whatever refers to a tile
// follows its picture: Tiled's numbers counted row by row over the columns, Godot's atlas
// coordinates (which a column growth does not change).
//
// A picture is gone when its cell lies outside the smaller picture or a move painted over it;
// what referred to it should then show nothing. A cell a move left empty has no picture, so
// nothing is sent there: the references to its old picture go to where the picture went.
class TileRenumbering
{
public:
    // `oldCells` and `newCells` are whole columns (width) and rows (height). Throws a UserError
    // when a change names a cell outside the new picture.
    TileRenumbering(QSize oldCells, QSize newCells, const QList<CellChange> &changes = {});

    QSize oldCells() const { return m_old; }
    QSize newCells() const { return m_new; }
    qint64 oldTileCount() const { return qint64(m_old.width()) * m_old.height(); }
    qint64 newTileCount() const { return qint64(m_new.width()) * m_new.height(); }

    // Where the picture of old cell `cell` is now; none when it is gone or `cell` was not a
    // whole cell of the old picture.
    std::optional<QPoint> newCell(QPoint oldCell) const;
    // The same for a Tiled tile number. A number outside the old picture named no picture, so it
    // is returned unchanged; -1 stands for a picture that is gone.
    qint64 newTile(qint64 oldTile) const;
    // Whether any Tiled number, or any atlas coordinate, now names another picture.
    bool changesTiles() const;
    bool changesCells() const;

private:
    static qint64 key(QPoint cell) { return (qint64(cell.x()) << 32) | quint32(cell.y()); }
    bool inOld(QPoint cell) const;
    bool inNew(QPoint cell) const;

    QSize m_old;
    QSize m_new;
    // Old cells whose picture a swap or move carried elsewhere (or painted over: none).
    QHash<qint64, std::optional<QPoint>> m_fate;
    bool m_rearranged = false;
    // Tiled numbers looked up once for tilesets of ordinary size.
    std::vector<qint64> m_table;
};

} // namespace document
