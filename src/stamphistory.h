#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <deque>

namespace picture {

// The stamps made into one tileset, to take them back and make them again. A step keeps
// only the rectangle its stamp changed, before and after, never a copy of the tileset;
// the kept rectangles are bounded in bytes, and the oldest steps go first.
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

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    QString undoName() const { return canUndo() ? m_steps[m_done - 1].name : QString(); }
    QString redoName() const { return canRedo() ? m_steps[m_done].name : QString(); }

    // Puts back the pixels the last stamp overwrote, exactly, and returns their area;
    // nothing happens when there is nothing to undo.
    QRect undo(QImage &tileset);
    // Makes the last undone stamp again, exactly as it was made.
    QRect redo(QImage &tileset);

    // Bytes of pixels the steps keep, and how many old steps the limit has dropped since
    // the last clear().
    qint64 keptBytes() const { return m_keptBytes; }
    int droppedSteps() const { return m_dropped; }

private:
    struct Step
    {
        QRect area;
        QImage before;
        QImage after;
        QString name;
        qint64 bytes() const { return before.sizeInBytes() + after.sizeInBytes(); }
    };

    static QRect put(QImage &tileset, const QRect &area, const QImage &pixels);

    std::deque<Step> m_steps;
    size_t m_done = 0; // steps before this index are in the tileset
    qint64 m_limitBytes;
    qint64 m_keptBytes = 0;
    int m_dropped = 0;
};

} // namespace picture
