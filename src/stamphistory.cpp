/*
 * Lets stamps in a tileset be undone and redone by copying small rectangles of pixels back into
 * it. m_done splits the steps into those in the picture and those that can be redone, and undo and
 * redo move it by one. The picture must hold the recorded state, since put overwrites without
 * comparing.
 */
#include "stamphistory.h"

#include "picture.h"

#include <cstring>

namespace picture {

void StampHistory::clear()
{
    m_steps.clear();
    m_done = 0;
    m_keptBytes = 0;
    m_dropped = 0;
}

QRect StampHistory::stamp(QImage &tileset, const QImage &tile, const QRect &target, const QString &name)
{
    const QRect area = stampArea(tileset, tile, target);
    if (area.isEmpty())
        return {};
    Step step{area, tileset.copy(area), {}, name};
    picture::stamp(tileset, tile, target);
    step.after = tileset.copy(area);

    while (m_steps.size() > m_done) { // a new stamp ends what could be redone
        m_keptBytes -= m_steps.back().bytes();
        m_steps.pop_back();
    }
    m_keptBytes += step.bytes();
    m_steps.push_back(std::move(step));
    ++m_done;
    // No redo steps are left here, so dropping the front keeps m_done equal to the number of
    // steps; a step larger than the limit drops itself too.
    while (m_keptBytes > m_limitBytes && !m_steps.empty()) {
        m_keptBytes -= m_steps.front().bytes();
        m_steps.pop_front();
        --m_done;
        ++m_dropped;
    }
    return area;
}

QRect StampHistory::undo(QImage &tileset)
{
    if (!canUndo())
        return {};
    --m_done;
    return put(tileset, m_steps[m_done].area, m_steps[m_done].before);
}

QRect StampHistory::redo(QImage &tileset)
{
    if (!canRedo())
        return {};
    ++m_done;
    return put(tileset, m_steps[m_done - 1].area, m_steps[m_done - 1].after);
}

QRect StampHistory::put(QImage &tileset, const QRect &area, const QImage &pixels)
{
    const qsizetype bytes = qsizetype(area.width()) * 4;
    for (int y = 0; y < area.height(); ++y)
        memcpy(tileset.scanLine(area.top() + y) + qsizetype(area.left()) * 4, pixels.constScanLine(y), bytes);
    return area;
}

} // namespace picture
