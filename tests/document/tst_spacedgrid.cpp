/*
 * Checks that a tile sheet with an outer margin and spacing between its tiles is cut, grown,
 * stamped, searched and exported on the right pixels. The tests build pictures from tiles that can
 * be told apart, lay them out through a TileGrid, and then work on them through Tileset, the free
 * functions of the document namespace or the separate stamping command. Tiled's own programs act
 * as an independent judge of where a cell lies. Tests share no state: those that write files use a
 * temporary folder of their own, and most run once per row of a common table of grids.
 */
#include "engineexport.h"
#include "picturecompare.h"
#include "tiledtileset.h"
#include "tilegrid.h"
#include "tileset.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using document::TileGrid;
using document::Tileset;

namespace {

// A tile of `side` pixels of its own colours, with a transparent corner pixel.
QImage numberedTile(int side, int number)
{
    // The red channel identifies the tile and wraps at 256: number 2 gives 74 and number 9 gives
    // 333 % 256 = 77. The numbers used here, 0 to 5 and 9, all differ. Green and blue grow with x
    // and y, so a tile that lands shifted by one pixel or mirrored no longer matches.
    QImage tile(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            tile.setPixel(x, y, qRgba(number * 37 % 256, x * 255 / side, y * 255 / side, 255));
    // The clear corner makes a lost alpha channel visible. It also marks the tile's origin, the
    // first pixel to go wrong if a cell is cut off by one.
    tile.setPixel(0, 0, 0);
    return tile;
}

// The fill is required because a QImage built from a size and a format starts with undefined
// pixels, and several tests compare untouched areas with transparent black.
QImage transparent(QSize size)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(0);
    return picture;
}

// Failure ends the whole test run through qFatal, since the tests depend on the file being there.
// The file is closed when the function returns, so another process started afterwards reads all of
// it.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A map of `columns` × `rows` cells of `tileSize` that shows every tile of `tileset` in order.
QString writeMap(const QString &path, const QString &tileset, int columns, int rows, int tileSize)
{
    // Map cells count from 1 because 0 means an empty cell in Tiled's format. With firstgid 1,
    // tile 0 of the tileset is written as 1, so a map of 3 × 2 holds 1,2,3,4,5,6.
    QStringList gids;
    for (int i = 1; i <= columns * rows; ++i)
        gids << QString::number(i);
    // Each single arg call fills the lowest marker still left, so columns, rows and tile size must
    // come in this order; %1, %2 and %3 are filled wherever they occur. The last call fills %4 and
    // %5 together, so a percent sign in the tileset name is not taken for a marker.
    writeText(path, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" "
                                   "width=\"%1\" height=\"%2\" tilewidth=\"%3\" tileheight=\"%3\" infinite=\"0\" "
                                   "nextlayerid=\"2\" nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"%4\"/>\n"
                                   " <layer id=\"1\" name=\"l\" width=\"%1\" height=\"%2\">\n  <data encoding=\"csv\">\n"
                                   "%5\n</data>\n </layer>\n</map>\n")
                        .arg(columns)
                        .arg(rows)
                        .arg(tileSize)
                        .arg(tileset, gids.join(QLatin1Char(',')))
                        .toUtf8());
    return path;
}

// Draws the map with Tiled's command line renderer and reads the result back. Smoothing is off so
// that pixels are not blended and can be compared exactly; the fixed format gives the comparison
// the same layout as numberedTile.
QImage rasterized(const QString &map, const QString &out)
{
    QProcess rasterizer;
    rasterizer.start(QStringLiteral("tmxrasterizer"), {QStringLiteral("--no-smoothing"), map, out});
    // The wait is up to five minutes. It also returns false when the program could not be started,
    // so a machine without it stops here with a message.
    if (!rasterizer.waitForFinished(300000) || rasterizer.exitCode() != 0)
        qFatal("tmxrasterizer failed: %s", rasterizer.readAllStandardError().constData());
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// The tileset as Tiled itself reads it.
QJsonObject asTiledReadsIt(const QString &tiledFile, const QString &out)
{
    // Tiled loads the file and writes it out again as JSON, so the values returned are those it
    // understood, not the text that was put on disk.
    QProcess tiled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets Tiled, a program with a window, run where there is no display.
    // The rest of the environment is passed on unchanged.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tiled.setProcessEnvironment(environment);
    tiled.start(QStringLiteral("tiled"), {QStringLiteral("--export-tileset"), QStringLiteral("json"), tiledFile, out});
    if (!tiled.waitForFinished(300000) || tiled.exitCode() != 0)
        qFatal("tiled --export-tileset failed: %s", tiled.readAllStandardError().constData());
    QFile file(out);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Opens `path` as Mosaro's window and command line do: the grid the Tiled file beside it gives.
void openAsTheTiledFileSays(Tileset &tileset, const QString &path, qint64 &rows, qint64 &columns)
{
    // The size and gaps come from the file next to the picture, so the callers must have written
    // that file before they call this.
    const std::optional<document::CompanionTileSize> beside = Tileset::tileSizeBeside(path);
    QVERIFY(beside);
    tileset.setTileSize(beside->pixels);
    // open takes the tile size as an argument but not the margin and spacing, so these have to
    // reach the tileset beforehand. The rows and columns go in as the counts wanted and come back
    // as the counts in use: growthKeepsTheCellsWhereTheyWere passes 1 column and gets 3.
    tileset.setGaps(beside->margin, beside->spacing);
    tileset.open(path, beside->pixels, rows, columns);
}

// Runs mosaro-stamp in `folder`: its exit status and what it wrote to standard error.
std::pair<int, QString> stampCommand(const QString &folder, const QStringList &arguments)
{
    QProcess command;
    // Running inside the folder lets the tests name their files without a path, as in 2,1=t0.png.
    command.setWorkingDirectory(folder);
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    // The exit status is handed back unjudged, because commandLineGapsKeepTheirRange expects a
    // failure. The error text serves the other tests as the message when a run fails.
    return {command.exitCode(), QString::fromLocal8Bit(command.readAllStandardError())};
}

} // namespace

// Tilesets whose tiles lie inside a margin and a spacing apart, as asset packs ship them.
class TestSpacedGrid : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run a slot ending in _data as a test. It calls the one named after a test
    // to fill that test's table, which is why the slots below forward to this shared one.
    void grids_data();
    void cellsStartWhereTiledCutsThem_data() { grids_data(); }
    void cellsStartWhereTiledCutsThem();
    void stampLandsWhereTiledCutsTheCell_data() { grids_data(); }
    void stampLandsWhereTiledCutsTheCell();
    void growthKeepsTheCellsWhereTheyWere_data() { grids_data(); }
    void growthKeepsTheCellsWhereTheyWere();
    void exportEqualsTheSameTilesWithoutGaps_data() { grids_data(); }
    void exportEqualsTheSameTilesWithoutGaps();
    void equalCellsAreFoundOnTheGrid_data() { grids_data(); }
    void equalCellsAreFoundOnTheGrid();
    void commandLineStampsOnTheGrid_data() { grids_data(); }
    void commandLineStampsOnTheGrid();
    void commandLineGapsWinOverTheTiledFile();
    void commandLineGapsKeepTheirRange();
    // Has a table of its own, as it varies the file format and not the grid.
    void companionFileGivesTheGrid_data();
    void companionFileGivesTheGrid();
    void commandLineSwapsAndMovesSpacedCells();
};

// The column names and types must match the QFETCH calls in the tests. A row added here runs in
// all the tests that forward to this table.
void TestSpacedGrid::grids_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacing");
    // Without gaps the cells lie edge to edge, so this row shows that the gap arithmetic leaves
    // plain tilesets as they are.
    QTest::newRow("16, no gaps") << 16 << 0 << 0;
    // Equal margin and spacing would hide a mix-up of the two, so the next rows use different
    // values.
    QTest::newRow("16, margin 1, spacing 1") << 16 << 1 << 1;
    QTest::newRow("32, margin 2, spacing 4") << 32 << 2 << 4;
    QTest::newRow("64, margin 1, spacing 4") << 64 << 1 << 4;
}

void TestSpacedGrid::cellsStartWhereTiledCutsThem()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    // This grid has no picture yet. Tile size and gaps are enough to work out how large a picture
    // must be, and over then gives the grid laid on a picture of that size.
    const TileGrid bare(tileSize, {}, margin, spacing);
    const QSize size = bare.pictureSize(3, 2);
    // There is a margin on both sides but a spacing only between tiles, none after the last. For
    // 32, 2 and 4 this is 4 + 96 + 8 = 108.
    QCOMPARE(size.width(), 2 * margin + 3 * tileSize + 2 * spacing);
    const TileGrid grid = bare.over(size);
    QCOMPARE(grid.columns(), document::cellsAlong(size.width(), tileSize, margin, spacing));
    QCOMPARE(grid.columns(), 3);
    QCOMPARE(grid.rows(), 2);
    // The step from cell to cell is a tile and a spacing. For 32, 2 and 4, cell (2, 1) starts at 2
    // + 2 * 36 = 74 across and 2 + 36 = 38 down.
    QCOMPARE(grid.cellRect(QPoint(2, 1)), QRect(margin + 2 * (tileSize + spacing), margin + tileSize + spacing, tileSize, tileSize));
    // A pixel of a tile, or of the spacing after it, belongs to that cell.
    QCOMPARE(grid.cellAt(QPoint(margin + tileSize + spacing - 1, margin)), QPoint(0, 0));
    // With 32, 2 and 4, x = 37 is the last pixel of the spacing and still cell 0, while x = 38
    // starts cell 1.
    QCOMPARE(grid.cellAt(QPoint(margin + tileSize + spacing, margin)), QPoint(1, 0));
    // Tiles are numbered from 0, row by row: row 1 of 3 columns, column 1, is 1 * 3 + 1 = 4.
    QCOMPARE(*grid.tileNumber(QPoint(1, 1)), qint64(4));
    QVERIFY(grid.isCellOrigin(grid.cellOrigin(QPoint(2, 1))));
    QCOMPARE(grid.isCellOrigin(grid.cellOrigin(QPoint(2, 1)) + QPoint(1, 0)), false);
    // Opening finds the counts with cells of a tile and a spacing.
    QCOMPARE(grid.coveringCount(1, size.width()), qint64(3));
    // A single pixel beyond three whole columns already needs a fourth, so that no part of the
    // picture falls outside the grid.
    QCOMPARE(grid.coveringCount(1, size.width() + 1), qint64(4));
}

// Takes the whole path: a small sheet grows on opening, six stamps are written, and Tiled then
// reads the tileset and draws a map from it. Tiled's result is compared with the tiles themselves,
// so an error shared by TileGrid's layout and lookup would still show.
void TestSpacedGrid::stampLandsWhereTiledCutsTheCell()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    // Two columns and a row on disk, its Tiled file beside it; opened with 2 rows of 3.
    const TileGrid bare(tileSize, {}, margin, spacing);
    QVERIFY(transparent(bare.pictureSize(2, 1)).save(path));
    const QString tsx = dir.filePath(QStringLiteral("set.tsx"));
    document::createTiledTileset(tsx, path, bare.pictureSize(2, 1), tileSize, document::TiledGaps{margin, spacing});
    Tileset tileset(Tileset::Use::Batch);
    // More than the 2 × 1 cells on disk, so opening has to enlarge the picture. The size is
    // checked before the stamps are placed, as their rectangles come from the grown grid.
    qint64 rows = 2, columns = 3;
    openAsTheTiledFileSays(tileset, path, rows, columns);
    QCOMPARE(tileset.picture().size(), bare.pictureSize(3, 2));
    QList<Tileset::Placement> stamps;
    // The six cells are filled row by row, the order in which writeMap lists the tiles; cell 5
    // goes to column 2, row 1.
    for (int cell = 0; cell < 6; ++cell)
        stamps.push_back({numberedTile(tileSize, cell), tileset.grid().cellRect(QPoint(cell % 3, cell / 3))});
    QVERIFY(tileset.stampAllAndWrite(stamps, QStringLiteral("alle")));

    // Tiled counts the columns and tiles of the grown picture as we wrote them.
    const QJsonObject read = asTiledReadsIt(tsx, dir.filePath(QStringLiteral("read.json")));
    // The Tiled file was created for two tiles in one row, so these counts depend on Tiled seeing
    // the grown picture.
    QCOMPARE(read.value(QLatin1String("columns")).toInt(), 3);
    QCOMPARE(read.value(QLatin1String("tilecount")).toInt(), 6);
    QCOMPARE(read.value(QLatin1String("margin")).toInt(), margin);
    QCOMPARE(read.value(QLatin1String("spacing")).toInt(), spacing);
    // And cuts each cell where the stamp landed.
    const QImage map = rasterized(writeMap(dir.filePath(QStringLiteral("map.tmx")), QStringLiteral("set.tsx"), 3, 2, tileSize),
                                  dir.filePath(QStringLiteral("map.png")));
    // In the map the tiles lie edge to edge, whatever gaps the tileset has. Cells are therefore
    // cut at multiples of the tile size and not through the grid.
    QCOMPARE(map.size(), QSize(3 * tileSize, 2 * tileSize));
    for (int cell = 0; cell < 6; ++cell)
        COMPARE_PICTURES(map.copy(cell % 3 * tileSize, cell / 3 * tileSize, tileSize, tileSize), numberedTile(tileSize, cell));
}

// The picture is one pixel too wide for two columns. With 16, 1 and 1 it measures 36 across, and
// opening must widen it to 52, three whole columns, without moving the old pixels.
void TestSpacedGrid::growthKeepsTheCellsWhereTheyWere()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    const TileGrid bare(tileSize, {}, margin, spacing);
    // Two whole columns and a row, and a pixel more across: a partial cell.
    QImage picture = transparent(bare.pictureSize(2, 1) + QSize(1, 0));
    // The painter is a temporary that ends with this statement, so drawing is finished before the
    // picture is painted again or saved.
    QPainter(&picture).drawImage(bare.cellOrigin(QPoint(0, 0)), numberedTile(tileSize, 1));
    QPainter(&picture).drawImage(bare.cellOrigin(QPoint(1, 0)), numberedTile(tileSize, 2));
    QVERIFY(picture.save(path));
    document::createTiledTileset(dir.filePath(QStringLiteral("set.tsx")), path, picture.size(), tileSize,
                                 document::TiledGaps{margin, spacing});
    Tileset tileset(Tileset::Use::Batch);
    qint64 rows = 1, columns = 1;
    openAsTheTiledFileSays(tileset, path, rows, columns);
    // Both counts went in as 1. The columns rise to cover the extra pixel, while the single row
    // already fits and stays.
    QCOMPARE(columns, qint64(3));
    QCOMPARE(rows, qint64(1));
    QCOMPARE(tileset.picture().size(), bare.pictureSize(3, 1));
    const QImage grown = tileset.picture().convertToFormat(QImage::Format_ARGB32);
    COMPARE_PICTURES(grown.copy(0, 0, picture.width(), picture.height()), picture);
    // The new area, gaps included, is transparent.
    const QRect before(QPoint(0, 0), picture.size());
    for (int y = 0; y < grown.height(); ++y)
        for (int x = 0; x < grown.width(); ++x)
            if (!before.contains(x, y))
                QCOMPARE(grown.pixel(x, y), 0u);
}

// Draws the same six tiles once with gaps and once without, and expects equal exports. The stray
// pixel goes at right() + 1, since QRect's right() is the last column inside: for 32, 2 and 4 the
// first cell covers x = 2 to 33 and the pixel sits at 34.
void TestSpacedGrid::exportEqualsTheSameTilesWithoutGaps()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QTemporaryDir dir;
    const TileGrid spaced = TileGrid(tileSize, {}, margin, spacing).over(TileGrid(tileSize, {}, margin, spacing).pictureSize(3, 2));
    const TileGrid gapless = TileGrid(tileSize, {}).over(TileGrid(tileSize, {}).pictureSize(3, 2));
    QImage withGaps = transparent(spaced.picture()), without = transparent(gapless.picture());
    for (int cell = 0; cell < 6; ++cell) {
        const QPoint at(cell % 3, cell / 3);
        QPainter(&withGaps).drawImage(spaced.cellOrigin(at), numberedTile(tileSize, cell));
        QPainter(&without).drawImage(gapless.cellOrigin(at), numberedTile(tileSize, cell));
    }
    // Something in the gaps that no tile shows, which the export must leave out.
    if (spacing > 0)
        withGaps.setPixel(spaced.cellRect(QPoint(0, 0)).right() + 1, margin, qRgb(255, 0, 255));
    // Both pictures go through the same steps with the same default settings, so the comparison
    // does not depend on what those settings are. The gaps are set by hand because this test
    // writes no companion file, and the name keeps the files of the two runs apart.
    auto exported = [&](const QImage &picture, int m, int s, const QString &name) {
        const QString path = dir.filePath(name + QStringLiteral(".png"));
        if (!picture.save(path))
            qFatal("cannot write %s", qPrintable(path));
        Tileset tileset(Tileset::Use::Batch);
        tileset.setTileSize(tileSize);
        tileset.setGaps(m, s);
        qint64 rows = 1, columns = 1;
        tileset.open(path, tileSize, rows, columns);
        tileset.exportTo(dir.filePath(name + QStringLiteral("-export.png")), document::ExportSettings{});
        return QImage(dir.filePath(name + QStringLiteral("-export.png"))).convertToFormat(QImage::Format_ARGB32);
    };
    COMPARE_PICTURES(exported(withGaps, margin, spacing, QStringLiteral("spaced")),
                     exported(without, 0, 0, QStringLiteral("gapless")));
}

// Puts the same tile in the first and third cell and leaves the middle one blank. Just one group
// is expected, so a blank cell on its own must not be reported.
void TestSpacedGrid::equalCellsAreFoundOnTheGrid()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    const TileGrid grid = TileGrid(tileSize, {}, margin, spacing).over(TileGrid(tileSize, {}, margin, spacing).pictureSize(3, 1));
    QImage picture = transparent(grid.picture());
    QPainter(&picture).drawImage(grid.cellOrigin(QPoint(0, 0)), numberedTile(tileSize, 5));
    QPainter(&picture).drawImage(grid.cellOrigin(QPoint(2, 0)), numberedTile(tileSize, 5));
    const std::vector<std::vector<QPoint>> groups = document::equalCells(picture, grid, false);
    QCOMPARE(groups.size(), size_t(1));
    QCOMPARE(groups.front(), (std::vector<QPoint>{QPoint(0, 0), QPoint(2, 0)}));
    document::CellIndex index;
    // The index has to be built from the picture before it is searched. Of the two equal cells,
    // find must give the first.
    index.rebuild(picture, grid);
    QCOMPARE(index.find(picture, numberedTile(tileSize, 5), false)->cell, QPoint(0, 0));
}

// C,R= stamps, bare tiles from --start, and the grid the Tiled file gives.
void TestSpacedGrid::commandLineStampsOnTheGrid()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QTemporaryDir dir;
    const TileGrid grid = TileGrid(tileSize, {}, margin, spacing).over(TileGrid(tileSize, {}, margin, spacing).pictureSize(3, 2));
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QVERIFY(transparent(grid.picture()).save(path));
    // The command below is given neither tile size nor gaps, so this file is its source for the
    // grid.
    document::createTiledTileset(dir.filePath(QStringLiteral("set.tsx")), path, grid.picture(), tileSize,
                                 document::TiledGaps{margin, spacing});
    for (int i = 0; i < 3; ++i)
        QVERIFY(numberedTile(tileSize, i).save(dir.filePath(QStringLiteral("t%1.png").arg(i))));
    // The start cell applies to the tiles without a position: t1 goes to (1,0) and t2 to the next
    // cell, (2,0). The one with its own position, t0, goes to (2,1) and takes no part in that
    // sequence.
    const auto [status, errors] = stampCommand(dir.path(), {QStringLiteral("--start"), QStringLiteral("1,0"),
                                                            QStringLiteral("set.png"), QStringLiteral("t1.png"),
                                                            QStringLiteral("t2.png"), QStringLiteral("2,1=t0.png")});
    QVERIFY2(status == 0, qPrintable(errors));
    // Another process changed the file, so the result is read from disk again. Its size must be
    // unchanged, as the stamps all fit in the 3 × 2 cells.
    const QImage stamped = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(stamped.size(), grid.picture());
    COMPARE_PICTURES(stamped.copy(grid.cellRect(QPoint(2, 1))), numberedTile(tileSize, 0));
    // The bare tiles from --start on, row by row.
    COMPARE_PICTURES(stamped.copy(grid.cellRect(QPoint(1, 0))), numberedTile(tileSize, 1));
    COMPARE_PICTURES(stamped.copy(grid.cellRect(QPoint(2, 0))), numberedTile(tileSize, 2));
}

void TestSpacedGrid::commandLineGapsWinOverTheTiledFile()
{
    QTemporaryDir dir;
    // The two grids disagree on where cell (1, 1) starts: 1 + 17 = 18 on the one given as options,
    // 2 + 20 = 22 on the one in the Tiled file. A stamp on the wrong grid is thus off by four
    // pixels.
    const TileGrid told = TileGrid(16, {}, 1, 1), own = TileGrid(16, {}, 2, 4);
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QVERIFY(transparent(own.pictureSize(2, 2)).save(path));
    const QString tsx = dir.filePath(QStringLiteral("set.tsx"));
    document::createTiledTileset(tsx, path, own.pictureSize(2, 2), 16, document::TiledGaps{2, 4});
    QVERIFY(numberedTile(16, 1).save(dir.filePath(QStringLiteral("t.png"))));
    const auto [status, errors] = stampCommand(dir.path(), {QStringLiteral("--tile-margin"), QStringLiteral("1"),
                                                            QStringLiteral("--tile-spacing"), QStringLiteral("1"),
                                                            QStringLiteral("set.png"), QStringLiteral("1,1=t.png")});
    QVERIFY2(status == 0, qPrintable(errors));
    const QImage stamped = QImage(path).convertToFormat(QImage::Format_ARGB32);
    COMPARE_PICTURES(stamped.copy(told.cellRect(QPoint(1, 1))), numberedTile(16, 1));
    // The Tiled file now cuts the picture as it was stamped.
    const QJsonObject read = asTiledReadsIt(tsx, dir.filePath(QStringLiteral("read.json")));
    // The file was created with 2 and 4, so finding 1 and 1 shows that the command rewrote it. The
    // columns are worked out from the stamped picture's width, which leaves open whether it grew.
    QCOMPARE(read.value(QLatin1String("margin")).toInt(), 1);
    QCOMPARE(read.value(QLatin1String("spacing")).toInt(), 1);
    QCOMPARE(read.value(QLatin1String("columns")).toInt(),
             document::cellsAlong(stamped.width(), 16, 1, 1));
}

void TestSpacedGrid::commandLineGapsKeepTheirRange()
{
    QTemporaryDir dir;
    QVERIFY(transparent(QSize(32, 32)).save(dir.filePath(QStringLiteral("set.png"))));
    QVERIFY(numberedTile(16, 1).save(dir.filePath(QStringLiteral("t.png"))));
    // 65 is the first value above the allowed range. The options are tried one at a time, with
    // valid files and a valid stamp, so the refusal can be put down to that option.
    for (const QString &option : {QStringLiteral("--tile-margin"), QStringLiteral("--tile-spacing")}) {
        const auto [status, errors] = stampCommand(dir.path(), {option, QStringLiteral("65"), QStringLiteral("set.png"),
                                                                QStringLiteral("0,0=t.png")});
        // The status and the German wording are both fixed here; changing the message in the
        // command means changing it in this test.
        QCOMPARE(status, 2);
        QVERIFY2(errors.contains(option + QStringLiteral(" muss eine ganze Zahl von 0 bis 64 sein")), qPrintable(errors));
    }
}

void TestSpacedGrid::companionFileGivesTheGrid_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("margin");         // as the file writes a margin of 2
    QTest::addColumn<QByteArray>("negativeMargin"); // the same below 0
    // These texts must match what the writer puts out byte for byte, spaces and quotes included,
    // because the test finds and replaces them in the file.
    QTest::newRow("Tiled XML") << "tsx" << QByteArray("margin=\"2\"") << QByteArray("margin=\"-2\"");
    QTest::newRow("Tiled JSON") << "tsj" << QByteArray("\"margin\": 2") << QByteArray("\"margin\": -2");
    // Godot stores a margin for each axis, so both numbers are turned negative together.
    QTest::newRow("Godot") << "tres" << QByteArray("margins = Vector2i(2, 2)") << QByteArray("margins = Vector2i(-2, -2)");
}

// Each companion file alone beside the picture gives its tile size, margin and spacing, the
// grid the picture is opened on; one whose margin cuts no grid gives none.
void TestSpacedGrid::companionFileGivesTheGrid()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, margin);
    QFETCH(QByteArray, negativeMargin);
    QTemporaryDir dir;
    const TileGrid grid(32, {}, 2, 4);
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture = transparent(grid.pictureSize(3, 2));
    QPainter(&picture).drawImage(grid.cellOrigin(QPoint(1, 1)), numberedTile(32, 1));
    QVERIFY(picture.save(path));
    document::TilesetDescription description;
    // The same numbers as the grid above, which gave the picture its size; the two have to stay in
    // step.
    description.tileSize = 32;
    description.margin = 2;
    description.spacing = 4;
    const QString companion = dir.filePath(QStringLiteral("set.") + suffix);
    // The format is picked by the companion's file name, so the suffix column alone decides which
    // writer and reader are tested.
    const document::CompanionBytes created = document::companionFormatOf(companion)->created(
        companion, document::DescribedPicture{path, picture.size(), {}, document::showsPixelsOf(picture)}, description);
    writeText(companion, created.bytes);
    // Guards the last step: if the text were missing, replace would change nothing and the file
    // would still give a grid.
    QVERIFY2(created.bytes.contains(margin), created.bytes.constData());
    const std::optional<document::CompanionTileSize> beside = Tileset::tileSizeBeside(path);
    QVERIFY(beside);
    QCOMPARE(beside->pixels, 32);
    QCOMPARE(beside->margin, 2);
    QCOMPARE(beside->spacing, 4);
    // The replacement works on a copy, since created is const and replace changes the array it is
    // called on. Only the margin differs from the file accepted above, so the empty result is due
    // to it.
    writeText(companion, QByteArray(created.bytes).replace(margin, negativeMargin));
    QVERIFY(!Tileset::tileSizeBeside(path));
}

// Swap, move and stamp are given in one call, with tiles 0, 1 and 2 in the top row and the bottom
// row blank. The final check reads the strip between the first two cells, four pixels wide from x
// = 34.
void TestSpacedGrid::commandLineSwapsAndMovesSpacedCells()
{
    QTemporaryDir dir;
    const TileGrid grid = TileGrid(32, {}, 2, 4).over(TileGrid(32, {}, 2, 4).pictureSize(3, 2));
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage picture = transparent(grid.picture());
    for (int cell = 0; cell < 3; ++cell)
        QPainter(&picture).drawImage(grid.cellOrigin(QPoint(cell, 0)), numberedTile(32, cell));
    QVERIFY(picture.save(path));
    document::createTiledTileset(dir.filePath(QStringLiteral("set.tsx")), path, picture.size(), 32,
                                 document::TiledGaps{2, 4});
    QVERIFY(numberedTile(32, 9).save(dir.filePath(QStringLiteral("t.png"))));
    // The stamp aims at the cell that the move empties. It must be applied after the move, or tile
    // 9 would be carried to (2,1) in place of tile 2.
    const auto [status, errors] = stampCommand(dir.path(), {QStringLiteral("--swap"), QStringLiteral("0,0:1,0"),
                                                            QStringLiteral("--move"), QStringLiteral("2,0:2,1"),
                                                            QStringLiteral("set.png"), QStringLiteral("2,0=t.png")});
    QVERIFY2(status == 0, qPrintable(errors));
    const QImage result = QImage(path).convertToFormat(QImage::Format_ARGB32);
    COMPARE_PICTURES(result.copy(grid.cellRect(QPoint(0, 0))), numberedTile(32, 1));
    COMPARE_PICTURES(result.copy(grid.cellRect(QPoint(1, 0))), numberedTile(32, 0));
    COMPARE_PICTURES(result.copy(grid.cellRect(QPoint(2, 1))), numberedTile(32, 2));
    COMPARE_PICTURES(result.copy(grid.cellRect(QPoint(2, 0))), numberedTile(32, 9));
    // The spacings between the cells stay as they were.
    COMPARE_PICTURES(result.copy(QRect(grid.cellRect(QPoint(0, 0)).topRight() + QPoint(1, 0), QSize(4, 32))),
                     transparent(QSize(4, 32)));
}

// Supplies main, which runs the test slots. The include after it is needed because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSpacedGrid)
#include "tst_spacedgrid.moc"
