/*
 * Paints the backdrop by repeating one small two-by-two pattern as a brush texture.
 */
#include "checkerboard.h"

#include <QBrush>
#include <QPainter>
#include <QPixmap>

namespace window {

void paintCheckerboard(QPainter &painter, const QRectF &area)
{
    QPixmap squares(16, 16);
    squares.fill(QColor(0xff, 0xff, 0xff));
    QPainter squarePainter(&squares);
    squarePainter.fillRect(0, 0, 8, 8, QColor(0xcc, 0xcc, 0xcc));
    squarePainter.fillRect(8, 8, 8, 8, QColor(0xcc, 0xcc, 0xcc));
    // Painting on the pixmap has to end before the brush takes it.
    squarePainter.end();
    painter.fillRect(area, QBrush(squares));
}

} // namespace window
