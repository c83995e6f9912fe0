#pragma once

#include "colourformat.h"
#include "references.h"
#include "terrain.h"
#include "tilesetdescription.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <QList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace document {

// The stamps and other changes made into one tileset, to take them back and make them
// again. A step keeps only the rectangles it changed, before and after, never a copy of the
// tileset; the kept rectangles are bounded in bytes, and the oldest steps go first.
class StampHistory
{
public:
    static constexpr qint64 defaultLimitBytes = qint64(256) << 20;

    explicit StampHistory(qint64 limitBytes = defaultLimitBytes)
        : m_limitBytes(limitBytes)
    {
    }

    // Forgets every step, for a tileset opened or started anew.
    void clear();

    // Stamps as picture::stamp does and records the step under `name` (what the menus
    // show, "Kachel bei Spalte 7, Zeile 3"). A stamp that changes nothing is not recorded.
    // Clears what could be redone. Returns the changed area.
    QRect stamp(QImage &tileset, const QImage &tile, const QRect &target, const QString &name);
    // Records `change`, which changes only `areas` of the tileset (inside it), as one step
    // under `name`. Clears what could be redone. `indices`, when it is a plane of the file's
    // palette indices the tileset's size, is kept alike: a colour the palette holds twice
    // comes back at its own entry.
    void record(QImage &tileset, const QList<QRect> &areas, const QString &name,
                const std::function<void()> &change, QImage *indices = nullptr);

    // How many steps were recorded since the last clear(), to tell whether a change made one.
    quint64 recordedSteps() const { return m_recorded; }
    // Notes that the write of the last step changed how the file stores its pixels (a palette
    // extended, grey saved as colour) from `before` to `after`.
    void noteFormatChange(const codec::ColourFormat &before, const codec::ColourFormat &after);
    // The format the next undo or redo gives the file back; null where the step changed none.
    const codec::ColourFormat *undoFormat() const;
    const codec::ColourFormat *redoFormat() const;

    // Notes the other files the write of the last step rewrote (companions, maps, scenes): their
    // bytes before and after, so undo and redo give each back byte for byte. A file without
    // bytes before did not exist; undo leaves it.
    struct FileBytes
    {
        QString path;
        QByteArray before, after;
    };
    void noteFiles(const QList<FileBytes> &files);
    // The paths and bytes the next undo or redo writes beside the picture.
    QList<FileChange> undoFiles() const;
    QList<FileChange> redoFiles() const;
    // The tiles' animations, by their first frame's cell.
    using Animations = QHash<QPoint, QList<TileData::Frame>>;
    // Notes that the last step changed the tiles' animations from `before` to `after`, so undo
    // and redo give them back also where no file beside the tileset holds them.
    void noteAnimations(const Animations &before, const Animations &after);
    // The animations the next undo or redo gives back; none where the step changed none.
    std::optional<Animations> undoAnimations() const;
    std::optional<Animations> redoAnimations() const;
    // Notes the terrain sets the tileset held generated before and after the last step, which
    // undo and redo give back with its pixels; null where the step changed none.
    void noteTerrains(const std::vector<PlacedTerrain> &before, const std::vector<PlacedTerrain> &after);
    const std::vector<PlacedTerrain> *undoTerrains() const;
    const std::vector<PlacedTerrain> *redoTerrains() const;
    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    QString undoName() const { return canUndo() ? m_steps[m_done - 1].name : QString(); }
    QString redoName() const { return canRedo() ? m_steps[m_done].name : QString(); }
    // The rectangles the next undo or redo changes.
    QList<QRect> undoAreas() const { return canUndo() ? m_steps[m_done - 1].areas() : QList<QRect>(); }
    QList<QRect> redoAreas() const { return canRedo() ? m_steps[m_done].areas() : QList<QRect>(); }

    // Puts back the pixels the last step overwrote, exactly, and returns the rectangle around
    // them; nothing happens when there is nothing to undo. The plane of `indices` too, where
    // the step kept it.
    QRect undo(QImage &tileset, QImage *indices = nullptr);
    // Makes the last undone step again, exactly as it was made.
    QRect redo(QImage &tileset, QImage *indices = nullptr);

    // Forgets the steps that could be redone (a step taken back because its write was declined).
    void forgetRedo();

    // Forgets the steps that change pixels outside `bounds` (a picture that another program
    // made smaller); the others stay. Returns how many went.
    int dropStepsOutside(const QRect &bounds);

    // Bytes of pixels the steps keep, and how many old steps the limit has dropped since
    // the last clear().
    qint64 keptBytes() const { return m_keptBytes; }
    int droppedSteps() const { return m_dropped; }

private:
    struct Patch
    {
        QRect area;
        QImage before;
        QImage after;
        QImage indicesBefore, indicesAfter; // null where no plane of indices was given
    };
    struct Step
    {
        std::vector<Patch> patches;
        QString name;
        std::optional<codec::ColourFormat> formatBefore, formatAfter;
        QList<FileBytes> files;
        std::optional<Animations> animationsBefore, animationsAfter;
        std::optional<std::vector<PlacedTerrain>> terrainsBefore, terrainsAfter;
        qint64 bytes() const;
        QList<QRect> areas() const;
    };

    static QRect apply(QImage &tileset, QImage *indices, const Step &step, bool after);

    std::deque<Step> m_steps;
    size_t m_done = 0; // steps before this index are in the tileset
    qint64 m_limitBytes;
    qint64 m_keptBytes = 0;
    int m_dropped = 0;
    quint64 m_recorded = 0;
};

} // namespace document
