#include "picturecompare.h"
#include "testfiles.h"
#include "tilegrid.h"
#include "answers.h"
#include "companionformat.h"
#include "mapsearch.h"
#include "tileset.h"
#include "usererror.h"
#include "picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using document::TileGrid;

// The tile grid's arithmetic, and the tileset document's commands, without a window.
class TestTileset : public QObject
{
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void nextCellRowByRow();
    void undoWritesTheFileBack();
    void firstStampIntoOtherProgramsFile_data();
    void firstStampIntoOtherProgramsFile();
    void declinedQuestionChangesNothing();
    void stampAfterAnotherProgramsWrite_data();
    void stampAfterAnotherProgramsWrite();
    void historySurvivesAnotherSize();
    void longWorkCountsItsParts();
    void commandsAndTheirUndo_data();
    void commandsAndTheirUndo();
    void undoGivesCompanionFilesBack();
    void failedStepLeavesEveryFile_data();
    void failedStepLeavesEveryFile();
    void unusableLockFileIsNamedAtOnce_data();
    void unusableLockFileIsNamedAtOnce();
    void replaceAndClearAgainstTheCompositedStamp();
    void palettedClear_data();
    void palettedClear();
    void sourceLinesFollowStampsSwapsAndClears();
    void rewrittenSourceIsStampedAgain();
    void animationsFollowUndoAndRedo_data();
    void animationsFollowUndoAndRedo();
    void animationsFollowSwapsAndMoves_data();
    void animationsFollowSwapsAndMoves();
    void declinedSwapLeavesTheAnimation();
    void openingReadsTheAnimations_data();
    void openingReadsTheAnimations();
};

void TestTileset::grid_data()
{
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QString>("described"); // what a pointer over that pixel is told
    QTest::addColumn<QString>("stampName"); // a stamp whose top-left corner is that pixel

    QTest::newRow("first cell") << 48 << QSize(576, 768) << QPoint(0, 0) << "Spalte 0, Zeile 0 – Kachel 0"
                                << "Kachel bei Spalte 0, Zeile 0";
    QTest::newRow("row by row over the columns") << 48 << QSize(576, 768) << QPoint(2 * 48 + 5, 48 + 40)
                                                 << "Spalte 2, Zeile 1 – Kachel 14" << "Kachel bei Pixel 101, 88";
    QTest::newRow("last whole cell") << 48 << QSize(576, 768) << QPoint(575, 767) << "Spalte 11, Zeile 15 – Kachel 191"
                                     << "Kachel bei Pixel 575, 767";
    QTest::newRow("beyond the picture") << 48 << QSize(576, 768) << QPoint(600, 0)
                                        << "Spalte 12, Zeile 0 – außerhalb des Bildes" << "Kachel bei Pixel 600, 0";
    // 432 x 336 is 13.5 x 10.5 cells of 32: the half cells have no number.
    QTest::newRow("partial column") << 32 << QSize(432, 336) << QPoint(13 * 32, 0)
                                    << "Spalte 13, Zeile 0 – keine ganze Kachel" << "Kachel bei Spalte 13, Zeile 0";
    QTest::newRow("partial row") << 32 << QSize(432, 336) << QPoint(0, 10 * 32 + 3)
                                 << "Spalte 0, Zeile 10 – keine ganze Kachel" << "Kachel bei Pixel 0, 323";
    QTest::newRow("next row after the partial column") << 32 << QSize(432, 336) << QPoint(0, 32)
                                                       << "Spalte 0, Zeile 1 – Kachel 13" << "Kachel bei Spalte 0, Zeile 1";
    QTest::newRow("left of the picture") << 32 << QSize(432, 336) << QPoint(-16, 0)
                                         << "Spalte -1, Zeile 0 – außerhalb des Bildes" << "Kachel bei Pixel -16, 0";
    QTest::newRow("one pixel left") << 32 << QSize(432, 336) << QPoint(-1, -1)
                                    << "Spalte -1, Zeile -1 – außerhalb des Bildes" << "Kachel bei Pixel -1, -1";
}

void TestTileset::grid()
{
    QFETCH(int, tileSize);
    QFETCH(QSize, picture);
    QFETCH(QPoint, pixel);
    QFETCH(QString, described);
    QFETCH(QString, stampName);
    const TileGrid grid(tileSize, picture);
    const QPoint cell = grid.cellAt(pixel);
    QVERIFY(grid.cellRect(cell).contains(pixel));
    QCOMPARE(grid.describe(cell), described);
    QCOMPARE(grid.stampName(pixel), stampName);
}

void TestTileset::nextCellRowByRow()
{
    const TileGrid grid(32, QSize(100, 64)); // 3 whole columns, 2 rows
    QCOMPARE(grid.nextCell({1, 0}), std::optional(QPoint(2, 0)));
    QCOMPARE(grid.nextCell({2, 0}), std::optional(QPoint(0, 1))); // past the last whole column
    QCOMPARE(grid.nextCell({2, 1}), std::nullopt);                // the last cell
    QCOMPARE(grid.nextCell({3, 0}), std::nullopt);                // not a whole cell
}

// After an undo the PNG is byte for byte what it was before the stamp, with the bands
// compressed in the background after the open or not.
void TestTileset::undoWritesTheFileBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    picture::save(busyPicture(300, 200, QImage::Format_ARGB32), path);
    for (const auto use : {document::Tileset::Use::Interactive, document::Tileset::Use::Batch}) {
        document::Tileset tileset(use);
        qint64 rows = 0, columns = 0;
        tileset.open(path, 4, rows, columns); // 300 x 200 is whole cells of 4: nothing added
        QCOMPARE(tileset.picture().size(), QSize(300, 200));
        QVERIFY(tileset.write());
        const QByteArray before = fileBytes(path);
        tileset.stamp(filledPicture(48, 0x80ff0000), QRect(100, 60, 48, 48), 4);
        QVERIFY(tileset.write());
        const QByteArray after = fileBytes(path);
        QVERIFY(after != before);
        if (use == document::Tileset::Use::Batch)
            continue; // no history
        QVERIFY(tileset.undo());
        QCOMPARE(fileBytes(path), before);
        QVERIFY(tileset.redo());
        QCOMPARE(fileBytes(path), after);
    }
}

void TestTileset::firstStampIntoOtherProgramsFile_data()
{
    QTest::addColumn<QImage>("file");
    QImage paletted(64, 40, QImage::Format_Indexed8);
    paletted.setColorTable({qRgb(0, 0, 0), qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(255, 0, 0)});
    for (int y = 0; y < paletted.height(); ++y)
        for (int x = 0; x < paletted.width(); ++x)
            paletted.setPixel(x, y, uint((x / 3 + y / 5) % 4));
    QImage repeated = paletted;
    repeated.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(10, 200, 10), qRgb(255, 0, 0)});
    QImage transparent = paletted;
    transparent.setColorTable({qRgba(0, 0, 0, 0), qRgb(200, 10, 10), qRgba(10, 200, 10, 128), qRgb(255, 0, 0)});
    QImage mono(36, 36, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            mono.setPixel(x, y, uint((x ^ y) & 1));
    QTest::newRow("palette") << paletted;
    QTest::newRow("palette with a colour twice") << repeated;
    QTest::newRow("palette with alpha") << transparent;
    QTest::newRow("1 bit, a part byte a row") << mono;
    QTest::newRow("RGB") << busyPicture(64, 40, QImage::Format_RGB32);
    QTest::newRow("RGBA") << busyPicture(64, 40, QImage::Format_ARGB32);
}

// The command line compresses another program's file while reading it; the file it writes
// is the one the window writes from the pixels.
void TestTileset::firstStampIntoOtherProgramsFile()
{
    QFETCH(QImage, file);
    QTemporaryDir dir;
    QByteArray written[2];
    int i = 0;
    for (const auto use : {document::Tileset::Use::Interactive, document::Tileset::Use::Batch}) {
        const QString path = dir.filePath(QStringLiteral("set%1.png").arg(i));
        QVERIFY(file.save(path));
        document::Tileset tileset(use);
        qint64 rows = 0, columns = 0;
        tileset.open(path, 4, rows, columns);
        const QRgb colour = file.colorCount() > 0 ? file.color(1) : 0xff102030u;
        tileset.stamp(filledPicture(4, colour), QRect(8, 4, 4, 4), 4);
        QVERIFY(tileset.write());
        written[i++] = fileBytes(path);
    }
    QCOMPARE(written[1], written[0]);
}

void TestTileset::declinedQuestionChangesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    tileset.setPath(path);
    tileset.resize(96, 96);
    tileset.stamp(filledPicture(48, 0xff0000ff), QRect(0, 0, 48, 48), 48);
    QVERIFY(tileset.write());
    const QImage stamped = tileset.picture().copy();
    picture::save(filledPicture(20, 0xff00ff00), path); // another program's work
    const QByteArray theirs = fileBytes(path);

    // Without a question to ask, the other program's change is not overwritten.
    QVERIFY_THROWS_EXCEPTION(UserError, tileset.undo());
    QStringList asked;
    answers.overwrite = ([&asked](const QString &question) {
        asked << question;
        return false;
    });
    QVERIFY(!tileset.undo());
    QVERIFY(!tileset.write());
    QCOMPARE(asked.size(), 2);
    QCOMPARE(fileBytes(path), theirs);
    COMPARE_PICTURES(tileset.picture(), stamped);
    QVERIFY(tileset.history().canUndo());
}

void TestTileset::stampAfterAnotherProgramsWrite_data()
{
    using Conflict = document::Tileset::Conflict;
    QTest::addColumn<int>("answer");
    QTest::addColumn<QSize>("size"); // of the file after both writes
    QTest::addColumn<bool>("ours");   // our stamp is in the file
    QTest::addColumn<bool>("theirs"); // the other program's is
    QTest::newRow("read again, then stamp") << int(Conflict::Reread) << QSize(128, 96) << true << true;
    QTest::newRow("overwrite") << int(Conflict::Overwrite) << QSize(96, 96) << true << false;
    QTest::newRow("cancel") << int(Conflict::Cancel) << QSize(128, 96) << false << true;
}

// Another program (another run of the command line) grew the file by a column and stamped
// into it while the window still showed the old picture: the answer decides whose work stays.
void TestTileset::stampAfterAnotherProgramsWrite()
{
    QFETCH(int, answer);
    QFETCH(QSize, size);
    QFETCH(bool, ours);
    QFETCH(bool, theirs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    tileset.setPath(path);
    tileset.setTileSize(32);
    tileset.resize(96, 96);
    QVERIFY(tileset.stampAndWrite(filledPicture(32, 0xffff0000), QRect(0, 0, 32, 32), 32));
    QImage other = picture::load(path);
    picture::setSize(other, 128, 96);
    picture::stamp(other, filledPicture(32, 0xff0000ff), QRect(96, 64, 32, 32));
    picture::save(other, path);

    QStringList asked;
    answers.onConflict = ([&](const QString &question, const QString &reread) {
        asked << question + QLatin1Char('|') + reread;
        return document::Tileset::Conflict(answer);
    });
    qint64 rows = 0, columns = 0;
    connect(&tileset, &document::Tileset::reread, this, [&](qint64 r, qint64 c) {
        rows = r;
        columns = c;
    });
    const std::optional<QRect> stamped = tileset.stampAndWrite(filledPicture(32, 0xff00ff00), QRect(32, 32, 32, 32), 32);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains(path) && asked[0].endsWith(QStringLiteral("|Neu einlesen und dann stempeln")),
             qPrintable(asked[0]));
    QCOMPARE(stamped.has_value(), answer != int(document::Tileset::Conflict::Cancel));
    const QImage written = picture::load(path);
    QCOMPARE(written.size(), size);
    QCOMPARE(written.pixel(0, 0), 0xffff0000u);
    QCOMPARE(written.pixel(40, 40) == 0xff00ff00u, ours);
    QCOMPARE(size.width() > 96 && written.pixel(100, 70) == 0xff0000ffu, theirs);
    if (answer == int(document::Tileset::Conflict::Reread)) {
        QCOMPARE(rows, 3);
        QCOMPARE(columns, 4);
        COMPARE_PICTURES(tileset.picture(), written);
        QVERIFY(tileset.history().canUndo());
        // The stamp made on their picture is ours alone: taking it back, and again, asks
        // nothing; only the step from before their change does.
        int overwriteAsked = 0;
        answers.overwrite = ([&overwriteAsked](const QString &) { return ++overwriteAsked > 0; });
        QVERIFY(tileset.undo());
        QVERIFY(tileset.redo());
        QVERIFY(tileset.undo());
        QCOMPARE(overwriteAsked, 0);
        QCOMPARE(picture::load(path).pixel(100, 70), 0xff0000ffu);
        QVERIFY(tileset.undo());
        QCOMPARE(overwriteAsked, 1);
    }
}

// Another program grows the tileset: the history stays, and an undo asks first; when it
// shrinks it, the steps that no longer lie inside are dropped, and said.
void TestTileset::historySurvivesAnotherSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    QStringList warnings;
    connect(&tileset, &document::Tileset::warning, this, [&warnings](const QString &message) { warnings << message; });
    tileset.setPath(path);
    tileset.resize(96, 96);
    QVERIFY(tileset.stampAndWrite(filledPicture(32, 0xffff0000), QRect(0, 0, 32, 32), 32));
    QVERIFY(tileset.stampAndWrite(filledPicture(32, 0xff00ff00), QRect(64, 64, 32, 32), 32));

    auto writeElsewhere = [&](int width, int height) {
        QImage other = picture::load(path);
        picture::setSize(other, width, height);
        picture::save(other, path);
        qint64 rows = 0, columns = 0;
        QVERIFY(tileset.reload(32, rows, columns));
    };
    writeElsewhere(160, 96);
    QCOMPARE(tileset.picture().size(), QSize(160, 96));
    QCOMPARE(tileset.history().undoName(), QStringLiteral("Kachel bei Spalte 2, Zeile 2"));
    QVERIFY(warnings.isEmpty());
    int asked = 0;
    answers.overwrite = ([&asked](const QString &) { return ++asked > 0; });
    QVERIFY(tileset.undo());
    QCOMPARE(asked, 1);
    QCOMPARE(picture::load(path).pixel(70, 70), 0u);
    QVERIFY(tileset.redo());

    writeElsewhere(64, 64);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("1 Schritte")), qPrintable(warnings[0]));
    QCOMPARE(tileset.history().undoName(), QStringLiteral("Kachel bei Spalte 0, Zeile 0"));
    QVERIFY(!tileset.history().canRedo());
}

void TestTileset::commandsAndTheirUndo_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("whole tray") << "tray";
    QTest::newRow("swap") << "swap";
    QTest::newRow("move") << "move";
}

// The document's commands without a window: each one step and one write, taken back to the
// file's bytes by one undo and made again by one redo; an undo over another program's change
// asks, and "Ja" writes it.
void TestTileset::commandsAndTheirUndo()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    const QImage original = busyPicture(128, 96, QImage::Format_ARGB32);
    picture::save(original, path);
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    qint64 rows = 0, columns = 0;
    tileset.open(path, 32, rows, columns);
    const QByteArray before = fileBytes(path);
    QImage expected = original;
    const QRect a(32, 0, 32, 32), b(64, 64, 32, 32);
    if (command == QLatin1String("tray")) {
        const QList<document::Tileset::Placement> stamps{{filledPicture(32, 0xffff0000), a},
                                                         {filledPicture(32, 0x8000ff00), b}};
        QVERIFY(tileset.stampAllAndWrite(stamps, QStringLiteral("2 Kacheln")));
        for (const auto &placed : stamps)
            picture::stamp(expected, placed.tile, placed.target);
    } else {
        const bool move = command == QLatin1String("move");
        QVERIFY(tileset.rearrange(a, b, move ? document::Tileset::Rearrangement::Move
                                               : document::Tileset::Rearrangement::Swap));
        QImage cleared(32, 32, QImage::Format_ARGB32);
        cleared.fill(0);
        picture::putPixels(expected, move ? cleared : original.copy(b), a.topLeft());
        picture::putPixels(expected, original.copy(a), b.topLeft());
    }
    COMPARE_PICTURES(picture::load(path), expected);
    const QByteArray after = fileBytes(path);
    QVERIFY(tileset.undo());
    QCOMPARE(fileBytes(path), before);
    QVERIFY(!tileset.history().canUndo());
    QVERIFY(tileset.redo());
    QCOMPARE(fileBytes(path), after);

    // Another program's change, then an undo answered "Ja": the undo is written over it.
    QImage other = original;
    other.setPixel(0, 0, 0xff123456);
    picture::save(other, path);
    QVERIFY(tileset.reload(32, rows, columns));
    QStringList asked;
    answers.overwrite = ([&asked](const QString &question) {
        asked << question;
        return true;
    });
    QVERIFY(tileset.undo());
    QCOMPARE(asked.size(), 1);
    QImage undone = other;
    for (const QRect &area : {a, b})
        picture::putPixels(undone, original.copy(area), area.topLeft());
    COMPARE_PICTURES(picture::load(path), undone);
}

// Reading counts the bytes a reader has taken, writing a PNG the bands compressed, so a
// progress display can give figures.
void TestTileset::longWorkCountsItsParts()
{
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("set.bmp"));
    picture::save(busyPicture(256, 256, QImage::Format_RGB32), bmp);
    QList<std::pair<qint64, qint64>> seen;
    auto record = [&seen](qint64 done, qint64 total) {
        seen << std::pair(done, total);
        return true;
    };
    document::Tileset tileset(document::Tileset::Use::Batch);
    Answers answers;
    tileset.setEnvironment(&answers);
    qint64 rows = 0, columns = 0;
    tileset.open(bmp, 32, rows, columns, record);
    const qint64 fileSize = QFileInfo(bmp).size();
    QCOMPARE(seen.last(), std::pair(fileSize, fileSize));

    seen.clear();
    tileset.setPath(dir.filePath(QStringLiteral("set.png")));
    tileset.resize(256, 256);
    answers.progress = (record);
    tileset.write();
    QCOMPARE(seen.last(), std::pair(qint64(256 / 32), qint64(256 / 32))); // every band of 32 rows
}

namespace {

// A tileset of 2 x 1 cells of 16 with a Godot TileSet beside it, its first cell red.
struct WithCompanion
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("set.png"));
    QString tres = dir.filePath(QStringLiteral("set.tres"));
    document::Tileset tileset;

    WithCompanion()
    {
        tileset.setTileSize(16);
        tileset.setPath(path);
        tileset.resize(32, 16);
        tileset.write();
        tileset.createCompanion(*document::companionFormatOf(tres), tres, document::Tileset::Existing::Replace);
        tileset.stampAndWrite(filledPicture(16, 0xffff0000), QRect(0, 0, 16, 16), 16);
    }
};

} // namespace

// The Godot TileSet gains a line for a cell that comes to show something; undo and redo give
// it back as it was before and after, as they give back the picture.
void TestTileset::undoGivesCompanionFilesBack()
{
    WithCompanion set;
    const QByteArray before = fileBytes(set.tres);
    QVERIFY(set.tileset.stampAndWrite(filledPicture(16, 0xff0000ff), QRect(16, 0, 16, 16), 16));
    const QByteArray after = fileBytes(set.tres);
    QVERIFY(after != before);
    QVERIFY(set.tileset.undo());
    QCOMPARE(fileBytes(set.tres), before);
    QVERIFY(set.tileset.redo());
    QCOMPARE(fileBytes(set.tres), after);
}

void TestTileset::failedStepLeavesEveryFile_data()
{
    QTest::addColumn<bool>("followerThrows");
    QTest::newRow("what refers to the tiles cannot follow") << true;
    // A folder where the step would write a file: found after the picture's and the
    // companion's temporary files are written.
    QTest::newRow("a file of the step cannot be written") << false;
}

// A swap whose files cannot all be written writes none of them, and leaves nothing behind.
void TestTileset::failedStepLeavesEveryFile()
{
    QFETCH(bool, followerThrows);
    WithCompanion set;
    const QString map = set.dir.filePath(QStringLiteral("level.tmx"));
    QVERIFY(QDir(set.dir.path()).mkdir(QStringLiteral("level.tmx")));
    set.tileset.setReferenceFollower([&](const QString &, const document::TileRenumbering &renumbering,
                                         const document::FollowOptions &) {
        if (!renumbering.changesCells())
            return document::FollowedReferences{};
        if (followerThrows)
            throw UserError(QStringLiteral("Karte „level.tmx“ ist beschädigt."));
        return document::FollowedReferences{{{map, "<map/>"}}, {}, {}};
    });
    const QByteArray picture = fileBytes(set.path), tres = fileBytes(set.tres);
    const QStringList files = QDir(set.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY_THROWS_EXCEPTION(UserError, set.tileset.rearrange(QRect(0, 0, 16, 16), QRect(16, 0, 16, 16),
                                                              document::Tileset::Rearrangement::Swap));
    QCOMPARE(fileBytes(set.path), picture);
    QCOMPARE(fileBytes(set.tres), tres);
    QCOMPARE(QDir(set.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), files);
}

void TestTileset::unusableLockFileIsNamedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("folder") << "folder" << "ein Ordner";
    QTest::newRow("link") << "link" << "eine Verknüpfung";
    QTest::newRow("unreadable") << "unreadable" << "kann nicht gelesen";
}

// A lock file that no writer can use is named at once, not after a minute's wait that then
// blames another program.
void TestTileset::unusableLockFileIsNamedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    const QString lock = dir.filePath(QStringLiteral(".set.png.lock"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".set.png.lock")));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), lock));
    else {
        writeFile(lock, "12345\n");
        QVERIFY(QFile::setPermissions(lock, {}));
    }
    document::Tileset tileset;
    tileset.setPath(path);
    // Short: a lock file that is waited for ends in "another program is writing", not in
    // what is wrong with the lock file, so the message tells whether it was named at once.
    tileset.setLockWait(1000);
    tileset.resize(32, 32);
    QString message;
    try {
        tileset.write();
    } catch (const UserError &error) {
        message = error.message();
    }
    QVERIFY2(message.contains(said) && message.contains(QStringLiteral(".set.png.lock")), qPrintable(message));
}

namespace {

// A tileset of 2 x 2 cells of 4 pixels, opaque blue.
QString blueTileset(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("set.png"));
    picture::save(filledPicture(8, 0xff0000ff), path);
    return path;
}

QString lines(const QString &path)
{
    return QString::fromUtf8(fileBytes(path));
}

} // namespace

// Replacing puts the tile's exact pixels into the cell, where a stamp mixes them with the old;
// a second replace writes the file byte for byte again; clearing empties the cell, one step.
void TestTileset::replaceAndClearAgainstTheCompositedStamp()
{
    QTemporaryDir dir;
    const QString path = blueTileset(dir);
    const QImage tile = busyPicture(4, 4, QImage::Format_ARGB32);
    document::Tileset tileset;
    qint64 rows = 0, columns = 0;
    tileset.open(path, 4, rows, columns);
    tileset.setTileSize(4);
    QVERIFY(tileset.stampAndWrite(tile, QRect(0, 0, 4, 4), 4));
    QVERIFY(!pictureDifference(tileset.picture().copy(0, 0, 4, 4), tile).isEmpty()); // mixed with the blue
    QVERIFY(tileset.stampAndWrite(tile, QRect(4, 0, 4, 4), 4, {}, {true, {}}));
    QVERIFY(tileset.stampAndWrite(tile, QRect(0, 0, 4, 4), 4, {}, {true, {}}));
    for (const QPoint corner : {QPoint(0, 0), QPoint(4, 0)})
        COMPARE_PICTURES(picture::load(path).copy(QRect(corner, QSize(4, 4))), tile);
    const QByteArray replaced = fileBytes(path);
    QVERIFY(tileset.stampAndWrite(tile, QRect(0, 0, 4, 4), 4, {}, {true, {}}));
    QCOMPARE(fileBytes(path), replaced);

    QVERIFY(tileset.clearAndWrite({{1, 0}}));
    COMPARE_PICTURES(picture::load(path).copy(4, 0, 4, 4), filledPicture(4, 0));
    COMPARE_PICTURES(picture::load(path).copy(0, 0, 4, 4), tile);
    QCOMPARE(tileset.history().undoName(), QStringLiteral("Zelle leeren: %1").arg(document::TileGrid::cellName({1, 0})));
    QVERIFY(tileset.undo());
    QCOMPARE(fileBytes(path), replaced);
}

void TestTileset::palettedClear_data()
{
    QTest::addColumn<QList<QRgb>>("palette");
    QTest::addColumn<int>("entry");
    QTest::newRow("transparent entry") << QList<QRgb>{0xffff0000, 0xff00ff00, 0x00000000, 0xff0000ff} << 2;
    QTest::newRow("no transparent entry") << QList<QRgb>{0xffff0000, 0xff00ff00, 0xff0000ff} << 0;
}

// A cleared cell of a paletted file takes an entry the palette holds: the format stays.
void TestTileset::palettedClear()
{
    QFETCH(QList<QRgb>, palette);
    QFETCH(int, entry);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    QImage indexed(8, 8, QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    indexed.fill(1);
    QVERIFY(indexed.save(path, "PNG"));
    document::Tileset tileset;
    qint64 rows = 0, columns = 0;
    tileset.open(path, 4, rows, columns);
    tileset.setTileSize(4);
    QVERIFY(tileset.clearAndWrite({{1, 1}}));
    const picture::Loaded cleared = picture::loadWithFormat(path);
    QCOMPARE(cleared.format.kind, codec::ColourFormat::Kind::Palette);
    QCOMPARE(cleared.format.palette.size(), size_t(palette.size()));
    QCOMPARE(cleared.picture.pixel(5, 5), palette[entry]);
    QCOMPARE(cleared.picture.pixel(1, 1), palette[1]);
}

// NAME.tiles is made only when asked for, then kept current: a later stamp replaces a line,
// a tile without a file unlinks its cell, swaps and moves carry lines, a clear removes one.
void TestTileset::sourceLinesFollowStampsSwapsAndClears()
{
    QTemporaryDir dir;
    const QString path = blueTileset(dir);
    const QString list = dir.filePath(QStringLiteral("set.tiles"));
    const QString red = dir.filePath(QStringLiteral("red.png")), green = dir.filePath(QStringLiteral("green.png"));
    picture::save(filledPicture(4, 0xffff0000), red);
    picture::save(filledPicture(4, 0xff00ff00), green);
    document::Tileset tileset;
    qint64 rows = 0, columns = 0;
    tileset.open(path, 4, rows, columns);
    tileset.setTileSize(4);
    QVERIFY(tileset.stampAndWrite(filledPicture(4, 0xffff0000), QRect(0, 0, 4, 4), 4, {}, {false, red}));
    QVERIFY(!QFileInfo::exists(list));
    tileset.setRememberSources(true);
    QVERIFY(tileset.stampAndWrite(filledPicture(4, 0xff00ff00), QRect(4, 0, 4, 4), 4, {}, {false, green}));
    QCOMPARE(lines(list), QStringLiteral("0,0=red.png\n1,0=green.png\n"));
    tileset.setRememberSources(false); // it exists: kept current all the same
    const QByteArray beforeSwap = fileBytes(list);
    QVERIFY(tileset.rearrange(QRect(0, 0, 4, 4), QRect(4, 0, 4, 4), document::Tileset::Rearrangement::Swap));
    QCOMPARE(lines(list), QStringLiteral("0,0=green.png\n1,0=red.png\n"));
    // The list is part of the step: undo and redo give it back byte for byte, links and all.
    const QByteArray afterSwap = fileBytes(list);
    QVERIFY(tileset.undo());
    QCOMPARE(fileBytes(list), beforeSwap);
    QCOMPARE(tileset.sourceCells().value(red), QList<QPoint>{QPoint(0, 0)});
    QVERIFY(tileset.redo());
    QCOMPARE(fileBytes(list), afterSwap);
    QCOMPARE(tileset.sourceCells().value(red), QList<QPoint>{QPoint(1, 0)});
    QVERIFY(tileset.rearrange(QRect(4, 0, 4, 4), QRect(4, 4, 4, 4), document::Tileset::Rearrangement::Move));
    QCOMPARE(lines(list), QStringLiteral("0,0=green.png\n1,1=red.png\n"));
    QVERIFY(tileset.stampAndWrite(filledPicture(4, 0xffff0000), QRect(0, 0, 4, 4), 4, {}, {false, red}));
    QVERIFY(tileset.stampAndWrite(filledPicture(4, 0xff000000), QRect(4, 4, 4, 4), 4));
    QCOMPARE(lines(list), QStringLiteral("0,0=red.png\n"));
    QVERIFY(tileset.clearAndWrite({{0, 0}}));
    QCOMPARE(lines(list), QString());
}

// While the tileset is open, a linked file another program rewrites is said once its writing
// has settled; stamped again it replaces its cells, and only cells that change.
void TestTileset::rewrittenSourceIsStampedAgain()
{
    QTemporaryDir dir;
    const QString path = blueTileset(dir);
    const QString red = dir.filePath(QStringLiteral("red.png"));
    picture::save(filledPicture(4, 0xffff0000), red);
    writeFile(dir.filePath(QStringLiteral("set.tiles")), "0,0=red.png\n1,1=red.png\n");
    document::Tileset tileset;
    qint64 rows = 0, columns = 0;
    tileset.open(path, 4, rows, columns);
    tileset.setTileSize(4);
    QSignalSpy rewritten(&tileset, &document::Tileset::sourcesChangedOnDisk);
    picture::save(filledPicture(4, 0x80ffff00), red);
    QTRY_COMPARE_WITH_TIMEOUT(rewritten.size(), 1, 10000);
    const QStringList files = rewritten.first().first().toStringList();
    QCOMPARE(files, QStringList{QFileInfo(red).absoluteFilePath()});
    const std::optional<QList<document::Tileset::Restamped>> restamped = tileset.restampSourcesAndWrite(files);
    QVERIFY(restamped && restamped->size() == 1);
    QCOMPARE(restamped->first().cells, (QList<QPoint>{{0, 0}, {1, 1}}));
    const QImage written = picture::load(path);
    QCOMPARE(written.pixel(1, 1), 0x80ffff00u);
    QCOMPARE(written.pixel(5, 5), 0x80ffff00u);
    QCOMPARE(written.pixel(5, 1), 0xff0000ffu);
    QCOMPARE(tileset.history().undoName(), QStringLiteral("Neu gestempelt: red.png"));
    QVERIFY(tileset.restampSources().isEmpty()); // every cell shows its file now
}

namespace {

// The tiles' animations, one line each: "1,0: 1,0 100; 2,0 150", by the first frame's cell.
QString animationsOf(const document::TilesetDescription &description)
{
    QStringList lines;
    for (auto tile = description.tiles.cbegin(); tile != description.tiles.cend(); ++tile) {
        if (tile->animation.isEmpty())
            continue;
        QStringList frames;
        for (const document::TileData::Frame &frame : tile->animation)
            frames << QStringLiteral("%1,%2 %3").arg(frame.cell.x()).arg(frame.cell.y()).arg(frame.milliseconds);
        lines << QStringLiteral("%1,%2: %3").arg(tile.key().x()).arg(tile.key().y()).arg(frames.join(QStringLiteral("; ")));
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

// A tileset of 4 × 2 cells of 16, every pixel its own, with a Tiled file NAME.`suffix` beside it
// (none for no suffix).
struct TiledSet
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("set.png"));
    QString tiled;
    document::Tileset tileset;

    explicit TiledSet(const QString &suffix)
        : tiled(suffix.isEmpty() ? QString() : dir.filePath(QStringLiteral("set.") + suffix))
    {
        picture::save(busyPicture(64, 32, QImage::Format_ARGB32), path);
        qint64 rows = 0, columns = 0;
        tileset.setTileSize(16);
        tileset.open(path, 16, rows, columns);
        if (!tiled.isEmpty())
            tileset.createCompanion(*document::companionFormatOf(tiled), tiled, document::Tileset::Existing::Replace);
    }
    // Two frames from the first cell on, of 100 and 150 ms.
    bool animate()
    {
        const QList<document::Tileset::Frame> frames{{filledPicture(16, 0xffff0000), {}, 100},
                                                     {filledPicture(16, 0xff0000ff), {}, 150}};
        return tileset.stampAnimationsAndWrite({{QStringLiteral("w"), frames}}, {0, 0}, QStringLiteral("Animation"))
            .has_value();
    }
};

} // namespace

void TestTileset::animationsFollowUndoAndRedo_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("a .tsx") << "tsx";
    QTest::newRow("a .tsj") << "tsj";
    QTest::newRow("no file beside it") << "";
}

// Undo gives every file back byte for byte and takes the animation out of memory too, so a
// companion made then has none; redo gives both back. Each change is said.
void TestTileset::animationsFollowUndoAndRedo()
{
    QFETCH(QString, suffix);
    TiledSet set(suffix);
    const QByteArray pictureBefore = fileBytes(set.path), tiledBefore = fileBytes(set.tiled);
    QSignalSpy told(&set.tileset, &document::Tileset::tileDataChanged);
    QVERIFY(set.animate());
    const QString animated = QStringLiteral("0,0: 0,0 100; 1,0 150");
    QCOMPARE(animationsOf(set.tileset.description()), animated);
    const QByteArray tiledAfter = fileBytes(set.tiled);
    QVERIFY(set.tiled.isEmpty() || tiledAfter != tiledBefore);
    QVERIFY(set.tileset.undo());
    QCOMPARE(fileBytes(set.path), pictureBefore);
    QCOMPARE(fileBytes(set.tiled), tiledBefore);
    QCOMPARE(animationsOf(set.tileset.description()), QString());
    QCOMPARE(told.size(), 2);
    const QString tres = set.dir.filePath(QStringLiteral("set.tres"));
    QVERIFY(set.tileset.createCompanion(*document::companionFormatOf(tres), tres, document::Tileset::Existing::Replace));
    QVERIFY2(!fileBytes(tres).contains("animation"), fileBytes(tres).constData());
    QVERIFY(set.tileset.redo());
    QCOMPARE(fileBytes(set.tiled), tiledAfter);
    QCOMPARE(animationsOf(set.tileset.description()), animated);
    QCOMPARE(told.size(), 3);
    // The companion made since gets the animation back as well.
    QVERIFY2(fileBytes(tres).contains("\n0:0/animation_frames_count = 2\n"), fileBytes(tres).constData());
}

void TestTileset::animationsFollowSwapsAndMoves_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("move");
    QTest::newRow("a swap, .tsx") << "tsx" << false;
    QTest::newRow("a move, .tsx") << "tsx" << true;
    QTest::newRow("a swap, .tsj") << "tsj" << false;
    QTest::newRow("a swap, no file beside it") << "" << false;
    QTest::newRow("a move, no file beside it") << "" << true;
}

// The first frame's cell swapped or moved elsewhere takes the animation along, in memory as in
// the file; undo brings it back.
void TestTileset::animationsFollowSwapsAndMoves()
{
    QFETCH(QString, suffix);
    QFETCH(bool, move);
    TiledSet set(suffix);
    QVERIFY(set.animate());
    QSignalSpy told(&set.tileset, &document::Tileset::tileDataChanged);
    QVERIFY(set.tileset.rearrange(QRect(0, 0, 16, 16), QRect(48, 16, 16, 16),
                                  move ? document::Tileset::Rearrangement::Move : document::Tileset::Rearrangement::Swap));
    QCOMPARE(animationsOf(set.tileset.description()), QStringLiteral("3,1: 3,1 100; 1,0 150"));
    QCOMPARE(told.size(), 1);
    QVERIFY(set.tileset.undo());
    QCOMPARE(animationsOf(set.tileset.description()), QStringLiteral("0,0: 0,0 100; 1,0 150"));
}

// A swap the user takes back, as a map cannot follow it, leaves the animation where it was.
void TestTileset::declinedSwapLeavesTheAnimation()
{
    struct KeepsMaps : Answers
    {
        std::optional<bool> mayLeaveUnfollowed(const QString &) override { return false; }
    } answers;
    TiledSet set(QStringLiteral("tsx"));
    set.tileset.setEnvironment(&answers);
    QVERIFY(set.animate());
    set.tileset.setReferenceFollower([&set](const QString &, const document::TileRenumbering &renumbering,
                                            const document::FollowOptions &) -> document::FollowedReferences {
        if (renumbering.changesCells())
            throw document::UnfollowedReference(set.dir.filePath(QStringLiteral("level.tmx")),
                                                QStringLiteral("Karte „level.tmx“ ist beschädigt."));
        return {};
    });
    const QByteArray tiled = fileBytes(set.tiled);
    QVERIFY(!set.tileset.rearrange(QRect(0, 0, 16, 16), QRect(48, 16, 16, 16), document::Tileset::Rearrangement::Swap));
    QCOMPARE(animationsOf(set.tileset.description()), QStringLiteral("0,0: 0,0 100; 1,0 150"));
    QCOMPARE(fileBytes(set.tiled), tiled);
}

void TestTileset::openingReadsTheAnimations_data()
{
    QTest::addColumn<QByteArray>("tsx");
    QTest::addColumn<QByteArray>("tsj");
    QTest::addColumn<QByteArray>("tres");
    QTest::addColumn<QString>("animations");

    auto tsx = [](const QByteArray &tiles) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.10\" name=\"set\" tilewidth=\"16\" "
               "tileheight=\"16\" tilecount=\"8\" columns=\"4\">\n <image source=\"set.png\" width=\"64\" height=\"32\"/>\n"
            + tiles + "</tileset>\n";
    };
    auto tres = [](const QByteArray &tiles) {
        return "[gd_resource type=\"TileSet\" load_steps=3 format=3]\n\n"
               "[ext_resource type=\"Texture2D\" path=\"set.png\" id=\"1\"]\n\n"
               "[sub_resource type=\"TileSetAtlasSource\" id=\"A\"]\ntexture = ExtResource(\"1\")\n"
               "texture_region_size = Vector2i(16, 16)\n"
            + tiles + "\n[resource]\ntile_size = Vector2i(16, 16)\nsources/0 = SubResource(\"A\")\n";
    };
    const QByteArray tiledAnimation =
        " <tile id=\"5\">\n  <properties>\n   <property name=\"kind\" value=\"water\"/>\n  </properties>\n  <animation>\n"
        "   <frame tileid=\"5\" duration=\"100\"/>\n   <frame tileid=\"2\" duration=\"250\"/>\n  </animation>\n </tile>\n";
    const QByteArray godotAnimation = "0:1/animation_speed = 2.0\n0:1/animation_frames_count = 3\n"
                                      "0:1/animation_frame_0/duration = 0.2\n0:1/animation_frame_1/duration = 0.4\n0:1/0 = 0\n";
    QTest::newRow("a .tsx") << tsx(tiledAnimation) << QByteArray() << QByteArray() << "1,1: 1,1 100; 2,0 250";
    QTest::newRow("a .tsj")
        << QByteArray()
        << QByteArray("{\"type\": \"tileset\", \"image\": \"set.png\", \"imagewidth\": 64, \"imageheight\": 32, "
                      "\"tilewidth\": 16, \"tileheight\": 16, \"columns\": 4, \"tilecount\": 8, \"tiles\": [{\"id\": 1, "
                      "\"animation\": [{\"tileid\": 1, \"duration\": 80}, {\"tileid\": 6, \"duration\": 90}]}]}")
        << QByteArray() << "1,0: 1,0 80; 2,1 90";
    // Seconds at the tile's speed; a frame without its duration lasts one second.
    QTest::newRow("a .tres only") << QByteArray() << QByteArray() << tres(godotAnimation) << "0,1: 0,1 100; 1,1 200; 2,1 500";
    QTest::newRow("frames in columns, apart")
        << QByteArray() << QByteArray()
        << tres("0:0/animation_columns = 2\n0:0/animation_separation = Vector2i(1, 0)\n0:0/animation_frames_count = 3\n0:0/0 = 0\n")
        << "0,0: 0,0 1000; 2,0 1000; 0,1 1000";
    QTest::newRow("the Tiled file before the .tres") << tsx(tiledAnimation) << QByteArray() << tres(godotAnimation)
                                                     << "1,1: 1,1 100; 2,0 250";
    // What Mosaro cannot play as it is stays in the file and is not played.
    QTest::newRow("a frame of no tile")
        << tsx(" <tile id=\"1\"><animation><frame tileid=\"1\" duration=\"10\"/><frame tileid=\"8\" duration=\"10\"/>"
               "</animation></tile>\n")
        << QByteArray() << QByteArray() << QString();
    QTest::newRow("a frame of no time")
        << tsx(" <tile id=\"1\"><animation><frame tileid=\"1\" duration=\"10\"/><frame tileid=\"2\" duration=\"0\"/>"
               "</animation></tile>\n")
        << QByteArray() << QByteArray() << QString();
    QTest::newRow("a Godot tile larger than a cell")
        << QByteArray() << QByteArray()
        << tres("0:0/size_in_atlas = Vector2i(2, 1)\n0:0/animation_frames_count = 2\n0:0/0 = 0\n") << QString();
    QTest::newRow("a Godot tile that never plays")
        << QByteArray() << QByteArray() << tres("0:0/animation_speed = 0.0\n0:0/animation_frames_count = 2\n0:0/0 = 0\n")
        << QString();
}

// Opening a tileset reads the animations its companion files hold (the Tiled file first, as
// for the tile size), so playing them and a later write know them.
void TestTileset::openingReadsTheAnimations()
{
    QFETCH(QByteArray, tsx);
    QFETCH(QByteArray, tsj);
    QFETCH(QByteArray, tres);
    QFETCH(QString, animations);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    picture::save(busyPicture(64, 32, QImage::Format_ARGB32), path);
    for (const auto &[suffix, bytes] : {std::pair("tsx", tsx), std::pair("tsj", tsj), std::pair("tres", tres)})
        if (!bytes.isEmpty())
            writeFile(dir.filePath(QStringLiteral("set.") + QLatin1String(suffix)), bytes);
    document::Tileset tileset;
    tileset.setTileSize(16);
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    QCOMPARE(animationsOf(tileset.description()), animations);
    if (tres.isEmpty()) {
        // The Tiled files' frames are not the cells after their tiles: Godot cannot play them.
        const QString godot = dir.filePath(QStringLiteral("set.tres"));
        QVERIFY(tileset.createCompanion(*document::companionFormatOf(godot), godot, document::Tileset::Existing::Keep));
        QVERIFY2(!fileBytes(godot).contains("animation"), fileBytes(godot).constData());
    }
    if (!tsj.isEmpty())
        return;
    // A companion made now holds them: opened with it alone, the tileset plays the same.
    const QString made = dir.filePath(QStringLiteral("set.tsj"));
    QVERIFY(tileset.createCompanion(*document::companionFormatOf(made), made, document::Tileset::Existing::Keep));
    QFile::remove(dir.filePath(QStringLiteral("set.tsx")));
    QFile::remove(dir.filePath(QStringLiteral("set.tres")));
    document::Tileset again;
    again.open(path, 16, rows, columns);
    QCOMPARE(animationsOf(again.description()), animations);
}

QTEST_GUILESS_MAIN(TestTileset)
#include "tst_tileset.moc"
