#pragma once

#include <QImage>
#include <QWidget>

// A control that holds a picture and shows it unscaled from its top-left corner.
// Its geometry is kept in picture pixels, so on a high-DPI screen the window grows
// while a picture pixel stays one screen pixel.
class ImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);

    QImage &picture() { return m_picture; }
    const QImage &picture() const { return m_picture; }
    // Replaces the picture and repaints the control.
    void setPicture(QImage picture);
    // Repaints the part of the picture that was changed in place.
    void repaintPixels(const QRect &area);

    // Left, Top, Width and Height in pixels of the parent's client area.
    QRect pixelGeometry() const { return m_pixelGeometry; }
    void setPixelGeometry(const QRect &geometry);

    // Draws a checkerboard where the picture is transparent, as picture editors do.
    void setCheckerboard(bool on) { m_checkerboard = on; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Where a point given in picture pixels of the parent lies in the parent's
    // device-independent pixels: the one conversion every drawing position comes from.
    QPointF toScreen(const QPoint &pixels) const;
    // The smallest rectangle of whole device-independent pixels that covers `pixels`.
    QRect coveringRect(const QRect &pixels) const;
    // Where the picture's top-left corner lies in this control.
    QPointF pictureOrigin() const;
    void placeOnScreen();

    QImage m_picture;
    QRect m_pixelGeometry;
    bool m_checkerboard = false;
};
