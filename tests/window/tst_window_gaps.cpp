#include "windowtest.h"

#include "tiledtileset.h"
#include "tilegrid.h"

// Tilesets with a margin around their tiles and a spacing between them.
class TestWindowGaps : public WindowTest
{
    Q_OBJECT

private slots:
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void grids_data();
    void tiledFileGivesTheGrid_data() { grids_data(); }
    void tiledFileGivesTheGrid();
    void menuChoosesMarginAndSpacing_data() { grids_data(); }
    void menuChoosesMarginAndSpacing();
    void cancelledMenuKeepsTheGrid();
    void trayFillsTheSpacedCells();
    void gridLinesFrameEachTile();
};

void TestWindowGaps::grids_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacing");
    QTest::newRow("16, no gaps") << 16 << 0 << 0;
    QTest::newRow("16, margin 1, spacing 1") << 16 << 1 << 1;
    QTest::newRow("32, margin 2, spacing 4") << 32 << 2 << 4;
    QTest::newRow("64, margin 1, spacing 4") << 64 << 1 << 4;
}

// A click places the tile at the cell's origin, a move steps a tile and a spacing, and
// "Save" stamps where the tile stands.
void TestWindowGaps::tiledFileGivesTheGrid()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    const document::TileGrid grid = document::TileGrid(tileSize, {}, margin, spacing);
    const QSize size = grid.pictureSize(3, 2);
    QImage empty(size, QImage::Format_ARGB32);
    empty.fill(0);
    const QString path = writePicture(QStringLiteral("set.png"), empty);
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    document::createTiledTileset(m_dir.filePath(QStringLiteral("set.tsx")), path, size, tileSize,
                                 document::TiledGaps{margin, spacing});
    openTileset(path);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QCOMPARE(m_window->tileSize(), tileSize);
    QCOMPARE(tilesetPicture().size(), size);

    const QPoint cell(1, 1);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(grid.cellRect(cell).center()));
    idle();
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(cell));
    click("btnRichtungLinks");
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(QPoint(0, 1)));
    click("btnRichtungRechts");
    click("btnRichtungRechts");
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(QPoint(2, 1)));
    click("btnRichtungHoch");
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(QPoint(2, 0)));
    QVERIFY(!enabled("aBildHoch"));
    QVERIFY(!enabled("aBildRechts"));

    const QImage tile = pattern(tileSize, tileSize);
    loadTile(writePicture(QStringLiteral("tile.png"), tile));
    click("btnTilesetSave");
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QImage stamped = QImage(path).convertToFormat(QImage::Format_RGB32);
    COMPARE_PICTURES(stamped.copy(grid.cellRect(QPoint(2, 0))), tile);
    // The spacing before the cell and the margin stay transparent.
    QCOMPARE(qAlpha(QImage(path).pixel(grid.cellOrigin(QPoint(2, 0)) - QPoint(1, 0))), 0);
}

void TestWindowGaps::menuChoosesMarginAndSpacing()
{
    QFETCH(int, tileSize);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    m_window->typedTileSize = tileSize;
    m_window->chooseTileSize(tileSize);
    m_window->typedGaps = THauptF::Gaps{margin, spacing};
    QAction *gaps = nullptr;
    for (QAction *entry : workAreaAction(QStringLiteral("Kachelgröße"))->menu()->actions())
        if (entry->text() == QStringLiteral("Rand und Abstand …"))
            gaps = entry;
    QVERIFY(gaps);
    gaps->trigger();
    idle();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));

    // A new tileset of 2 rows of 3 cells: margins, tiles and the spacings between them.
    const document::TileGrid grid(tileSize, {}, margin, spacing);
    control<QLineEdit>("edX")->setText(QStringLiteral("2"));
    control<QLineEdit>("edY")->setText(QStringLiteral("3"));
    m_window->chosenFiles = {m_dir.filePath(QStringLiteral("new.png"))};
    click("btnTilesetNeu");
    QCOMPARE(tilesetPicture().size(), grid.pictureSize(3, 2));
    zoomTo(1.0);
    workArea()->horizontalScrollBar()->setValue(0);
    workArea()->verticalScrollBar()->setValue(0);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(grid.cellRect(QPoint(0, 0)).center()));
    idle();
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(QPoint(0, 0)));
    click("btnRichtungRunter");
    QCOMPARE(tileGeometry().topLeft(), grid.cellOrigin(QPoint(0, 1)));
    // The pointer over the spacing after a cell names that cell (the pixel before the
    // spacing's last, as onCanvas() points between two pixels).
    const QPoint inSpacing = grid.cellRect(QPoint(1, 1)).bottomRight() + QPoint(spacing - 1, spacing - 1);
    pointerTo(onCanvas(inSpacing));
    QVERIFY2(workArea()->pointerText().startsWith(QStringLiteral("Spalte 1, Zeile 1 – Kachel 4")),
             qPrintable(workArea()->pointerText()));
}

void TestWindowGaps::cancelledMenuKeepsTheGrid()
{
    m_window->typedGaps.reset();
    for (QAction *entry : workAreaAction(QStringLiteral("Kachelgröße"))->menu()->actions())
        if (entry->text() == QStringLiteral("Rand und Abstand …"))
            entry->trigger();
    idle();
    click("btnRichtungRechts");
    QCOMPARE(tileGeometry().left(), 48);
}

// The whole-tray stamp lays the tiles cell after cell on the spaced grid, and the spacings stay clear.
void TestWindowGaps::trayFillsTheSpacedCells()
{
    m_window->chooseGaps(1, 2);
    const document::TileGrid grid(48, {}, 1, 2);
    control<QLineEdit>("edX")->setText(QStringLiteral("2"));
    control<QLineEdit>("edY")->setText(QStringLiteral("2"));
    const QString path = m_dir.filePath(QStringLiteral("new.png"));
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    fillTray(3);
    workAreaAction(QStringLiteral("Vorrat ab hier"))->trigger();
    idle();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QImage stamped = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(stamped.size(), grid.pictureSize(2, 2));
    for (int i = 0; i < 3; ++i)
        COMPARE_PICTURES(stamped.copy(grid.cellRect(QPoint(i % 2, i / 2))),
                         filledPicture(48, qRgb((i + 1) * 40, 255 - (i + 1) * 40, i + 1)).convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(qAlpha(stamped.pixel(grid.cellRect(QPoint(0, 0)).right() + 1, 1)), 0);
    QCOMPARE(qAlpha(stamped.pixel(0, 0)), 0);
}

// With a spacing, the grid draws each tile's four edges and leaves the spacing clear.
void TestWindowGaps::gridLinesFrameEachTile()
{
    const document::TileGrid grid(16, {}, 1, 4);
    QImage black(grid.pictureSize(3, 2), QImage::Format_RGB32);
    black.fill(Qt::black);
    const QString path = writePicture(QStringLiteral("black.png"), black);
    document::createTiledTileset(m_dir.filePath(QStringLiteral("black.tsx")), path, black.size(), 16,
                                 document::TiledGaps{1, 4});
    control<QLineEdit>("edX")->setText(QStringLiteral("1"));
    control<QLineEdit>("edY")->setText(QStringLiteral("1"));
    openTileset(path);
    zoomTo(4.0);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, onCanvas(grid.cellRect(QPoint(2, 1)).center()));
    pointerTo(QPoint(-30, -30)); // no cell outlined
    QAction *lines = workAreaAction(QStringLiteral("Raster anzeigen"));
    lines->setChecked(false);
    const QImage bare = workArea()->viewport()->grab().toImage();
    lines->setChecked(true);
    const QImage lined = workArea()->viewport()->grab().toImage();
    // The grid is drawn in device pixels, `zoom` to a picture pixel; a fractional scale may
    // start the picture a device pixel in.
    const int y = int((grid.cellRect(QPoint(0, 0)).center().y() + 0.5) * 4);
    auto drawn = [&](int pixel) {
        for (int x = pixel * 4 - 1; x <= pixel * 4 + 1; ++x)
            if (bare.pixel(x, y) != lined.pixel(x, y))
                return true;
        return false;
    };
    QVERIFY(drawn(1));            // cell 0's left edge
    QVERIFY(drawn(1 + 16));       // its right edge
    QVERIFY(!drawn(1 + 16 + 2));  // the spacing
    QVERIFY(drawn(1 + 16 + 4));   // cell 1's left edge
    QVERIFY(!drawn(1 + 8));       // inside a tile
}

QTEST_MAIN(TestWindowGaps)
#include "tst_window_gaps.moc"
