#include "imageview.h"

#include "checkerboard.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace window {

QRect PixelMapping::coveringRect(const QRect &pixels) const
{
    const QPointF topLeft = toScreen(pixels.topLeft());
    const QPointF bottomRight = toScreen(pixels.topLeft() + QPoint(pixels.width(), pixels.height()));
    return QRect(QPoint(int(std::floor(topLeft.x())), int(std::floor(topLeft.y()))),
                 QPoint(int(std::ceil(bottomRight.x())) - 1, int(std::ceil(bottomRight.y())) - 1));
}

QRect PixelMapping::pixelsShownIn(const QRectF &screen) const
{
    const QPointF topLeft = toPicture(screen.topLeft());
    const QPointF bottomRight = toPicture(screen.bottomRight());
    return QRect(QPoint(int(std::floor(topLeft.x())), int(std::floor(topLeft.y()))),
                 QPoint(int(std::ceil(bottomRight.x())) - 1, int(std::ceil(bottomRight.y())) - 1));
}

void PixelMapping::alignToDevicePixels(QPainter &painter)
{
    const QTransform transform = painter.deviceTransform();
    const QPointF origin = transform.map(QPointF(0, 0));
    const QPointF shift(std::floor(origin.x() + 0.5) - origin.x(), std::floor(origin.y() + 0.5) - origin.y());
    painter.translate(shift.x() / transform.m11(), shift.y() / transform.m22());
}

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ImageView::setPicture(QImage picture)
{
    m_picture = std::move(picture);
    m_shown = &m_picture;
    update();
}

void ImageView::showPicture(const QImage *picture)
{
    m_shown = picture;
    update();
}

QPointF ImageView::pictureOrigin() const
{
    return mapping().toScreen(m_pixelGeometry.topLeft()) - QPointF(pos());
}

void ImageView::repaintPixels(const QRect &area)
{
    update(mapping().coveringRect(area.translated(m_pixelGeometry.topLeft())).translated(-pos()));
}

void ImageView::setPixelGeometry(const QRect &geometry)
{
    const QRect old = m_pixelGeometry;
    m_pixelGeometry = geometry;
    placeOnScreen();
    if (geometry != old)
        emit pixelGeometryChanged();
}

void ImageView::setZoom(qreal zoom)
{
    m_zoom = zoom;
    placeOnScreen();
}

void ImageView::setOpacity(qreal opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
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
    setGeometry(mapping().coveringRect(m_pixelGeometry));
    update();
}

void ImageView::paintEvent(QPaintEvent *event)
{
    const PixelMapping map = mapping();
    const QPointF origin = pictureOrigin();
    // Only the picture pixels the exposed part shows are drawn, at any zoom.
    const QRect area = map.pixelsShownIn(QRectF(event->rect()).translated(-origin))
                           .intersected(picture().rect())
                           .intersected(QRect(QPoint(0, 0), m_pixelGeometry.size()));
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.translate(origin);
    painter.setOpacity(m_opacity);
    if (m_checkerboard && picture().hasAlphaChannel()) // in screen pixels, whatever the zoom
        paintCheckerboard(painter, QRectF(map.toScreen(area.topLeft()), map.toScreen(area.bottomRight() + QPoint(1, 1))));
    painter.scale(m_zoom / map.ratio, m_zoom / map.ratio);
    PixelMapping::alignToDevicePixels(painter);
    // Sharp squares from 100 % up, as pixel art is looked at; smooth when reduced.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1);
    painter.drawImage(area.topLeft(), picture(), area);
}

} // namespace window
