#include "workarea.h"

#include "filedrops.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace window {

// Lies over the tileset and the tile and draws the grid and the outline of the cell under
// the pointer, only where it is exposed; the pointer passes through it.
class WorkArea::Overlay : public QWidget
{
public:
    explicit Overlay(WorkArea *area, QWidget *canvas)
        : QWidget(canvas)
        , m_area(area)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("gridOverlay"));
        setAccessibleName(QStringLiteral("Raster"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_area->m_tileset)
            return;
        const PixelMapping map = m_area->mapping();
        const QSize extent = m_area->m_tileset->pixelGeometry().size();
        const document::TileGrid cells = m_area->grid();
        const int step = cells.pitch();
        const QRect shown = map.pixelsShownIn(event->rect()).intersected(QRect(QPoint(0, 0), extent));
        QPainter painter(this);
        painter.scale(1 / map.ratio, 1 / map.ratio); // device pixels: lines one screen pixel wide
        PixelMapping::alignToDevicePixels(painter);   // where the tileset's pixels start
        const qreal scale = map.zoom;
        if (m_area->m_play->isChecked())
            drawRunningFrames(painter, scale);
        if (m_area->gridShown() && !shown.isEmpty()) {
            // A screen pixel is `scale` picture pixels wide, so a cell is a whole number of
            // screen pixels at every zoom step: the grid is one cell's texture, tiled.
            // With a spacing, each cell's far edges are lines of the texture too.
            const int cell = int(std::round(step * scale));
            const int tile = cells.spacing() > 0 ? int(std::round(cells.tileSize() * scale)) : 0;
            const QRect area(QPoint(int(std::round(shown.left() * scale)), int(std::round(shown.top() * scale))),
                             QPoint(int(std::round((shown.right() + 1) * scale)) - 1,
                                    int(std::round((shown.bottom() + 1) * scale)) - 1));
            const int origin = int(std::round(cells.margin() * scale));
            painter.setBrushOrigin(origin, origin);
            // No cell starts in the margin.
            painter.fillRect(area & QRect(QPoint(origin, origin), area.bottomRight()), gridTexture(cell, tile));
            // The far edges, where the tileset ends on a whole cell.
            const QSize end(int(std::round(extent.width() * scale)), int(std::round(extent.height() * scale)));
            if (cells.spacing() == 0 && extent.width() == cells.extent(cells.columns()) && area.right() + 1 >= end.width())
                painter.fillRect(QRect(end.width() - origin, area.top(), 1, area.height()), gridTexture(cell, tile));
            if (cells.spacing() == 0 && extent.height() == cells.extent(cells.rows()) && area.bottom() + 1 >= end.height())
                painter.fillRect(QRect(area.left(), end.height() - origin, area.width() + 1, 1), gridTexture(cell, tile));
        }
        auto outline = [&](QPoint cellAt, const QColor &colour) {
            const QRect cell = m_area->grid().cellRect(cellAt);
            const QRectF line(QPointF(std::round(cell.left() * scale) + 0.5, std::round(cell.top() * scale) + 0.5),
                              QPointF(std::round((cell.right() + 1) * scale) - 0.5,
                                      std::round((cell.bottom() + 1) * scale) - 0.5));
            painter.setPen(QPen(colour, 0));
            painter.drawRect(line);
            painter.setPen(QPen(Qt::black, 0));
            painter.drawRect(line.adjusted(1, 1, -1, -1));
        };
        for (size_t group = 0; group < m_area->m_duplicateGroups.size(); ++group) {
            // Hues a golden angle apart: neighbouring groups differ.
            const QColor colour = QColor::fromHsv(int(group * 137 % 360), 255, 255);
            for (const QPoint &cell : m_area->m_duplicateGroups[group])
                outline(cell, colour);
        }
        drawShapes(painter, shown, scale);
        if (m_area->m_hovered != QPoint(-1, -1))
            outline(m_area->m_hovered, QColor(255, 210, 0));
        if (m_area->m_dropTarget != QPoint(-1, -1))
            outline(m_area->m_dropTarget, QColor(0, 200, 255));
        if (m_area->m_tile && !m_area->m_tile->picture().isNull())
            outlineTile(painter, m_area->m_tile->pixelGeometry(), scale);
        if (!m_area->m_hint.isEmpty())
            drawHint(painter);
    }

private:
    // Each animation's running frame over its first frame's cell, pixel for pixel.
    void drawRunningFrames(QPainter &painter, qreal scale) const
    {
        const QImage &picture = m_area->m_tileset->picture();
        for (const QList<document::TileData::Frame> &frames : m_area->m_animations) {
            qint64 total = 0;
            for (const document::TileData::Frame &frame : frames)
                total += std::max(1, frame.milliseconds);
            if (frames.size() < 2 || total <= 0)
                continue;
            qint64 at = m_area->m_animationTime % total;
            qsizetype running = 0;
            while (at >= std::max(1, frames[running].milliseconds))
                at -= std::max(1, frames[running++].milliseconds);
            const QRect from = m_area->grid().cellRect(frames[running].cell), to = m_area->grid().cellRect(frames.front().cell);
            painter.drawImage(QRectF(to.left() * scale, to.top() * scale, to.width() * scale, to.height() * scale),
                              picture, from);
        }
    }

    // The collision shapes of the cells in view, filled thinly and outlined in a colour that
    // tiles rarely have.
    void drawShapes(QPainter &painter, const QRect &shown, qreal scale)
    {
        if (m_area->m_collisionShapes.isEmpty())
            return;
        const document::TileGrid grid = m_area->grid();
        painter.save();
        painter.setPen(QPen(QColor(255, 0, 200), 0));
        painter.setBrush(QColor(255, 0, 200, 70));
        for (auto it = m_area->m_collisionShapes.cbegin(); it != m_area->m_collisionShapes.cend(); ++it) {
            const QRect cell = grid.cellRect(it.key());
            if (!cell.intersects(shown))
                continue;
            for (const document::CollisionShape &shape : it.value()) {
                QPolygonF outline;
                if (shape.isPolygon()) {
                    for (const QPoint &p : shape.points)
                        outline << QPointF(cell.topLeft() + p) * scale;
                } else {
                    outline = QPolygonF(QRectF(QRectF(shape.rect.translated(cell.topLeft())).topLeft() * scale,
                                               QSizeF(shape.rect.size()) * scale));
                }
                painter.drawPolygon(outline);
            }
        }
        painter.restore();
    }

    // The tile waits to be stamped: thin marks just outside its corners tell it from the
    // tileset's own pixels, on any colour, and leave the pixels around its middle in view.
    static void outlineTile(QPainter &painter, const QRect &tile, qreal scale)
    {
        const QRectF edge(QPointF(std::round(tile.left() * scale), std::round(tile.top() * scale)),
                          QPointF(std::round((tile.right() + 1) * scale), std::round((tile.bottom() + 1) * scale)));
        const qreal reach = qMin<qreal>(12, std::floor(qMin(edge.width(), edge.height()) / 4));
        for (const auto &[colour, out] : {std::pair{QColor(0, 0, 0), 1.5}, std::pair{QColor(255, 255, 255), 0.5}}) {
            painter.setPen(QPen(colour, 0));
            const QRectF line = edge.adjusted(-out, -out, out - 1, out - 1);
            for (const auto &[corner, dx, dy] : {std::tuple{line.topLeft(), 1, 1}, std::tuple{line.topRight(), -1, 1},
                                                 std::tuple{line.bottomLeft(), 1, -1}, std::tuple{line.bottomRight(), -1, -1}}) {
                painter.drawLine(corner, corner + QPointF(dx * reach, 0));
                painter.drawLine(corner, corner + QPointF(0, dy * reach));
            }
        }
    }

    // The hint stands at the visible part's top left, whatever is scrolled.
    void drawHint(QPainter &painter)
    {
        painter.save();
        painter.resetTransform();
        const QPoint scrolled(m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value());
        const int margin = fontMetrics().height();
        const QRect room(scrolled + QPoint(margin, margin), m_area->viewport()->size() - QSize(2 * margin, 2 * margin));
        const QRect text = fontMetrics().boundingRect(room, Qt::TextWordWrap, m_area->m_hint);
        painter.fillRect(text.adjusted(-margin / 2, -margin / 2, margin / 2, margin / 2), QColor(255, 255, 255, 220));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(room, Qt::TextWordWrap, m_area->m_hint);
        painter.restore();
    }

    // One cell of the grid with the spacing after it, `side` screen pixels square: its top and
    // left edges in dark and light dashes, which show on any colour, and, for a tile `tile`
    // pixels wide (0: no spacing), its far edges too; the rest clear. Filling with it as a
    // texture costs far less than stroking each line.
    const QBrush &gridTexture(int side, int tile)
    {
        if (m_textureSide != side || m_textureTile != tile) {
            QImage texture(side, side, QImage::Format_ARGB32_Premultiplied);
            texture.fill(0);
            for (int i = 0; i < side; ++i) {
                const QRgb colour = i % 6 < 3 ? 0xff202020 : 0xffe8e8e8;
                if (tile > 0 && i > tile)
                    break; // the spacing stays clear
                texture.setPixel(i, 0, colour);
                texture.setPixel(0, i, colour);
                if (tile > 0 && tile < side) {
                    texture.setPixel(i, tile, colour);
                    texture.setPixel(tile, i, colour);
                }
            }
            m_texture = QBrush(texture);
            m_textureSide = side;
            m_textureTile = tile;
        }
        return m_texture;
    }

    QBrush m_texture;
    int m_textureSide = 0;
    int m_textureTile = 0;
    WorkArea *m_area;
};

WorkArea::WorkArea(QWidget *parent)
    : QScrollArea(parent)
    , m_grid(new QAction(QStringLiteral("Raster anzeigen"), this))
    , m_play(new QAction(QStringLiteral("Animationen abspielen"), this))
{
    setFrameShape(QFrame::NoFrame); // the work area ends where the tileset may: no border eats into it
    // A click takes the keyboard, so the history's keys work on the picture then; Tab keeps
    // the order of the two bars.
    setFocusPolicy(Qt::ClickFocus);
    setWidgetResizable(true);       // the canvas fills the view, and grows past it with the tileset
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Waagrecht blättern"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Senkrecht blättern"));

    m_grid->setCheckable(true);
    m_grid->setChecked(true);
    m_grid->setShortcut(Qt::CTRL | Qt::Key_G);
    auto *zoomIn = new QAction(QStringLiteral("Vergrößern"), this);
    zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    auto *zoomOut = new QAction(QStringLiteral("Verkleinern"), this);
    zoomOut->setShortcuts(QKeySequence::ZoomOut);
    auto *original = new QAction(QStringLiteral("Originalgröße"), this);
    original->setShortcut(Qt::CTRL | Qt::Key_0);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    auto *takeCell = new QAction(QStringLiteral("Zelle als Kachel nehmen"), this);
    for (QAction *action : {m_grid, zoomIn, zoomOut, original})
        action->setShortcutVisibleInContextMenu(true);
    m_play->setCheckable(true);
    addActions({m_grid, m_play, zoomIn, zoomOut, original, separator, takeCell});
    m_frameClock.setInterval(20);
    connect(&m_frameClock, &QTimer::timeout, this, [this] { showAnimationsAt(m_playing.elapsed()); });
    connect(m_play, &QAction::toggled, this, [this](bool on) {
        if (on)
            m_playing.start(), m_frameClock.start();
        else
            m_frameClock.stop();
        if (m_overlay)
            m_overlay->update();
    });
    connect(takeCell, &QAction::triggered, this, [this] {
        if (m_menuCell != QPoint(-1, -1))
            emit takeCellRequested(m_menuCell);
    });
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_grid, &QAction::toggled, this, [this] {
        if (m_overlay)
            m_overlay->update();
    });
    connect(zoomIn, &QAction::triggered, this, [this] { setZoomStep(m_zoomStep + 1, keyZoomAnchor()); });
    connect(zoomOut, &QAction::triggered, this, [this] { setZoomStep(m_zoomStep - 1, keyZoomAnchor()); });
    connect(original, &QAction::triggered, this, [this] { setZoomStep(originalStep, keyZoomAnchor()); });
    // The hint keeps its place in the view while the canvas scrolls under it.
    for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (m_overlay && !m_hint.isEmpty())
                m_overlay->update();
        });
}

void WorkArea::setViews(ImageView *tileset, ImageView *tile)
{
    m_tileset = tileset;
    m_tile = tile;
    QWidget *canvas = widget();
    canvas->setMouseTracking(true);
    canvas->installEventFilter(this);
    for (ImageView *view : {tileset, tile})
        view->setAttribute(Qt::WA_TransparentForMouseEvents); // the canvas takes the pointer
    m_overlay = new Overlay(this, canvas);
    m_overlay->setGeometry(canvas->rect()); // then it follows the canvas's resize events
    m_overlay->raise();
    new FileDrops(canvas, [this](const QStringList &paths, QPoint at) { emit filesDropped(paths, pictureAt(at)); });
    connect(tileset, &ImageView::pixelGeometryChanged, this, &WorkArea::updateCanvas);
    connect(tile, &ImageView::pixelGeometryChanged, this, &WorkArea::tileMoved);
    updateCanvas();
}

void WorkArea::setTileSource(const QRect &cell)
{
    m_tileSource = cell;
    tileMoved();
}

void WorkArea::tileMoved()
{
    if (!m_tile)
        return;
    // Over the pixels it was taken from, the tile lets them show through: what the file holds
    // after a swap or an undo stays visible.
    m_tile->setOpacity(m_tileSource.intersects(m_tile->pixelGeometry()) ? 0.5 : 1);
    m_overlay->update();
}

void WorkArea::setHint(const QString &hint)
{
    if (hint == m_hint)
        return;
    m_hint = hint;
    if (m_overlay)
        m_overlay->update();
}

void WorkArea::setTileSize(int pixels)
{
    m_tileSize = pixels;
    m_hovered = QPoint(-1, -1);
    if (m_overlay)
        m_overlay->update();
}

void WorkArea::setGaps(int margin, int spacing)
{
    m_margin = margin;
    m_spacing = spacing;
    m_hovered = QPoint(-1, -1);
    if (m_overlay)
        m_overlay->update();
}

bool WorkArea::gridShown() const
{
    return m_grid->isChecked();
}

PixelMapping WorkArea::mapping() const
{
    return {zoom(), devicePixelRatioF()};
}

QPoint WorkArea::pictureAt(QPointF canvasPosition) const
{
    const QPointF pixel = mapping().toPicture(canvasPosition);
    return QPoint(int(std::floor(pixel.x())), int(std::floor(pixel.y())));
}

document::TileGrid WorkArea::grid() const
{
    // Before any tileset was started or opened, the control is all there is to count.
    const QImage &tileset = m_tileset->picture();
    return {m_tileSize, tileset.isNull() ? m_tileset->pixelGeometry().size() : tileset.size(), m_margin, m_spacing};
}

QPointF WorkArea::keyZoomAnchor() const
{
    // The tile is what the user works on: it stays where it is, when it is in view.
    if (m_tile) {
        const QPointF tileCentre = QRectF(m_tile->geometry()).center()
            - QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        if (QRectF(viewport()->rect()).contains(tileCentre))
            return tileCentre;
    }
    return QRectF(viewport()->rect()).center();
}

void WorkArea::setZoomStep(int step, QPointF anchor)
{
    step = qBound(0, step, int(zoomSteps.size()) - 1);
    if (step == m_zoomStep || !m_tileset)
        return;
    const QPointF anchorOnCanvas = anchor + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPointF pixel = mapping().toPicture(anchorOnCanvas);
    m_zoomStep = step;
    for (ImageView *view : {m_tileset, m_tile})
        view->setZoom(zoom());
    updateCanvas();
    const QPointF moved = mapping().toScreen(pixel) - anchor;
    horizontalScrollBar()->setValue(qRound(moved.x()));
    verticalScrollBar()->setValue(qRound(moved.y()));
    m_overlay->update();
}

void WorkArea::updateCanvas()
{
    // The canvas is at least the tileset's size, so the view scrolls over all of it.
    widget()->setMinimumSize(mapping().coveringRect(QRect(QPoint(0, 0), m_tileset->pixelGeometry().size())).size());
    widget()->adjustSize(); // at once, not at the next layout pass: a move may scroll next
    // The canvas keeps its size when the tileset shrinks inside the view: the old grid must go.
    if (m_overlay)
        m_overlay->update();
}

void WorkArea::showTile()
{
    if (m_tile)
        ensureWidgetVisible(m_tile, 0, 0);
}

void WorkArea::setAnimations(QList<QList<document::TileData::Frame>> animations)
{
    m_animations = std::move(animations);
    if (m_overlay)
        m_overlay->update();
}

void WorkArea::showAnimationsAt(qint64 milliseconds)
{
    m_animationTime = milliseconds;
    if (m_overlay && !m_animations.isEmpty())
        m_overlay->update();
}

void WorkArea::setDuplicateGroups(std::vector<std::vector<QPoint>> groups)
{
    m_duplicateGroups = std::move(groups);
    m_overlay->update();
}

void WorkArea::setCollisionShapes(QHash<QPoint, std::vector<document::CollisionShape>> shapes)
{
    m_collisionShapes = std::move(shapes);
    m_overlay->update();
}

QString WorkArea::pointerText() const
{
    if (m_hovered == QPoint(-1, -1))
        return {};
    return grid().describe(m_hovered);
}

QPoint WorkArea::wholeCellAt(QPointF canvasPosition) const
{
    const document::TileGrid tiles = grid();
    const QPoint cell = tiles.cellAt(pictureAt(canvasPosition));
    return tiles.isWholeCell(cell) ? cell : QPoint(-1, -1);
}

QPoint WorkArea::cellOnPicture(QPointF canvasPosition) const
{
    const QPoint cell = grid().cellAt(pictureAt(canvasPosition));
    return QRect(QPoint(0, 0), m_tileset->picture().size()).intersects(grid().cellRect(cell)) ? cell : QPoint(-1, -1);
}

void WorkArea::repaintOutlines(QPoint before, QPoint after)
{
    const PixelMapping map = mapping();
    for (const QPoint &changed : {before, after})
        if (changed != QPoint(-1, -1))
            m_overlay->update(map.coveringRect(grid().cellRect(changed)).adjusted(-1, -1, 1, 1));
}

void WorkArea::setDropTarget(QPoint cell)
{
    if (cell == m_dropTarget)
        return;
    repaintOutlines(m_dropTarget, cell);
    m_dropTarget = cell;
}

// Shift + drag from one whole cell to another swaps them (with Ctrl too, moves); the cell it
// would end on is outlined meanwhile. Returns whether the event belonged to such a drag.
bool WorkArea::handleRearrangeDrag(QEvent::Type type, const QMouseEvent &mouse)
{
    const bool started = m_dragFrom != QPoint(-1, -1);
    if (type == QEvent::MouseButtonPress && mouse.button() == Qt::LeftButton
        && (mouse.modifiers() & Qt::ShiftModifier)) {
        m_dragFrom = wholeCellAt(mouse.position());
        setDropTarget(m_dragFrom);
        return true;
    }
    if (!started)
        return false;
    if (type == QEvent::MouseMove) {
        setDropTarget(wholeCellAt(mouse.position()));
        return true;
    }
    if (type == QEvent::MouseButtonRelease && mouse.button() == Qt::LeftButton) {
        const QPoint from = m_dragFrom;
        const QPoint to = wholeCellAt(mouse.position());
        m_dragFrom = QPoint(-1, -1);
        setDropTarget(QPoint(-1, -1));
        if (from != QPoint(-1, -1) && to != QPoint(-1, -1) && to != from)
            emit rearrangeRequested(from, to, mouse.modifiers() & Qt::ControlModifier);
        return true;
    }
    return false;
}

void WorkArea::hover(QPointF canvasPosition)
{
    const QPoint pixel = pictureAt(canvasPosition);
    const bool over = QRect(QPoint(0, 0), m_tileset->pixelGeometry().size()).contains(pixel);
    const QPoint cell = over ? grid().cellAt(pixel) : QPoint(-1, -1);
    if (cell == m_hovered)
        return;
    repaintOutlines(m_hovered, cell);
    m_hovered = cell;
    widget()->setToolTip(pointerText());
    widget()->setAccessibleDescription(pointerText());
}

bool WorkArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != widget() || !m_tileset)
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (event->type() != QEvent::MouseButtonRelease)
            hover(mouse->position());
        if (event->type() == QEvent::MouseButtonPress)
            setFocus(Qt::MouseFocusReason);
        if (handleRearrangeDrag(event->type(), *mouse))
            return true;
        // Window managers take Alt + click to move windows: Ctrl + click and the middle button
        // reach the program under every desktop.
        const Qt::KeyboardModifiers takeModifiers = mouse->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
        if (event->type() == QEvent::MouseButtonPress
            && ((mouse->button() == Qt::LeftButton && takeModifiers) || mouse->button() == Qt::MiddleButton)) {
            if (const QPoint cell = cellOnPicture(mouse->position()); cell != QPoint(-1, -1))
                emit takeCellRequested(cell);
            return true;
        }
        if (event->type() != QEvent::MouseButtonRelease && (mouse->buttons() & Qt::LeftButton) && !takeModifiers) {
            emit placeRequested(pictureAt(mouse->position()));
            return true;
        }
        break;
    }
    case QEvent::ContextMenu: {
        m_menuCell = cellOnPicture(static_cast<QContextMenuEvent *>(event)->pos());
        break;
    }
    case QEvent::Leave:
        hover(QPointF(-1e9, -1e9));
        break;
    case QEvent::ToolTip: {
        // The tile lets the pointer through to the canvas, so its tooltip is shown from here.
        const auto *help = static_cast<QHelpEvent *>(event);
        if (m_tile && m_tile->geometry().contains(help->pos()) && !m_tile->toolTip().isEmpty()) {
            QToolTip::showText(help->globalPos(), m_tile->toolTip() + QLatin1Char('\n') + pointerText(), widget());
            return true;
        }
        break;
    }
    case QEvent::Resize:
        m_overlay->setGeometry(widget()->rect());
        break;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void WorkArea::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (event->modifiers() & Qt::ControlModifier) {
        m_wheelRemainder += delta;
        const int steps = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
        m_wheelRemainder -= steps * QWheelEvent::DefaultDeltasPerStep;
        if (steps != 0)
            setZoomStep(m_zoomStep + steps, event->position());
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) { // sideways
        QScrollBar *bar = horizontalScrollBar();
        bar->setValue(bar->value() - delta * bar->singleStep() * 3 / QWheelEvent::DefaultDeltasPerStep);
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

} // namespace window
