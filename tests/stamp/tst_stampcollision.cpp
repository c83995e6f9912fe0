// mosaro-stamp --collision: the shapes of the tiles' solid pixels reach Tiled and Godot as
// they read them, are remade for the cells a restamp changes, and leave the user's own shapes.

#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Runs the stamping command on small pictures built pixel by pixel and compares the collision
// shapes it writes with shapes given by their corners. Both sides are brought to one text form,
// "rect …" or "polygon …". On Tiled's side the file first goes through Tiled's own export to JSON;
// on Godot's side a pattern reads the lines of the .tres file. The tests work in a folder that
// init() makes anew, and the restamp tests run the command twice with an edit by hand in between,
// so the order of their steps matters.
constexpr int side = 16;
const QRgb solid = qRgba(90, 60, 30, 255);

// Gives the exit code, or -1 after a crash, so a comparison with 0 fails either way. What a
// failing program wrote to standard error goes to the log first, since the comparison would show
// only the number.
int run(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tiled is a window program; with the offscreen platform it exports without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    command.setProcessEnvironment(environment);
    command.setWorkingDirectory(folder);
    command.start(program, arguments);
    // The limit is five minutes. A program that never started also ends up here, as there is
    // nothing to wait for, and qFatal then ends the whole test program, not just this test.
    if (!command.waitForFinished(300000))
        qFatal("%s did not end", qPrintable(program));
    if (command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0)
        qWarning("%s", command.readAllStandardError().constData());
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

// The upper bound is left out: within(x, 1, 5) accepts the pixels 1 to 4, whose right edge lies at
// 5. The bounds of a drawn block are therefore also the corner coordinates expected of its
// polygon.
bool within(int v, int from, int to)
{
    return v >= from && v < to;
}

// One tile: transparent, with the pixels `draw` accepts in `colour`.
QImage tile(const std::function<bool(int x, int y)> &draw, QRgb colour = solid)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // The ground has a colour but alpha 0, so only its alpha tells that these pixels are not
    // solid.
    image.fill(qRgba(200, 200, 200, 0));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (draw(x, y))
                image.setPixel(x, y, colour);
    return image;
}

// The picture of `tiles` side by side in one row.
QImage row(const QList<QImage> &tiles)
{
    // Tile i starts at x = i * 16, so the second tile covers x 16 to 31 and is tile 1 for Tiled
    // and cell 1:0 for Godot. Pixels are copied one by one with their alpha, not painted over the
    // ground, so a faint tile keeps its exact alpha.
    QImage picture(side * int(tiles.size()), side, QImage::Format_ARGB32);
    picture.fill(0);
    for (qsizetype i = 0; i < tiles.size(); ++i)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                picture.setPixel(int(i) * side + x, y, tiles[i].pixel(x, y));
    return picture;
}

// A shape as "rect X,Y WxH" or "polygon X,Y X,Y …", in the tile's pixels.
QString rectText(int x, int y, int w, int h)
{
    return QStringLiteral("rect %1,%2 %3x%4").arg(x).arg(y).arg(w).arg(h);
}

QString polygonText(const QList<QPoint> &points)
{
    // The corners keep their order, so a comparison of these texts also checks where an outline
    // starts and which way round it goes.
    QStringList text;
    for (const QPoint &p : points)
        text << QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
    return QStringLiteral("polygon ") + text.join(QLatin1Char(' '));
}

// The shapes of the tile `id` as Tiled read them into its JSON.
QStringList tiledShapes(const QJsonArray &tiles, int id)
{
    // The list is empty for a tile that is missing, has no object group or has a group of another
    // name; a test that must tell these apart has to look at the array itself.
    QStringList shapes;
    for (const QJsonValue &each : tiles) {
        if (each[u"id"].toInt() != id)
            continue;
        const QJsonObject group = each[u"objectgroup"].toObject();
        if (group[u"name"].toString() != QLatin1String("mosaro"))
            continue;
        for (const QJsonValue &object : group[u"objects"].toArray()) {
            // toInt() gives 0 for a number that is not whole, so a fractional coordinate does not
            // pass as its rounded neighbour.
            const QPoint at(object[u"x"].toInt(), object[u"y"].toInt());
            if (!object.toObject().contains(u"polygon")) {
                shapes << rectText(at.x(), at.y(), object[u"width"].toInt(), object[u"height"].toInt());
                continue;
            }
            // Tiled stores the points of a polygon relative to its object: with the object at 1,1
            // the point 4,0 is the corner 5,1 of the tile.
            QList<QPoint> points;
            for (const QJsonValue &p : object[u"polygon"].toArray())
                points << at + QPoint(p[u"x"].toInt(), p[u"y"].toInt());
            shapes << polygonText(points);
        }
    }
    return shapes;
}

// That Tiled can export the file at all is part of the test. If it can't, the array is empty,
// which looks the same as a tileset without tiles, so callers also check something that must be
// there.
QJsonArray tilesTiledReads(const QString &folder, const QString &file)
{
    if (run(folder, QStringLiteral("tiled"), {"--export-tileset", "json", file, "read.json"}) != 0)
        return {};
    return QJsonDocument::fromJson(fileBytes(folder + QStringLiteral("/read.json"))).object()[u"tiles"].toArray();
}

// The shapes of the tile at `cell` in Godot's lines, moved from the tile's centre to its
// top-left corner; a polygon of four corners along the axes reads as the rectangle it is.
QStringList godotShapes(const QByteArray &tres, QPoint cell)
{
    // Captures the cell's column and row, the polygon's number and the list of coordinates. The
    // multiline option lets ^ and $ match at every line, so a single pass finds all polygons of
    // the file; the shapes come out in the order of its lines.
    static const QRegularExpression line(QStringLiteral(R"(^(\d+):(\d+)/0/physics_layer_0/polygon_(\d+)/points = PackedVector2Array\(([-\d., ]*)\)$)"),
                                         QRegularExpression::MultilineOption);
    QStringList shapes;
    for (QRegularExpressionMatchIterator it = line.globalMatch(QString::fromUtf8(tres)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (QPoint(m.captured(1).toInt(), m.captured(2).toInt()) != cell)
            continue;
        const QStringList values = m.captured(4).split(QStringLiteral(", "));
        QList<QPoint> points;
        // Coordinates come in pairs around the tile's centre, so half a side is added: -8, -8
        // becomes the corner 0,0. The bound i + 1 keeps a list of odd length, or the single empty
        // text an empty list splits into, from being read past its end.
        for (qsizetype i = 0; i + 1 < values.size(); i += 2)
            points << QPoint(values[i].toInt(), values[i + 1].toInt()) + QPoint(side / 2, side / 2);
        shapes << polygonText(points);
    }
    return shapes;
}

// A Tiled rectangle as Godot's four corners.
QString asPolygon(const QString &shape)
{
    // "rect 0,0 16x16" becomes "polygon 0,0 16,0 16,16 0,16", from the top left corner clockwise.
    // Text that is no rectangle is returned as it is, so one list of expected shapes serves both
    // programs.
    static const QRegularExpression rect(QStringLiteral(R"(^rect (\d+),(\d+) (\d+)x(\d+)$)"));
    const QRegularExpressionMatch m = rect.match(shape);
    if (!m.hasMatch())
        return shape;
    const int x = m.captured(1).toInt(), y = m.captured(2).toInt(), w = m.captured(3).toInt(), h = m.captured(4).toInt();
    return polygonText({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

// Each test in both of Tiled's forms.
void addForms()
{
    // Each row pairs an option with the file it makes beside set.png; a mismatch would let the
    // test read a file that is not there.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("option");
    QTest::newRow("tsx") << "set.tsx" << "--tiled";
    QTest::newRow("tsj") << "set.tsj" << "--tiled-json";
}

} // namespace

// Qt Test runs the private slots as tests, fills the rows of each from the slot of the same name
// with _data, and calls init() before every row, so rows share no files.
class TestStampCollision : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void shapesReachTiledAndGodot_data();
    void shapesReachTiledAndGodot();
    void restampRemakesOnlyItsCellAndKeepsTheUsersShapes_data() { addForms(); }
    void restampRemakesOnlyItsCellAndKeepsTheUsersShapes();
    void tileMadeForShapesGoesWithThem_data() { addForms(); }
    void tileMadeForShapesGoesWithThem();

private:
    // Filled by init(); emplace() first destroys the folder of the row before, with its files.
    std::optional<QTemporaryDir> m_dir;
};

void TestStampCollision::init()
{
    // All tests here read the result back through Tiled, so without it init() skips them instead
    // of letting them fail.
    if (QStandardPaths::findExecutable(QStringLiteral("tiled")).isEmpty())
        QSKIP("tiled is not installed");
    m_dir.emplace();
}

void TestStampCollision::shapesReachTiledAndGodot_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QStringList>("expected");

    // The L is a bar 6 pixels wide on the left and a foot from row 10 down, which meet in the
    // inner corner 6,10. The islands cover 1 to 4 and 9 to 13 both ways; the ring is a block from
    // 2 to 13 with a hole from 5 to 10.
    auto lShape = [](int x, int y) { return x < 6 || y >= 10; };
    auto islands = [](int x, int y) { return (within(x, 1, 5) && within(y, 1, 5)) || (within(x, 9, 14) && within(y, 9, 14)); };
    auto ring = [](int x, int y) { return within(x, 2, 14) && within(y, 2, 14) && !(within(x, 5, 11) && within(y, 5, 11)); };
    for (const auto &[form, file, option] : {std::tuple{"tsx", "set.tsx", "--tiled"}, std::tuple{"tsj", "set.tsj", "--tiled-json"}}) {
        // Only the tile filled from edge to edge is expected as a rectangle; the islands and the
        // ring have four corners as well but are expected as polygons.
        QTest::addRow("%s, solid", form)
            << QString(file) << QString(option) << tile([](int, int) { return true; }) << QStringList{rectText(0, 0, 16, 16)};
        QTest::addRow("%s, empty", form) << QString(file) << QString(option) << tile([](int, int) { return false; }) << QStringList{};
        // No threshold is given, so alpha 127 must lie under the default. Tiles of alpha 200 do
        // get shapes in tileMadeForShapesGoesWithThem(), so the default is somewhere between the
        // two.
        QTest::addRow("%s, shadow under the threshold", form)
            << QString(file) << QString(option) << tile([](int, int) { return true; }, qRgba(0, 0, 0, 127)) << QStringList{};
        QTest::addRow("%s, L", form) << QString(file) << QString(option) << tile(lShape)
                                     << QStringList{polygonText({{0, 0}, {6, 0}, {6, 10}, {16, 10}, {16, 16}, {0, 16}})};
        QTest::addRow("%s, two islands", form) << QString(file) << QString(option) << tile(islands)
                                               << QStringList{polygonText({{1, 1}, {5, 1}, {5, 5}, {1, 5}}),
                                                              polygonText({{9, 9}, {14, 9}, {14, 14}, {9, 14}})};
        QTest::addRow("%s, ring, its hole ignored", form)
            << QString(file) << QString(option) << tile(ring) << QStringList{polygonText({{2, 2}, {14, 2}, {14, 14}, {2, 14}})};
    }
}

// Each tile in the second cell of a row behind a solid one: Tiled reads its objects, and
// Godot's lines give the same shapes around the tile's centre, the physics layer declared
// before the TileSet's sources.
void TestStampCollision::shapesReachTiledAndGodot()
{
    QFETCH(QString, file);
    QFETCH(QString, option);
    QFETCH(QImage, picture);
    QFETCH(QStringList, expected);
    // The solid tile in front is the control: its rectangle must be read even in the rows that
    // expect no shapes, where an unread file would otherwise pass.
    const QImage solidTile = tile([](int, int) { return true; });
    QVERIFY(row({solidTile, picture}).save(m_dir->filePath(QStringLiteral("set.png"))));
    // Without a stamp the command leaves the picture as it is and only writes the files beside it.
    // MOSARO_STAMP has to be defined by the build as a string literal with the command's path.
    QCOMPARE(run(m_dir->path(), QStringLiteral(MOSARO_STAMP), {"--tile-size", "16", option, "--godot", "--collision", "set.png"}), 0);

    const QJsonArray read = tilesTiledReads(m_dir->path(), file);
    QCOMPARE(tiledShapes(read, 0), QStringList{rectText(0, 0, 16, 16)});
    QCOMPARE(tiledShapes(read, 1), expected);

    const QByteArray tres = fileBytes(m_dir->filePath(QStringLiteral("set.tres")));
    QStringList polygons;
    for (const QString &shape : expected)
        polygons << asPolygon(shape);
    QCOMPARE(godotShapes(tres, {1, 0}), polygons);
    // The leading line breaks tie each search to the start of a line. A search that finds nothing
    // gives -1, and each of the three then makes the condition below false.
    const qsizetype resource = tres.indexOf("\n[resource]\n");
    const qsizetype layer = tres.indexOf("\nphysics_layer_0/collision_layer = 1\n");
    QVERIFY2(resource >= 0 && layer > resource && layer < tres.indexOf("\nsources/0 = ", resource), tres.constData());
}

// A restamp of a cell remakes that cell's shapes only; an object group and a polygon the
// user drew stay as they were, and so do the other cells' shapes. A tile with the user's
// object group gets none of Mosaro's in Tiled, which reads one group a tile.
void TestStampCollision::restampRemakesOnlyItsCellAndKeepsTheUsersShapes()
{
    QFETCH(QString, file);
    QFETCH(QString, option);
    const bool json = file.endsWith(QLatin1String("tsj"));
    const QImage solidTile = tile([](int, int) { return true; });
    // A block of 4 x 4 pixels in the top right corner, where the L stamped later has no solid
    // pixel, so it stays in the cell beside the L.
    const QImage block = tile([](int x, int y) { return x >= 12 && y < 4; });
    // The third tile is empty so that it has no entry of its own before the user's group is added
    // under the id 2.
    QVERIFY(row({solidTile, block, tile([](int, int) { return false; })}).save(m_dir->filePath(QStringLiteral("set.png"))));
    QCOMPARE(run(m_dir->path(), QStringLiteral(MOSARO_STAMP), {"--tile-size", "16", option, "--godot", "--collision", "set.png"}), 0);

    // The user's shapes: an object group on the empty tile, a polygon after Mosaro's on tile 1.
    const QString tsxPath = m_dir->filePath(file), tresPath = m_dir->filePath(QStringLiteral("set.tres"));
    // Each form is a piece of text that can go in as it stands: the JSON entry ends with a comma
    // as it is put before the first tile, the XML element with the indentation of the closing tag.
    // The same bytes are searched for after the restamp.
    const QByteArray userGroup = json ? QByteArray("{\"id\": 2, \"objectgroup\": {\"type\": \"objectgroup\", \"name\": \"walls\", "
                                                   "\"objects\": [{\"id\": 7, \"x\": 2, \"y\": 3, \"width\": 4, \"height\": 5}]}}, ")
                                      : QByteArray("<tile id=\"2\">\n  <objectgroup draworder=\"index\" name=\"walls\">\n"
                                                   "   <object id=\"7\" x=\"2\" y=\"3\" width=\"4\" height=\"5\"/>\n  </objectgroup>\n"
                                                   " </tile>\n ");
    QByteArray tsx = fileBytes(tsxPath);
    // Checked first because a search without a hit gives -1, and the text would land in the middle
    // of the file's head. The 10 below is the length of "tiles": [ with its quotes.
    QVERIFY(json ? tsx.contains("\"tiles\": [") : tsx.contains("</tileset>"));
    tsx.insert(json ? tsx.indexOf("\"tiles\": [") + 10 : tsx.indexOf("</tileset>"), userGroup);
    writeFile(tsxPath, tsx);
    // It takes the number 1 on purpose: the restamped cell gets two shapes, and numbering them 0
    // and 1 would overwrite this one.
    const QByteArray userPolygon = "1:0/0/physics_layer_0/polygon_1/points = PackedVector2Array(-1, -1, 1, -1, 0, 1)\n";
    QByteArray tres = fileBytes(tresPath);
    // The inner search finds the line of polygon_0, the outer one its end, so the new line comes
    // directly after it.
    tres.insert(tres.indexOf("\n", tres.indexOf("1:0/0/physics_layer_0/polygon_0/")) + 1, userPolygon);
    writeFile(tresPath, tres);
    const QStringList godot0Before = godotShapes(tres, {0, 0});

    const QImage lShape = tile([](int x, int y) { return x < 6 || y >= 10; });
    QVERIFY(lShape.save(m_dir->filePath(QStringLiteral("l.png"))));
    // No option names the Tiled or Godot file or asks for shapes this time; the run has to carry
    // on with what it finds beside the picture. Cell 2,0 is stamped too, so that there are solid
    // pixels on the tile with the user's group.
    QCOMPARE(run(m_dir->path(), QStringLiteral(MOSARO_STAMP), {"--tile-size", "16", "set.png", "1,0=l.png", "2,0=l.png"}), 0);

    // The L is laid over the old block, so the cell has both outlines. Their order is not part of
    // the test, so both sides are sorted.
    QStringList remade{polygonText({{0, 0}, {6, 0}, {6, 10}, {16, 10}, {16, 16}, {0, 16}}),
                       polygonText({{12, 0}, {16, 0}, {16, 4}, {12, 4}})};
    remade.sort();
    const QJsonArray read = tilesTiledReads(m_dir->path(), file);
    QCOMPARE(tiledShapes(read, 0), QStringList{rectText(0, 0, 16, 16)});
    QStringList tile1 = tiledShapes(read, 1);
    tile1.sort();
    QCOMPARE(tile1, remade);
    QVERIFY2(fileBytes(tsxPath).contains(userGroup), fileBytes(tsxPath).constData());
    QCOMPARE(tiledShapes(read, 2), QStringList{});
    // The empty list above would also come from a tile that is gone; this makes sure that it is
    // there and holds the user's group.
    const auto tile2 = std::find_if(read.begin(), read.end(), [](const QJsonValue &t) { return t[u"id"].toInt() == 2; });
    QVERIFY(tile2 != read.end());
    QCOMPARE((*tile2)[u"objectgroup"][u"name"].toString(), QStringLiteral("walls"));

    tres = fileBytes(tresPath);
    QVERIFY2(tres.contains(userPolygon), tres.constData());
    QCOMPARE(godotShapes(tres, {0, 0}), godot0Before);
    QStringList godot1 = godotShapes(tres, {1, 0});
    // These are the user's points moved by 8, so -1, -1 is 7,7. The polygon must be there to be
    // taken out, and what remains must be the two remade shapes alone.
    QVERIFY(godot1.removeOne(polygonText({{7, 7}, {9, 7}, {8, 9}})));
    godot1.sort();
    QCOMPARE(godot1, remade);
}

// Tiles of alpha 200 lose their shapes at the threshold 255: a <tile> Mosaro made for its
// shapes alone goes with them; one that holds the user's properties too stays, with them.
void TestStampCollision::tileMadeForShapesGoesWithThem()
{
    QFETCH(QString, file);
    QFETCH(QString, option);
    const bool json = file.endsWith(QLatin1String("tsj"));
    const QImage faint = tile([](int, int) { return true; }, qRgba(90, 60, 30, 200));
    QVERIFY(row({faint, faint}).save(m_dir->filePath(QStringLiteral("set.png"))));
    QCOMPARE(run(m_dir->path(), QStringLiteral(MOSARO_STAMP), {"--tile-size", "16", option, "--collision", "set.png"}), 0);
    const QString tsxPath = m_dir->filePath(file);
    QByteArray tsx = fileBytes(tsxPath);
    // One group name for each of the two tiles, so a later search for "mosaro" tells whether any
    // group is left.
    QCOMPARE(tsx.count("mosaro"), 2);
    const QByteArray properties = json ? QByteArray(", \"properties\": [{\"name\": \"kind\", \"type\": \"string\", \"value\": \"wall\"}]")
                                       : QByteArray("<properties>\n   <property name=\"kind\" value=\"wall\"/>\n  </properties>\n  ");
    // The JSON properties go directly after "id": 0, which is 7 characters long, and the XML ones
    // before the first object group; both places are inside the entry of tile 0.
    tsx.insert(json ? tsx.indexOf("\"id\": 0") + 7 : tsx.indexOf("<objectgroup"), properties);
    writeFile(tsxPath, tsx);
    const QByteArray before = tsx.left(tsx.indexOf(json ? "\"tiles\"" : "<tile"));

    // The same pixels with another threshold: 200 is under 255, so nothing is solid now although
    // the picture did not change.
    QCOMPARE(run(m_dir->path(), QStringLiteral(MOSARO_STAMP), {"--collision", "--alpha-threshold", "255", "set.png"}), 0);
    tsx = fileBytes(tsxPath);
    QVERIFY2(!tsx.contains("mosaro") && !tsx.contains(json ? "\"id\": 1" : "<tile id=\"1\"")
                 && tsx.contains(json ? "\"id\": 0" : "<tile id=\"0\">") && tsx.contains(properties.trimmed()),
             tsx.constData());
    QVERIFY2(tsx.startsWith(before), tsx.constData());
    // Taking an entry out of a JSON list can leave a stray comma, so the file must still parse.
    // For the XML form Tiled's reading below does this.
    QVERIFY(QJsonDocument::fromJson(tsx).isObject() || !json);
    const QJsonArray read = tilesTiledReads(m_dir->path(), file);
    QCOMPARE(read.size(), 1);
    QCOMPARE(tiledShapes(read, 0), QStringList{});
}

QTEST_MAIN(TestStampCollision)
#include "tst_stampcollision.moc"
