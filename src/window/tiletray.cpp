/*
 * Shows the tiles in one column and reports the user's picks through tileChosen. A new current
 * index emits it, while a click on the tile that was already current emits it from the clicked
 * handler. Changes made by setCurrentRow() or by removing rows raise m_settingCurrent, which
 * silences the first route.
 */
#include "tiletray.h"

#include <QScrollBar>

namespace window {

TileTray::TileTray(QWidget *parent)
    : QListView(parent)
    , m_tiles(new document::TileTrayModel(this))
{
    // setModel() installs the selection model whose currentChanged is connected below, so it has
    // to come first.
    setModel(m_tiles);
    setViewMode(QListView::IconMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(document::TileTrayModel::thumbnailSide, document::TileTrayModel::thumbnailSide));
    setGridSize(QSize(document::TileTrayModel::thumbnailSide + 24, document::TileTrayModel::thumbnailSide + 2 * fontMetrics().height()));
    setTextElideMode(Qt::ElideMiddle);
    // Room for one grid cell, both frame edges and the scroll bar, which is kept always on.
    setFixedWidth(gridSize().width() + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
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
        // If the press itself changed the current tile, currentChanged has already reported it;
        // this test stops a second emit.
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

// Removing the current entry makes a neighbour current; that chooses no tile either.
void TileTray::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    m_settingCurrent = true;
    QListView::rowsAboutToBeRemoved(parent, start, end);
    m_settingCurrent = false;
}

void TileTray::setCurrentRow(int row)
{
    // currentChanged fires inside setCurrentIndex(), so the flag need only span that call.
    m_settingCurrent = true;
    setCurrentIndex(m_tiles->index(row));
    m_settingCurrent = false;
}

} // namespace window
