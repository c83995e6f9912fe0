#include "tiletray.h"

#include "checkerboard.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>

namespace window {

namespace {

// A thumbnail on a checkerboard, so half-transparent pixels show as such; a tile the tileset
// holds already has a teal frame.
QIcon thumbnail(const QImage &pixels, bool standing)
{
    QImage board(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&board);
    paintCheckerboard(painter, board.rect());
    painter.drawImage(0, 0, pixels);
    if (standing) {
        painter.setPen(QPen(QColor(0, 150, 160), 3));
        painter.drawRect(QRectF(board.rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
    painter.end();
    // The same pixels when selected: the style would tint them.
    const QPixmap pixmap = QPixmap::fromImage(board);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

// Thumbnails on a checkerboard, and names cut at their end, so the size mark of a tile of
// another size stays in view.
class NameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QImage pixels = index.data(Qt::DecorationRole).value<QImage>();
        if (!pixels.isNull())
            option->icon = thumbnail(pixels, index.data(document::TileTrayModel::standingRole).toBool());
        const QString mark = index.data(document::TileTrayModel::sizeMarkRole).toString();
        const QString name = option->text.left(option->text.size() - mark.size());
        const int room = option->rect.width() - 6; // the style's text margins
        if (room > 0)
            option->text = TileTray::shownName(name, mark, option->fontMetrics, room);
    }
};

} // namespace

QString TileTray::shownName(const QString &name, const QString &sizeMark, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(name + sizeMark) <= width)
        return name + sizeMark;
    return metrics.elidedText(name, Qt::ElideRight, qMax(0, width - metrics.horizontalAdvance(sizeMark))) + sizeMark;
}

TileTray::TileTray(QWidget *parent)
    : QListView(parent)
    , m_tiles(new document::TileTrayModel(this))
{
    setModel(m_tiles);
    connect(m_tiles, &QAbstractItemModel::rowsRemoved, this, [this] { m_settingCurrent = false; });
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setItemDelegate(new NameDelegate(this));
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    // Three columns of the middle size.
    setFixedWidth(3 * (thumbnailSides[2] + 24) + 1 + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setThumbnailSide(m_tiles->thumbnailSide());
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAccessibleName(QStringLiteral("Kachelvorrat"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Vorrat waagrecht blättern"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vorrat blättern"));
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (!m_settingCurrent && current.isValid())
            emit tileChosen(m_tiles->path(current.row()));
    });
    // A click on the current tile loads it again too, as "Pfad" would.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index == m_currentAtPress)
            emit tileChosen(m_tiles->path(index.row()));
    });
}

void TileTray::mousePressEvent(QMouseEvent *event)
{
    // Has to be read before the base handler, which moves the current index to the pressed tile.
    m_currentAtPress = currentIndex();
    QListView::mousePressEvent(event);
}

// Removing the current entry makes a neighbour current; that chooses no tile either. The
// selection model makes it current after this view has seen the removal begin, so the guard
// lasts until the rows are gone.
void TileTray::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    m_settingCurrent = true;
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void TileTray::setCurrentRow(int row)
{
    const QModelIndex index = m_tiles->index(row);
    if (index.isValid() && index == currentIndex())
        return; // keeps the selection a click around it is making
    m_settingCurrent = true;
    // Flags of its own: Ctrl or Shift held for another command must not toggle or extend.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_settingCurrent = false;
}

QList<int> TileTray::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TileTray::setThumbnailSide(int pixels)
{
    m_tiles->setThumbnailSide(pixels);
    setIconSize(QSize(pixels, pixels));
    fitGridToWidth();
}

// The columns share the whole width, so the grid fills the tray.
void TileTray::fitGridToWidth()
{
    const int side = m_tiles->thumbnailSide();
    const int width = viewport()->width() - 1; // a column reaching the very edge would wrap
    const int columns = qMax(1, width / (side + 24));
    setGridSize(QSize(qMax(side + 24, width / columns), side + 2 * fontMetrics().height()));
}

void TileTray::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    fitGridToWidth();
}

void TileTray::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QListView::wheelEvent(event);
        return;
    }
    m_wheelRemainder += event->angleDelta().y();
    const int steps = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRemainder -= steps * QWheelEvent::DefaultDeltasPerStep;
    const auto at = std::find(thumbnailSides.begin(), thumbnailSides.end(), m_tiles->thumbnailSide());
    const int step = qBound(0, int(at - thumbnailSides.begin()) + steps, int(thumbnailSides.size()) - 1);
    if (steps != 0)
        setThumbnailSide(thumbnailSides[size_t(step)]);
    event->accept();
}

} // namespace window
