#pragma once

#include "collision.h"
#include "imageview.h"
#include "tilegrid.h"
#include "tilesetdescription.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QEvent>
#include <QScrollArea>

#include <array>
#include <vector>

class QAction;
class QMouseEvent;

namespace window {

// The work area: shows the tileset and the tile at a zoom, scrolls when they do not fit,
// draws the tile grid and outlines the cell under the pointer, and turns left clicks and
// drags into placement requests. Everything it is told and tells is in picture pixels.
class WorkArea : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr std::array<qreal, 10> zoomSteps{0.25, 0.5, 1, 2, 3, 4, 6, 8, 12, 16};
    static constexpr int originalStep = 2; // 100 %

    explicit WorkArea(QWidget *parent = nullptr);

    // The controls it shows, children of its widget(): the tileset, which bounds the grid
    // and the scrolling, and the tile above it.
    void setViews(ImageView *tileset, ImageView *tile);
    // The grid's tile size, margin and spacing in picture pixels.
    void setTileSize(int pixels);
    void setGaps(int margin, int spacing);

    qreal zoom() const { return zoomSteps[size_t(m_zoomStep)]; }
    // Zooms to a step, keeping the picture pixel under `anchor` (in the viewport) in place.
    void setZoomStep(int step, QPointF anchor);
    bool gridShown() const;

    // Outlines each group of cells in a colour of its own; empty takes them away.
    void setDuplicateGroups(std::vector<std::vector<QPoint>> groups);
    const std::vector<std::vector<QPoint>> &duplicateGroups() const { return m_duplicateGroups; }

    // Draws these collision shapes over their cells; empty takes them away.
    void setCollisionShapes(QHash<QPoint, std::vector<document::CollisionShape>> shapes);
    const QHash<QPoint, std::vector<document::CollisionShape>> &collisionShapes() const { return m_collisionShapes; }

    // The cell of the tileset the tile's pixels were taken from; empty for none. Over it the
    // tile is drawn half transparent.
    void setTileSource(const QRect &cell);
    // A few words shown over the view, where no tileset hides them; empty for none.
    void setHint(const QString &hint);
    QString hint() const { return m_hint; }

    // The tileset's animated tiles, each its frames from the first on; while "Animationen
    // abspielen" is checked, the first frame's cell shows the frame that runs.
    void setAnimations(QList<QList<document::TileData::Frame>> animations);
    // Shows each animation's frame `milliseconds` after it started.
    void showAnimationsAt(qint64 milliseconds);

    // The cell of the picture the context menu was last opened over; (-1, -1) for none.
    QPoint menuCell() const { return m_menuCell; }

    // Scrolls just enough to show the whole tile.
    void showTile();
    // What the pointer is over, "Spalte 7, Zeile 3 – Kachel 43"; empty off the tileset control.
    // Tiles are counted over the picture, which "Neu" may leave of another size than the control.
    QString pointerText() const;

signals:
    // The left button went down at, or was dragged to, this picture pixel.
    void placeRequested(QPoint pixel);
    // Alt + click, Ctrl + click, a middle click, or the context menu's "Zelle als Kachel
    // nehmen": this cell's pixels are to become the tile.
    void takeCellRequested(QPoint cell);
    // A cell was dragged with Shift held onto another whole cell: swap the two, or with
    // Ctrl held too, move the first onto the second.
    void rearrangeRequested(QPoint from, QPoint to, bool move);
    // Files from a file manager were dropped at this picture pixel.
    void filesDropped(const QStringList &paths, QPoint pixel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    class Overlay;

    PixelMapping mapping() const;
    QPoint pictureAt(QPointF canvasPosition) const;
    document::TileGrid grid() const;
    void hover(QPointF canvasPosition);
    // The whole cell of the picture under a canvas position; (-1, -1) for none.
    QPoint wholeCellAt(QPointF canvasPosition) const;
    // The cell under a canvas position when it lies at least partly on the picture.
    QPoint cellOnPicture(QPointF canvasPosition) const;
    void repaintOutlines(QPoint before, QPoint after);
    void setDropTarget(QPoint cell);
    bool handleRearrangeDrag(QEvent::Type type, const QMouseEvent &mouse);
    void updateCanvas();
    // Where the keys zoom about: the tile's middle when it is in view, else the view's.
    QPointF keyZoomAnchor() const;
    void tileMoved();

    ImageView *m_tileset = nullptr;
    ImageView *m_tile = nullptr;
    Overlay *m_overlay = nullptr;
    QAction *m_grid;
    QAction *m_play;
    QTimer m_frameClock;
    QElapsedTimer m_playing;
    qint64 m_animationTime = 0;
    QList<QList<document::TileData::Frame>> m_animations;
    int m_tileSize = 48;
    int m_margin = 0;
    int m_spacing = 0;
    int m_zoomStep = originalStep;
    int m_wheelRemainder = 0;   // touchpads send wheel deltas smaller than one step
    std::vector<std::vector<QPoint>> m_duplicateGroups;
    QHash<QPoint, std::vector<document::CollisionShape>> m_collisionShapes;
    QRect m_tileSource;
    QString m_hint;
    QPoint m_hovered{-1, -1};   // the cell under the pointer; (-1, -1) for none
    QPoint m_menuCell{-1, -1};  // the cell the context menu was opened over
    QPoint m_dragFrom{-1, -1};  // the cell a Shift-drag started on
    QPoint m_dropTarget{-1, -1}; // the whole cell it would end on
};

} // namespace window
