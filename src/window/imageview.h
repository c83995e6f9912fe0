#pragma once

#include <QImage>
#include <QWidget>

class QPainter;

namespace window {

// How picture pixels of the work area map to its device-independent pixels, at a zoom and
// a screen's pixel ratio: the one conversion each way that every drawing position and
// every pointer position goes through, and one rule for where a painter starts on the
// device, so the tile, the tileset, the grid and the pointer agree at any scale.
struct PixelMapping
{
    qreal zoom = 1;
    qreal ratio = 1;

    QPointF toScreen(QPointF pixels) const { return pixels * zoom / ratio; }
    QPointF toPicture(QPointF screen) const { return screen * ratio / zoom; }
    // The smallest rectangle of whole device-independent pixels that covers `pixels`.
    QRect coveringRect(const QRect &pixels) const;
    // The picture pixels that a rectangle of the screen shows, in part or whole.
    QRect pixelsShownIn(const QRectF &screen) const;

    // Moves the painter's origin onto the nearest whole device pixel. A control at a
    // fractional scale may start half a device pixel in, and pictures and fills round such
    // a start differently: every view and the grid snap it the same way, so they agree.
    static void alignToDevicePixels(QPainter &painter);
};

// A control that holds a picture and shows it from its top-left corner, at the work
// area's zoom (at 100 % unscaled). Its geometry is kept in picture pixels, so on a
// high-DPI screen the window grows while a picture pixel stays one screen pixel.
class ImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);

    const QImage &picture() const { return *m_shown; }
    // Replaces the picture and repaints the control.
    void setPicture(QImage picture);
    // Shows a picture that another object owns and changes, without a copy; repaint it
    // through repaintPixels() or update() when it changes.
    void showPicture(const QImage *picture);
    // Repaints the part of the picture that was changed in place.
    void repaintPixels(const QRect &area);

    // Left, Top, Width and Height in pixels of the parent's client area.
    QRect pixelGeometry() const { return m_pixelGeometry; }
    void setPixelGeometry(const QRect &geometry);

    // Draws a checkerboard where the picture is transparent, as picture editors do.
    void setCheckerboard(bool on) { m_checkerboard = on; }

    // 1 opaque, 0.5 half transparent.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

    // Screen pixels per picture pixel, as the work area sets it; 1 at the start.
    void setZoom(qreal zoom);
    PixelMapping mapping() const { return {m_zoom, devicePixelRatioF()}; }

signals:
    void pixelGeometryChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Where the picture's top-left corner lies in this control.
    QPointF pictureOrigin() const;
    void placeOnScreen();

    QImage m_picture;
    const QImage *m_shown = &m_picture;
    QRect m_pixelGeometry;
    bool m_checkerboard = false;
    qreal m_zoom = 1;
    qreal m_opacity = 1;
};

} // namespace window
