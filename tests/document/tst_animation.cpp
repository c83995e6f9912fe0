/*
 * Follows animations from file names to the text that game tools read. groupFrames or
 * framesInOrder turns paths into groups of timed frames, layOutAnimations gives each group a start
 * cell in the tileset, and the Tiled and Godot writers turn numbered frames or cells into
 * fragments. The helpers up front build the pictures, tilesets and maps for this and print groups
 * as short strings to compare. Two tests hand the output to Tiled's own programs and are skipped
 * where those are not installed. Refusals are checked by the full German message.
 */
#include "animation.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using document::Animation;

namespace {

// "walk: walk-01.png 100, walk-02.png 150", a strip's frames as "fire.png#2 50".
QStringList described(const std::vector<Animation> &groups)
{
    QStringList lines;
    for (const Animation &group : groups) {
        QStringList frames;
        for (const document::AnimationFrame &frame : group.frames)
            frames << QStringLiteral("%1%2 %3")
                          .arg(frame.path, frame.tile ? QStringLiteral("#%1").arg(frame.tile) : QString())
                          .arg(frame.duration);
        lines << group.name + QStringLiteral(": ") + frames.join(QStringLiteral(", "));
    }
    return lines;
}

// Both ends are included: 0 to 3 gives four names. pattern must hold %1, where the number goes.
QStringList numbered(const QString &pattern, int from, int to)
{
    QStringList names;
    for (int i = from; i <= to; ++i)
        names << pattern.arg(i);
    return names;
}

// Builds a group directly, without groupFrames, for tests in which only the name and the number of
// frames matter.
Animation frames(const QString &name, int count, int duration = document::defaultFrameDuration)
{
    Animation group{name, {}};
    for (int i = 0; i < count; ++i)
        group.frames.push_back({QStringLiteral("%1_%2.png").arg(name).arg(i), 0, duration});
    return group;
}

// A picture of `columns` tiles of `tileSize` in a row, each tile its own colour.
QImage row(int columns, int tileSize)
{
    QImage picture(columns * tileSize, tileSize, QImage::Format_ARGB32);
    // The integer division comes first, so red and green are constant within a tile: x 17 with
    // 16-pixel tiles is tile 1, red 40 and green 225. Blue rises with y, so a vertical shift shows
    // as well. qRgba keeps the low eight bits, so red wraps at the eighth tile (280 becomes 24)
    // while green still tells it apart.
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < tileSize; ++y)
            picture.setPixel(x, y, qRgba(x / tileSize * 40, 255 - x / tileSize * 30, y * 10, 255));
    return picture;
}

QProcessEnvironment offscreen()
{
    // Starts from the system's environment so that PATH and the rest still reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A failed QVERIFY2 leaves only this helper. The calling test goes on, so it must check the output
// file itself, as both callers do.
void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(300000) && process.exitCode() == 0, process.readAllStandardError().constData());
}

// A Tiled tileset of the picture "set.png", one row of `columns` tiles of 16 pixels, whose
// tile `first` plays `animation`.
QByteArray tsx(int columns, qint64 first, const QByteArray &animation)
{
    // first is the tile's number within the set, not a gid. animation goes inside the tile element
    // as it is; an empty one leaves a tile without animation.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"set\" tilewidth=\"16\" tileheight=\"16\" tilecount=\""
        + QByteArray::number(columns) + "\" columns=\"" + QByteArray::number(columns)
        + "\">\n <image source=\"set.png\" width=\"" + QByteArray::number(columns * 16)
        + "\" height=\"16\"/>\n <tile id=\"" + QByteArray::number(first) + "\">\n" + animation + " </tile>\n</tileset>\n";
}

// A map of one cell of 16 pixels that shows `gid` of the tileset "set.tsx".
QByteArray oneCellMap(qint64 gid)
{
    // The tileset has firstgid 1, so gid is the tile's number plus 1.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" width=\"1\" height=\"1\" "
           "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" nextobjectid=\"1\">\n"
           " <tileset firstgid=\"1\" source=\"set.tsx\"/>\n <layer id=\"1\" name=\"l\" width=\"1\" height=\"1\">\n"
           "  <data encoding=\"csv\">\n"
        + QByteArray::number(gid) + "\n</data>\n </layer>\n</map>\n";
}

// The Tiled frames of a group laid out at `cell` in a tileset of `columns` columns.
std::vector<document::TiledFrame> tiledFrames(const Animation &group, QPoint cell, int columns)
{
    std::vector<document::TiledFrame> frames;
    // Frames lie side by side, so their numbers count up from y × columns + x: cell (1, 0) with 4
    // frames gives 1, 2, 3, 4. This holds only while the group stays within one row, as
    // layOutAnimations places it. The cast keeps the product from overflowing int.
    for (size_t i = 0; i < group.frames.size(); ++i)
        frames.push_back({qint64(cell.y()) * columns + cell.x() + qint64(i), group.frames[i].duration});
    return frames;
}

} // namespace

// Animated tiles: frames grouped from file names, laid into rows, written for Tiled and Godot.
class TestAnimation : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs a _data slot first and then the test of that name once for each row it added; a
    // slot without such a partner runs once.
    void grouping_data();
    void grouping();
    void groupingRefuses_data();
    void groupingRefuses();
    void framesInOrder_data();
    void framesInOrder();
    void strips_data();
    void strips();
    void layout_data();
    void layout();
    void anAnimationLongerThanARowIsRefused();
    void tiledFragment();
    void tiledPlaysTheAnimation_data();
    void tiledPlaysTheAnimation();
    void tiledReadsTheAnimation();
    void godotSeconds_data();
    void godotSeconds();
    void godotLines_data();
    void godotLines();
};

void TestAnimation::grouping_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QStringList>("strips"); // files that hold three tiles in a row
    QTest::addColumn<QStringList>("groups");

    QStringList water = numbered(QStringLiteral("water_%1.png"), 0, 7);
    // water_3 now comes first and water_0 fourth, so the frames can't come out right by keeping
    // the order given.
    std::swap(water[0], water[3]);
    QStringList waterFrames;
    for (int i = 0; i <= 7; ++i)
        waterFrames << QStringLiteral("water_%1.png 100").arg(i);
    // A group stands where its first file stood: walk-02 comes before stone, so the whole walk
    // group does, though its other files come later.
    QTest::newRow("numbered among plain tiles")
        << (QStringList{"grass.png"} + water + QStringList{"walk-02.png", "stone.png", "walk-01.png", "walk-03.png"})
        << 100 << QStringList()
        << QStringList{"grass: grass.png 100", "water: " + waterFrames.join(", "),
                       "walk: walk-01.png 100, walk-02.png 100, walk-03.png 100", "stone: stone.png 100"};
    // Sorted as text, walk-10 would come before walk-2.
    QTest::newRow("numbers count by value, leading zeros or not")
        << QStringList{"walk-01.png", "walk-10.png", "walk-2.png"} << 100 << QStringList()
        << QStringList{"walk: walk-01.png 100, walk-2.png 100, walk-10.png 100"};
    // The number after @ is the frame's time in milliseconds and is not part of the group's name.
    // torch has a time but no frame number and stays a tile of its own.
    QTest::newRow("durations from names, else the default")
        << QStringList{"walk_2@80.png", "walk_0@150.png", "walk_1.png", "torch@250.png"} << 120 << QStringList()
        << QStringList{"walk: walk_0@150.png 150, walk_1.png 120, walk_2@80.png 80", "torch: torch@250.png 250"};
    // The separator decides which files belong together but is not in the name, so three groups
    // are called walk. The file type doesn't matter: a PNG and a GIF share the first group.
    QTest::newRow("another separator is another name")
        << QStringList{"walk_1.png", "walk-2.png", "walk3.png", "walk_4.gif"} << 100 << QStringList()
        << QStringList{"walk: walk_1.png 100, walk_4.gif 100", "walk: walk-2.png 100", "walk: walk3.png 100"};
    // The folder also keeps groups apart without showing in their names.
    QTest::newRow("one folder per animation")
        << QStringList{"a/walk_0.png", "b/walk_1.png", "a/walk_1.png"} << 100 << QStringList()
        << QStringList{"walk: a/walk_0.png 100, a/walk_1.png 100", "walk: b/walk_1.png 100"};
    // With nothing before the number, the group is named after the file given first, 1.png,
    // although 0.png plays first.
    QTest::newRow("bare numbers") << QStringList{"1.png", "0.png"} << 100 << QStringList()
                                  << QStringList{"1: 0.png 100, 1.png 100"};
    // Such a long number stays part of the name, so two files numbered in sequence remain two
    // plain tiles.
    QTest::newRow("too many digits for a frame number")
        << QStringList{"shot_20240101120000.png", "shot_20240101120001.png"} << 100 << QStringList()
        << QStringList{"shot_20240101120000: shot_20240101120000.png 100",
                       "shot_20240101120001: shot_20240101120001.png 100"};
    // The strip keeps its number in the name fire_0 and leaves the other two files to the group
    // fire. Its 50 ms hold for each of its three tiles.
    QTest::newRow("a strip is an animation of its own")
        << QStringList{"fire_1.png", "fire_0@50.png", "fire_2.png"} << 100 << QStringList{"fire_0@50.png"}
        << QStringList{"fire: fire_1.png 100, fire_2.png 100", "fire_0: fire_0@50.png 50, fire_0@50.png#1 50, "
                                                               "fire_0@50.png#2 50"};
}

void TestAnimation::grouping()
{
    QFETCH(QStringList, paths);
    QFETCH(int, duration);
    QFETCH(QStringList, strips);
    QFETCH(QStringList, groups);
    // Stands in for measuring real pictures, so no files are needed: listed paths count as three
    // tiles, others as one.
    const auto tilesIn = [&](const QString &path) { return strips.contains(path) ? 3 : 1; };
    QCOMPARE(described(document::groupFrames(paths, duration, tilesIn)), groups);
}

void TestAnimation::groupingRefuses_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("message");

    // 1 and 01 are the same number, so the order of the two frames would be undecided. The message
    // names them in the order given.
    QTest::newRow("one number twice") << QStringList{"walk_1.png", "walk_0.png", "walk_01.png"} << 100
                                      << "„walk_1.png“ und „walk_01.png“ sind beide Bild 1 der Animation „walk“.";
    QTest::newRow("no time") << QStringList{"walk_0@0.png"} << 100
                             << "„walk_0@0.png“: Die Dauer eines Bildes muss 1 bis 2147483647 Millisekunden sein.";
    // One more than the largest int, 2147483647.
    QTest::newRow("too long") << QStringList{"walk_0@2147483648.png"} << 100
                              << "„walk_0@2147483648.png“: Die Dauer eines Bildes muss 1 bis 2147483647 Millisekunden "
                                 "sein.";
    // A bad default is refused as well, and the message names no file because the value came from
    // the caller.
    QTest::newRow("no default time") << QStringList{"walk_0.png"} << 0
                                     << "Die Dauer eines Bildes muss mindestens 1 Millisekunde sein, nicht 0.";
}

void TestAnimation::groupingRefuses()
{
    QFETCH(QStringList, paths);
    QFETCH(int, duration);
    QFETCH(QString, message);
    try {
        document::groupFrames(paths, duration);
        // Reached only when groupFrames accepted the input; without it a missing refusal would
        // pass.
        QFAIL("no error");
    } catch (const UserError &error) {
        QCOMPARE(error.message(), message);
    }
}

void TestAnimation::framesInOrder_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("strips"); // files that hold three tiles in a row
    QTest::addColumn<QString>("animation");

    // The first file names the animation, without its number. Files without a time get the 120 ms
    // that the test passes.
    QTest::newRow("the order given, names or not")
        << QStringList{"w_2.png", "other.png", "w_0@150.png"} << QStringList()
        << "w: w_2.png 120, other.png 120, w_0@150.png 150";
    // The strip's tiles take its place in the order, and each gets the time from the strip's name.
    QTest::newRow("a strip gives its tiles") << QStringList{"torch.png", "fire@50.png"} << QStringList{"fire@50.png"}
                                             << "torch: torch.png 120, fire@50.png 50, fire@50.png#1 50, fire@50.png#2 50";
    QTest::newRow("one file") << QStringList{"walk_3.png"} << QStringList() << "walk: walk_3.png 120";
}

// Tiles the user picked play as one animation in the order picked, whatever their names.
void TestAnimation::framesInOrder()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, strips);
    QFETCH(QString, animation);
    const auto tilesIn = [&](const QString &path) { return strips.contains(path) ? 3 : 1; };
    // framesInOrder returns a single group, so it is wrapped in a list for described.
    QCOMPARE(described({document::framesInOrder(paths, 120, tilesIn)}), QStringList{animation});
}

void TestAnimation::strips_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("frames");

    // A strip is one tile high and a whole number of tiles wide: 64 / 16 gives 4. Length 0 means
    // the picture is neither a strip nor a single tile.
    QTest::newRow("four tiles") << QSize(64, 16) << 4;
    QTest::newRow("one tile") << QSize(16, 16) << 1;
    QTest::newRow("two rows") << QSize(64, 32) << 0;
    // 60 is three tiles of 16 and 12 pixels left over.
    QTest::newRow("a part tile") << QSize(60, 16) << 0;
    QTest::newRow("narrower than a tile") << QSize(8, 16) << 0;
}

void TestAnimation::strips()
{
    QFETCH(QSize, size);
    QFETCH(int, frames);
    QCOMPARE(document::stripLength(size, 16), frames);
    // The length and the cutting must agree. For a picture that is no strip the list of tiles must
    // be empty, and then the loop below compares nothing.
    const QImage strip = busyPicture(size.width(), size.height(), QImage::Format_ARGB32);
    const QList<QImage> tiles = document::stripFrames(strip, 16);
    QCOMPARE(tiles.size(), frames);
    for (int i = 0; i < frames; ++i)
        COMPARE_PICTURES(tiles[i], strip.copy(i * 16, 0, 16, 16));
}

void TestAnimation::layout_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<QPoint>>("cells");

    // Eight frames in eight columns: a group may fill a row to its last cell.
    QTest::newRow("a whole row") << 8 << QPoint(0, 0) << QList<int>{8} << QList<QPoint>{{0, 0}};
    QTest::newRow("one after another") << 8 << QPoint(1, 2) << QList<int>{3, 1, 2}
                                       << QList<QPoint>{{1, 2}, {4, 2}, {5, 2}};
    // Four frames from column 5 would need columns 5 to 8, but the last is 7, so the group starts
    // the next row and the following one goes on behind it at column 4.
    QTest::newRow("too few cells left: the next row") << 8 << QPoint(5, 0) << QList<int>{4, 2}
                                                      << QList<QPoint>{{0, 1}, {4, 1}};
    // 5 + 3 is exactly 8, so the group still fits; the next one then begins a new row.
    QTest::newRow("just the rest of the row") << 8 << QPoint(5, 0) << QList<int>{3, 1}
                                              << QList<QPoint>{{5, 0}, {0, 1}};
    // The second group leaves columns 4 and 5 of row 0 empty, and nothing goes back to fill them.
    // The single tile goes behind that group at (4, 1); one cell is then left in the row, too few
    // for the last group's two frames.
    QTest::newRow("a plain tile fills the gap") << 6 << QPoint(0, 0) << QList<int>{4, 4, 1, 2}
                                                << QList<QPoint>{{0, 0}, {0, 1}, {4, 1}, {0, 2}};
}

void TestAnimation::layout()
{
    QFETCH(int, columns);
    QFETCH(QPoint, start);
    QFETCH(QList<int>, counts);
    QFETCH(QList<QPoint>, cells);
    std::vector<Animation> groups;
    // size() is read before the push, so the names run a0, a1 and so on.
    for (const int count : counts)
        groups.push_back(frames(QStringLiteral("a%1").arg(groups.size()), count));
    const std::vector<QPoint> laidOut = document::layOutAnimations(columns, start, groups);
    QCOMPARE(QList<QPoint>(laidOut.begin(), laidOut.end()), cells);
}

void TestAnimation::anAnimationLongerThanARowIsRefused()
{
    try {
        // torch fits into four columns and walk does not, so the message must name the second
        // group.
        document::layOutAnimations(4, QPoint(0, 0), {frames(QStringLiteral("torch"), 2), frames(QStringLiteral("walk"), 5)});
        QFAIL("no error");
    } catch (const UserError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("Die Animation „walk“ hat 5 Bilder, eine Zeile des Tilesets aber nur 4 Kacheln: Sie "
                                "passt in keine Zeile."));
    }
}

void TestAnimation::tiledFragment()
{
    // The second argument is the indent of the animation element; its frames go one space deeper.
    QCOMPARE(document::tiledAnimationXml({{4, 100}, {9, 150}}, "  "),
             QByteArray("  <animation>\n   <frame tileid=\"4\" duration=\"100\"/>\n"
                        "   <frame tileid=\"9\" duration=\"150\"/>\n  </animation>\n"));
    // A single frame is no animation, so both forms come out empty.
    QCOMPARE(document::tiledAnimationXml({{4, 100}}, "  "), QByteArray());
    QVERIFY(document::tiledAnimationJson({{4, 100}}).isEmpty());
}

void TestAnimation::tiledPlaysTheAnimation_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("advance");

    // Apart from 0, no time falls on a frame change, where a rounding difference could pick either
    // neighbour. With four frames, 450 and 1250 wrap round to frame 0 and 1370 to frame 1.
    for (const int advance : {0, 50, 150, 250, 350, 450, 1250, 1370})
        QTest::addRow("100 ms, after %d ms", advance) << 100 << advance;
    for (const int advance : {30, 70, 130, 210})
        QTest::addRow("40 ms, after %d ms", advance) << 40 << advance;
}

// Tiled's own renderer shows frame ⌊T / duration⌋ mod n on a cell of the first frame's tile.
void TestAnimation::tiledPlaysTheAnimation()
{
    QFETCH(int, duration);
    QFETCH(int, advance);
    if (QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer")).isEmpty())
        QSKIP("tmxrasterizer (Debian's tiled) is not installed");
    // The map refers to set.tsx and that to set.png by bare names, so all three must lie in this
    // folder. It is deleted when the test ends.
    QTemporaryDir dir;
    const int columns = 6;
    const QImage picture = row(columns, 16);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("set.png"))));
    const std::vector<Animation> groups =
        document::groupFrames(numbered(QStringLiteral("water_%1.png"), 0, 3), duration);
    QCOMPARE(groups.size(), size_t(1));
    // Starting in column 1 makes tile numbers differ from frame indexes (frame 0 is tile 1), so
    // mixing them up shows.
    const QPoint cell = document::layOutAnimations(columns, QPoint(1, 0), groups).front();
    const auto frames = tiledFrames(groups.front(), cell, columns);
    writeFile(dir.filePath(QStringLiteral("set.tsx")),
              tsx(columns, frames.front().tile, document::tiledAnimationXml(frames, "  ")));
    // The cell holds the first frame's tile, the one that carries the animation: tile 1 is gid 2.
    writeFile(dir.filePath(QStringLiteral("map.tmx")), oneCellMap(frames.front().tile + 1));

    const QString rendered = dir.filePath(QStringLiteral("rendered.png"));
    // Smoothing could blend pixels, and the comparison below is exact.
    run(QStringLiteral("tmxrasterizer"), {"--no-smoothing", "--advance-animations", QString::number(advance),
                                          dir.filePath(QStringLiteral("map.tmx")), rendered});
    // After 450 ms at 100 ms a frame: 450 / 100 is 4, and 4 mod 4 is frame 0, the tile in column
    // 1.
    const int frame = advance / duration % int(frames.size());
    COMPARE_PICTURES(QImage(rendered).convertToFormat(QImage::Format_ARGB32),
                     picture.copy((cell.x() + frame) * 16, 0, 16, 16));
}

// Tiled reads the fragment as the animation its JSON form holds.
void TestAnimation::tiledReadsTheAnimation()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tiled")).isEmpty())
        QSKIP("tiled is not installed");
    QTemporaryDir dir;
    QVERIFY(row(8, 16).save(dir.filePath(QStringLiteral("set.png"))));
    // Starts at tile 3, which is also the number given to tsx, since the animation belongs to the
    // tile of its first frame.
    const std::vector<document::TiledFrame> frames{{3, 100}, {4, 150}, {5, 80}};
    writeFile(dir.filePath(QStringLiteral("set.tsx")), tsx(8, 3, document::tiledAnimationXml(frames, "  ")));
    const QString json = dir.filePath(QStringLiteral("set.json"));
    run(QStringLiteral("tiled"), {"--export-tileset", "json", dir.filePath(QStringLiteral("set.tsx")), json});
    // If the export failed, fileBytes returns nothing, the list of tiles is empty and the size
    // check below fails.
    const QJsonArray tiles = QJsonDocument::fromJson(fileBytes(json)).object().value(QStringLiteral("tiles")).toArray();
    // Of the eight tiles only the one with data of its own is listed.
    QCOMPARE(tiles.size(), 1);
    QCOMPARE(tiles[0].toObject().value(QStringLiteral("id")).toInt(), 3);
    QCOMPARE(tiles[0].toObject().value(QStringLiteral("animation")).toArray(), document::tiledAnimationJson(frames));
}

void TestAnimation::godotSeconds_data()
{
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QByteArray>("seconds");

    QTest::newRow("100") << 100 << QByteArray("0.1");
    QTest::newRow("150") << 150 << QByteArray("0.15");
    QTest::newRow("1") << 1 << QByteArray("0.001");
    // Whole seconds keep a decimal point, so the value still reads as a float; other values have
    // no trailing zeros.
    QTest::newRow("1000") << 1000 << QByteArray("1.0");
    QTest::newRow("2500") << 2500 << QByteArray("2.5");
    QTest::newRow("61234") << 61234 << QByteArray("61.234");
}

void TestAnimation::godotSeconds()
{
    QFETCH(int, milliseconds);
    QFETCH(QByteArray, seconds);
    QCOMPARE(document::godotSeconds(milliseconds), seconds);
}

void TestAnimation::godotLines_data()
{
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QList<int>>("durations");

    QTest::newRow("two frames") << QPoint(0, 0) << QList<int>{100, 100};
    // Differing x and y catch a swapped cell, and times from 1 to 2500 ms catch durations in the
    // wrong order or unit.
    QTest::newRow("eight frames, times of their own") << QPoint(3, 5) << QList<int>{100, 150, 80, 1000, 1, 100, 100, 2500};
}

// The lines name the tile's own animation properties (not an alternative's) in the order
// Godot's TileSetAtlasSource lists them, with seconds, and Godot's frame layout puts the
// frames in exactly the cells that must have no tiles of their own.
void TestAnimation::godotLines()
{
    QFETCH(QPoint, cell);
    QFETCH(QList<int>, durations);
    const QList<QByteArray> lines = document::godotAnimationLines(cell, {durations.begin(), durations.end()});
    // Four lines for the animation as a whole and one duration per frame: two frames give 6 lines,
    // eight give 12.
    QCOMPARE(lines.size(), 4 + durations.size());

    // Captures the cell's x and y, the property, an optional part after a slash and the value.
    // "3:5/animation_frame_0/duration = 0.1" gives 3, 5, animation_frame_0, duration and 0.1.
    static const QRegularExpression property(QStringLiteral("^(\\d+):(\\d+)/([a-z_0-9]+)(?:/([a-z]+))? = (.+)$"));
    QStringList keys;
    QHash<QString, QString> values;
    for (const QByteArray &line : lines) {
        const auto match = property.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        QCOMPARE(QPoint(match.captured(1).toInt(), match.captured(2).toInt()), cell);
        // In Godot's format a plain number after the cell is the id of an alternative tile. The
        // pattern would accept it as a property, so a key that parses as an integer is refused
        // here.
        bool alternative = false;
        match.captured(3).toInt(&alternative);
        QVERIFY2(!alternative, line.constData());
        const QString key = match.captured(3) + (match.hasCaptured(4) ? "/" + match.captured(4) : QString());
        keys << key;
        values.insert(key, match.captured(5));
    }
    QStringList expected{"animation_columns", "animation_separation", "animation_speed", "animation_frames_count"};
    for (int frame = 0; frame < durations.size(); ++frame)
        expected << QStringLiteral("animation_frame_%1/duration").arg(frame);
    // Comparing lists checks the order and also finds missing, extra and repeated keys, which the
    // hash alone would hide.
    QCOMPARE(keys, expected);

    const int columns = values.value("animation_columns").toInt();
    // Either value keeps all frames in one row, where layOutAnimations puts them: 0 sets no limit,
    // and a count of at least the number of frames never wraps.
    QVERIFY(columns == 0 || columns >= durations.size());
    QCOMPARE(values.value("animation_separation"), QStringLiteral("Vector2i(0, 0)"));
    // At speed 1 the durations are real seconds; any other speed would scale them.
    QCOMPARE(values.value("animation_speed").toDouble(), 1.0);
    QCOMPARE(values.value("animation_frames_count").toInt(), durations.size());
    for (int frame = 0; frame < durations.size(); ++frame)
        QCOMPARE(values.value(QStringLiteral("animation_frame_%1/duration").arg(frame)).toDouble(),
                 durations[frame] / 1000.0);

    // Godot puts frame k at the tile + (k mod columns, k div columns), or (k, 0) for 0 columns.
    QList<QPoint> frameCells;
    // Frame 0 is the tile itself and does have a tile of its own, so counting starts at 1. Eight
    // frames at (3, 5) give (4, 5) to (10, 5).
    for (int frame = 1; frame < durations.size(); ++frame)
        frameCells << cell + (columns > 0 ? QPoint(frame % columns, frame / columns) : QPoint(frame, 0));
    const std::vector<QPoint> empty = document::godotFrameCells(cell, int(durations.size()));
    QCOMPARE(QList<QPoint>(empty.begin(), empty.end()), frameCells);
    // As for Tiled, a single frame writes nothing.
    QVERIFY(document::godotAnimationLines(cell, {100}).isEmpty());
}

// Supplies main. The class is declared in this source file, so the moc output for its Q_OBJECT has
// to be included after it.
QTEST_MAIN(TestAnimation)
#include "tst_animation.moc"
