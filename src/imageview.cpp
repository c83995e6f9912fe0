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

QRectF ImageView::onScreen(const QRect &pixels) const
{
    const qreal ratio = devicePixelRatioF();
    return QRectF(pixels.topLeft().toPointF() / ratio, pixels.size().toSizeF() / ratio);
}

void ImageView::repaintPixels(const QRect &area)
{
    update(onScreen(area).toAlignedRect());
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
    setGeometry(onScreen(m_pixelGeometry).toRect());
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
