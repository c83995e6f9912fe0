/*
 * Keeps a tileset's changes as a row of steps split by m_done: those before it are in the picture,
 * those from it on can be redone. record() copies rectangles before and after a change and appends
 * a step, and the note methods attach further data to the newest done step. undo() and redo() move
 * m_done and put back pixels only, so a caller must fetch that step's formats, files, animations
 * and terrains before the move.
 */
#include "stamphistory.h"

#include "picture.h"

#include <algorithm>

namespace document {

using picture::putPixels;
using picture::stampArea;

void StampHistory::clear()
{
    m_steps.clear();
    m_done = 0;
    m_keptBytes = 0;
    m_dropped = 0;
    m_recorded = 0;
}

// Counts pixels and file bytes only. Formats, animations and terrains are left out, so noting
// those needs no change to m_keptBytes, whereas noteFiles() must adjust it.
qint64 StampHistory::Step::bytes() const
{
    qint64 total = 0;
    for (const Patch &patch : patches)
        total += patch.before.sizeInBytes() + patch.after.sizeInBytes() + patch.indicesBefore.sizeInBytes()
               + patch.indicesAfter.sizeInBytes();
    for (const FileBytes &file : files)
        total += file.before.size() + file.after.size();
    return total;
}

QList<QRect> StampHistory::Step::areas() const
{
    QList<QRect> result;
    for (const Patch &patch : patches)
        result << patch.area;
    return result;
}

QRect StampHistory::stamp(QImage &tileset, const QImage &tile, const QRect &target, const QString &name)
{
    // An empty area returns before record(), so a stamp that changes nothing also leaves the
    // redoable steps alone.
    const QRect area = stampArea(tileset, tile, target);
    if (area.isEmpty())
        return {};
    record(tileset, {area}, name, [&] { picture::stamp(tileset, tile, target); });
    return area;
}

void StampHistory::record(QImage &tileset, const QList<QRect> &areas, const QString &name,
                          const std::function<void()> &change, QImage *indices)
{
    Step step;
    step.name = name;
    const bool withIndices = indices && indices->size() == tileset.size();
    for (const QRect &area : areas)
        step.patches.push_back({area, tileset.copy(area), {}, withIndices ? indices->copy(area) : QImage(), {}});
    // Runs between the two rounds of copies; a write outside `areas` would not be undone. If it
    // throws, the history is untouched because the step is still local.
    change();
    for (Patch &patch : step.patches) {
        patch.after = tileset.copy(patch.area);
        if (withIndices)
            patch.indicesAfter = indices->copy(patch.area);
    }

    forgetRedo(); // a new step ends what could be redone
    m_keptBytes += step.bytes();
    m_steps.push_back(std::move(step));
    ++m_done;
    ++m_recorded;
    // The redoable steps are gone by now, so each dropped step was a done one and m_done falls
    // with it. With a limit of 100 and steps of 40, 40 and 50 bytes, the first goes and 90 remain.
    // A step larger than the limit on its own empties the history.
    while (m_keptBytes > m_limitBytes && !m_steps.empty()) {
        m_keptBytes -= m_steps.front().bytes();
        m_steps.pop_front();
        --m_done;
        ++m_dropped;
    }
}

void StampHistory::noteFormatChange(const codec::ColourFormat &before, const codec::ColourFormat &after)
{
    if (!canUndo())
        return;
    Step &step = m_steps[m_done - 1];
    if (!step.formatBefore)
        step.formatBefore = before; // a second change within the step keeps the first original
    step.formatAfter = after;
}

void StampHistory::noteFiles(const QList<FileBytes> &files)
{
    if (!canUndo() || files.isEmpty())
        return;
    Step &step = m_steps[m_done - 1];
    // The step's old size is taken out and its new size added to keep the total exact; the limit
    // is next applied by record().
    m_keptBytes -= step.bytes();
    step.files += files;
    m_keptBytes += step.bytes();
}

void StampHistory::noteAnimations(const Animations &before, const Animations &after)
{
    if (!canUndo())
        return;
    m_steps[m_done - 1].animationsBefore = before;
    m_steps[m_done - 1].animationsAfter = after;
}

std::optional<StampHistory::Animations> StampHistory::undoAnimations() const
{
    return canUndo() ? m_steps[m_done - 1].animationsBefore : std::nullopt;
}

std::optional<StampHistory::Animations> StampHistory::redoAnimations() const
{
    return canRedo() ? m_steps[m_done].animationsAfter : std::nullopt;
}

// The null test tells a missing file from an empty one: a file that existed but was empty needs an
// empty, non-null array, or undo skips it.
QList<FileChange> StampHistory::undoFiles() const
{
    QList<FileChange> files;
    if (canUndo())
        for (const FileBytes &file : m_steps[m_done - 1].files)
            if (!file.before.isNull())
                files.push_back({file.path, file.before});
    return files;
}

// Tests `before` here too: undo left a newly created file in place, so redo need not write it.
QList<FileChange> StampHistory::redoFiles() const
{
    QList<FileChange> files;
    if (canRedo())
        for (const FileBytes &file : m_steps[m_done].files)
            if (!file.before.isNull())
                files.push_back({file.path, file.after});
    return files;
}

// Points into the step itself, so it stays valid only while the history keeps that step.
const codec::ColourFormat *StampHistory::undoFormat() const
{
    return canUndo() && m_steps[m_done - 1].formatBefore ? &*m_steps[m_done - 1].formatBefore : nullptr;
}

const codec::ColourFormat *StampHistory::redoFormat() const
{
    return canRedo() && m_steps[m_done].formatAfter ? &*m_steps[m_done].formatAfter : nullptr;
}

void StampHistory::noteTerrains(const std::vector<PlacedTerrain> &before, const std::vector<PlacedTerrain> &after)
{
    if (!canUndo() || before == after)
        return;
    Step &step = m_steps[m_done - 1];
    if (!step.terrainsBefore)
        step.terrainsBefore = before; // a second change within the step keeps the first original
    step.terrainsAfter = after;
}

const std::vector<PlacedTerrain> *StampHistory::undoTerrains() const
{
    return canUndo() && m_steps[m_done - 1].terrainsBefore ? &*m_steps[m_done - 1].terrainsBefore : nullptr;
}

const std::vector<PlacedTerrain> *StampHistory::redoTerrains() const
{
    return canRedo() && m_steps[m_done].terrainsAfter ? &*m_steps[m_done].terrainsAfter : nullptr;
}

void StampHistory::forgetRedo()
{
    while (m_steps.size() > m_done) {
        m_keptBytes -= m_steps.back().bytes();
        m_steps.pop_back();
    }
}

int StampHistory::dropStepsOutside(const QRect &bounds)
{
    int gone = 0;
    // Erasing pulls the next step to index i, so i advances only past kept steps. m_done falls
    // only for a done step, which keeps the split between done and redoable steps in place. A step
    // without patches stays.
    for (size_t i = 0; i < m_steps.size();) {
        const QList<QRect> areas = m_steps[i].areas();
        if (std::all_of(areas.begin(), areas.end(), [&bounds](const QRect &area) { return bounds.contains(area); })) {
            ++i;
            continue;
        }
        m_keptBytes -= m_steps[i].bytes();
        m_steps.erase(m_steps.begin() + qsizetype(i));
        if (i < m_done)
            --m_done;
        ++gone;
    }
    return gone;
}

QRect StampHistory::undo(QImage &tileset, QImage *indices)
{
    if (!canUndo())
        return {};
    --m_done;
    return apply(tileset, indices, m_steps[m_done], false);
}

QRect StampHistory::redo(QImage &tileset, QImage *indices)
{
    if (!canRedo())
        return {};
    ++m_done;
    return apply(tileset, indices, m_steps[m_done - 1], true);
}

QRect StampHistory::apply(QImage &tileset, QImage *indices, const Step &step, bool after)
{
    auto put = [&](const Patch &patch, const QImage &pixels, const QImage &patchIndices) {
        putPixels(tileset, pixels, patch.area.topLeft());
        if (indices && !patchIndices.isNull() && indices->rect().contains(patch.area))
            putPixels(*indices, patchIndices, patch.area.topLeft());
    };
    QRect changed;
    // Backwards when undoing, so overlapping patches come back in the order they were made.
    if (after) {
        for (const Patch &patch : step.patches)
            put(patch, patch.after, patch.indicesAfter);
    } else {
        for (auto patch = step.patches.rbegin(); patch != step.patches.rend(); ++patch)
            put(*patch, patch->before, patch->indicesBefore);
    }
    // The result is one bounding rectangle: patches of 16 by 16 at (0,0) and (32,0) give 48 by 16,
    // including the untouched gap.
    for (const Patch &patch : step.patches)
        changed |= patch.area;
    return changed;
}


} // namespace document
