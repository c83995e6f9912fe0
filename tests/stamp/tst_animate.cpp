/*
 * Runs the mosaro-stamp program on small generated frame files and checks the animations it writes
 * into the tileset picture, the Tiled file and the Godot file. Each frame has one flat colour of
 * its own, so a single pixel tells which frame lies in a cell or is being played. The table of
 * animations() gives the first cell, frame order and durations, from which the test derives tile
 * ids, expected file text and the frame due at a given moment. Where Tiled's programs are
 * installed, they read and render the results as a second opinion. The remaining tests cover edits
 * to existing files and refused commands.
 */
#include "animation.h"
#include "picture.h"
#include "testfiles.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// These match the "--tile-size 16" and "--grid 2x4" of the commands below, where 2x4 means two
// rows of four columns. A change here has to be made there too.
constexpr int side = 16;
constexpr int columns = 4;

struct Run
{
    int status = -1;
    QString errors;
};

Run run(const QString &program, const QString &folder, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets programs built on Qt's GUI run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // Also false when the program could not be started. qFatal() ends the whole test program, so
    // callers never see a result without a finished process.
    if (!process.waitForFinished(300000))
        qFatal("%s did not end", qPrintable(program));
    // A crash gives -1, which keeps it apart from the exit codes 0, 1 and 2 the tests expect.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

Run stamp(const QString &folder, const QStringList &arguments)
{
    return run(QStringLiteral(MOSARO_STAMP), folder, arguments);
}

// The colour of frame file number `n`: each its own.
QRgb colour(int n)
{
    // Number 0 gives (40, 200, 90) and number 4, the highest used here, (160, 120, 150). From n =
    // 8 on red would pass 255 and wrap. Full opacity lets the colours be compared exactly after
    // saving and loading.
    return qRgba(40 + 30 * n, 200 - 20 * n, 90 + 15 * n, 255);
}

// Writes the frame files `files`, "NAME" one tile, "NAME*K" a strip of K tiles; the colours
// counted on from file to file. Returns the file names and the colour of each tile of them.
std::pair<QStringList, QList<QRgb>> frameFiles(const QString &folder, const QStringList &files)
{
    QStringList names;
    QList<QRgb> colours;
    for (const QString &file : files) {
        // "fire.png*3" splits into the name and 3, while a name without a star counts as one tile.
        const QStringList parts = file.split(QLatin1Char('*'));
        const int tiles = parts.size() > 1 ? parts[1].toInt() : 1;
        QImage picture(tiles * side, side, QImage::Format_ARGB32);
        for (int k = 0; k < tiles; ++k) {
            // The list's length before the append is the running number. For "fire.png*2",
            // "w_1.png", "w_0.png", "w_2.png" the strip gets colours 0 and 1, and the single files
            // 2, 3 and 4 in the order given, not in that of their numbers.
            colours << colour(int(colours.size()));
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    picture.setPixel(k * side + x, y, colours.back());
        }
        picture::save(picture, QDir(folder).filePath(parts[0]));
        names << parts[0];
    }
    return {names, colours};
}

// A map of one cell that shows tile `tile` of the Tiled tileset `tileset`.
QByteArray oneCellMap(qint64 tile, const QByteArray &tileset = "set.tsx")
{
    // A layer stores global ids, where 0 means an empty cell. With firstgid 1, tile 4 is therefore
    // written as 5.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" width=\"1\" height=\"1\" "
           "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" nextobjectid=\"1\">\n"
           " <tileset firstgid=\"1\" source=\""
        + tileset + "\"/>\n <layer id=\"1\" name=\"l\" width=\"1\" height=\"1\">\n"
           "  <data encoding=\"csv\">\n"
        + QByteArray::number(tile + 1) + "\n</data>\n </layer>\n</map>\n";
}

struct Expected
{
    QPoint cell;              // the first frame's
    // Has one entry per frame, in step with `durations`.
    QList<int> colourOf;      // each frame's, as an index into the files' colours
    std::vector<int> durations;
};

// The frame that plays after `advance` milliseconds.
int playing(const std::vector<int> &durations, int advance)
{
    // The durations must add up to more than 0, as the sum is the divisor below. For 150, 50 and
    // 120 the sum is 320: an advance of 290 leaves 140 after the first frame and 90 after the
    // second, so frame 2 plays, while 410 wraps to 90 and shows frame 0.
    int total = 0;
    for (int d : durations)
        total += d;
    int t = advance % total;
    for (size_t k = 0; k < durations.size(); ++k) {
        if (t < durations[k])
            return int(k);
        t -= durations[k];
    }
    return 0;
}

} // namespace

// mosaro-stamp --animate lays frames out as animated tiles that Tiled and Godot play.
class TestAnimate : public QObject
{
    Q_OBJECT

private slots:
    void animations_data();
    void animations();
    void otherTileContentIsKept();
    void godotFrameCellsLoseTheirTiles();
    void animationBelowTheTilesetWritesNothing();
    void usageErrors_data();
    void usageErrors();
};

void TestAnimate::animations_data()
{
    QTest::addColumn<QString>("tiled"); // the form of the Tiled file: its suffix
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<Expected>>("expected");

    // The files are given as 1, 0, 2, so playing them by number means colours 1, 0, 2. Without a
    // value, --animate gives each frame 100 ms.
    QTest::newRow("numbered files") << "tsx" << QStringList{"--animate"} << QStringList{"water_1.png", "water_0.png", "water_2.png"}
                                    << QList<Expected>{{{0, 0}, {1, 0, 2}, {100, 100, 100}}};
    QTest::newRow("a strip") << "tsx" << QStringList{"--animate", "80"} << QStringList{"fire.png*3"}
                             << QList<Expected>{{{0, 0}, {0, 1, 2}, {80, 80, 80}}};
    // A duration in the file name goes before the option's 120, which is left for the file without
    // one.
    QTest::newRow("durations from names")
        << "tsx" << QStringList{"--animate", "120"} << QStringList{"a-0@150.png", "a-1@50.png", "a-2.png"}
        << QList<Expected>{{{0, 0}, {0, 1, 2}, {150, 50, 120}}};
    // Three frames from column 2 would need columns 2 to 4, but the last is 3, so the animation
    // moves to the start of row 1.
    QTest::newRow("not fitting the row starts the next")
        << "tsx" << QStringList{"--animate", "--start", "2,0"} << QStringList{"w_0.png", "w_1.png", "w_2.png"}
        << QList<Expected>{{{0, 1}, {0, 1, 2}, {100, 100, 100}}};
    // The strip fills columns 0 and 1 of row 0. The three w frames do not fit into the two cells
    // left there and go to row 1, where w_0, w_1, w_2 have the colours 3, 2, 4.
    QTest::newRow("groups in the order of their first files")
        << "tsx" << QStringList{"--animate", "200"} << QStringList{"fire.png*2", "w_1.png", "w_0.png", "w_2.png"}
        << QList<Expected>{{{0, 0}, {0, 1}, {200, 200}}, {{0, 1}, {3, 2, 4}, {200, 200, 200}}};
    QTest::newRow("a .tsj, durations from names")
        << "tsj" << QStringList{"--animate", "120"} << QStringList{"a-0@150.png", "a-1@50.png", "a-2.png"}
        << QList<Expected>{{{0, 0}, {0, 1, 2}, {150, 50, 120}}};
    QTest::newRow("a .tsj, two groups")
        << "tsj" << QStringList{"--animate", "200"} << QStringList{"fire.png*2", "w_1.png", "w_0.png", "w_2.png"}
        << QList<Expected>{{{0, 0}, {0, 1}, {200, 200}}, {{0, 1}, {3, 2, 4}, {200, 200, 200}}};
}

void TestAnimate::animations()
{
    QFETCH(QString, tiled);
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(QList<Expected>, expected);
    QTemporaryDir dir;
    // The names keep the order of the command line, which decides the order of the groups.
    const auto [names, colours] = frameFiles(dir.path(), files);
    const QString tiledOption = tiled == QLatin1String("tsj") ? QStringLiteral("--tiled-json") : QStringLiteral("--tiled");
    const Run stamped = stamp(dir.path(), QStringList{"--new", "--grid", "2x4", "--tile-size", "16", tiledOption, "--godot"}
                                              + options + QStringList{"set.png"} + names);
    QVERIFY2(stamped.status == 0, qPrintable(stamped.errors));
    const QImage tileset = picture::load(dir.filePath(QStringLiteral("set.png")));
    const QByteArray tres = fileBytes(dir.filePath(QStringLiteral("set.tres")));
    for (const Expected &animation : expected) {
        // Every frame in its cell.
        for (qsizetype k = 0; k < animation.colourOf.size(); ++k)
            QCOMPARE(tileset.pixel((animation.cell.x() + int(k)) * side, animation.cell.y() * side),
                     colours[animation.colourOf[k]]);
        // Godot: the tile's animation, and no tiles of their own in the frames' cells.
        QByteArray lines;
        // The expected text comes from the program's own document functions, so what is checked
        // here is that the lines stand in the file, directly before the tile's own line.
        for (const QByteArray &line : document::godotAnimationLines(animation.cell, animation.durations))
            lines += line + '\n';
        // Godot names a tile "column:row". The line break put before it in the searches ties the
        // match to the start of a line, so "1:0" is not found inside "11:0".
        const QByteArray tile = QByteArray::number(animation.cell.x()) + ':' + QByteArray::number(animation.cell.y());
        QVERIFY2(tres.contains('\n' + lines + tile + "/0 = 0\n"), tres.constData());
        for (const QPoint &cell : document::godotFrameCells(animation.cell, int(animation.durations.size())))
            QVERIFY(!tres.contains('\n' + QByteArray::number(cell.x()) + ':' + QByteArray::number(cell.y()) + '/'));
    }
    // Skipping only here keeps the checks of the picture and the Godot file in force on machines
    // without Tiled.
    if (QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tiled")).isEmpty())
        QSKIP("tiled and tmxrasterizer (Debian's tiled) are not installed");
    // Tiled reads each animation on its first frame's tile, and nothing else animated.
    const QString tiledFile = QStringLiteral("set.") + tiled;
    const Run exported = run(QStringLiteral("tiled"), dir.path(), {"--export-tileset", "json", tiledFile, "read.json"});
    QVERIFY2(exported.status == 0, qPrintable(exported.errors));
    // Holds the animated tiles by their id. Comparing its size with the table shows that no
    // further tile became animated.
    QHash<qint64, QJsonArray> read;
    for (const QJsonValue &tile : QJsonDocument::fromJson(fileBytes(dir.filePath(QStringLiteral("read.json"))))
                                      .object().value(QStringLiteral("tiles")).toArray())
        if (tile[QStringLiteral("animation")].isArray())
            read.insert(tile[QStringLiteral("id")].toInteger(), tile[QStringLiteral("animation")].toArray());
    QCOMPARE(read.size(), expected.size());
    for (const Expected &animation : expected) {
        // Tiled numbers tiles row by row, so cell (0, 1) is tile 4 and its three frames are 4, 5
        // and 6.
        const qint64 first = qint64(animation.cell.y()) * columns + animation.cell.x();
        std::vector<document::TiledFrame> frames;
        for (size_t k = 0; k < animation.durations.size(); ++k)
            frames.push_back({first + qint64(k), animation.durations[k]});
        QCOMPARE(read.value(first), document::tiledAnimationJson(frames));
    }
    // Tiled plays each animation on a cell of its first frame's tile.
    for (const Expected &animation : expected) {
        const qint64 first = qint64(animation.cell.y()) * columns + animation.cell.x();
        writeFile(dir.filePath(QStringLiteral("map.tmx")), oneCellMap(first, tiledFile.toUtf8()));
        // For three frames of 80 ms these moments show frames 0, 0, 1, 0 and 2, the last two after
        // a wrap. Apart from 0, none falls on a change of frame in any row of the table.
        for (const int advance : {0, 60, 130, 290, 410}) {
            const Run rendered = run(QStringLiteral("tmxrasterizer"), dir.path(),
                                     {"--no-smoothing", "--advance-animations", QString::number(advance), "map.tmx", "out.png"});
            QVERIFY2(rendered.status == 0, qPrintable(rendered.errors));
            const int frame = playing(animation.durations, advance);
            // The map is a single tile in size, so the middle of the image lies well inside it.
            QCOMPARE(QImage(dir.filePath(QStringLiteral("out.png"))).pixel(side / 2, side / 2),
                     colours[animation.colourOf[frame]]);
        }
    }
}

// What the user put into a tile is kept when Mosaro writes its animation there.
void TestAnimate::otherTileContentIsKept()
{
    QTemporaryDir dir;
    const auto [names, colours] = frameFiles(dir.path(), {"w_0.png", "w_1.png"});
    // Made without --tiled, so the set.tsx written next is the test's own. The later stamps do not
    // name it either and must still update it beside set.png.
    QVERIFY(stamp(dir.path(), {"--new", "--grid", "2x4", "--tile-size", "16", "set.png", "w_0.png"}).status == 0);
    const QByteArray user = "  <properties>\n   <property name=\"kind\" value=\"water\"/>\n  </properties>\n";
    const QByteArray other = " <tile id=\"5\" probability=\"0.5\"/>\n";
    writeFile(dir.filePath(QStringLiteral("set.tsx")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tileset version=\"1.10\" name=\"set\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"8\" columns=\"4\">\n"
              " <image source=\"set.png\" width=\"64\" height=\"32\"/>\n <tile id=\"0\">\n"
                  + user + " </tile>\n" + other + "</tileset>\n");
    // The second round meets the animation of the first and has to replace it. A second animation
    // element, or a remaining 100, would break the comparison of the whole file.
    for (const QString &duration : {QStringLiteral("100"), QStringLiteral("250")}) {
        const Run stamped = stamp(dir.path(), {"--animate", duration, "set.png", "w_0.png", "w_1.png"});
        QVERIFY2(stamped.status == 0, qPrintable(stamped.errors));
        const QByteArray frames = "   <frame tileid=\"0\" duration=\"" + duration.toUtf8() + "\"/>\n   <frame tileid=\"1\" duration=\""
            + duration.toUtf8() + "\"/>\n";
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.tsx"))),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<tileset version=\"1.10\" name=\"set\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"8\" columns=\"4\">\n"
                 " <image source=\"set.png\" width=\"64\" height=\"32\"/>\n <tile id=\"0\">\n"
                     + user + "  <animation>\n" + frames + "  </animation>\n </tile>\n" + other + "</tileset>\n");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("tiled")).isEmpty())
        QSKIP("tiled is not installed");
    // Tiled reads both the user's property and the animation.
    QVERIFY(run(QStringLiteral("tiled"), dir.path(), {"--export-tileset", "json", "set.tsx", "set.json"}).status == 0);
    // Tile 0 comes before tile 5 in the export, so it is the first entry. Its frames have the 250
    // ms of the last round.
    const QJsonObject tile = QJsonDocument::fromJson(fileBytes(dir.filePath(QStringLiteral("set.json"))))
                                 .object().value(QStringLiteral("tiles")).toArray().at(0).toObject();
    QCOMPARE(tile.value(QStringLiteral("animation")).toArray(), document::tiledAnimationJson({{0, 250}, {1, 250}}));
    QCOMPARE(tile.value(QStringLiteral("properties")).toArray().at(0).toObject().value(QStringLiteral("value")).toString(),
             QStringLiteral("water"));
}

// A TileSet from Godot: the frames' cells lose their tile lines, the first frame's tile keeps
// its own and gains the animation before them, every other line stays.
void TestAnimate::godotFrameCellsLoseTheirTiles()
{
    QTemporaryDir dir;
    frameFiles(dir.path(), {"w_0.png", "w_1.png", "w_2.png"});
    QVERIFY(stamp(dir.path(), {"--new", "--grid", "2x4", "--tile-size", "16", "set.png", "w_0.png", "w_1.png"}).status == 0);
    const QByteArray head = "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
                            "[ext_resource type=\"Texture2D\" path=\"set.png\" id=\"1\"]\n\n"
                            "[sub_resource type=\"TileSetAtlasSource\" id=\"TileSetAtlasSource_1\"]\n"
                            "texture = ExtResource(\"1\")\ntexture_region_size = Vector2i(16, 16)\n";
    // Cell 3:1 belongs to no frame, so its line has to survive.
    const QByteArray tail = "3:1/0 = 0\n\n[resource]\ntile_size = Vector2i(16, 16)\nsources/0 = SubResource(\"TileSetAtlasSource_1\")\n";
    // The three frames will take 0:0, 1:0 and 2:0. Of these, 1:0 has a tile with a property of its
    // own, and both of its lines must go. The property of 0:0 stays, because that tile carries the
    // animation.
    writeFile(dir.filePath(QStringLiteral("set.tres")),
              head + "0:0/0 = 0\n0:0/0/probability = 0.5\n1:0/0 = 0\n1:0/0/modulate = Color(1, 0, 0, 1)\n" + tail);
    const Run stamped = stamp(dir.path(), {"--animate", "set.png", "w_0.png", "w_1.png", "w_2.png"});
    QVERIFY2(stamped.status == 0, qPrintable(stamped.errors));
    QByteArray animation;
    // Bare --animate gives 100 ms a frame, and "set.png" after it is still read as the tileset.
    for (const QByteArray &line : document::godotAnimationLines({0, 0}, {100, 100, 100}))
        animation += line + '\n';
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.tres"))),
             head + animation + "0:0/0 = 0\n0:0/0/probability = 0.5\n" + tail);
}

// An animation that would come below the tileset's rows is refused, and nothing is written.
void TestAnimate::animationBelowTheTilesetWritesNothing()
{
    QTemporaryDir dir;
    frameFiles(dir.path(), {"w_0.png", "w_1.png", "w_2.png"});
    QVERIFY(stamp(dir.path(), {"--new", "--grid", "2x4", "--tile-size", "16", "set.png", "w_0.png"}).status == 0);
    const QByteArray before = fileBytes(dir.filePath(QStringLiteral("set.png")));
    // Column 2 of row 1 has room for two of the three frames. The next row would be 2, but the
    // tileset has only rows 0 and 1.
    const Run refused = stamp(dir.path(), {"--animate", "--tile-size", "16", "--start", "2,1", "set.png", "w_0.png", "w_1.png", "w_2.png"});
    // Status 1 means the command was understood but could not be carried out; wrong usage gives 2,
    // as in usageErrors().
    QCOMPARE(refused.status, 1);
    // The message names the group by the part its files share, "w", and not by a single file.
    QVERIFY2(refused.errors.contains(QStringLiteral("keinen Platz mehr für „w“")), qPrintable(refused.errors));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("set.png"))), before);
}

void TestAnimate::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");

    QTest::newRow("a positioned stamp") << QStringList{"--animate", "set.png", "w_0.png", "1,0=w_1.png"}
                                        << QStringLiteral("„1,0=w_1.png“ gibt eine Stelle vor");
    QTest::newRow("with --unique") << QStringList{"--animate", "--unique", "set.png", "w_0.png"}
                                   << QStringLiteral("--animate gilt nicht mit --unique");
    QTest::newRow("no duration") << QStringList{"--animate=0", "set.png", "w_0.png"}
                                 << QStringLiteral("--animate „0“");
}

void TestAnimate::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QTemporaryDir dir;
    // Both frame files exist, so a missing file cannot be the cause of the refusal.
    frameFiles(dir.path(), {"w_0.png", "w_1.png"});
    const Run refused = stamp(dir.path(), QStringList{"--new", "--grid", "2x4", "--tile-size", "16"} + arguments);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.errors.contains(says), qPrintable(refused.errors));
    // Despite --new, no tileset may appear: the arguments have to be checked before anything is
    // written.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("set.png"))));
}

// QImage works without a GUI application, and the programs that need one run as processes of their
// own.
QTEST_GUILESS_MAIN(TestAnimate)
#include "tst_animate.moc"
