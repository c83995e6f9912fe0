#include "tileset.h"

#include "tilegrid.h"
#include "usererror.h"

namespace picture {

Tileset::Tileset(Use use, QObject *parent)
    : QObject(parent)
    , m_use(use)
{
}

Tileset::~Tileset() = default;

void Tileset::open(const QString &path, int tileSize, qint64 &rows, qint64 &columns)
{
    const FileVersion version = fileVersion(path);
    QImage opened = load(path);
    const qint64 coveringRows = coveringCount(rows, opened.height(), tileSize);
    const qint64 coveringColumns = coveringCount(columns, opened.width(), tileSize);
    setSize(opened, coveringColumns * tileSize, coveringRows * tileSize);
    rows = coveringRows;
    columns = coveringColumns;
    m_bands.cancel(); // its background work reads the picture about to go
    m_picture = std::move(opened);
    m_path = path;
    m_version = version;
    restart();
}

void Tileset::setPath(const QString &path)
{
    m_path = path;
    m_version = fileVersion(path);
    m_history.clear();
}

void Tileset::resize(qint64 width, qint64 height)
{
    if (!m_picture.isNull())
        m_emptyFormat = m_picture.format();
    m_bands.cancel(); // its background work reads the picture about to change
    setSize(m_picture, width, height, m_emptyFormat);
    restart();
}

// A new picture or size: a new history, and for a PNG its bands compressed in the background.
void Tileset::restart()
{
    m_history.clear();
    m_bands.cancel();
    if (m_use == Use::Interactive && savesAsPng(m_path) && !m_picture.isNull())
        m_bands.prepare(m_picture);
    emit replaced();
}

QRect Tileset::changePixels(const std::function<QRect()> &change)
{
    m_bands.finish(); // background work reads the pixels about to change
    const qint64 keyBefore = m_picture.cacheKey();
    const QRect area = change();
    if (!area.isEmpty()) {
        m_bands.changed(m_picture, keyBefore, area.top(), area.bottom());
        emit changed(area);
    }
    return area;
}

QRect Tileset::stamp(const QImage &tile, const QRect &target, int tileSize)
{
    if (m_use == Use::Batch)
        return changePixels([&] { return picture::stamp(m_picture, tile, target); });
    const QString name = TileGrid(tileSize, m_picture.size()).stampName(target.topLeft());
    return changePixels([&] { return m_history.stamp(m_picture, tile, target, name); });
}

bool Tileset::mayOverwrite()
{
    const FileVersion onDisk = fileVersion(m_path);
    if (!onDisk.exists || onDisk == m_version)
        return true;
    const QString question = QStringLiteral("%1 wurde von einem anderen Programm geändert. Soll die Datei trotzdem "
                                            "überschrieben werden?")
                                 .arg(quoted(m_path));
    if (!m_ask)
        throw cannotWrite(m_path, QStringLiteral("Ein anderes Programm hat die Datei inzwischen geändert."));
    return m_ask(question);
}

void Tileset::writeLocked()
{
    const QStringList warnings = save(m_picture, m_path, &m_bands);
    m_version = fileVersion(m_path);
    for (const QString &message : warnings)
        emit warning(message);
}

// The picture in memory is written whole, whatever happened to the file before: a failed or
// declined write leaves it behind, and the next one catches up.
bool Tileset::write()
{
    checkSavable(m_path);
    // Checked under the lock, so no other writer can land between the check and the rename.
    const WriteLock lock(m_path, m_lockWaitMs);
    if (!mayOverwrite())
        return false;
    writeLocked();
    return true;
}

bool Tileset::undo()
{
    return writeStep([this] { return m_history.undo(m_picture); });
}

bool Tileset::redo()
{
    return writeStep([this] { return m_history.redo(m_picture); });
}

bool Tileset::writeStep(const std::function<QRect()> &step)
{
    const WriteLock lock(m_path, m_lockWaitMs);
    if (!mayOverwrite())
        return false;
    changePixels(step);
    writeLocked();
    return true;
}

} // namespace picture
