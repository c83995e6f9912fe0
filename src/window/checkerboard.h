#pragma once

class QPainter;
class QRectF;

namespace window {

// Fills `area` with the grey and white squares that show through transparent pixels, as
// picture editors do: 8 screen pixels each, counted from the painter's origin, so a picture
// painted from there meets them at its corner whatever part of it is painted.
void paintCheckerboard(QPainter &painter, const QRectF &area);

} // namespace window
