/*
 * Derives collision shapes from the alpha of a picture's cell and writes them in Tiled's and
 * Godot's text forms. collisionShapes() reduces the cell to a Mask of solid pixels and answers
 * with a rectangle where the mode allows it. Otherwise outlines() floods out one region at a time,
 * traces its outer edge, thins the corners against the region with its holes filled, and cuts the
 * result where it meets itself. Pixels are named by their top-left corner and outline points lie
 * on pixel corners, so a point's x can equal the cell's width. The two writers just format
 * finished shapes.
 */
#include "collision.h"

#include <algorithm>
#include <cmath>

namespace document {

namespace {

// Solid pixels of a cell, one byte each; everything outside the cell is not solid.
class Mask
{
public:
    Mask(int width, int height)
        : m_width(width)
        , m_height(height)
        , m_bits(size_t(width) * height, 0)
    {
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Coordinates outside the cell are allowed: tracing and judging look one pixel past its edge
    // and rely on getting false there.
    bool at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_width && y < m_height && m_bits[size_t(y) * m_width + x];
    }
    // Unlike at(), this has no range check, so x and y must lie inside the cell.
    void set(int x, int y, bool on) { m_bits[size_t(y) * m_width + x] = on; }

private:
    int m_width;
    int m_height;
    std::vector<char> m_bits;
};

Mask solidPixels(const QImage &picture, const QRect &cell, int threshold)
{
    // In ARGB32 a scan line can be read as QRgb values whatever format the picture has; one
    // without alpha comes out opaque, so solid up to threshold 255.
    const QImage pixels = picture.copy(cell).convertToFormat(QImage::Format_ARGB32);
    Mask mask(cell.width(), cell.height());
    for (int y = 0; y < cell.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < cell.width(); ++x)
            mask.set(x, y, qAlpha(row[x]) >= threshold);
    }
    return mask;
}

// The pixels reached from `start` through the pixels `passable` accepts, by sides only or
// by sides and corners.
template<typename Passable>
Mask flood(int width, int height, const std::vector<QPoint> &starts, bool corners, Passable passable)
{
    Mask reached(width, height);
    std::vector<QPoint> todo;
    for (const QPoint &start : starts)
        if (passable(start.x(), start.y()) && !reached.at(start.x(), start.y())) {
            reached.set(start.x(), start.y(), true);
            todo.push_back(start);
        }
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = p.x() + dx, y = p.y() + dy;
                // The range tests come before reached.at() and passable(), so for neighbours
                // `passable` is never asked about a pixel outside the area.
                if ((dx == 0 && dy == 0) || (!corners && dx != 0 && dy != 0) || x < 0 || y < 0 || x >= width
                    || y >= height || reached.at(x, y) || !passable(x, y))
                    continue;
                reached.set(x, y, true);
                todo.push_back({x, y});
            }
    }
    return reached;
}

// The region with its holes: everything that the outside cannot reach by sides without
// crossing the region.
Mask filledRegion(const Mask &region)
{
    std::vector<QPoint> border;
    for (int x = 0; x < region.width(); ++x)
        border.insert(border.end(), {QPoint(x, 0), QPoint(x, region.height() - 1)});
    for (int y = 0; y < region.height(); ++y)
        border.insert(border.end(), {QPoint(0, y), QPoint(region.width() - 1, y)});
    // The region is connected through corners too, so the outside must move by sides only. With
    // the four pixels (1,0), (0,1), (2,1) and (1,2), a flood through corners would slip between
    // them to (1,1); by sides that pixel stays unreached and counts as filled.
    const Mask outside = flood(region.width(), region.height(), border, false,
                               [&](int x, int y) { return !region.at(x, y); });
    Mask filled(region.width(), region.height());
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
            filled.set(x, y, !outside.at(x, y));
    return filled;
}

// The corners of the outer outline of the region whose topmost, leftmost pixel is `start`,
// clockwise on screen: the region lies to the right of each step. Where two pixels of the
// region touch by a corner only, the outline goes on to the other one.
QList<QPoint> traceOutline(const Mask &region, QPoint start)
{
    // Each direction's right-hand neighbour is the next entry, so adding 1 modulo 4 turns right
    // and adding 3 turns left.
    static constexpr QPoint step[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}; // east, south, west, north
    // Gives the pixel diagonally ahead of corner v, on the right for side 1 and on the left for
    // -1. Heading east from (x, y), these are pixels (x, y) and (x, y - 1). The sums halved here
    // are 0 or -2, so the division is exact.
    auto pixelAhead = [&](QPoint v, int direction, int side) {
        const QPoint d = step[direction], r = step[(direction + 1) % 4] * side;
        return region.at(v.x() + (d.x() + r.x() - 1) / 2, v.y() + (d.y() + r.y() - 1) / 2);
    };
    // The first step goes east along the top edge of the start pixel, which is sure to be outline
    // because the region has nothing above it. A single pixel at (0,0) gives (0,0), (1,0), (1,1),
    // (0,1).
    QList<QPoint> corners{start};
    QPoint v = start;
    int direction = 0;
    for (;;) {
        v += step[direction];
        int next = (direction + 1) % 4; // right, around the region's pixel
        // The left is tested first: that is what carries the outline over to a pixel touching by a
        // corner, and so keeps a diagonal line in one polygon.
        if (pixelAhead(v, direction, -1))
            next = (direction + 3) % 4; // left, on to the pixel ahead on the left
        else if (pixelAhead(v, direction, 1))
            next = direction;
        // Back at the start and about to repeat the first step; returning before the append keeps
        // the start from being listed twice.
        if (v == start && next == 0)
            return corners;
        if (next != direction)
            corners.append(v);
        direction = next;
    }
}

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    // Projects p onto the line and clamps to the segment, so a point beyond an end is measured to
    // that end. Both ends can be the same point where an outline touches itself; t = 0 then avoids
    // dividing by zero.
    const QPointF ab = b - a;
    const double length = QPointF::dotProduct(ab, ab);
    const double t = length == 0 ? 0 : std::clamp(QPointF::dotProduct(p - a, ab) / length, 0.0, 1.0);
    const QPointF off = p - (a + t * ab);
    return std::hypot(off.x(), off.y());
}

bool contains(const QList<QPoint> &polygon, QPointF p)
{
    // Counts the edges crossed by a ray to the right of p; an odd count means inside. The y
    // comparison is false for a horizontal edge, so the division never has a zero divisor.
    bool inside = false;
    for (qsizetype i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const QPointF a = polygon[i], b = polygon[j];
        if ((a.y() > p.y()) != (b.y() > p.y()) && p.x() < a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y()))
            inside = !inside;
    }
    return inside;
}

// Whether every pixel centre lies inside `polygon` exactly when the pixel is in `filled`,
// but for pixels touching one of the other kind.
bool judgesWell(const QList<QPoint> &polygon, const Mask &filled)
{
    for (int y = 0; y < filled.height(); ++y)
        for (int x = 0; x < filled.width(); ++x) {
            const bool in = filled.at(x, y);
            if (contains(polygon, {x + 0.5, y + 0.5}) == in)
                continue;
            // A mismatch is forgiven beside a pixel of the other kind. As at() is false outside
            // the cell, a filled pixel on the cell's edge counts as border as well.
            bool border = false;
            for (int dy = -1; dy <= 1 && !border; ++dy)
                for (int dx = -1; dx <= 1 && !border; ++dx)
                    border = filled.at(x + dx, y + dy) != in;
            if (!border)
                return false;
        }
    return true;
}

// Keeps the outline's corners that matter: starting from two far apart, adds the corner
// farthest from the polygon so far until every corner is within a pixel of it and the pixels
// are judged well, or the polygon has maxOutlinePoints points.
QList<QPoint> simplified(const QList<QPoint> &outline, const Mask &filled)
{
    const qsizetype n = outline.size();
    // Indices into `outline`, kept ascending so that polygon() lists its points in outline order.
    // For a 10 by 10 square, corner 0 is (0,0) and the farthest is corner 2 at (10,10); corners 1
    // and 3, each about 7.07 from that diagonal, join in the next two rounds.
    std::vector<qsizetype> kept{0};
    qsizetype far = 0;
    for (qsizetype i = 1; i < n; ++i)
        if (QPointF(outline[i] - outline[0]).manhattanLength() > QPointF(outline[far] - outline[0]).manhattanLength())
            far = i;
    kept.push_back(far);
    auto polygon = [&] {
        QList<QPoint> points;
        for (qsizetype i : kept)
            points.append(outline[i]);
        return points;
    };
    for (;;) {
        double worst = -1;
        qsizetype worstAt = -1;
        for (size_t k = 0; k < kept.size(); ++k) {
            // The last stretch runs past the end of the outline back to the first corner: with n =
            // 4 and {0, 2} kept, it goes from 2 to 4, looks at corner 3 and ends at 4 % 4 = 0.
            const qsizetype from = kept[k], to = k + 1 < kept.size() ? kept[k + 1] : kept[0] + n;
            for (qsizetype i = from + 1; i < to; ++i) {
                const double d = distanceToSegment(outline[i % n], outline[from], outline[to % n]);
                if (d > worst) {
                    worst = d;
                    worstAt = i % n;
                }
            }
        }
        // Ends when no corner is left out, the budget is used up, or the fit is good enough. Two
        // points enclose nothing, hence at least three for a good fit, and the pixel check comes
        // last because it visits the whole mask.
        if (worstAt < 0 || int(kept.size()) >= maxOutlinePoints
            || (kept.size() >= 3 && worst <= 1.0 && judgesWell(polygon(), filled)))
            return polygon();
        kept.insert(std::upper_bound(kept.begin(), kept.end(), worstAt), worstAt);
    }
}

// A polygon that passes through one point twice, where two parts of a region touch by a
// corner only, as the simple polygons it is made of; physics engines want simple ones.
void appendSimple(std::vector<CollisionShape> &shapes, const QList<QPoint> &polygon)
{
    QList<QPoint> path;
    for (const QPoint &p : polygon) {
        // A point met again closes a loop, which is cut off while the point itself stays. A B C D
        // B E gives B C D first and then A B E; loops of fewer than three points enclose nothing
        // and are dropped.
        const qsizetype again = path.indexOf(p);
        if (again < 0) {
            path.append(p);
            continue;
        }
        if (path.size() - again >= 3)
            shapes.push_back({{}, path.mid(again)});
        path.resize(again + 1);
    }
    if (path.size() >= 3)
        shapes.push_back({{}, path});
}

std::vector<CollisionShape> outlines(const Mask &solid)
{
    std::vector<CollisionShape> shapes;
    Mask seen(solid.width(), solid.height());
    // Scanning row by row makes the first unseen pixel the topmost, leftmost one of its region, as
    // traceOutline() requires. A separate region inside another's hole gets shapes of its own.
    for (int y = 0; y < solid.height(); ++y)
        for (int x = 0; x < solid.width(); ++x) {
            if (!solid.at(x, y) || seen.at(x, y))
                continue;
            const Mask region = flood(solid.width(), solid.height(), {QPoint(x, y)}, true,
                                      [&](int px, int py) { return solid.at(px, py); });
            for (int ry = 0; ry < solid.height(); ++ry)
                for (int rx = 0; rx < solid.width(); ++rx)
                    if (region.at(rx, ry))
                        seen.set(rx, ry, true);
            appendSimple(shapes, simplified(traceOutline(region, {x, y}), filledRegion(region)));
        }
    return shapes;
}

// Drops trailing zeros: -8.0 becomes "-8" and -7.5 stays "-7.5".
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

} // namespace

std::vector<CollisionShape> collisionShapes(const QImage &picture, const QRect &cell, CollisionMode mode,
                                            int threshold)
{
    const Mask solid = solidPixels(picture, cell, threshold);
    // A null QRect united with another gives the other, so the first solid pixel sets the box.
    // Solid pixels from (2,3) to (5,9) end as x 2, y 3, width 4, height 7.
    QRect box;
    int count = 0;
    for (int y = 0; y < solid.height(); ++y)
        for (int x = 0; x < solid.width(); ++x)
            if (solid.at(x, y)) {
                box |= QRect(x, y, 1, 1);
                ++count;
            }
    if (count == 0)
        return {};
    const bool whole = count == solid.width() * solid.height();
    if (mode == CollisionMode::Full || (mode == CollisionMode::Automatic && whole))
        return {{QRect(0, 0, solid.width(), solid.height()), {}}};
    if (mode == CollisionMode::Box)
        return {{box, {}}};
    return outlines(solid);
}

QString tiledObjectGroup(const std::vector<CollisionShape> &shapes, const QString &indent)
{
    QString xml = indent + QStringLiteral("<objectgroup draworder=\"index\" name=\"mosaro\">\n");
    for (size_t i = 0; i < shapes.size(); ++i) {
        const CollisionShape &shape = shapes[i];
        if (!shape.isPolygon()) {
            xml += indent + QStringLiteral(" <object id=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/>\n")
                                .arg(i + 1)
                                .arg(shape.rect.x())
                                .arg(shape.rect.y())
                                .arg(shape.rect.width())
                                .arg(shape.rect.height());
            continue;
        }
        // Points (2,1), (6,1), (6,5) become x="2" y="1" with points "0,0 4,0 4,4"; the first pair
        // is always 0,0.
        const QPoint origin = shape.points.first();
        QStringList points;
        for (const QPoint &p : shape.points)
            points.append(QStringLiteral("%1,%2").arg(p.x() - origin.x()).arg(p.y() - origin.y()));
        xml += indent + QStringLiteral(" <object id=\"%1\" x=\"%2\" y=\"%3\">\n").arg(i + 1).arg(origin.x()).arg(origin.y());
        xml += indent + QStringLiteral("  <polygon points=\"%1\"/>\n").arg(points.join(QLatin1Char(' ')));
        xml += indent + QStringLiteral(" </object>\n");
    }
    return xml + indent + QStringLiteral("</objectgroup>\n");
}

QStringList godotCollisionLines(QPoint cell, int tileSize, const std::vector<CollisionShape> &shapes,
                                int physicsLayer)
{
    // Halved as a double so that an odd tile size keeps its half pixel. At size 16 a full
    // rectangle runs from -8 to 8 on both axes.
    const double centre = tileSize / 2.0;
    QStringList lines;
    for (size_t k = 0; k < shapes.size(); ++k) {
        const CollisionShape &shape = shapes[k];
        const QRect &r = shape.rect;
        // The corners are built from x + width and y + height because QRect's right() and bottom()
        // lie one less, on the last pixel instead of its far edge.
        const QList<QPoint> points = shape.isPolygon()
                                         ? shape.points
                                         : QList<QPoint>{r.topLeft(), QPoint(r.x() + r.width(), r.y()),
                                                         QPoint(r.x() + r.width(), r.y() + r.height()),
                                                         QPoint(r.x(), r.y() + r.height())};
        QStringList values;
        for (const QPoint &p : points)
            values << number(p.x() - centre) << number(p.y() - centre);
        lines.append(QStringLiteral("%1:%2/0/physics_layer_%3/polygon_%4/points = PackedVector2Array(%5)")
                         .arg(cell.x())
                         .arg(cell.y())
                         .arg(physicsLayer)
                         .arg(k)
                         .arg(values.join(QStringLiteral(", "))));
    }
    return lines;
}

QHash<QPoint, std::vector<CollisionShape>> cellCollisionShapes(const QImage &picture, const TileGrid &grid,
                                                               CollisionMode mode, int threshold)
{
    QHash<QPoint, std::vector<CollisionShape>> shapes;
    if (grid.tileSize() <= 0)
        return shapes;
    const TileGrid cells = grid.over(picture.size());
    for (int row = 0; row < cells.rows(); ++row)
        for (int column = 0; column < cells.columns(); ++column) {
            std::vector<CollisionShape> cell =
                collisionShapes(picture, cells.cellRect(QPoint(column, row)), mode, threshold);
            // Cells without solid pixels get no entry, so a missing key means no shapes.
            if (!cell.empty())
                shapes.insert(QPoint(column, row), std::move(cell));
        }
    return shapes;
}

} // namespace document
