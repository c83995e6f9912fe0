/*
 * Runs the stamping command as a process of its own on small pictures and judges it by its exit
 * status, its German messages and the files it leaves. init() lays out the folder the tests start
 * from: a tileset, a red tile and several stamp lists. stampCommand() hands over arguments
 * directly, while shellLine() goes through bash where a test needs pipes, FIFOs, limits or mounts.
 * In the cases here status 2 stands for a command line or list that makes no sense, 1 for work
 * that could not be done. Failures are checked against the tileset's earlier bytes, successes by
 * single pixels.
 */
#include "picture.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "usererror.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// What a finished command left behind; a status of -1 means that it crashed. Only stampCommand()
// fills in the output, so after shellLine() it is empty.
struct Run
{
    int status = -1;
    QString errors;
    QString output = {};
};

// Runs the command in `folder` with no display at all.
Run stampCommand(const QString &folder, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three go: with a display or a platform set by whoever runs the tests, a command that
    // needs a window system would pass unnoticed.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    command.setProcessEnvironment(environment);
    command.setWorkingDirectory(folder);
    command.start(QStringLiteral(MOSARO_STAMP), arguments);
    command.write(input);
    // Ends the input; a command that reads its list from standard input would otherwise wait for
    // more until the time runs out.
    command.closeWriteChannel();
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    return {command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1,
            QString::fromLocal8Bit(command.readAllStandardError()), QString::fromLocal8Bit(command.readAllStandardOutput())};
}

} // namespace

// mosaro-stamp stamps exactly as the window does, and on any error leaves the tileset as it was.
class TestStampCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandLines_data();
    void commandLines();
    void anyTileSize_data();
    void anyTileSize();
    void tiledFileGivesTheTileSize();
    void existingGodotTilesetIsKept();
    void growsOnlyToWholeTilesWithoutGrid_data();
    void growsOnlyToWholeTilesWithoutGrid();
    void stampsThatAllMissWriteNothing_data();
    void stampsThatAllMissWriteNothing();
    void exportIsCheckedBeforeAnyWrite_data();
    void exportIsCheckedBeforeAnyWrite();
    void exportFailingLaterSaysTheTilesetIsWritten();
    void listsFromPipesAndFifos_data();
    void listsFromPipesAndFifos();
    void specialFilesAreNotReplaced();
    void helpIsGermanAndNamesTheProgram();
    void concurrentRunsKeepEveryStamp();
    void progressOnlyOnATerminal();
    void fileSizeLimitSaysWhy_data();
    void fileSizeLimitSaysWhy();
    void damagedPicturesAreRefused_data();
    void damagedPicturesAreRefused();
    void killedWriteIsCompletedFirst_data();
    void killedWriteIsCompletedFirst();
    void rebuildRestampsOnlyChangedSources();
    void uniqueTakesTheFirstFreeCell();
    void replaceAndClearCells();

private:
    // Made anew by init() for every row; the folder of the row before is deleted with it.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_tileset;
};

void TestStampCommand::init()
{
    m_dir.reset(new QTemporaryDir);
    m_tileset = m_dir->filePath(QStringLiteral("set.png"));
    // Without an alpha channel, which rebuildRestampsOnlyChangedSources() relies on when it stamps
    // a tile that is partly transparent.
    picture::save(filledPicture(96, 0xff204060).convertToFormat(QImage::Format_RGB32), m_tileset); // 2 x 2 cells of 48
    picture::save(filledPicture(48, 0xffff0000), m_dir->filePath(QStringLiteral("red.png")));
    QFile list(m_dir->filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Mixes all that a list may hold: a comment, an empty line, a cell and an offset. The offset
    // +0+48 is the same place as cell 0,1.
    list.write("# two stamps\n1,0=red.png\n\n+0+48=red.png\n");
    list.close();
    QFile bad(m_dir->filePath(QStringLiteral("bad.txt")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The first line is good and the second is not, so a command that stamped while it read would
    // already have changed the tileset.
    bad.write("1,0=red.png\n1;1=red.png\n");
    // The length is given because a QByteArray made from the literal alone would end at the NUL
    // and lose the very byte the list is about.
    writeFile(m_dir->filePath(QStringLiteral("nul.txt")), QByteArray("0,0=red.png\0 and the rest\n", 27));
    QFile empty(m_dir->filePath(QStringLiteral("empty.txt")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("# nothing yet\n\n");
}

void TestStampCommand::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // a part of what standard error says
    QTest::addColumn<QPoint>("red");      // a pixel the stamps made red; (-1, -1) for none

    const QPoint none(-1, -1);
    // A cell is given as column,row: 1,0 covers x 48 to 95 and y 0 to 47, and so holds the pixel
    // 60,10.
    QTest::newRow("cells") << QStringList{"set.png", "1,0=red.png", "0,1=red.png"} << 0 << "" << QPoint(60, 10);
    // The tile covers x 10 to 57 and y 20 to 67, and 57,67 is its last pixel; an offset that is
    // one too small would miss it.
    QTest::newRow("offset") << QStringList{"set.png", "+10+20=red.png"} << 0 << "" << QPoint(57, 67);
    // From -40 the tile reaches to 7, so 7,7 is the last pixel of the part that shows.
    QTest::newRow("negative offset after --") << QStringList{"set.png", "--", "-40-40=red.png"} << 0 << ""
                                              << QPoint(7, 7);
    QTest::newRow("list file") << QStringList{"set.png", "@list.txt"} << 0 << "" << QPoint(20, 60);
    QTest::newRow("standard input") << QStringList{"set.png", "@-"} << 0 << "" << QPoint(60, 60);
    // Column 20 starts at x = 960, far beyond the 96 pixels of the tileset. With no stamp left the
    // run fails, while the next row shows that one hit is enough for status 0 and a warning.
    QTest::newRow("cell outside clips to nothing")
        << QStringList{"set.png", "20,0=red.png"} << 1 << "außerhalb des Tilesets" << none;
    QTest::newRow("one of two stamps outside") << QStringList{"set.png", "20,0=red.png", "1,1=red.png"} << 0
                                               << "außerhalb des Tilesets" << QPoint(60, 60);
    QTest::newRow("bad line in a list") << QStringList{"set.png", "@bad.txt"} << 2 << "„bad.txt“, Zeile 2" << none;
    QTest::newRow("bad stamp") << QStringList{"set.png", "1,0:red.png"} << 2 << "„1,0:red.png“ ist kein Stempel"
                               << none;
    QTest::newRow("new on an existing file") << QStringList{"--new", "set.png", "0,0=red.png"} << 2 << "--force"
                                             << none;
    // The first stamp could be done, but one tile that can't be read must keep all of them from
    // being written.
    QTest::newRow("missing tile") << QStringList{"set.png", "0,0=red.png", "1,1=gone.png"} << 1
                                  << "Argument „1,1=gone.png“: „gone.png“ kann nicht gelesen werden" << none;
    // The name set.gif is new, so the refusal comes from the format alone; commandLines() also
    // checks that no such file appears.
    QTest::newRow("format only read") << QStringList{"--new", "set.gif", "0,0=red.png"} << 1 << "nur gelesen"
                                      << none;
    QTest::newRow("bad grid") << QStringList{"--grid", "4by4", "set.png", "0,0=red.png"} << 2 << "--grid" << none;
    QTest::newRow("grid without rows") << QStringList{"--grid", "0x5", "set.png", "0,0=red.png"} << 2
                                       << "mindestens eine Zeile" << none;
    // 3 and 2000 lie on either side of the range that the message names.
    QTest::newRow("tile size below the range") << QStringList{"--tile-size", "3", "set.png", "0,0=red.png"} << 2
                                               << "von 4 bis 1024" << none;
    QTest::newRow("tile size above the range") << QStringList{"--tile-size", "2000", "set.png", "0,0=red.png"} << 2
                                               << "von 4 bis 1024" << none;
    QTest::newRow("no stamp") << QStringList{"set.png"} << 2 << "Es fehlen die STEMPEL" << none;
    QTest::newRow("empty list") << QStringList{"set.png", "@empty.txt"} << 2 << "keinen STEMPEL" << none;
    QTest::newRow("NUL in a list") << QStringList{"set.png", "@nul.txt"} << 2 << "„nul.txt“, Zeile 1: Die Zeile enthält ein NUL"
                                   << none;
    // Positions far outside are computed without overflow: a warning, never a stamp elsewhere.
    QTest::newRow("largest offset") << QStringList{"set.png", "+2147483647+0=red.png"} << 1 << "außerhalb" << none;
    // The offset still fits into an int, but the tile's far edge, 48 pixels on, does not.
    QTest::newRow("largest offset down") << QStringList{"set.png", "+0+2147483647=red.png"} << 1 << "außerhalb"
                                         << none;
    QTest::newRow("smallest offset") << QStringList{"set.png", "--", "-2147483648+0=red.png"} << 1 << "außerhalb"
                                     << none;
    // 89478486 * 48 is 4294967328, which is 32 more than 2 to the power of 32. Cut to 32 bits the
    // stamp would land at x = 32, in the middle of the tileset. The next row gives the same 32
    // with tiles of 32 pixels: 134217729 * 32.
    QTest::newRow("cell times 48 wraps") << QStringList{"set.png", "89478486,0=red.png"} << 1 << "außerhalb" << none;
    QTest::newRow("cell times 32 wraps") << QStringList{"--tile-size", "32", "set.png", "134217729,0=red.png"} << 1
                                         << "außerhalb" << none;
    // One cell of 128 pixels is larger than the whole tileset of 96, so there is nothing to
    // compare.
    QTest::newRow("duplicates of a picture without a whole cell")
        << QStringList{"--tile-size", "128", "--list-duplicates", "set.png"} << 1 << "keine ganze Zelle von 128 Pixeln"
        << none;
    QTest::newRow("negative offset without --") << QStringList{"set.png", "-16+0=red.png"} << 2 << "nach -- stehen"
                                                << none;
    QTest::newRow("unknown option") << QStringList{"--bogus", "set.png", "0,0=red.png"} << 2
                                    << "Unbekannte Option „bogus“" << none;
    QTest::newRow("option without value") << QStringList{"set.png", "0,0=red.png", "--tile-size"} << 2
                                          << "Nach „--tile-size“ fehlt der Wert" << none;
    // Bare tiles go on after the last cell named, row by row: after 1,0 come 0,1 and 1,1. Counting
    // from 0,0 instead would leave the pixel 10,60 as it was.
    QTest::newRow("bare tiles go cell after cell")
        << QStringList{"set.png", "1,0=red.png", "red.png", "red.png"} << 0 << "" << QPoint(10, 60);
    QTest::newRow("bare tile at --start") << QStringList{"--start", "1,1", "set.png", "red.png"} << 0 << ""
                                          << QPoint(60, 60);
    QTest::newRow("bad --start") << QStringList{"--start", "1;1", "set.png", "red.png"} << 2 << "--start" << none;
    // The file has neither a line break nor an end, so the command has to stop by a limit of its
    // own, or it would read until memory runs out.
    QTest::newRow("endless list") << QStringList{"set.png", "@/dev/zero"} << 2 << "länger als" << none;
    QTest::newRow("missing list") << QStringList{"set.png", "@gone.txt"} << 1
                                  << "„gone.txt“ kann nicht gelesen werden: Datei oder Ordner nicht gefunden" << none;
}

void TestStampCommand::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QPoint, red);

    // Taken as bytes, not as a picture: writing the same pixels again would count as a change too.
    const QByteArray before = fileBytes(m_tileset);
    const Run run = stampCommand(m_dir->path(), arguments, "1,1=red.png\n");
    QCOMPARE(run.status, status);
    // An empty message asks for silence: a run that succeeds without a warning must write nothing
    // to standard error.
    QVERIFY2(message.isEmpty() ? run.errors.isEmpty() : run.errors.contains(message), qPrintable(run.errors));
    if (status != 0) {
        QCOMPARE(fileBytes(m_tileset), before); // not touched at all
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("set.gif"))));
        // Only set.png may match, so a refused run leaves no temporary or companion file whose
        // name begins with "set.".
        QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("set.*")}, QDir::Files | QDir::Hidden).size(), 1);
        return;
    }
    const QImage written = picture::load(m_tileset);
    QCOMPARE(written.size(), QSize(96, 96)); // whole tiles of 48 and of 32 already: not grown
    if (red != QPoint(-1, -1))
        QCOMPARE(written.pixel(red), 0xffff0000);
    else
        COMPARE_PICTURES(written, filledPicture(96, 0xff204060).convertToFormat(QImage::Format_RGB32));
}

void TestStampCommand::anyTileSize_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {8, 16, 24, 64, 128})
        QTest::addRow("%d", size) << size;
}

// Packing, cells and the Tiled file follow any tile size.
void TestStampCommand::anyTileSize()
{
    QFETCH(int, size);
    const QString tile = m_dir->filePath(QStringLiteral("t%1.png").arg(size));
    picture::save(filledPicture(size, 0xff0000ff), tile);
    // The grid is rows x columns, so 2x3 gives a picture three tiles wide and two high. The two
    // bare tiles take the cells 0,0 and 1,0, and 2,1 is the last cell of the grid.
    const Run run = stampCommand(m_dir->path(), {"--new", "--tile-size", QString::number(size), "--grid", "2x3", "--tiled",
                                                 "sized.png", tile, tile, "2,1=" + tile});
    QVERIFY2(run.status == 0 && run.errors.isEmpty(), qPrintable(run.errors));
    const QImage written = picture::load(m_dir->filePath(QStringLiteral("sized.png")));
    QCOMPARE(written.size(), QSize(3, 2) * size);
    // The last pixel of each cell is red only if... the place and the size of the tile are both
    // right, so it is read instead of the first one.
    for (const QPoint cell : {QPoint(0, 0), QPoint(1, 0), QPoint(2, 1)})
        QCOMPARE(written.pixel(cell * size + QPoint(size - 1, size - 1)), 0xff0000ffu);
    // Cell 0,1 got no tile and must have stayed transparent, as a new tileset starts out.
    QCOMPARE(written.pixel(QPoint(0, 1) * size), 0u);
    const QString tiled = QString::fromUtf8(fileBytes(m_dir->filePath(QStringLiteral("sized.tsx"))));
    QVERIFY2(tiled.contains(QStringLiteral("tilewidth=\"%1\" tileheight=\"%1\"").arg(size)), qPrintable(tiled));
}

// A Tiled file beside the tileset that describes it gives the tile size, and says so;
// --tile-size wins.
void TestStampCommand::tiledFileGivesTheTileSize()
{
    picture::save(filledPicture(16, 0xff00ff00), m_dir->filePath(QStringLiteral("green16.png")));
    // Makes small.png with 32 x 32 pixels and, beside it, small.tsx, which describes tiles of 16;
    // the runs below start from both.
    QVERIFY(stampCommand(m_dir->path(), {"--new", "--tile-size", "16", "--grid", "2x2", "--tiled", "small.png",
                                         "0,0=green16.png"})
                .status
            == 0);
    // No size is given. With tiles of 16 the cell 1,1 covers 16 to 31 and so the pixel 20,20; with
    // the default of 48 it would start at 48 and miss the picture.
    Run run = stampCommand(m_dir->path(), {"small.png", "1,1=green16.png"});
    QVERIFY2(run.status == 0 && run.errors.contains(QStringLiteral("Kachelgröße 16 Pixel")), qPrintable(run.errors));
    QCOMPARE(picture::load(m_dir->filePath(QStringLiteral("small.png"))).pixel(20, 20), 0xff00ff00u);
    // With --tiled the file is written again, so it must now hold the size from the command line
    // and not the 16 it held before.
    run = stampCommand(m_dir->path(), {"--tile-size", "32", "--tiled", "small.png", "0,0=green16.png"});
    QVERIFY2(run.status == 0 && !run.errors.contains(QStringLiteral("Kachelgröße 16")), qPrintable(run.errors));
    QVERIFY(QString::fromUtf8(fileBytes(m_dir->filePath(QStringLiteral("small.tsx")))).contains(QStringLiteral("tilewidth=\"32\"")));
}

// --godot makes a TileSet where there is none; one that is there is the user's and stays.
void TestStampCommand::existingGodotTilesetIsKept()
{
    const QString tres = m_dir->filePath(QStringLiteral("set.tres"));
    // The text is short and has a comment of its own, so any rewriting, even one that means the
    // same, changes the bytes.
    const QByteArray own = "[gd_resource type=\"TileSet\" format=3]\n; edited in Godot\n";
    writeFile(tres, own);
    const Run run = stampCommand(m_dir->path(), {"--godot", "set.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(fileBytes(tres), own);
    // With the file gone the same command has to make one, which shows that the first run left it
    // alone because it existed.
    QFile::remove(tres);
    QCOMPARE(stampCommand(m_dir->path(), {"--godot", "set.png"}).status, 0);
    QVERIFY(fileBytes(tres).contains("texture_region_size = Vector2i(48, 48)"));
}

void TestStampCommand::growsOnlyToWholeTilesWithoutGrid_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QSize>("size");
    // 256 is 8 * 32 and stays. In tiles of 48 it is five and a third, so the picture grows to 6 *
    // 48 = 288. In the last row the width becomes 10 * 48 = 480, while two rows are fewer than the
    // height already needs, so it stays at 288.
    QTest::newRow("whole tiles of 32") << QStringList{"--tile-size", "32"} << QSize(256, 256);
    QTest::newRow("not whole tiles of 48") << QStringList{} << QSize(288, 288);
    QTest::newRow("--grid asks for more") << QStringList{"--grid", "2x9"} << QSize(480, 288); // 9 + 1 for the part
}

// Without --grid an existing tileset grows only to whole tiles; the default counts are for --new.
void TestStampCommand::growsOnlyToWholeTilesWithoutGrid()
{
    QFETCH(QStringList, options);
    QFETCH(QSize, size);
    // Takes the place of the tileset of 96 pixels from init(), which has whole tiles of 48 and
    // would not grow.
    picture::save(filledPicture(256, 0xff204060), m_tileset);
    const Run run = stampCommand(m_dir->path(), options + QStringList{"set.png", "0,0=red.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const QImage written = picture::load(m_tileset);
    QCOMPARE(written.size(), size);
    QCOMPARE(written.pixel(10, 10), 0xffff0000u);
    // Near the old picture's last corner: growing must add cells around the picture without moving
    // or scaling it.
    QCOMPARE(written.pixel(250, 250), 0xff204060u);
}

// Runs a shell line in `folder`, with $STAMP naming the command.
Run shellLine(const QString &folder, const QString &line)
{
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STAMP"), QStringLiteral(MOSARO_STAMP));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(folder);
    // It has to be bash, as the lines use its process substitution, @<( … ). The status is that of
    // the last command run, so each line ends with the command under test, joined by && to
    // whatever prepares it.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    if (!shell.waitForFinished(300000))
        qFatal("the shell line did not end");
    return {shell.exitCode(), QString::fromLocal8Bit(shell.readAllStandardError())};
}

void TestStampCommand::listsFromPipesAndFifos_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Data that arrives late must still be read: a pipe is empty, not ended, at first.
    QTest::newRow("process substitution") << "$STAMP set.png @<(sleep 0.3; echo 1,1=red.png)" << 0 << "";
    QTest::newRow("pipe into @-") << "(sleep 0.3; echo 1,1=red.png) | $STAMP set.png @-" << 0 << "";
    // Opening a FIFO waits for the other end, so the writer runs in the background; in front of
    // the command it would wait for a reader that never starts.
    QTest::newRow("fifo with a writer") << "mkfifo list && { (sleep 0.3; echo 1,1=red.png > list) & $STAMP set.png @list; }"
                                        << 0 << "";
    // A closed input is an error in reading and gives 1; the next row's input can be read but
    // holds no stamp, which gives 2.
    QTest::newRow("standard input closed") << "$STAMP set.png @- <&-" << 1 << "Standardeingabe";
    QTest::newRow("nothing through the pipe") << "true | $STAMP set.png @-" << 2 << "keinen STEMPEL";
}

void TestStampCommand::listsFromPipesAndFifos()
{
    QFETCH(QString, line);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QByteArray before = fileBytes(m_tileset);
    const Run run = shellLine(m_dir->path(), line);
    QVERIFY2(run.status == status, qPrintable(run.errors));
    QVERIFY2(message.isEmpty() ? run.errors.isEmpty() : run.errors.contains(message), qPrintable(run.errors));
    // All rows that succeed send the same stamp, 1,1=red.png, which covers the pixel 60,60.
    if (status == 0)
        QCOMPARE(picture::load(m_tileset).pixel(60, 60), 0xffff0000);
    else
        QCOMPARE(fileBytes(m_tileset), before);
}

void TestStampCommand::stampsThatAllMissWriteNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The picture would grow from 128 to 144 pixels, three cells each way, so the last one is 2,2.
    // The 3,3 of the third row is the first cell past that corner.
    QTest::newRow("grown to whole tiles") << QStringList{"retro.png", "5,5=red.png", "9,0=red.png"};
    QTest::newRow("--unique") << QStringList{"--unique", "retro.png", "5,5=red.png"};
    QTest::newRow("with --export and --tiled") << QStringList{"--export", "out.png", "--tiled", "retro.png", "3,3=red.png"};
}

// Stamps that all miss a 128-pixel tileset at the default 48 do not grow it to 144.
void TestStampCommand::stampsThatAllMissWriteNothing()
{
    QFETCH(QStringList, arguments);
    const QString retro = m_dir->filePath(QStringLiteral("retro.png"));
    QVERIFY(filledPicture(128, 0xff336699).save(retro)); // Qt's own writer: the whole way
    const QByteArray before = fileBytes(retro);
    // Hidden files are listed too, so the comparison at the end also finds a lock, a journal or a
    // temporary file left behind, besides any export.
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    const Run run = stampCommand(m_dir->path(), arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("Kein Stempel liegt im Tileset „retro.png“ (144 × 144 Pixel bei Kacheln "
                                                "von 48 Pixeln); nichts wurde geschrieben.")),
             qPrintable(run.errors));
    QCOMPARE(fileBytes(retro), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), files);
}

void TestStampCommand::exportIsCheckedBeforeAnyWrite_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tileset");
    QTest::addColumn<QString>("message");
    // A stamp that would succeed goes with every line using it: were the export checked too late,
    // the tileset would already have changed.
    const QString stamps = QStringLiteral(" set.png 1,1=red.png");
    QTest::newRow("a folder") << "mkdir out.png && $STAMP --export out.png" + stamps << "set.png"
                              << "„out.png“ kann nicht geschrieben werden: Das ist keine gewöhnliche Datei";
    QTest::newRow("a FIFO") << "mkfifo out.png && $STAMP --export out.png" + stamps << "set.png"
                            << "„out.png“ kann nicht geschrieben werden: Das ist keine gewöhnliche Datei";
    // Written as ./set.png, so that comparing the two names as text would not find that they are
    // the same file.
    QTest::newRow("the tileset itself") << "$STAMP --export ./set.png" + stamps << "set.png"
                                        << "Das ist die Tileset-Datei selbst";
    // A mount of its own, so that the folder is read-only even for root; 77: no such mount here.
    QTest::newRow("a read-only folder")
        << "mkdir ro && unshare -rm sh -c 'mount --bind ro ro && mount -o remount,bind,ro ro || exit 77; "
           "exec \"$STAMP\" --export ro/out.png" + stamps + "'"
        << "set.png" << "„ro/out.png“ kann nicht geschrieben werden: Das Dateisystem ist schreibgeschützt";
    // A full palette has no room for the transparent margin.
    QTest::newRow("a colour the export's format cannot take")
        << "$STAMP --export out.png --margin 1 full.png 1,1=entry.png" << "full.png"
        << "„out.png“ kann nicht geschrieben werden: Die Kachel bringt 1 Farbe, die nicht in der Palette steht";
}

// A run with stamps and --export finds whatever would stop the export before the tileset is written.
void TestStampCommand::exportIsCheckedBeforeAnyWrite()
{
    QFETCH(QString, line);
    QFETCH(QString, tileset);
    QFETCH(QString, message);
    // All 256 places of the palette are taken, and entry.png has one of its colours, so the stamp
    // itself fits. Only the transparent margin that --margin adds to the export needs one colour
    // more.
    QImage full(96, 96, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette << qRgb(i, 255 - i, 128);
    full.setColorTable(palette);
    full.fill(7);
    QVERIFY(full.save(m_dir->filePath(QStringLiteral("full.png"))));
    picture::save(filledPicture(48, palette[5]), m_dir->filePath(QStringLiteral("entry.png")));
    const QByteArray before = fileBytes(m_dir->filePath(tileset));

    const Run run = shellLine(m_dir->path(), line);
    // 77 comes from the line of the read-only folder, when the mount is refused; that says
    // something about the machine, not about the command.
    if (run.status == 77)
        QSKIP("no mount namespace here");
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    // These words belong to a failure after the tileset was written, so they must not show up
    // here.
    QVERIFY2(!run.errors.contains(QStringLiteral("schon geschrieben")), qPrintable(run.errors));
    QCOMPARE(fileBytes(m_dir->filePath(tileset)), before);
    // isFile() and not exists(), because in two rows the line itself makes out.png, as a folder or
    // as a FIFO, and that stays.
    QVERIFY(!QFileInfo(m_dir->filePath(QStringLiteral("out.png"))).isFile());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("out.tsx"))));
}

// What fails only once the tileset is written (here the file-size limit) says that it is.
void TestStampCommand::exportFailingLaterSaysTheTilesetIsWritten()
{
    // bash counts the limit in units of 1024 bytes. The small tileset of two colours fits into 8
    // of them as a PNG; at scale 8 the export has 768 x 768 pixels, far more than that as a BMP.
    // So the first write succeeds and the second fails.
    const Run run = shellLine(m_dir->path(), QStringLiteral("ulimit -f 8 && $STAMP --export big.bmp --scale 8 set.png 1,1=red.png"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("„big.bmp“ kann nicht geschrieben werden"))
                 && run.errors.contains(QStringLiteral("das Tileset „set.png“ ist schon geschrieben.")),
             qPrintable(run.errors));
    QCOMPARE(picture::load(m_tileset).pixel(60, 60), 0xffff0000);
}

void TestStampCommand::specialFilesAreNotReplaced()
{
    // --force allows an existing file to be overwritten, but it must not reach this far: a rename
    // onto the name would turn the FIFO into a plain file.
    const Run run = shellLine(m_dir->path(), QStringLiteral("mkfifo pipe.png && $STAMP --new --force pipe.png 0,0=red.png"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("keine gewöhnliche Datei")), qPrintable(run.errors));
    // Both checks are needed: the name must still be there, and it must still not be a plain file.
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("pipe.png"))).exists());
    QVERIFY(!QFileInfo(m_dir->filePath(QStringLiteral("pipe.png"))).isFile());
}

void TestStampCommand::helpIsGermanAndNamesTheProgram()
{
    QProcess command;
    command.start(QStringLiteral(MOSARO_STAMP), {QStringLiteral("--help")});
    QVERIFY(command.waitForFinished(300000));
    QCOMPARE(command.exitCode(), 0);
    const QString help = QString::fromUtf8(command.readAllStandardOutput());
    QVERIFY2(help.startsWith(QStringLiteral("Aufruf: mosaro-stamp [Optionen] TILESET STEMPEL...")), qPrintable(help));
    // Qt's own help texts are in English and begin with "Displays"; finding that word would mean
    // that one of them was left untranslated.
    QVERIFY2(!help.contains(QStringLiteral("help-all")) && !help.contains(QStringLiteral("Displays")), qPrintable(help));
    QVERIFY(help.contains(QStringLiteral("--new")) && !help.contains(QStringLiteral("wie mit „Neu“")));
}

// Build scripts run in parallel: two runs into one tileset take turns, and both stamps stay.
void TestStampCommand::concurrentRunsKeepEveryStamp()
{
    // A colour for each of the two runs, so that the test can tell whose stamp was lost.
    picture::save(filledPicture(48, 0xff0000ff), m_dir->filePath(QStringLiteral("blue.png")));
    for (int pair = 0; pair < 20; ++pair) {
        QProcess first, second;
        for (QProcess *run : {&first, &second})
            run->setWorkingDirectory(m_dir->path());
        // 16 rows, as pair % 16 goes from 0 to 15; all the stamps lie inside the grid whichever
        // run is first to grow the tileset.
        const QStringList grid{QStringLiteral("--grid"), QStringLiteral("16x12"), QStringLiteral("set.png")};
        first.start(QStringLiteral(MOSARO_STAMP), grid + QStringList{QStringLiteral("0,%1=red.png").arg(pair % 16)});
        second.start(QStringLiteral(MOSARO_STAMP), grid + QStringList{QStringLiteral("1,%1=blue.png").arg(pair % 16)});
        QVERIFY(first.waitForFinished(300000) && second.waitForFinished(300000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        const QImage result = picture::load(m_tileset);
        // Both stamps are in the same row of cells, red in column 0 and blue in column 1, where 58
        // lies. If both runs read the tileset before either wrote it, the later one would save it
        // without the other's stamp.
        QCOMPARE(result.pixel(10, (pair % 16) * 48 + 10), 0xffff0000);
        QCOMPARE(result.pixel(58, (pair % 16) * 48 + 10), 0xff0000ff);
    }
    // Taking turns leaves no trace: the lock must be gone once both runs have ended.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden), QStringList());
}

// A run longer than a second shows one progress line on a terminal and clears it; a pipe
// sees nothing but what it saw before.
void TestStampCommand::progressOnlyOnATerminal()
{
    // The list comes only after 1.6 seconds, so the command is still reading it when the second is
    // over after which progress shows.
    const QString slowList = QStringLiteral("@<(sleep 1.6; echo 1,1=red.png)");
    const Run piped = shellLine(m_dir->path(), QStringLiteral("$STAMP set.png %1").arg(slowList));
    QCOMPARE(piped.status, 0);
    // Standard error is a pipe here, so even a run as slow as this must not put a single character
    // into it.
    QCOMPARE(piped.errors, QString());
    // script(1) passes the terminal's output on through its own standard output.
    QProcess script;
    script.setWorkingDirectory(m_dir->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STAMP"), QStringLiteral(MOSARO_STAMP));
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash")); // script(1) runs the line in $SHELL
    script.setProcessEnvironment(environment);
    for (const bool beQuiet : {false, true}) {
        // With -e script passes on the command's exit status, -q drops its own messages, and
        // /dev/null takes its record. The single quotes keep $STAMP and <( … ) for the shell that
        // script starts. Column 30 is outside the tileset and gives the warning, while the stamp
        // from the list hits and keeps the status at 0.
        script.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QStringLiteral("script -qec '$STAMP %1set.png 30,0=red.png %2' /dev/null")
                                                .arg(beQuiet ? QStringLiteral("--quiet ") : QString(), slowList)});
        QVERIFY(script.waitForFinished(300000));
        QCOMPARE(script.exitCode(), 0);
        const QString shown = QString::fromLocal8Bit(script.readAllStandardOutput());
        if (beQuiet) {
            // On a terminal both outputs of the command arrive together, so with --quiet nothing
            // that carries its name may appear in either.
            QVERIFY2(!shown.contains(QStringLiteral("mosaro-stamp")), qPrintable(shown));
        } else {
            QVERIFY2(shown.contains(QStringLiteral("Stempellisten lesen …")), qPrintable(shown));
            QVERIFY2(shown.contains(QStringLiteral("außerhalb")), qPrintable(shown)); // the warning still shows
            // The carriage return goes to the start of the line and the escape sequence erases it
            // to its end, so the shell's prompt finds an empty line.
            QVERIFY2(shown.endsWith(QStringLiteral("\r\033[K")), qPrintable(shown));  // and the line is cleared
        }
    }
}

void TestStampCommand::fileSizeLimitSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    // The reason has to come through for each of these formats, whichever code writes it.
    for (const char *name : {"big.png", "big.bmp", "big.ppm", "big.jpg", "big.xpm"})
        QTest::newRow(name) << name;
}

// Past a file-size limit the write fails with its reason; the process is not killed.
void TestStampCommand::fileSizeLimitSaysWhy()
{
    QFETCH(QString, name);
    // By default the system kills a process that writes past this limit, and bash would then
    // report a status above 128. A status of 1 with a message shows that the command met the
    // failed write itself.
    const Run run = shellLine(m_dir->path(), QStringLiteral("ulimit -f 2 && $STAMP --new %1 0,0=red.png").arg(name));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("„%1“ kann nicht geschrieben werden: Die Datei würde größer").arg(name)),
             qPrintable(run.errors));
    // The name must stay free: half a file would look like a finished tileset to the next run.
    QVERIFY(!QFile::exists(m_dir->filePath(name)));
}

void TestStampCommand::damagedPicturesAreRefused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("keptPercent"); // how much of the file is left
    QTest::addColumn<int>("flippedBytes"); // bytes garbled in the middle
    QTest::addColumn<bool>("asTileset");   // else as a tile

    for (const bool asTileset : {true, false}) {
        const char *role = asTileset ? "tileset" : "tile";
        // The sign is doubled because addRow() takes a printf format.
        QTest::addRow("JPEG cut at 50 %% as %s", role) << "jpg" << 50 << 0 << asTileset;
        QTest::addRow("JPEG cut at 90 %% as %s", role) << "jpg" << 90 << 0 << asTileset;
        QTest::addRow("JPEG with garbled bytes as %s", role) << "jpg" << 100 << 40 << asTileset;
        QTest::addRow("TIFF strip cut short as %s", role) << "tif" << 60 << 0 << asTileset;
    }
}

// A decoder that patches a damaged file up with grey rows must not have them saved back.
void TestStampCommand::damagedPicturesAreRefused()
{
    QFETCH(QString, format);
    QFETCH(int, keptPercent);
    QFETCH(int, flippedBytes);
    QFETCH(bool, asTileset);

    // Colours that change from pixel to pixel give the file data over its whole height, so a cut
    // loses rows of the picture. It also makes the file long enough for the bytes garbled below.
    QImage busy(480, 480, QImage::Format_RGB32);
    for (int y = 0; y < busy.height(); ++y)
        for (int x = 0; x < busy.width(); ++x)
            busy.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
    const QString whole = m_dir->filePath(QStringLiteral("whole.") + format);
    picture::save(busy, whole);
    QByteArray bytes = fileBytes(whole);
    // 100 percent leaves the file whole, for the rows that garble bytes instead.
    bytes.truncate(bytes.size() * keptPercent / 100);
    // Changes every 13th byte from the middle on; with 40 of them the last is 507 bytes further,
    // which must still be inside the file. An XOR with a value other than 0 changes every byte it
    // meets.
    for (int i = 0; i < flippedBytes; ++i)
        bytes[bytes.size() / 2 + i * 13] = char(bytes[bytes.size() / 2 + i * 13] ^ 0x21);
    const QString damaged = QStringLiteral("damaged.") + format;
    QFile file(m_dir->filePath(damaged));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // As a tile, the damaged picture is stamped into the good set.png; in either role it is the
    // tileset that must keep its bytes.
    const QString tileset = asTileset ? damaged : QStringLiteral("set.png");
    const QByteArray before = fileBytes(m_dir->filePath(tileset));
    const Run run = stampCommand(m_dir->path(), {tileset, asTileset ? QStringLiteral("0,0=red.png") : "0,0=" + damaged});
    QCOMPARE(run.status, 1);
    // The message has to name the damaged picture, not the good one that is used with it.
    QVERIFY2(run.errors.contains(quoted(damaged)), qPrintable(run.errors));
    QCOMPARE(fileBytes(m_dir->filePath(tileset)), before);
}

void TestStampCommand::killedWriteIsCompletedFirst_data()
{
    // How many of the two renames were done before the process was killed.
    QTest::addColumn<int>("renamed");
    QTest::newRow("killed before the first rename") << 0;
    QTest::newRow("killed between the renames") << 1;
    QTest::newRow("killed before the journal went") << 2;
}

// A step that wrote the tileset and a map was killed after its journal was written: the next
// run finishes its renames before it reads the tileset, so every file is the new one.
void TestStampCommand::killedWriteIsCompletedFirst()
{
    QFETCH(int, renamed);
    // The journal holds whole paths, so links in the temporary folder's path are resolved first.
    const QString folder = QFileInfo(m_dir->path()).canonicalFilePath();
    const QString map = folder + QStringLiteral("/level.tmx");
    writeFile(map, "<map version=\"old\"/>");
    const QString newPicture = folder + QStringLiteral("/set.png.Ab12Cd");
    const QString newMap = map + QStringLiteral(".Ef34Gh");
    picture::save(filledPicture(96, 0xff00ff00), folder + QStringLiteral("/new.png"));
    // The picture is saved under a .png name first, since the ending of the temporary name says
    // nothing about a format.
    QVERIFY(QFile::rename(folder + QStringLiteral("/new.png"), newPicture));
    writeFile(newMap, "<map version=\"new\"/>");
    // The order is that of the journal, and the loop below goes through the same list, so one
    // rename done means the tileset is new and the map still old.
    const QList<std::pair<QString, QString>> renames{{newPicture, folder + QStringLiteral("/set.png")}, {newMap, map}};
    QByteArray journal;
    // One line for each rename, from and to with a space between. Percent encoding keeps a space
    // or line break inside a path from being read as the end of a name or line.
    for (const auto &[from, to] : renames)
        journal += QFile::encodeName(from).toPercentEncoding() + ' ' + QFile::encodeName(to).toPercentEncoding() + '\n';
    writeFile(folder + QStringLiteral("/.set.png.journal"), journal);
    // std::rename replaces a file that exists, which QFile::rename refuses to do. After two
    // renames the journal still lists both, though neither source is there any more; the next run
    // must take that as done and not as an error.
    for (int i = 0; i < renamed; ++i)
        QCOMPARE(std::rename(QFile::encodeName(renames[i].first), QFile::encodeName(renames[i].second)), 0);

    const Run run = stampCommand(m_dir->path(), {"set.png", "0,0=red.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(fileBytes(map), QByteArray("<map version=\"new\"/>"));
    const QImage stamped = picture::load(m_tileset);
    QCOMPARE(stamped.pixel(10, 10), 0xffff0000u);
    // The stamp covers only cell 0,0, so this pixel shows which picture the run read before
    // stamping.
    QCOMPARE(stamped.pixel(60, 60), 0xff00ff00u); // the new picture, not the old blue one
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.set.png.journal")));
    QVERIFY(!QFileInfo::exists(newPicture) && !QFileInfo::exists(newMap));
}

// --sources links each cell to its file; --rebuild stamps again only what no longer shows
// its file, says so, and with nothing changed writes nothing.
void TestStampCommand::rebuildRestampsOnlyChangedSources()
{
    const QString folder = m_dir->path();
    for (const auto &[name, colour] : {std::pair("a.png", 0xffff0000u), {"b.png", 0xff00ff00u}, {"c.png", 0xff0000ffu}})
        picture::save(filledPicture(48, colour), m_dir->filePath(QString::fromLatin1(name)));
    // The bare tiles fill 0,0, 1,0 and 0,1, so a.png is in two cells. The links are written row by
    // row.
    Run run = stampCommand(folder, {"--sources", "set.png", "a.png", "b.png", "c.png", "1,1=a.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(QString::fromUtf8(fileBytes(m_dir->filePath(QStringLiteral("set.tiles")))),
             QStringLiteral("0,0=a.png\n1,0=b.png\n0,1=c.png\n1,1=a.png\n"));
    const QByteArray before = fileBytes(m_tileset);
    // Nothing has changed since the stamps, so the run must name no file and leave the tileset's
    // bytes alone.
    run = stampCommand(folder, {"--rebuild", "set.png"});
    QVERIFY2(run.status == 0 && run.output.isEmpty(), qPrintable(run.errors + run.output));
    QCOMPARE(fileBytes(m_tileset), before);

    // White with an alpha of 0x40. Mixed over the red cell it would give about 0xffff4040, so the
    // pure white expected below shows that a rebuild copies the tile and does not blend it.
    picture::save(filledPicture(48, 0x40ffffff), m_dir->filePath(QStringLiteral("a.png")));
    run = stampCommand(folder, {"--rebuild", "set.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    // One line for each changed file with all of its cells; b.png and c.png still match theirs and
    // are not named.
    QCOMPARE(run.output, QStringLiteral("a.png: 0,0 1,1\n"));
    const QImage rebuilt = picture::load(m_tileset);
    QCOMPARE(rebuilt.pixel(10, 10), 0xffffffffu); // copied into a picture without alpha: made opaque
    QCOMPARE(rebuilt.pixel(60, 60), 0xffffffffu);
    QCOMPARE(rebuilt.pixel(60, 10), 0xff00ff00u);
    QCOMPARE(rebuilt.pixel(10, 60), 0xff0000ffu);

    QFile::remove(m_dir->filePath(QStringLiteral("b.png")));
    picture::save(filledPicture(48, 0xff123456), m_dir->filePath(QStringLiteral("c.png")));
    // The missing b.png is reported, but the run goes on, and its cell keeps the last picture it
    // had.
    run = stampCommand(folder, {"--rebuild", "set.png"});
    QVERIFY2(run.status == 0 && run.errors.contains(QStringLiteral("b.png")), qPrintable(run.errors));
    // Only c.png is named. The cells of a.png hold opaque white while the file has alpha 0x40, so
    // they must count as up to date all the same, or each rebuild would stamp them again.
    QCOMPARE(run.output, QStringLiteral("c.png: 0,1\n"));
    QCOMPARE(picture::load(m_tileset).pixel(60, 10), 0xff00ff00u);
}

// A new tile in a packed folder goes to the next free cell, not over cell 0,0; a linked cell
// that shows nothing is not free.
void TestStampCommand::uniqueTakesTheFirstFreeCell()
{
    const QString folder = m_dir->path();
    picture::save(filledPicture(48, 0xffff0000), m_dir->filePath(QStringLiteral("a.png")));
    picture::save(filledPicture(48, 0xff00ff00), m_dir->filePath(QStringLiteral("b.png")));
    picture::save(filledPicture(48, 0x00000000), m_dir->filePath(QStringLiteral("none.png")));
    // In the grid of 2 x 2, 0,0 shows a.png and 1,0 is linked to a tile that shows nothing.
    QVERIFY(stampCommand(folder, {"--new", "--grid", "2x2", "--sources", "packed.png", "a.png", "none.png"}).status == 0);
    // a.png is in the tileset already and must take no second cell, and 1,0 is linked, so b.png
    // goes to 0,1. Had a.png been stamped again, b.png would be one cell further.
    const Run run = stampCommand(folder, {"--unique", "packed.png", "a.png", "b.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const QImage packed = picture::load(m_dir->filePath(QStringLiteral("packed.png")));
    QCOMPARE(packed.pixel(10, 10), 0xffff0000u);
    QCOMPARE(packed.pixel(60, 10), 0x00000000u); // linked to none.png
    QCOMPARE(packed.pixel(10, 60), 0xff00ff00u);
}

// --replace copies the tile exactly where a stamp would mix; --clear empties cells first.
void TestStampCommand::replaceAndClearCells()
{
    const QString folder = m_dir->path();
    picture::save(filledPicture(48, 0x80ff0000), m_dir->filePath(QStringLiteral("half.png")));
    // One row of two opaque red cells, so a cell that is merely stamped over can be told from one
    // that is replaced.
    QVERIFY(stampCommand(folder, {"--new", "--grid", "1x2", "cells.png", "0,0=red.png", "1,0=red.png"}).status == 0);
    // Both cells change in one run: 0,0 is only emptied, 1,0 gets the half transparent tile.
    Run run = stampCommand(folder, {"--replace", "--clear", "0,0", "cells.png", "1,0=half.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    const QByteArray replaced = fileBytes(m_dir->filePath(QStringLiteral("cells.png")));
    const QImage cells = picture::load(m_dir->filePath(QStringLiteral("cells.png")));
    QCOMPARE(cells.pixel(10, 10), 0x00000000u);
    // Mixed over opaque red the tile would still give 0xffff0000; the alpha 0x80 is there only if
    // the old pixel was dropped.
    QCOMPARE(cells.pixel(60, 10), 0x80ff0000u);
    // A second replacement must end in the same bytes, so repeating it adds nothing up.
    run = stampCommand(folder, {"--replace", "cells.png", "1,0=half.png"});
    QVERIFY2(run.status == 0, qPrintable(run.errors));
    QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("cells.png"))), replaced);
}

// The test class is declared in this source file and not in a header, so the code that moc makes
// for it has to be included here, after the class.
QTEST_MAIN(TestStampCommand)
#include "tst_stampcommand.moc"
