#include "tileset.h"

#include "picture.h"
#include "terrain.h"
#include "tilegrid.h"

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
    bool made = false;
    try {
        made = writeLocalChange(QStringLiteral("Neu einlesen und dann erzeugen"), [&] {
            m_description.generated.push_back(placed);
            changeAsStep(areas, stepName, change);
        });
    } catch (...) {
        m_description.generated.clear();
        throw;
    }
    // Written, or taken back: either way no later write carries it.
    m_description.generated.clear();
    if (made) {
        std::erase_if(m_terrainsMade, [&name](const PlacedTerrain &t) { return t.name == name; });
        m_terrainsMade.push_back(placed);
    }
    return made;
}

} // namespace document
