#include "imageview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>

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

QPointF ImageView::toScreen(const QPoint &pixels) const
{
    return pixels.toPointF() / devicePixelRatioF();
}

QRect ImageView::coveringRect(const QRect &pixels) const
{
    const QPointF topLeft = toScreen(pixels.topLeft());
    const QPointF bottomRight = toScreen(pixels.topLeft() + QPoint(pixels.width(), pixels.height()));
    return QRect(QPoint(int(std::floor(topLeft.x())), int(std::floor(topLeft.y()))),
                 QPoint(int(std::ceil(bottomRight.x())) - 1, int(std::ceil(bottomRight.y())) - 1));
}

QPointF ImageView::pictureOrigin() const
{
    return toScreen(m_pixelGeometry.topLeft()) - QPointF(pos());
}

void ImageView::repaintPixels(const QRect &area)
{
    update(coveringRect(area.translated(m_pixelGeometry.topLeft())).translated(-pos()));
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
    // At a fractional scale a picture pixel need not start on a whole device-independent
    // pixel: the control covers its pixels, and the picture is drawn at its exact place in it.
    setGeometry(coveringRect(m_pixelGeometry));
    update();
}

void ImageView::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QPointF origin = pictureOrigin();
    const QRectF exposed((QRectF(event->rect()).topLeft() - origin) * ratio, QRectF(event->rect()).size() * ratio);
    const QRect area = exposed.toAlignedRect().intersected(m_picture.rect())
                           .intersected(QRect(QPoint(0, 0), m_pixelGeometry.size()));
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.translate(origin);
    painter.scale(1 / ratio, 1 / ratio);
    if (m_checkerboard && m_picture.hasAlphaChannel())
        painter.fillRect(area, checkerboard());
    painter.drawImage(area.topLeft(), m_picture, area);
}
