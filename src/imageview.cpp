#include "imageview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

namespace {
QBrush checkerboard()
{
    QPixmap tile(16, 16);
    tile.fill(QColor(0xff, 0xff, 0xff));
    QPainter painter(&tile);
    painter.fillRect(0, 0, 8, 8, QColor(0xcc, 0xcc, 0xcc));
    painter.fillRect(8, 8, 8, 8, QColor(0xcc, 0xcc, 0xcc));
    return QBrush(tile);
}
} // namespace

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ImageView::setPicture(QImage picture)
{
    m_picture = std::move(picture);
    update();
}

void ImageView::repaintPixels(const QRect &area)
{
    const qreal ratio = devicePixelRatioF();
    update(QRectF(area.x() / ratio, area.y() / ratio, area.width() / ratio, area.height() / ratio)
               .toAlignedRect());
}

void ImageView::setPixelGeometry(const QRect &geometry)
{
    m_pixelGeometry = geometry;
    placeOnScreen();
}

void ImageView::showEvent(QShowEvent *event)
{
    // The screen, and with it the pixel ratio, is known only once the control is shown.
    placeOnScreen();
    QWidget::showEvent(event);
}

void ImageView::placeOnScreen()
{
    const qreal ratio = devicePixelRatioF();
    const QRect &g = m_pixelGeometry;
    setGeometry(QRectF(g.x() / ratio, g.y() / ratio, g.width() / ratio, g.height() / ratio).toRect());
}

void ImageView::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QRect exposed = QRectF(event->rect().topLeft() * ratio, event->rect().size() * ratio).toAlignedRect();
    const QRect area = exposed.intersected(m_picture.rect());
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.scale(1 / ratio, 1 / ratio);
    if (m_checkerboard && m_picture.hasAlphaChannel())
        painter.fillRect(area, checkerboard());
    painter.drawImage(area.topLeft(), m_picture, area);
}
