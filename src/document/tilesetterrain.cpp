/*
 * Lays a terrain set into the picture as one step and keeps m_terrainsMade, the list of sets and
 * their cells, true to the pixels afterwards. A cell whose pixels are replaced becomes goneCell
 * instead of being removed, so the other cells keep their places in the set. followTerrains
 * records the list before and after a step, and undo and redo bring back the matching one along
 * with the picture.
 */
#include "tileset.h"

#include "picture.h"
#include "terrain.h"
#include "tilegrid.h"

#include <algorithm>

// Tileset's generation of terrain sets: the pixels as one step, the wiring with its write.
namespace document {

QList<QPoint> Tileset::filledCells(const QList<QPoint> &cells) const
{
    const TileGrid grid = this->grid();
    const ShowsPixels shows = showsPixelsOf(m_picture);
    QList<QPoint> filled;
    for (const QPoint &cell : cells)
        if (shows(grid.cellRect(cell)))
            filled << cell;
    return filled;
}

bool Tileset::generateTerrain(const QImage &templatePicture, TerrainKind kind, const QString &name, QPoint start)
{
    const TileGrid grid = this->grid();
    const PlacedTerrain placed{kind, name, terrainColour(name), terrainPlace(grid, start, templatePicture.size(), kind)};
    QList<QRect> areas;
    for (const QPoint &cell : placed.cells)
        areas << grid.cellRect(cell);
    const QString stepName = QStringLiteral("Terrain „%1“ erzeugen").arg(name);
    auto change = [&] { layTerrain(m_picture, grid, start, templatePicture, kind); };
    // The new set replaces one of its name, and the tiles of others it lays over.
    auto follow = [&](std::vector<PlacedTerrain> &terrains) {
        // A set of the same name goes whole, even where its tiles lie outside the new areas.
        std::erase_if(terrains, [&name](const PlacedTerrain &t) { return t.name == name; });
        forgetTerrainCells(terrains, areas);
        // Must come last: the new set's own cells lie in `areas`, so forgetTerrainCells would mark
        // them gone.
        terrains.push_back(placed);
    };
    bool made = false;
    try {
        made = writeLocalChange(QStringLiteral("Neu einlesen und dann erzeugen"), [&] {
            m_description.generated.push_back(placed);
            changeAsStep(areas, stepName, change, follow);
        });
    } catch (...) {
        m_description.generated.clear();
        throw;
    }
    // Written, or taken back: either way no later write carries it.
    m_description.generated.clear();
    return made;
}

void Tileset::forgetTerrainCells(std::vector<PlacedTerrain> &terrains, const QList<QRect> &areas) const
{
    const TileGrid grid = this->grid();
    for (PlacedTerrain &terrain : terrains)
        for (QPoint &cell : terrain.cells)
            for (const QRect &area : areas)
                if (cell != PlacedTerrain::goneCell && area.intersects(grid.cellRect(cell)))
                    cell = PlacedTerrain::goneCell;
    // A set goes once its last cell is gone; one without cells goes too, since all_of is true for
    // an empty list.
    std::erase_if(terrains, [](const PlacedTerrain &t) {
        return std::all_of(t.cells.begin(), t.cells.end(), [](QPoint cell) { return cell == PlacedTerrain::goneCell; });
    });
}

// Compares with m_picture, so it has to run before `next` takes its place.
void Tileset::keepTerrainsShownIn(const QImage &next)
{
    const TileGrid grid = this->grid();
    QList<QRect> changed;
    for (const PlacedTerrain &terrain : m_terrainsMade)
        for (const QPoint &cell : terrain.cells) {
            const QRect rect = grid.cellRect(cell);
            // copy() fills what lies outside a picture with blank pixels, so without the contains
            // test a blank tile cut off by a smaller picture would pass as unchanged.
            if (cell != PlacedTerrain::goneCell && (!next.rect().contains(rect) || next.copy(rect) != m_picture.copy(rect)))
                changed << rect;
        }
    forgetTerrainCells(m_terrainsMade, changed);
}

void Tileset::followCellChange(std::vector<PlacedTerrain> &terrains, const CellChange &change)
{
    for (PlacedTerrain &terrain : terrains)
        for (QPoint &cell : terrain.cells) {
            // One branch per cell: swapping (1,0) and (2,0) turns (1,0) into (2,0), and a second
            // separate test would turn it straight back.
            if (cell == change.from)
                cell = change.to;
            else if (cell == change.to)
                cell = change.kind == CellChange::Swap ? change.from : PlacedTerrain::goneCell; // moved over
        }
}

void Tileset::followTerrains(const QList<QRect> &areas, const TerrainsFollow &follow, quint64 stepsBefore)
{
    const std::vector<PlacedTerrain> before = m_terrainsMade;
    if (follow)
        follow(m_terrainsMade);
    else
        forgetTerrainCells(m_terrainsMade, areas);
    // Without a newly recorded step there is nothing for the two lists to belong to.
    if (m_history.recordedSteps() != stepsBefore)
        m_history.noteTerrains(before, m_terrainsMade);
}

void Tileset::historyUndo()
{
    // Read before undo() moves the history on; a null leaves the list as it is.
    if (const std::vector<PlacedTerrain> *terrains = m_history.undoTerrains())
        m_terrainsMade = *terrains;
    m_history.undo(m_picture, &m_format.indices);
}

void Tileset::historyRedo()
{
    if (const std::vector<PlacedTerrain> *terrains = m_history.redoTerrains())
        m_terrainsMade = *terrains;
    m_history.redo(m_picture, &m_format.indices);
}

} // namespace document
