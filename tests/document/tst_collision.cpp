/*
 * Checks how collision shapes follow from the alpha of a 16-pixel tile, and how they are written
 * for Tiled and Godot. Small predicates paint the tiles, collisionShapes() turns them into
 * rectangles and polygons, and the results are compared as text with a table, then pixel by pixel
 * with a flood fill done here. The object groups are read back through the real Tiled, the Godot
 * lines through a regular expression. The tests share no state, so their order does not matter.
 */
#include "collision.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace document;

Q_DECLARE_METATYPE(document::CollisionMode)

namespace {

// The expected strings, the 16x16 in the .tsx and the offset of 8 in the Godot test all assume
// this value; changing it alone breaks them.
constexpr int side = 16;
const QRgb solid = qRgba(90, 60, 30, 255);

// A tile of `side` pixels: transparent, with the pixels `draw` accepts in `colour`.
QImage tile(const std::function<bool(int x, int y)> &draw, QRgb colour = solid)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // The background keeps a light colour at alpha 0, so a search that went by colour instead of
    // alpha would see the whole tile as drawn.
    image.fill(qRgba(200, 200, 200, 0));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (draw(x, y))
                image.setPixel(x, y, colour);
    return image;
}

// Half-open: within(x, 1, 5) accepts 1 to 4. The outline of those pixels runs from edge 1 to edge
// 5, the same two numbers as in the expected strings.
bool within(int v, int from, int to)
{
    return v >= from && v < to;
}

QString describe(const CollisionShape &shape)
{
    if (!shape.isPolygon())
        return QStringLiteral("rect %1,%2 %3x%4").arg(shape.rect.x()).arg(shape.rect.y()).arg(shape.rect.width()).arg(shape.rect.height());
    QStringList points;
    for (const QPoint &p : shape.points)
        points.append(QStringLiteral("%1,%2").arg(p.x()).arg(p.y()));
    return QStringLiteral("polygon ") + points.join(QLatin1Char(' '));
}

// The solid pixels with the holes in them: whatever the outside cannot reach through
// non-solid pixels by their sides.
std::vector<bool> solidWithHoles(const QImage &image, int threshold)
{
    // Indexed y * side + x. A pixel is marked when it is queued, not when it is taken out, so none
    // is queued twice and the loop ends.
    std::vector<bool> outside(side * side, false);
    std::vector<QPoint> todo;
    auto visit = [&](int x, int y) {
        // The bounds come first because the index and pixel() need them. Alpha equal to the
        // threshold counts as solid and stops the fill.
        if (x < 0 || y < 0 || x >= side || y >= side || outside[y * side + x] || qAlpha(image.pixel(x, y)) >= threshold)
            return;
        outside[y * side + x] = true;
        todo.push_back({x, y});
    };
    // All four edges are seeds, since a shape can cut the outside into parts, as the diagonal line
    // does. Corners are visited twice; the mark makes the second visit do nothing.
    for (int i = 0; i < side; ++i) {
        visit(i, 0), visit(i, side - 1), visit(0, i), visit(side - 1, i);
    }
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        visit(p.x() + 1, p.y()), visit(p.x() - 1, p.y()), visit(p.x(), p.y() + 1), visit(p.x(), p.y() - 1);
    }
    std::vector<bool> inside(side * side);
    for (int i = 0; i < side * side; ++i)
        inside[i] = !outside[i];
    return inside;
}

QString tiledCommand()
{
    return QStandardPaths::findExecutable(QStringLiteral("tiled"));
}

} // namespace

// QTest runs the private slots as tests; shapes_data() fills the table from which shapes() then
// runs once per row.
class TestCollision : public QObject
{
    Q_OBJECT

private slots:
    void shapes_data();
    void shapes();
    void tiledReadsTheObjects();
    void godotPointsAreTileCentred();
};

void TestCollision::shapes_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<CollisionMode>("mode");
    QTest::addColumn<QStringList>("expected"); // "polygon" alone: any polygon

    auto all = [](int, int) { return true; };
    auto lShape = [](int x, int y) { return x < 6 || y >= 10; };
    auto islands = [](int x, int y) { return (within(x, 1, 5) && within(y, 1, 5)) || (within(x, 9, 14) && within(y, 9, 14)); };
    // A 12x12 block with a 6x6 hole. The expected outline has the outer edge alone, so the hole
    // counts as solid.
    auto ring = [](int x, int y) { return within(x, 2, 14) && within(y, 2, 14) && !(within(x, 5, 11) && within(y, 5, 11)); };
    // At x = 0 and y = 7 the sum is 56.25 + 0.25, just over 7.5 * 7.5 = 56.25, so the disc stays
    // one pixel clear of the tile's edge.
    auto disc = [](int x, int y) { return (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) <= 7.5 * 7.5; };
    auto diagonal = [](int x, int y) { return x == y; };
    // A shadow of alpha 100 on pixels 2 to 14 around an opaque block on 4 to 11. Both rows that
    // use it expect the block alone.
    QImage shadowed = tile([](int x, int y) { return within(x, 2, 15) && within(y, 2, 15); }, qRgba(0, 0, 0, 100));
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            shadowed.setPixel(x, y, solid);

    QTest::newRow("solid") << tile(all) << CollisionMode::Automatic << QStringList{"rect 0,0 16x16"};
    QTest::newRow("solid outlined") << tile(all) << CollisionMode::Outline << QStringList{"polygon 0,0 16,0 16,16 0,16"};
    // Without a solid pixel there is no shape, even in Full mode, which for the L covers the whole
    // tile.
    QTest::newRow("empty") << tile([](int, int) { return false; }) << CollisionMode::Automatic << QStringList{};
    QTest::newRow("empty, full") << tile([](int, int) { return false; }) << CollisionMode::Full << QStringList{};
    QTest::newRow("shadow under the threshold") << tile(all, qRgba(0, 0, 0, 127)) << CollisionMode::Automatic << QStringList{};
    QTest::newRow("block in its shadow") << shadowed << CollisionMode::Automatic << QStringList{"polygon 4,4 12,4 12,12 4,12"};
    QTest::newRow("block in its shadow, box") << shadowed << CollisionMode::Box << QStringList{"rect 4,4 8x8"};
    QTest::newRow("L") << tile(lShape) << CollisionMode::Automatic << QStringList{"polygon 0,0 6,0 6,10 16,10 16,16 0,16"};
    QTest::newRow("L, box") << tile(lShape) << CollisionMode::Box << QStringList{"rect 0,0 16x16"};
    QTest::newRow("L, full") << tile(lShape) << CollisionMode::Full << QStringList{"rect 0,0 16x16"};
    QTest::newRow("two islands") << tile(islands) << CollisionMode::Automatic
                                 << QStringList{"polygon 1,1 5,1 5,5 1,5", "polygon 9,9 14,9 14,14 9,14"};
    // One box spans both islands: from edge 1 to edge 14 makes 13 pixels each way.
    QTest::newRow("two islands, box") << tile(islands) << CollisionMode::Box << QStringList{"rect 1,1 13x13"};
    QTest::newRow("ring") << tile(ring) << CollisionMode::Automatic << QStringList{"polygon 2,2 14,2 14,14 2,14"};
    QTest::newRow("disc") << tile(disc) << CollisionMode::Automatic << QStringList{"polygon"};
    // Two blocks that meet at the corner 4,4 come out as two polygons. The lists are compared in
    // order, so the lower right block has to come first.
    QTest::newRow("touching by a corner") << tile([](int x, int y) { return (x < 4 && y < 4) || (within(x, 4, 8) && within(y, 4, 8)); })
                                          << CollisionMode::Automatic
                                          << QStringList{"polygon 4,4 8,4 8,8 4,8", "polygon 0,0 4,0 4,4 0,4"};
    // The pixels touch by their corners alone, yet one polygon is expected. Its points are left
    // open, as for the disc; shapes() holds them against the pixels instead.
    QTest::newRow("diagonal line") << tile(diagonal) << CollisionMode::Outline << QStringList{"polygon"};
}

// Besides the expected shapes: every polygon has at most 16 points, and every pixel centre
// lies inside one exactly when the pixel is solid (holes counting as solid), but for pixels
// that touch one of the other kind.
void TestCollision::shapes()
{
    QFETCH(QImage, picture);
    QFETCH(CollisionMode, mode);
    QFETCH(QStringList, expected);
    const std::vector<CollisionShape> shapes = collisionShapes(picture, picture.rect(), mode);
    QStringList described;
    // described.size() is the index of the shape at hand. Past the end value() gives an empty
    // string, so a surplus shape is written out in full and fails the comparison. A rectangle
    // where any polygon is expected also keeps its own text and fails.
    for (const CollisionShape &shape : shapes)
        described.append(expected.value(described.size()) == QLatin1String("polygon") && shape.isPolygon()
                             ? QStringLiteral("polygon") : describe(shape));
    QCOMPARE(described, expected);
    // Box and Full may cover transparent pixels, as the box around the L does, so the check by
    // pixels does not apply to them.
    if (mode != CollisionMode::Automatic && mode != CollisionMode::Outline)
        return;

    std::vector<QPolygonF> polygons;
    for (const CollisionShape &shape : shapes) {
        QVERIFY(shape.points.size() <= maxOutlinePoints);
        // Through QRectF the far edge lies at x + width: 0,0 16x16 ends at 16, where
        // QRect::right() gives 15 and the last column of centres, at 15.5, would fall outside.
        polygons.push_back(shape.isPolygon() ? QPolygonF(QList<QPointF>(shape.points.begin(), shape.points.end()))
                                             : QPolygonF(QRectF(shape.rect)));
    }
    const std::vector<bool> truth = solidWithHoles(picture, defaultAlphaThreshold);
    // Beyond the tile nothing is solid, so a solid pixel at the tile's edge counts as touching the
    // other kind.
    auto truthAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < side && y < side && truth[y * side + x]; };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool inside = false;
            for (const QPolygonF &polygon : polygons)
                inside = inside || polygon.containsPoint({x + 0.5, y + 0.5}, Qt::OddEvenFill);
            if (inside == truthAt(x, y))
                continue;
            // A wrong verdict passes only if one of the eight neighbours is of the other kind,
            // because a slanted edge may cut through such pixels. Deeper inside or outside it is
            // an error.
            bool border = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    border = border || truthAt(x + dx, y + dy) != truthAt(x, y);
            QVERIFY2(border, qPrintable(QStringLiteral("pixel %1,%2 misjudged").arg(x).arg(y)));
        }
}

// A .tsx with the object groups of a rectangle, an L and two islands gives, exported by
// Tiled, the same objects.
void TestCollision::tiledReadsTheObjects()
{
    if (tiledCommand().isEmpty())
        QSKIP("tiled is not installed");
    // The position in this vector is the tile's id in the .tsx, and the id finds the shapes again
    // at the end.
    const std::vector<std::vector<CollisionShape>> tiles{
        collisionShapes(tile([](int x, int) { return x < 12; }), QRect(0, 0, side, side), CollisionMode::Box),
        collisionShapes(tile([](int x, int y) { return x < 6 || y >= 10; }), QRect(0, 0, side, side)),
        collisionShapes(tile([](int x, int y) { return (x < 3 && y < 3) || (x > 8 && y > 10); }), QRect(0, 0, side, side)),
    };
    QString elements;
    for (size_t i = 0; i < tiles.size(); ++i)
        elements += QStringLiteral(" <tile id=\"%1\">\n%2 </tile>\n").arg(i).arg(tiledObjectGroup(tiles[i], QStringLiteral("  ")));
    QTemporaryDir dir;
    // The .tsx names its image by a relative path, so a real 48x16 picture has to lie beside it.
    // Its content plays no part.
    QImage picture(3 * side, side, QImage::Format_ARGB32);
    picture.fill(0);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("set.png"))));
    writeFile(dir.filePath(QStringLiteral("set.tsx")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<tileset version=\"1.8\" name=\"set\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"3\" "
                             "columns=\"3\">\n <image source=\"set.png\" width=\"48\" height=\"16\"/>\n%1</tileset>\n")
                  .arg(elements).toUtf8());
    QProcess tiled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets Tiled, a program with windows, run where there is no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tiled.setProcessEnvironment(environment);
    tiled.start(tiledCommand(), {QStringLiteral("--export-tileset"), QStringLiteral("json"),
                                 dir.filePath(QStringLiteral("set.tsx")), dir.filePath(QStringLiteral("set.json"))});
    QVERIFY(tiled.waitForFinished(60000));
    QCOMPARE(tiled.exitCode(), 0);

    const QJsonArray read = QJsonDocument::fromJson(fileBytes(dir.filePath(QStringLiteral("set.json")))).object()[u"tiles"].toArray();
    // The loop below walks over what was read and would not notice a missing tile; this count
    // does.
    QCOMPARE(read.size(), qsizetype(tiles.size()));
    for (const QJsonValue &each : read) {
        const QJsonObject group = each[u"objectgroup"].toObject();
        QCOMPARE(group[u"name"].toString(), QStringLiteral("mosaro"));
        QCOMPARE(group[u"draworder"].toString(), QStringLiteral("index"));
        std::vector<CollisionShape> shapes;
        for (const QJsonValue &object : group[u"objects"].toArray()) {
            // Tiled stores polygon points relative to the object's own x and y, so they are moved
            // back to tile coordinates before the comparison.
            const QPoint at(object[u"x"].toInt(), object[u"y"].toInt());
            CollisionShape shape;
            if (object.toObject().contains(u"polygon")) {
                for (const QJsonValue &p : object[u"polygon"].toArray())
                    shape.points.append(at + QPoint(p[u"x"].toInt(), p[u"y"].toInt()));
            } else {
                shape.rect = QRect(at, QSize(object[u"width"].toInt(), object[u"height"].toInt()));
            }
            shapes.push_back(shape);
        }
        QVERIFY(shapes == tiles[each[u"id"].toInt()]);
    }
}

// Godot's points have their origin at the tile's centre; a rectangle is its four corners.
void TestCollision::godotPointsAreTileCentred()
{
    const std::vector<CollisionShape> full = collisionShapes(tile([](int, int) { return true; }), QRect(0, 0, side, side));
    // Half of 16 is 8, so the corner 0,0 becomes -8,-8 and 16,16 becomes 8,8. The cell 3,2 leads
    // the line, and the shape's index follows polygon_.
    QCOMPARE(godotCollisionLines({3, 2}, side, full),
             QStringList{"3:2/0/physics_layer_0/polygon_0/points = PackedVector2Array(-8, -8, 8, -8, 8, 8, -8, 8)"});

    const std::vector<CollisionShape> islands = collisionShapes(
        tile([](int x, int y) { return (x < 3 && y < 3) || (x > 8 && y > 10); }), QRect(0, 0, side, side));
    const QStringList lines = godotCollisionLines({0, 5}, side, islands);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression line(QStringLiteral(R"(^0:5/0/physics_layer_0/polygon_(\d)/points = PackedVector2Array\((.*)\)$)"));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QRegularExpressionMatch m = line.match(lines[k]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[k]));
        QCOMPARE(m.captured(1).toInt(), k);
        const QStringList values = m.captured(2).split(QStringLiteral(", "));
        // Two numbers per point. The count is checked first, as the loop reads values[2 * i + 1]
        // without a check of its own.
        QCOMPARE(values.size(), 2 * islands[k].points.size());
        // Adding half a tile leads back to the tile's coordinates: -5,-8 is the corner 3,0 of the
        // first island.
        for (qsizetype i = 0; i < islands[k].points.size(); ++i)
            QCOMPARE(QPoint(values[2 * i].toInt(), values[2 * i + 1].toInt()) + QPoint(8, 8), islands[k].points[i]);
    }
}

QTEST_MAIN(TestCollision)
#include "tst_collision.moc"
