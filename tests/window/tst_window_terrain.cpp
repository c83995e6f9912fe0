#include "terrain.h"
#include "windowtest.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QPushButton>

using document::TerrainKind;

// "Terrain aus Vorlage erzeugen …": the set from the tile's cell on, the question before cells
// that show something are replaced, one undo for the picture and its files, errors reported.
class TestWindowTerrain : public WindowTest
{
    Q_OBJECT

private slots:
    void init() { initWindow(); }
    void cleanup() { cleanupWindow(); }
    void generatesTheSetFromItsCell_data();
    void generatesTheSetFromItsCell();
    void filledCellsAreNamedFirst_data();
    void filledCellsAreNamedFirst();
    void undoGivesEveryFileBack();
    void badTemplateIsReported_data();
    void badTemplateIsReported();
    void dialogAsksKindAndName();

private:
    // A new tileset of 12 × 16 cells of 48 pixels, written once with a tile in cell (0,0).
    QString newTileset(const QString &name);
    // Moves the tile to `cell` with the arrow buttons.
    void moveTileTo(QPoint cell);
    // Opens the work area's context menu over `cell`, checks that it offers the command enabled,
    // closes it and runs the command.
    void generateFromMenuAt(QPoint cell);
    void generate()
    {
        workAreaAction(QStringLiteral("Terrain aus Vorlage erzeugen"))->trigger();
        idle();
    }
    QString undoText() const { return workAreaAction(QStringLiteral("Rückgängig"))->text(); }
};

namespace {

// A template of 2 × 3 tiles of 48 pixels whose every pixel differs, so each quarter is told apart.
QImage templatePicture()
{
    return pattern(96, 144).convertToFormat(QImage::Format_ARGB32);
}

// `before` with the set laid in from `start`, as the document lays it.
QImage withTerrain(const QImage &before, QPoint start, TerrainKind kind)
{
    QImage expected = before.convertToFormat(QImage::Format_ARGB32);
    document::layTerrain(expected, 48, start, templatePicture(), kind);
    return expected;
}

} // namespace

QString TestWindowTerrain::newTileset(const QString &name)
{
    const QString path = m_dir.filePath(name);
    m_window->chosenFiles = {path};
    click("btnTilesetNeu");
    loadTile(writePicture(QStringLiteral("tile.png"), filledPicture(48, qRgba(200, 30, 30, 255))));
    click("btnTilesetSave");
    m_window->questions.clear();
    return path;
}

void TestWindowTerrain::moveTileTo(QPoint cell)
{
    const QPoint from = tileGeometry().topLeft() / 48;
    for (int x = from.x(); x != cell.x(); x += x < cell.x() ? 1 : -1)
        click(x < cell.x() ? "btnRichtungRechts" : "btnRichtungLinks");
    for (int y = from.y(); y != cell.y(); y += y < cell.y() ? 1 : -1)
        click(y < cell.y() ? "btnRichtungRunter" : "btnRichtungHoch");
    QCOMPARE(tileGeometry().topLeft(), cell * 48);
}

void TestWindowTerrain::generateFromMenuAt(QPoint cell)
{
    bool offered = false;
    // The menu runs its own event loop: looked at and closed from there.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction *action : menu->actions())
            offered = offered || (action->text().startsWith(QStringLiteral("Terrain aus Vorlage erzeugen")) && action->isEnabled());
        menu->close();
    });
    const QPoint at = onCanvas(QPointF(cell * 48) + QPointF(20, 20));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas()->mapToGlobal(at));
    QApplication::sendEvent(canvas(), &event);
    QVERIFY(offered);
    workAreaAction(QStringLiteral("Terrain aus Vorlage erzeugen"))->trigger();
    idle();
}

void TestWindowTerrain::generatesTheSetFromItsCell_data()
{
    QTest::addColumn<TerrainKind>("kind");
    QTest::addColumn<bool>("tileLoaded");
    QTest::addColumn<QPoint>("start");
    QTest::newRow("47 from the tile's cell") << TerrainKind::Blob47 << true << QPoint(2, 1);
    QTest::newRow("16 from the menu's cell, no tile loaded") << TerrainKind::Sides16 << false << QPoint(3, 2);
}

// The set's tiles stand from the start cell on, row by row, in the picture and its file; the
// Tiled and Godot files beside it get its wiring; one step of the history, named after it.
void TestWindowTerrain::generatesTheSetFromItsCell()
{
    QFETCH(TerrainKind, kind);
    QFETCH(bool, tileLoaded);
    QFETCH(QPoint, start);
    const QString name = QStringLiteral("set%1").arg(int(kind));
    QImage empty(576, 768, QImage::Format_ARGB32);
    empty.fill(0);
    const QString path = writePicture(name + QStringLiteral(".png"), empty);
    QVERIFY(!workAreaAction(QStringLiteral("Terrain aus Vorlage erzeugen"))->isEnabled()); // no tileset yet
    openTileset(path);
    const QString tiled = m_dir.filePath(name + QStringLiteral(".tsx"));
    m_window->chosenFiles = {tiled};
    workAreaAction(QStringLiteral("Tiled-Tileset anlegen (.tsx)"))->trigger();
    workAreaAction(QStringLiteral("Godot-TileSet anlegen (.tres)"))->trigger();
    const QImage before = tilesetPicture();
    const QString templatePath = writePicture(QStringLiteral("gras.png"), templatePicture());
    m_window->terrainAnswer = THauptF::TerrainChoice{kind, QStringLiteral("Wiese")};
    if (tileLoaded) {
        loadTile(writePicture(QStringLiteral("tile.png"), pattern(48, 48)));
        moveTileTo(start);
        m_window->chosenFiles = {templatePath};
        generate();
    } else {
        m_window->chosenFiles = {templatePath};
        generateFromMenuAt(start);
    }
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QCOMPARE(m_window->offeredTerrainNames, QStringList{QStringLiteral("gras")});
    QVERIFY2(m_window->questions.isEmpty(), qPrintable(m_window->questions.join('\n'))); // the cells were empty

    const QImage expected = withTerrain(before, start, kind);
    COMPARE_PICTURES(tilesetPicture().convertToFormat(QImage::Format_ARGB32), expected);
    COMPARE_PICTURES(picture::load(path).convertToFormat(QImage::Format_ARGB32), expected);
    QVERIFY(fileBytes(tiled).contains("<wangset name=\"Wiese\""));
    QVERIFY(fileBytes(m_dir.filePath(name + QStringLiteral(".tres"))).contains("terrain_set_0/terrain_0/name = \"Wiese\""));
    QCOMPARE(undoText(), QStringLiteral("Rückgängig: Terrain „Wiese“ erzeugen"));
}

void TestWindowTerrain::filledCellsAreNamedFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

// Cells of the set that show something are named in one question: a yes replaces them, a no
// leaves the picture and its file as they were.
void TestWindowTerrain::filledCellsAreNamedFirst()
{
    QFETCH(bool, yes);
    const QString path = newTileset(QStringLiteral("filled.png"));
    moveTileTo(QPoint(2, 0));
    click("btnTilesetSave"); // cells (0,0) and (2,0) show the tile
    moveTileTo(QPoint(0, 0));
    const QByteArray stamped = fileBytes(path);
    const QImage before = tilesetPicture();
    const QString steps = undoText();
    m_window->questions.clear();
    m_window->chosenFiles = {writePicture(QStringLiteral("vorlage.png"), templatePicture())};
    m_window->terrainAnswer = THauptF::TerrainChoice{TerrainKind::Sides16, QStringLiteral("Weg")};
    m_window->answer = yes;
    generate();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));

    QCOMPARE(m_window->questions.size(), 1);
    QCOMPARE(m_window->questions[0], QStringLiteral("Das Terrain „Weg“ ersetzt, was in Spalte 0, Zeile 0; Spalte 2, Zeile 0 "
                                                    "steht. Trotzdem erzeugen?"));
    if (yes) {
        COMPARE_PICTURES(picture::load(path).convertToFormat(QImage::Format_ARGB32),
                         withTerrain(before, QPoint(0, 0), TerrainKind::Sides16));
        QCOMPARE(undoText(), QStringLiteral("Rückgängig: Terrain „Weg“ erzeugen"));
    } else {
        QCOMPARE(fileBytes(path), stamped);
        COMPARE_PICTURES(tilesetPicture(), before);
        QCOMPARE(undoText(), steps);
    }
}

// One undo gives the picture and the Tiled and Godot files made before back byte for byte;
// redo makes the generation's files again.
void TestWindowTerrain::undoGivesEveryFileBack()
{
    const QString path = newTileset(QStringLiteral("undone.png"));
    const QString tiled = m_dir.filePath(QStringLiteral("undone.tsx"));
    const QString godot = m_dir.filePath(QStringLiteral("undone.tres"));
    m_window->chosenFiles = {tiled};
    workAreaAction(QStringLiteral("Tiled-Tileset anlegen (.tsx)"))->trigger();
    workAreaAction(QStringLiteral("Godot-TileSet anlegen (.tres)"))->trigger();
    const QList<QByteArray> before{fileBytes(path), fileBytes(tiled), fileBytes(godot)};
    moveTileTo(QPoint(0, 2));
    m_window->chosenFiles = {writePicture(QStringLiteral("sand.png"), templatePicture())};
    m_window->terrainAnswer = THauptF::TerrainChoice{TerrainKind::Blob47, QStringLiteral("Sand")};
    generate();
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    const QList<QByteArray> generated{fileBytes(path), fileBytes(tiled), fileBytes(godot)};
    for (int i = 0; i < 3; ++i)
        QVERIFY(generated[i] != before[i]);

    workAreaAction(QStringLiteral("Rückgängig"))->trigger();
    idle();
    QCOMPARE(QList<QByteArray>({fileBytes(path), fileBytes(tiled), fileBytes(godot)}), before);
    QCOMPARE(undoText(), QStringLiteral("Rückgängig: Kachel bei Spalte 0, Zeile 0"));
    workAreaAction(QStringLiteral("Wiederholen"))->trigger();
    idle();
    QCOMPARE(QList<QByteArray>({fileBytes(path), fileBytes(tiled), fileBytes(godot)}), generated);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    QVERIFY2(m_window->questions.isEmpty(), qPrintable(m_window->questions.join('\n')));
}

void TestWindowTerrain::badTemplateIsReported_data()
{
    auto png = [](const QImage &image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("asked");  // whether the kind and name were asked before the error
    QTest::addColumn<QString>("says");
    QTest::newRow("not 2 × 3 tiles") << png(pattern(96, 100)) << false << QStringLiteral("2 × 3 Kacheln");
    QTest::newRow("another tile size") << png(pattern(64, 96)) << true
                                       << QStringLiteral("Kacheln von 32 Pixeln, das Tileset von 48");
    QTest::newRow("does not fit") << png(templatePicture()) << true
                                  << QStringLiteral("passen ab Spalte 0, Zeile 1 nicht mehr");
    QTest::newRow("not a picture") << QByteArray("kein Bild") << false << QString();
}

// A template that cannot make a set here is reported once, naming its file; nothing is asked
// about cells, nothing is written and the history stays as it was.
void TestWindowTerrain::badTemplateIsReported()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, asked);
    QFETCH(QString, says);
    control<QLineEdit>("edX")->setText(QStringLiteral("4")); // 48 cells: a set of 47 fits only from the first row
    const QString path = newTileset(QStringLiteral("kept.png"));
    moveTileTo(QPoint(0, 1));
    const QByteArray stamped = fileBytes(path);
    const QString steps = undoText();
    const QString templatePath = m_dir.filePath(QStringLiteral("vorlage.png"));
    writeFile(templatePath, file);
    m_window->chosenFiles = {templatePath};
    m_window->terrainAnswer = THauptF::TerrainChoice{TerrainKind::Blob47, QStringLiteral("Fels")};
    generate();

    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].contains(quoted(templatePath)) && m_reports[0].contains(says), qPrintable(m_reports[0]));
    QCOMPARE(m_window->offeredTerrainNames.size(), asked ? 1 : 0);
    QVERIFY2(m_window->questions.isEmpty(), qPrintable(m_window->questions.join('\n')));
    QCOMPARE(fileBytes(path), stamped);
    QCOMPARE(undoText(), steps);
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("kept.*")}, QDir::Files), QStringList{QStringLiteral("kept.png")});
}

// The window's own dialog offers the name it is given, takes no empty name, and gives the
// kind chosen and the name without blanks around it.
void TestWindowTerrain::dialogAsksKindAndName()
{
    QString offered;
    bool emptyRefused = false;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        auto *name = dialog->findChild<QLineEdit *>();
        QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        offered = name->text();
        name->clear();
        emptyRefused = !ok->isEnabled();
        name->setText(QStringLiteral(" Moor "));
        dialog->findChild<QComboBox *>()->setCurrentIndex(1);
        ok->click();
    });
    answer.start();
    const std::optional<THauptF::TerrainChoice> choice = m_window->realAskTerrain(QStringLiteral("gras"));
    QCOMPARE(offered, QStringLiteral("gras"));
    QVERIFY(emptyRefused);
    QVERIFY(choice);
    QCOMPARE(choice->kind, TerrainKind::Sides16);
    QCOMPARE(choice->name, QStringLiteral("Moor"));
}

QTEST_MAIN(TestWindowTerrain)
#include "tst_window_terrain.moc"
