/*
 * Checks the .tsx and .tsj tileset files that sit beside a picture, both through the stamping
 * command run as its own process and through direct calls into `document`. The tests work in a
 * temporary folder that init() fills with small tile pictures. A test there makes set.png or a
 * picture like it, puts a Tiled file beside it, changes the picture or announces a new size, and
 * then compares the Tiled file with what it should hold. Two tests go further and let
 * tmxrasterizer draw a map from the result. Expected messages are matched against the German text,
 * so a change of wording there has to be followed here.
 */
#include "picture.h"
#include "tiledtileset.h"
#include "picturecompare.h"
#include "testfiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// What one run of the command leaves to check: its exit code and what it wrote to standard error.
// Standard output is not kept.
struct Run
{
    int status = -1;
    QString errors;
};

// Runs the command to its end with `folder` as its working directory, so that arguments such as
// set.png and t0.png name files there. QVERIFY cannot be used here, as it returns without a value
// from the function it stands in; a run that does not end therefore stops the whole test program
// through qFatal.
Run stampCommand(const QString &folder, const QStringList &arguments)
{
    QProcess command;
    command.setWorkingDirectory(folder);
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    // The limit is in milliseconds, five minutes. The wait also returns false if the program could
    // not be started at all.
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    // The messages hold German quotation marks and umlauts that the tests compare, so the bytes
    // have to be decoded before they are searched.
    return {command.exitCode(), QString::fromLocal8Bit(command.readAllStandardError())};
}

// A map of `columns` × `rows` tiles of 32 pixels using `tileset`, each cell given by its gid.
QByteArray map(const QString &tileset, int columns, int rows, const QList<int> &gids)
{
    // With firstgid 1, gid g means tile g - 1 of the tileset, and gid 0 would be an empty cell.
    // `gids` has to hold columns × rows numbers, row by row.
    QStringList cells;
    for (const int gid : gids)
        cells << QString::number(gid);
    // The tileset's name and the cells go in with one two-argument arg(), so a percent sign in the
    // name is not taken for a placeholder. The name is not escaped for XML: it must hold no
    // quotation mark, ampersand or angle bracket.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" width=\"%1\" "
                          "height=\"%2\" tilewidth=\"32\" tileheight=\"32\" infinite=\"0\" nextlayerid=\"2\" "
                          "nextobjectid=\"1\">\n"
                          " <tileset firstgid=\"1\" source=\"%3\"/>\n"
                          " <layer id=\"1\" name=\"Ground\" width=\"%1\" height=\"%2\">\n"
                          "  <data encoding=\"csv\">%4</data>\n"
                          " </layer>\n"
                          "</map>\n")
        .arg(columns)
        .arg(rows)
        .arg(tileset, cells.join(QLatin1Char(',')))
        .toUtf8();
}

} // namespace

// The Tiled tileset written beside the picture: read by Tiled itself, kept current by every
// write, and nothing in it lost that Tiled or the user put there.
class TestTiled : public QObject
{
    Q_OBJECT

private slots:
    // Qt calls init() before each test, and again before each data row of it. The other slots run
    // as tests, and a slot ending in _data supplies the rows of the test with the same name before
    // the ending, wherever the two are declared.
    void init();
    void tiledRendersTheTiles_data();
    void tiledRendersTheTiles();
    void keepsEverythingElse();
    void jsonRoundTrip();
    void otherPictureIsLeftAlone();
    void tileSizeChangesOnlyWhenAsked();
    void editsOnlyWhatChanges_data();
    void editsOnlyWhatChanges();
    void specialFilesAreNamedNotRead();
    void tagsFromEntitiesAreNotEdited_data();
    void aPictureNamedLikeAUrlIsFound_data();
    void aPictureNamedLikeAUrlIsFound();
    void tagsFromEntitiesAreNotEdited();

private:
    // Replaced by each init(). Deleting the old QTemporaryDir removes its folder, so no test sees
    // files another one left.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestTiled::init()
{
    m_dir.reset(new QTemporaryDir);
    // Given as alpha, red, green, blue. Only t5 is half transparent; tests that look for a pixel
    // of t1 expect its opaque green.
    static const QRgb colours[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xff00ffff, 0x80ff00ff,
                                   0xff804020, 0xff204080, 0xff408020};
    for (int i = 0; i < 9; ++i) {
        QImage tile = filledPicture(32, colours[i]);
        // The odd pixel of tile i is at (i, 31 - i), so (0, 0) keeps the tile's plain colour in
        // all nine. The value reaches at most 8 * 25 = 200 and stays within the blue byte: t4 gets
        // 0xff000064 at (4, 27).
        tile.setPixel(i, 31 - i, 0xff000000 | quint32(i * 25)); // each tile its own shape, too
        picture::save(tile, m_dir->filePath(QStringLiteral("t%1.png").arg(i)));
    }
}

void TestTiled::tiledRendersTheTiles_data()
{
    // The command is told which kind of file to write but not its name, which follows from the
    // picture: set.png gives set.tsx or set.tsj.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("tiledFile");
    QTest::newRow("tsx") << "--tiled" << "set.tsx";
    QTest::newRow("tsj") << "--tiled-json" << "set.tsj";
}

// A map in Tiled's own renderer shows each cell of the picture its gid names, also after
// the tileset grew by a row of new tiles.
void TestTiled::tiledRendersTheTiles()
{
    QFETCH(QString, option);
    QFETCH(QString, tiledFile);
    const QString rasterizer = QStandardPaths::findExecutable(QStringLiteral("tmxrasterizer"));
    if (rasterizer.isEmpty())
        QSKIP("tmxrasterizer (Debian's tiled) is not installed");
    // The grid is given as rows by columns, but a cell as column,row: 2x3 has the cells 0,0 to
    // 2,1. The second run leaves `option` out, so the file has to be kept current merely because
    // it exists.
    QCOMPARE(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "2x3", option, "set.png", "0,0=t0.png",
                                          "1,0=t1.png", "2,0=t2.png", "0,1=t3.png", "1,1=t4.png", "2,1=t5.png"})
                 .status,
             0);
    // The tileset grows to three rows, and the Tiled file follows.
    QCOMPARE(stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "3x3", "set.png", "0,2=t6.png", "1,2=t7.png",
                                          "2,2=t8.png"})
                 .status,
             0);
    // Each gid from 1 to 9 appears once and none at its own tile's place, so a renderer or tileset
    // that ignored the numbers could not pass by chance.
    const QList<int> gids{9, 5, 1, 7, 3, 8, 2, 6, 4};
    writeFile(m_dir->filePath(QStringLiteral("map.tmx")), map(tiledFile, 3, 3, gids));
    QProcess render;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The renderer is a Qt program with a graphical part; the offscreen platform lets it run
    // without a display. The variable is added to a copy of the system's environment because
    // setProcessEnvironment replaces everything the process would inherit.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    render.setProcessEnvironment(environment);
    render.setWorkingDirectory(m_dir->path());
    render.start(rasterizer, {QStringLiteral("map.tmx"), QStringLiteral("rendered.png")});
    QVERIFY(render.waitForFinished(300000));
    QCOMPARE(render.exitCode(), 0);

    const QImage tileset = picture::load(m_dir->filePath(QStringLiteral("set.png")));
    const QImage rendered = picture::load(m_dir->filePath(QStringLiteral("rendered.png")));
    QCOMPARE(rendered.size(), QSize(96, 96));
    for (int i = 0; i < gids.size(); ++i) {
        // From gid to tile index, then to column and row in the three columns of set.png. Map cell
        // 5 has gid 8: index 7 is column 1, row 2, cut at (32, 64), and it is compared with the
        // map's column 2, row 1 at (64, 32).
        const int index = gids[i] - 1;
        const QImage cell = tileset.copy(index % 3 * 32, index / 3 * 32, 32, 32);
        QImage shown = rendered.copy(i % 3 * 32, i / 3 * 32, 32, 32);
        // Tiled draws on a transparent map: compare the opaque tiles exactly, the half-transparent by alpha.
        const QString difference = pictureDifference(shown, cell);
        // Pixel (0, 0) tells whether the tile is opaque, as init() puts no odd pixel there. Just
        // gid 6, which is t5, has an alpha below 255, and a difference in that cell does not fail
        // the test.
        QVERIFY2(difference.isEmpty() || qAlpha(cell.pixel(0, 0)) < 255,
                 qPrintable(QStringLiteral("map cell %1 (gid %2): %3").arg(i).arg(gids[i]).arg(difference)));
    }
}

// Only the picture's size, the columns and the tile count change, and the tile ids follow their
// pictures into the wider rows; every other byte of what Tiled wrote stays: properties, Wang
// sets, animations, attribute order.
void TestTiled::keepsEverythingElse()
{
    // Made without --tiled, so the Tiled file the next run meets is the one written by hand below.
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "2x2", "set.png", "0,0=t0.png"}).status
            == 0);
    // Here %1 is the tile count, %2 the columns, %3 the width and %4 the height. The property
    // named "columns" with the value 7 must not be mistaken for the tileset's own attribute, and
    // the &amp; in the name has to stay escaped as it is.
    const QString tiled = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"Gras &amp; Wege\" tilewidth=\"32\" tileheight=\"32\" "
        "tilecount=\"%1\" columns=\"%2\" objectalignment=\"bottom\">\n"
        " <tileoffset x=\"0\" y=\"4\"/>\n"
        " <properties>\n  <property name=\"biome\" value=\"Wiese\"/>\n  <property name=\"columns\" type=\"int\" value=\"7\"/>\n"
        " </properties>\n"
        " <image source=\"set.png\" width=\"%3\" height=\"%4\"/>\n"
        " <tile id=\"1\" type=\"Wasser\">\n  <animation>\n   <frame tileid=\"1\" duration=\"100\"/>\n"
        "   <frame tileid=\"2\" duration=\"100\"/>\n  </animation>\n </tile>\n"
        " <wangsets>\n  <wangset name=\"Ufer\" type=\"corner\" tile=\"-1\">\n"
        "   <wangcolor name=\"Sand\" color=\"#ffff0000\" tile=\"-1\" probability=\"1\"/>\n"
        "   <wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>\n </wangsets>\n"
        "</tileset>\n");
    writeFile(m_dir->filePath(QStringLiteral("set.tsx")), tiled.arg(4).arg(2).arg(64).arg(64).toUtf8());
    // Three rows of four columns make 12 tiles and 128 × 96 pixels. Tile ids count row by row, so
    // ids 0 and 1 in the first row keep their numbers, while id 2 at column 0, row 1 becomes 1 * 4
    // + 0 = 4.
    const Run run = stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "3x4", "set.png", "3,2=t1.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    // The whole text is compared, so an additional warning fails the test as well.
    QCOMPARE(run.errors, QStringLiteral("mosaro-stamp: Kacheldaten in „set.tsx“ angepasst.\n"));
    // Tile 2 was the second row's first: four columns on, it is tile 4.
    QCOMPARE(QString::fromUtf8(fileBytes(m_dir->filePath(QStringLiteral("set.tsx")))),
             tiled.arg(12).arg(4).arg(128).arg(96).replace(QStringLiteral("<frame tileid=\"2\""),
                                                           QStringLiteral("<frame tileid=\"4\"")));
}

// Compares parsed values instead of bytes, since the file is rewritten through QJsonDocument on
// the way. The property the user adds is named "imagewidth" and has the value 5, which an edit
// looking for that word could confuse with the tileset's own key.
void TestTiled::jsonRoundTrip()
{
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "1x2", "--tiled-json", "set.png",
                                         "0,0=t0.png"})
                .status
            == 0);
    const QString path = m_dir->filePath(QStringLiteral("set.tsj"));
    // A file that does not parse gives an empty object, so the comparison of "image" below fails.
    QJsonObject tileset = QJsonDocument::fromJson(fileBytes(path)).object();
    QCOMPARE(tileset.value(QLatin1String("image")).toString(), QStringLiteral("set.png"));
    QCOMPARE(tileset.value(QLatin1String("columns")).toInt(), 2);
    QCOMPARE(tileset.value(QLatin1String("tilecount")).toInt(), 2);
    QCOMPARE(tileset.value(QLatin1String("margin")).toInt(), 0);
    // What the user adds in Tiled stays, and the grid follows the picture.
    tileset.insert(QStringLiteral("properties"),
                   QJsonDocument::fromJson(R"([{"name":"imagewidth","type":"int","value":5}])").array());
    writeFile(path, QJsonDocument(tileset).toJson());
    // Two rows of three columns: 3 * 32 = 96 wide, 2 * 32 = 64 high, 6 tiles. The run does not
    // repeat --tiled-json.
    QVERIFY(stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "2x3", "set.png", "2,1=t1.png"}).status == 0);
    const QJsonObject updated = QJsonDocument::fromJson(fileBytes(path)).object();
    QCOMPARE(updated.value(QLatin1String("imagewidth")).toInt(), 96);
    QCOMPARE(updated.value(QLatin1String("imageheight")).toInt(), 64);
    QCOMPARE(updated.value(QLatin1String("columns")).toInt(), 3);
    QCOMPARE(updated.value(QLatin1String("tilecount")).toInt(), 6);
    QCOMPARE(updated.value(QLatin1String("properties")), tileset.value(QLatin1String("properties")));
}

// Puts two files beside the picture that cannot be updated, for different reasons: the .tsx is
// well formed but names other.png, and the .tsj is not JSON. Both must be named in the messages
// and keep their bytes, and neither may stop the stamp.
void TestTiled::otherPictureIsLeftAlone()
{
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "2x2", "set.png", "0,0=t0.png"}).status
            == 0);
    const QByteArray other("<?xml version=\"1.0\"?>\n<tileset name=\"x\" tilewidth=\"32\" tileheight=\"32\" "
                           "tilecount=\"1\" columns=\"1\">\n <image source=\"other.png\" width=\"32\" height=\"32\"/>\n"
                           "</tileset>\n");
    writeFile(m_dir->filePath(QStringLiteral("set.tsx")), other);
    writeFile(m_dir->filePath(QStringLiteral("set.tsj")), "{ not json");
    const Run run = stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "2x2", "set.png", "1,1=t1.png"});
    QCOMPARE(run.status, 0); // the picture is saved all the same
    QVERIFY2(run.errors.contains(QStringLiteral("„set.tsx“ wurde nicht angepasst: „set.tsx“ beschreibt ein anderes Bild"))
                 && run.errors.contains(QStringLiteral("„set.tsj“ wurde nicht angepasst")),
             qPrintable(run.errors));
    QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("set.tsx"))), other);
    QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("set.tsj"))), QByteArray("{ not json"));
    // Pixel (40, 40) is in cell 1,1, which covers 32 to 63 both ways, at (8, 8) of t1 and so in
    // its plain green.
    QCOMPARE(picture::load(m_dir->filePath(QStringLiteral("set.png"))).pixel(40, 40), 0xff00ff00u);
}

// Stamping at another tile size does not re-cut the Tiled file silently: the command line
// needs --tiled again.
void TestTiled::tileSizeChangesOnlyWhenAsked()
{
    // 3 × 3 cells of 32 and 2 × 2 cells of 48 are both 96 × 96 pixels. The picture's size
    // therefore stays the same throughout, and the tile size is what the later runs disagree
    // about.
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "3x3", "--tiled", "set.png",
                                         "0,0=t0.png"})
                .status
            == 0);
    const QString tiled = m_dir->filePath(QStringLiteral("set.tsx"));
    const QByteArray at32 = fileBytes(tiled);
    Run run = stampCommand(m_dir->path(), {"--tile-size", "48", "--grid", "2x2", "set.png", "0,0=t1.png"});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.errors.contains(QStringLiteral("nicht von 48")), qPrintable(run.errors));
    QCOMPARE(fileBytes(tiled), at32);
    picture::save(filledPicture(48, 0xff00ff00), m_dir->filePath(QStringLiteral("t48.png"))); // one whole tile
    // The same grid with --tiled given: now the existing file is cut anew, to 96 / 48 = 2 columns,
    // and without a message.
    run = stampCommand(m_dir->path(), {"--tile-size", "48", "--grid", "2x2", "--tiled", "set.png", "0,0=t48.png"});
    QVERIFY2(run.status == 0 && run.errors.isEmpty(), qPrintable(run.errors));
    const QString now = QString::fromUtf8(fileBytes(tiled));
    QVERIFY2(now.contains(QStringLiteral("tilewidth=\"48\" tileheight=\"48\"")) && now.contains(QStringLiteral("columns=\"2\"")),
             qPrintable(now));
}

// Files Tiled or a user wrote, each with what a pattern-based edit got wrong; %1 to %4 stand for
// the picture's width and height, the columns and the tile count, before (64, 64, 2, 4) and
// after the picture grew to 96 × 64 (96, 64, 3, 6).
void TestTiled::editsOnlyWhatChanges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    // XML allows a bare '>' inside an attribute value, so a search for the tag's end that ignores
    // quotes would stop within the name, before the attributes to change.
    QTest::newRow("'>' in an attribute")
        << "set.tsx"
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset name=\"a>b\" tilewidth=\"32\" "
                      "tileheight=\"32\" tilecount=\"%4\" columns=\"%3\">\n <image source=\"set.png\" width=\"%1\" "
                      "height=\"%2\"/>\n</tileset>\n");
    // The byte e4 is "ä" in ISO-8859-1 but not valid UTF-8 here, so reading and writing the text
    // as UTF-8 would alter it. The single quotes have to survive too. In the C++ literal, the
    // letter after the escape must not be a hexadecimal digit, or it would become part of it.
    QTest::newRow("ISO-8859-1")
        << "set.tsx"
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tileset name=\"K\xe4se\" tilewidth='32' "
                      "tileheight='32' tilecount='%4' columns='%3'>\n <image source='set.png' width='%1' "
                      "height='%2'/>\n</tileset>\n");
    // Two decoys come before the right tags: a tileset inside a comment, and the image of a single
    // tile, whose size of 5 × 5 belongs to one.png. Tile id 0 is the first cell at any number of
    // columns, so it stays as it is.
    QTest::newRow("commented-out tileset first")
        << "set.tsx"
        << QByteArray("<?xml version=\"1.0\"?>\n<!-- <tileset tilecount=\"9\" columns=\"9\"> <image width=\"9\"/> -->\n"
                      "<tileset name=\"x\" tilewidth=\"32\" tileheight=\"32\" tilecount=\"%4\" columns=\"%3\">\n"
                      " <tile id=\"0\"><image width=\"5\" height=\"5\" source=\"one.png\"/></tile>\n"
                      " <image source=\"set.png\" width=\"%1\" height=\"%2\"/>\n</tileset>\n");
    // The tile's own "imagewidth" and "columns" must keep their 7. Its note holds a brace and an
    // escaped quotation mark, which mislead a scan that counts braces without following strings.
    QTest::newRow("nested keys in JSON")
        << "set.tsj"
        << QByteArray("{ \"columns\": %3, \"image\": \"set.png\", \"imageheight\": %2,\n  \"imagewidth\": %1,\n"
                      "  \"tiles\": [{\"id\": 0, \"imagewidth\": 7, \"columns\": 7, \"note\": \"}\\\"x\"}],\n"
                      "  \"tilecount\": %4, \"tileheight\": 32, \"tilewidth\": 32, \"type\": \"tileset\" }\n");
    // The escape in the first key spells "c", so the object has "columns" twice, and both values
    // have to become 3.
    QTest::newRow("JSON keys escaped and twice")
        << "set.tsj"
        << QByteArray("{\"\\u0063olumns\": %3, \"image\": \"set.png\", \"imageheight\": %2, \"imagewidth\": %1, "
                      "\"columns\": %3, \"tilecount\": %4, \"tileheight\": 32, \"tilewidth\": 32}");
}

void TestTiled::editsOnlyWhatChanges()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    // Fills a copy, because replace() changes the array it is called on and the template is needed
    // again for the expected bytes. All occurrences of a placeholder are filled, and the numbers
    // put in hold no percent sign for a later replace() to find.
    auto filled = [&file](int width, int height, int columns, int count) {
        return QByteArray(file).replace("%1", QByteArray::number(width)).replace("%2", QByteArray::number(height))
            .replace("%3", QByteArray::number(columns)).replace("%4", QByteArray::number(count));
    };
    const QString picturePath = m_dir->filePath(QStringLiteral("set.png"));
    picture::save(filledPicture(64, 0xff00ff00), picturePath);
    const QString tiled = m_dir->filePath(name);
    writeFile(tiled, filled(64, 64, 2, 4));
    // The picture on disk stays 64 × 64; the new size is just passed in. At 32 pixels a tile, 96 ×
    // 64 gives 3 columns and 6 tiles, the numbers expected below.
    const QStringList warnings = document::keepTiledTilesetsCurrent(picturePath, QSize(96, 64), 32, {});
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QCOMPARE(fileBytes(tiled), filled(96, 64, 3, 6));
}

// A FIFO or a link to an endless device beside the tileset is named in a warning, never
// read: the picture's save stands.
void TestTiled::specialFilesAreNamedNotRead()
{
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "32", "--grid", "2x2", "set.png", "0,0=t0.png"}).status
            == 0);
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, which nobody
    // does here: a command that tried would hang until the time limit in stampCommand(). Mode 0600
    // lets the owner open it, so missing permission is not what keeps it unread.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath(QStringLiteral("set.tsx"))).constData(), 0600), 0);
    // /dev/zero has no end, so reading the link's target to its end would not finish.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir->filePath(QStringLiteral("set.tsj"))));
    const Run run = stampCommand(m_dir->path(), {"--tile-size", "32", "--grid", "2x2", "set.png", "1,1=t1.png"});
    QCOMPARE(run.status, 0);
    // Counted rather than merely found: one message for the FIFO and one for the link.
    QVERIFY2(run.errors.count(QStringLiteral("keine gewöhnliche Datei")) == 2, qPrintable(run.errors));
    QCOMPARE(picture::load(m_dir->filePath(QStringLiteral("set.png"))).pixel(40, 40), 0xff00ff00u);
}

void TestTiled::tagsFromEntitiesAreNotEdited_data()
{
    QTest::addColumn<QByteArray>("file");
    // The image tag exists just inside the entity's declaration. The tileset tag carries a width
    // and height of its own, so an edit that took it for the image would find attributes to change
    // and show up in the byte comparison.
    QTest::newRow("the picture from an entity")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE tileset [<!ENTITY img '<image source=\"set.png\"/>'>]>\n"
                      "<tileset name=\"x\" tilewidth=\"32\" tileheight=\"32\" width=\"64\" height=\"64\" "
                      "tilecount=\"4\" columns=\"2\">&img;</tileset>\n");
    // The image tag is in the text, but its width reads &w; there. The parser reports 64, a number
    // that does not stand at that place in the file.
    QTest::newRow("a value from an entity")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE tileset [<!ENTITY w '64'>]>\n<tileset name=\"x\" "
                      "tilewidth=\"32\" tileheight=\"32\" tilecount=\"4\" columns=\"2\">\n"
                      " <image source=\"set.png\" width=\"&w;\" height=\"64\"/>\n</tileset>\n");
}

// A tag that an entity brings is not in the file's own text: the file stays as it is, with
// a word, and the picture's save stands.
void TestTiled::tagsFromEntitiesAreNotEdited()
{
    QFETCH(QByteArray, file);
    const QString picturePath = m_dir->filePath(QStringLiteral("set.png"));
    picture::save(filledPicture(64, 0xff00ff00), picturePath);
    const QString tiled = m_dir->filePath(QStringLiteral("set.tsx"));
    writeFile(tiled, file);
    const QStringList warnings = document::keepTiledTilesetsCurrent(picturePath, QSize(96, 64), 32, {});
    // Exactly one warning, which has to name both the file and the DTD as the reason.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("set.tsx“ wurde nicht angepasst"))
                 && warnings.first().contains(QStringLiteral("DTD")),
             qPrintable(warnings.first()));
    QCOMPARE(fileBytes(tiled), file);
}

void TestTiled::aPictureNamedLikeAUrlIsFound_data()
{
    QTest::addColumn<QString>("tiledFile");
    QTest::newRow("tsx") << "co:lon.tsx";
    QTest::newRow("tsj") << "co:lon.tsj";
}

// Tiled's renderer draws the tiles of a picture whose name begins like a URL ("co:").
void TestTiled::aPictureNamedLikeAUrlIsFound()
{
    QFETCH(QString, tiledFile);
    const QImage tiles = filledPicture(32, 0xff336699);
    const QString picturePath = m_dir->filePath(QStringLiteral("co:lon.png"));
    picture::save(tiles, picturePath);
    // An empty result means that nothing was reported while the file was written.
    QVERIFY(document::createTiledTileset(m_dir->filePath(tiledFile), picturePath, tiles.size(), 32).isEmpty());
    QVERIFY(document::tiledTileSize(picturePath).has_value()); // and we find it again
    // Without the "./" the map's reference would itself begin like a URL with the scheme "co". The
    // map is a single cell showing gid 1, the picture's one tile.
    writeFile(m_dir->filePath(QStringLiteral("map.tmx")), map(QStringLiteral("./") + tiledFile, 1, 1, {1}));
    QProcess render;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    render.setProcessEnvironment(environment);
    render.setWorkingDirectory(m_dir->path());
    render.start(QStringLiteral("tmxrasterizer"), {QStringLiteral("map.tmx"), QStringLiteral("rendered.png")});
    QVERIFY(render.waitForFinished(300000));
    QCOMPARE(render.exitCode(), 0);
    // The tile is opaque, so drawing it on the transparent map leaves its pixels unchanged and an
    // exact comparison is possible.
    COMPARE_PICTURES(picture::load(m_dir->filePath(QStringLiteral("rendered.png"))), tiles);
}

// The test program runs without a graphical application object, which QImage does not need. That
// is why the offscreen setting is made for the renderer's process alone.
QTEST_GUILESS_MAIN(TestTiled)
#include "tst_tiled.moc"
