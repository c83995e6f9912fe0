/*
 * Stamps tiles into PNG and BMP tilesets and checks that the file keeps its palette, greys, depth
 * and other data, or changes format only with consent. Some tests run the stamp command, where
 * consent is an option; others use document::Tileset, where it is a callback's answer. A Python
 * tool makes the fixtures and judges many results, so these do not rest on the code under test.
 * The usual path is to make a fixture, stamp a cell, then compare bytes, colours or palette
 * entries. Each test works in its own temporary directory.
 */
#include "answers.h"
#include "tileset.h"
#include "usererror.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs tests/colourtool.py (fixtures in every colour format, and Pillow's judgement).
QString colourTool(const QStringList &arguments)
{
    // A failure ends the whole program by qFatal, since without its fixture or verdict a test
    // would mean nothing. The output is trimmed so that a closing line break does not spoil the
    // comparison with "ok".
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TESTS_DIR "/colourtool.py")} + arguments);
    if (!tool.waitForFinished(300000) || tool.exitCode() != 0)
        qFatal("colourtool %s failed: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().constData());
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Output that is no JSON object gives an empty one, whose numbers read as 0 and whose lists are
// empty. The tests read depth, mode, palette and info from it.
QJsonObject described(const QString &path)
{
    return QJsonDocument::fromJson(colourTool({QStringLiteral("describe"), path}).toUtf8()).object();
}

// How one run of the stamp command ended. Refusals and warnings are looked for in the error text,
// so callers pass it to QVERIFY2 as the message too.
struct Run
{
    int status = -1;
    QString errors;
};

// Quiet unless the warnings are what the test looks for.
Run stampCommand(const QStringList &arguments, bool quiet = true)
{
    // The tile size is 16 in all runs, so "2,3=" names column 2, row 3: the 16x16 pixels from
    // 32,48 on.
    QProcess command;
    const QStringList options = quiet ? QStringList{QStringLiteral("-q")} : QStringList();
    command.start(QStringLiteral(MOSARO_STAMP),
                  options + QStringList{QStringLiteral("--tile-size"), QStringLiteral("16")} + arguments);
    // Only a command that does not start or does not end is fatal. A non-zero exit code is handed
    // back, because the tests of refusals expect one.
    if (!command.waitForFinished(300000))
        qFatal("mosaro-stamp did not end");
    // Some tests search for words with umlauts, so the bytes have to be decoded in the locale's
    // encoding.
    return {command.exitCode(), QString::fromLocal8Bit(command.readAllStandardError())};
}

// Whole files are compared as bytes because equal pixels do not prove an equal file: indices,
// palette and chunks can differ behind the same picture.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The kind's prefix picks the extension: bmp4 gives bmp4.bmp, l8 gives l8.png.
QString fileFor(const QTemporaryDir &dir, const QString &kind)
{
    return dir.filePath(kind + (kind.startsWith(QLatin1String("bmp")) ? QStringLiteral(".bmp") : QStringLiteral(".png")));
}

} // namespace

// A tileset keeps how its file stores its pixels through every write.
class TestColourFormat : public QObject
{
    Q_OBJECT

private slots:
    void stampsKeepTheFormat_data();
    void stampsKeepTheFormat();
    void conversionOnlyWhenAllowed_data();
    void conversionOnlyWhenAllowed();
    void paletteGrowsOnlyWhenAllowed();
    void onlyEntriesTheDepthAddresses();
    void greyKeyPastTheDepthMarksNothing();
    void animationLossIsSaid();
    void undoAndRedoKeepIndicesAndChunks();
    void palettedTileKeepsItsEntries_data();
    void palettedTileKeepsItsEntries();
    void ownEntriesThroughUndoSwapAndCells();
    void grownTilesetKeepsItsEntries();
    void undoGivesTheFormatBack_data();
    void undoGivesTheFormatBack();
    void sixteenBitsAskFirstInTheWindowsUse();
    void formatIsNamed();
};

void TestColourFormat::stampsKeepTheFormat_data()
{
    // The tool takes the same word for the tileset and for its tile, so the tile's colours suit
    // the format and no consent is needed.
    QTest::addColumn<QString>("kind");
    // Palettes at every depth, with transparency and with a colour at two entries; grey at
    // every depth and with alpha; paletted bitmaps.
    for (const char *kind : {"p1", "p2", "p4", "p8", "p4t", "p8t", "p8dup", "l1", "l2", "l4", "l8", "la8", "bmp4", "bmp8"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// The first stamp reads another program's file whole; the second our own, band by band.
void TestColourFormat::stampsKeepTheFormat()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString original = fileFor(dir, kind);
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), kind, original});
    colourTool({QStringLiteral("tile"), kind, tile});
    // The prefix goes in front of the file name to keep its extension: first-bmp4.bmp.
    const QString first = dir.filePath(QStringLiteral("first-") + QFileInfo(original).fileName());
    const QString second = dir.filePath(QStringLiteral("second-") + QFileInfo(original).fileName());
    // The stamp changes its file in place, so it works on a copy; the original is still needed as
    // the picture before.
    QVERIFY(QFile::copy(original, first));

    const Run once = stampCommand({first, QStringLiteral("1,1=") + tile});
    QVERIFY2(once.status == 0, qPrintable(once.errors));
    // The tool gets the file before, the file after, the tile and its column and row. Text other
    // than "ok" fails the comparison and is printed with it.
    QCOMPARE(colourTool({QStringLiteral("check"), original, first, tile, QStringLiteral("1"), QStringLiteral("1")}),
             QStringLiteral("ok"));

    // The second round starts from the file just written and is judged against it, not against the
    // original, so the first stamp belongs to the state before.
    QVERIFY(QFile::copy(first, second));
    const Run again = stampCommand({second, QStringLiteral("2,3=") + tile});
    QVERIFY2(again.status == 0, qPrintable(again.errors));
    QCOMPARE(colourTool({QStringLiteral("check"), first, second, tile, QStringLiteral("2"), QStringLiteral("3")}),
             QStringLiteral("ok"));
}

void TestColourFormat::conversionOnlyWhenAllowed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tileKind"); // the tile's colours: those of this kind
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("mode"); // Pillow's mode of the converted file
    QTest::addColumn<int>("key");      // its transparent grey, -1 for none
    // The tile is of the file's own kind and the stamp is still refused: the depth alone calls for
    // consent, not the tile's colours.
    QTest::newRow("grey 16 bits") << "l16" << "l16" << "16 Bit" << "RGB" << -1;
    QTest::newRow("RGB 16 bits") << "rgb16" << "l8" << "16 Bit" << "RGB" << -1;
    QTest::newRow("colour into grey") << "l8" << "p8" << "Farbbild" << "RGB" << -1;
    // Four bits hold 16 greys, the multiples of 17 from 0 to 255. Greys between them need 8 bits,
    // but no colour, so the file stays grey.
    QTest::newRow("grey between the levels of 4 bits") << "l4" << "l8" << "Graustufenbild mit 8 Bit" << "L" << -1;
    // The transparent grey is level 5 of 0 to 15. At 8 bits a level is multiplied by 255 / 15 =
    // 17, so the key has to become 85, or the wrong grey would turn transparent.
    QTest::newRow("grey levels, transparent grey") << "l4k" << "l8" << "Graustufenbild mit 8 Bit" << "L" << 5 * 17;
}

void TestColourFormat::conversionOnlyWhenAllowed()
{
    QFETCH(QString, kind);
    QFETCH(QString, tileKind);
    QFETCH(QString, said);
    QFETCH(QString, mode);
    QFETCH(int, key);
    QTemporaryDir dir;
    const QString tileset = fileFor(dir, kind);
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), kind, tileset});
    colourTool({QStringLiteral("tile"), tileKind, tile});
    const QByteArray before = contentOf(tileset);

    // Without the option the command has to fail, say what stands in the way and name the option
    // that would allow it.
    const Run refused = stampCommand({tileset, QStringLiteral("1,1=") + tile});
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.errors.contains(said) && refused.errors.contains(QLatin1String("--convert")), qPrintable(refused.errors));
    // It says what a write would need, not that it happened.
    QVERIFY2(!refused.errors.contains(QLatin1String(" wird als")), qPrintable(refused.errors));
    // A refusal may not rewrite the file, not even with the same pixels. The next run therefore
    // starts from the untouched fixture.
    QCOMPARE(contentOf(tileset), before);

    // The same command with nothing but the option added, so consent is the one difference between
    // failure and success.
    const Run converted = stampCommand({QStringLiteral("--convert"), tileset, QStringLiteral("1,1=") + tile});
    QVERIFY2(converted.status == 0, qPrintable(converted.errors));
    const QJsonObject after = described(tileset);
    QCOMPARE(after.value(QLatin1String("depth")).toInt(), 8);
    QCOMPARE(after.value(QLatin1String("mode")).toString(), mode);
    // toInt() gives 0 for a missing value, which would look like a transparent black. Absence is
    // therefore turned into -1, the table's value for none.
    const QJsonValue transparency = after.value(QLatin1String("info")).toObject().value(QLatin1String("transparency"));
    QCOMPARE(transparency.isUndefined() ? -1 : transparency.toInt(), key);
    // The text stays.
    QCOMPARE(after.value(QLatin1String("info")).toObject().value(QLatin1String("Author")).toString(),
             QStringLiteral("Mosaro tests"));
}

// A 12-colour palette at 4 bits has room for 4 more.
void TestColourFormat::paletteGrowsOnlyWhenAllowed()
{
    QTemporaryDir dir;
    const QString tileset = dir.filePath(QStringLiteral("set.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p4"), tileset});
    const QJsonArray paletteBefore = described(tileset).value(QLatin1String("palette")).toArray();
    // The palette is a flat list of red, green and blue, so 12 colours make 36 numbers.
    QCOMPARE(paletteBefore.size(), 12 * 3);
    // A tile of exactly as many colours as asked, differing in red: tileOf(3) has red 10, 11 and
    // 12 with green 20 and blue 30. The counts below rest on none of them being in the palette
    // yet. The first is #0A141E, the one the refusal names.
    auto tileOf = [&](int colours) {
        QImage tile(16, 16, QImage::Format_ARGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                tile.setPixel(x, y, qRgb(10 + (x + y) % colours, 20, 30));
        const QString path = dir.filePath(QStringLiteral("tile%1.png").arg(colours));
        tile.save(path);
        return path;
    };
    const QByteArray before = contentOf(tileset);

    const Run refused = stampCommand({tileset, QStringLiteral("1,1=") + tileOf(3)});
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.errors.contains(QLatin1String("#0A141E")) && refused.errors.contains(QLatin1String("--extend-palette")),
             qPrintable(refused.errors));
    QCOMPARE(contentOf(tileset), before);

    // One missing colour has to be counted in the singular; the comma in the searched text keeps
    // "1 Farben" from passing.
    const Run one = stampCommand({tileset, QStringLiteral("1,1=") + tileOf(1)});
    QVERIFY2(one.status == 1 && one.errors.contains(QLatin1String("1 Farbe,")), qPrintable(one.errors));

    // What the palette would need, against what its depth holds.
    const Run full = stampCommand({QStringLiteral("--extend-palette"), tileset, QStringLiteral("1,1=") + tileOf(5)});
    // Consent does not lift the limit of the depth: 12 entries and 5 new colours make 17, while 4
    // bits address 16. The command fails as without consent, and the file stays as it was.
    QCOMPARE(full.status, 1);
    QVERIFY2(full.errors.contains(QStringLiteral("bräuchte 17")) && full.errors.contains(QStringLiteral("höchstens 16")),
             qPrintable(full.errors));
    QCOMPARE(contentOf(tileset), before);

    // Three new colours fit: 12 + 3 = 15 entries, still at 4 bits.
    const Run extended = stampCommand({QStringLiteral("--extend-palette"), tileset, QStringLiteral("1,1=") + tileOf(3)});
    QVERIFY2(extended.status == 0, qPrintable(extended.errors));
    const QJsonObject after = described(tileset);
    QCOMPARE(after.value(QLatin1String("depth")).toInt(), 4);
    const QJsonArray paletteAfter = after.value(QLatin1String("palette")).toArray();
    QCOMPARE(paletteAfter.size(), 15 * 3);
    // The old entries have to keep their places, because pixels store indices: a moved entry would
    // recolour each cell that uses it.
    for (qsizetype i = 0; i < paletteBefore.size(); ++i)
        QCOMPARE(paletteAfter[i], paletteBefore[i]);
    // New colours go behind the old ones. Number 36 is the red of entry 12, the first new one, and
    // tileOf() starts its reds at 10.
    QCOMPARE(paletteAfter[12 * 3].toInt(), 10);
}

// A 4-bit palette of 20 entries: a colour listed only past entry 15 cannot be written.
void TestColourFormat::onlyEntriesTheDepthAddresses()
{
    QTemporaryDir dir;
    const QString tileset = dir.filePath(QStringLiteral("set.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p4x20"), tileset});
    const QJsonArray palette = described(tileset).value(QLatin1String("palette")).toArray();
    // A tile in the one colour of a palette entry. RGB32 carries no indices, so the command has to
    // find the entry by its colour.
    auto tileOf = [&](int entry) {
        QImage tile(16, 16, QImage::Format_RGB32);
        tile.fill(qRgb(palette[3 * entry].toInt(), palette[3 * entry + 1].toInt(), palette[3 * entry + 2].toInt()));
        const QString path = dir.filePath(QStringLiteral("entry%1.png").arg(entry));
        tile.save(path);
        return path;
    };
    const QByteArray before = contentOf(tileset);
    // Entry 17 has the colour, but a 4-bit pixel reaches 0 to 15 only. Those places are taken, so
    // even with the option to extend the answer is the limit of 16.
    const Run beyond = stampCommand({QStringLiteral("--extend-palette"), tileset, QStringLiteral("1,1=") + tileOf(17)});
    QVERIFY2(beyond.status == 1 && beyond.errors.contains(QStringLiteral("höchstens 16")), qPrintable(beyond.errors));
    QCOMPARE(contentOf(tileset), before);

    // Entry 9 is within reach, so the stamp needs no option; a palette longer than the depth is no
    // reason to refuse.
    const Run within = stampCommand({tileset, QStringLiteral("1,1=") + tileOf(9)});
    QVERIFY2(within.status == 0, qPrintable(within.errors));
    // The pixel 20,20 lies in the cell 1,1, which covers 16 to 31 each way.
    QCOMPARE(QImage(tileset).pixel(20, 20), QImage(tileOf(9)).pixel(0, 0));
}

// A 2-bit grey file whose transparent grey is 7: no sample is transparent, on either way
// of writing (the whole picture, then our own file band by band), so a cleared cell is black.
void TestColourFormat::greyKeyPastTheDepthMarksNothing()
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("set.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("l2k7"), original});
    const QString tile = dir.filePath(QStringLiteral("clear.png"));
    QImage clear(16, 16, QImage::Format_ARGB32);
    // Alpha 0 everywhere. The file has no sample that means transparent, so black is what the
    // stamped cells have to hold.
    clear.fill(0);
    clear.save(tile);
    const QString first = dir.filePath(QStringLiteral("first.png"));
    const QString second = dir.filePath(QStringLiteral("second.png"));
    QVERIFY(QFile::copy(original, first));
    // The message names the way of writing under test: first the whole picture, then the bands of
    // a file we wrote.
    QVERIFY2(stampCommand({first, QStringLiteral("1,1=") + tile}).status == 0, "whole");
    QVERIFY(QFile::copy(first, second));
    QVERIFY2(stampCommand({second, QStringLiteral("2,3=") + tile}).status == 0, "bands");

    // The untouched original is the reference for all pixels outside the two stamped cells. Whole
    // ARGB values are compared, so a pixel that became transparent is noticed as well.
    const QImage old(original), result(second);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The cells 1,1 and 2,3 in pixels: 16,16 and 32,48.
            const bool cleared = QRect(16, 16, 16, 16).contains(x, y) || QRect(32, 48, 16, 16).contains(x, y);
            const QRgb want = cleared ? qRgb(0, 0, 0) : old.pixel(x, y);
            QVERIFY2(result.pixel(x, y) == want, qPrintable(QStringLiteral("pixel %1,%2: %3, not %4")
                                                                .arg(x).arg(y).arg(result.pixel(x, y), 8, 16)
                                                                .arg(want, 8, 16)));
        }
    // The odd key is no ground for a deeper format; the file still has 2 bits.
    QCOMPARE(described(second).value(QLatin1String("depth")).toInt(), 2);
}

// The animation of an animated PNG is not kept, and the user hears so.
void TestColourFormat::animationLossIsSaid()
{
    QTemporaryDir dir;
    const QString tileset = dir.filePath(QStringLiteral("set.png"));
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("apng"), tileset});
    colourTool({QStringLiteral("tile"), QStringLiteral("p8"), tile});
    // The last argument leaves out -q, which would hold back the warning this test looks for.
    const Run run = stampCommand({tileset, QStringLiteral("1,1=") + tile}, false);
    // The loss is a warning, not a refusal: the command succeeds without an extra option.
    QVERIFY2(run.status == 0 && run.errors.contains(QLatin1String("animiertes PNG")), qPrintable(run.errors));
    // acTL is the chunk that declares a PNG as animated; without it the file is a plain picture.
    QVERIFY(!contentOf(tileset).contains("acTL"));
    // The file no longer has an animation to lose, so the second stamp may not warn again.
    const Run again = stampCommand({tileset, QStringLiteral("2,2=") + tile}, false);
    QVERIFY2(again.status == 0 && !again.errors.contains(QLatin1String("animiertes")), qPrintable(again.errors));
}

// In the window's use: a palette with a colour at two entries, text and private chunks,
// through stamps, an undo and a redo; a declined extension changes nothing.
void TestColourFormat::undoAndRedoKeepIndicesAndChunks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p8dup"), path});
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    QStringList questions;
    bool answer = false;
    // The lambda holds answer by reference, so the test can change its mind between two stamps
    // without setting a new callback.
    answers.format = ([&](document::Tileset::FormatChange, const QString &, const QString &question) {
        questions << question;
        return answer;
    });
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    // Cut from the tileset itself, so the palette already has its colours and the stamps below
    // raise no question.
    const QImage tile = tileset.picture().copy(0, 0, 16, 16);

    QVERIFY(tileset.stampAndWrite(tile, QRect(16, 16, 16, 16), 16));
    // The bytes after each stamp are the states that undo and redo have to bring back exactly,
    // indices and chunks included.
    const QByteArray afterFirst = contentOf(path);
    QVERIFY(tileset.stampAndWrite(tile, QRect(32, 0, 16, 16), 16));
    const QByteArray afterSecond = contentOf(path);
    QVERIFY(tileset.undo());
    QCOMPARE(contentOf(path), afterFirst);
    QVERIFY(tileset.redo());
    QCOMPARE(contentOf(path), afterSecond);
    // In PNG the case of a chunk name's last letter tells programs that do not know the chunk
    // whether to copy it into a changed picture: the small p of msKp allows it, the capital R of
    // msDR forbids it.
    for (const char *kept : {"tEXt", "pHYs", "gAMA", "msKp"})
        QVERIFY2(afterSecond.contains(kept), kept);
    QVERIFY(!afterSecond.contains("msDR")); // unsafe to copy into a changed picture

    // A colour the palette lacks: asked, declined, nothing stamped or written, no step.
    QImage foreign(16, 16, QImage::Format_RGB32);
    foreign.fill(qRgb(1, 2, 3));
    const QImage pictureBefore = tileset.picture();
    QVERIFY(!tileset.stampAndWrite(foreign, QRect(0, 16, 16, 16), 16));
    // One question in all, which also shows that the stamps, the undo and the redo before it asked
    // nothing.
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains(QLatin1String("#010203")) && questions[0].contains(QLatin1String("Palette erweitern?")),
             qPrintable(questions[0]));
    QCOMPARE(tileset.picture(), pictureBefore);
    QCOMPARE(contentOf(path), afterSecond);
    // The declined stamp left no step: there is still an earlier one to undo and nothing to redo.
    QVERIFY(tileset.history().undoName() != QString() && !tileset.history().canRedo());

    answer = true;
    // The same stamp, now agreed to. The tile has a single new colour, so the palette grows by one
    // entry, to the 41 named below.
    QVERIFY(tileset.stampAndWrite(foreign, QRect(0, 16, 16, 16), 16));
    QCOMPARE(tileset.formatDescription(), QStringLiteral("PNG, Palette mit 41 Farben, 8 Bit"));
}

void TestColourFormat::palettedTileKeepsItsEntries_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<bool>("ownEntries");
    // An index can be taken over as it is when it means the same colour in both palettes. That
    // holds for an equal palette and for one that is the beginning of the tileset's, but not for
    // another one.
    QTest::newRow("the tileset's palette") << "same" << true;
    QTest::newRow("its first entries") << "prefix" << true;
    QTest::newRow("another palette") << "other" << false;
}

// Entries 3 and 7 of the palette hold the same colour, and the tile uses both: drawn with the
// tileset's palette it lands at its own entries, else each colour at its first. The first
// stamp reads another program's file whole; the second our own, band by band.
void TestColourFormat::palettedTileKeepsItsEntries()
{
    QFETCH(QString, palette);
    QFETCH(bool, ownEntries);
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("set.png"));
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p8dup"), original});
    colourTool({QStringLiteral("ptile"), QStringLiteral("p8dup"), palette, tile});
    // Entries 3 and 7 look alike, so colours cannot show which one a pixel uses. The word "own" is
    // passed where the tile's own entries have to arrive; for another palette the check runs
    // without it.
    const QStringList rule = ownEntries ? QStringList{QStringLiteral("own")} : QStringList();
    const QString first = dir.filePath(QStringLiteral("first.png"));
    const QString second = dir.filePath(QStringLiteral("second.png"));
    QVERIFY(QFile::copy(original, first));

    const Run once = stampCommand({first, QStringLiteral("1,1=") + tile});
    QVERIFY2(once.status == 0, qPrintable(once.errors));
    QCOMPARE(colourTool(QStringList{QStringLiteral("check"), original, first, tile, QStringLiteral("1"), QStringLiteral("1")}
                        + rule),
             QStringLiteral("ok"));

    QVERIFY(QFile::copy(first, second));
    // The second stamp goes to another cell of a file that already holds the first one, and the
    // comparison is with that file.
    const Run again = stampCommand({second, QStringLiteral("2,3=") + tile});
    QVERIFY2(again.status == 0, qPrintable(again.errors));
    QCOMPARE(colourTool(QStringList{QStringLiteral("check"), first, second, tile, QStringLiteral("2"), QStringLiteral("3")}
                        + rule),
             QStringLiteral("ok"));
}

// In the window's use: a tile at its own entries is undone and redone to the very bytes, a
// swap carries the entries with the pixels, and a cell taken as a tile keeps the file's own.
void TestColourFormat::ownEntriesThroughUndoSwapAndCells()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p8dup"), path});
    colourTool({QStringLiteral("ptile"), QStringLiteral("p8dup"), QStringLiteral("same"), tile});
    document::Tileset tileset;
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    QVERIFY(tileset.write()); // from here on the file is in our own layout
    const QString before = dir.filePath(QStringLiteral("before.png"));
    QVERIFY(QFile::copy(path, before));
    // The undo below is measured against these bytes. They have to be taken after write(), because
    // the fixture was laid out by another program.
    const QByteArray beforeBytes = contentOf(path);

    // Loading with the format keeps the tile's indices beside its picture. The picture alone holds
    // colours, in which entries 3 and 7 are one and the same.
    const picture::Loaded loaded = picture::loadWithFormat(tile);
    QVERIFY(tileset.stampAndWrite(loaded.picture, QRect(16, 16, 16, 16), 16, loaded.format.indices));
    QCOMPARE(colourTool({QStringLiteral("check"), before, path, tile, QStringLiteral("1"), QStringLiteral("1"),
                         QStringLiteral("own")}),
             QStringLiteral("ok"));
    const QByteArray stamped = contentOf(path);
    QVERIFY(tileset.undo());
    QCOMPARE(contentOf(path), beforeBytes);
    QVERIFY(tileset.redo());
    QCOMPARE(contentOf(path), stamped);

    // The indices of the tile's single cell, the reference for the swap and for the copied cell.
    const QString tileEntries = colourTool({QStringLiteral("cell"), tile, QStringLiteral("0"), QStringLiteral("0")});
    // The cells 1,1 and 2,3 change places, so the tile's entries have to turn up at 2,3. Giving
    // each colour its first entry on the way would turn 7 into 3.
    QVERIFY(tileset.rearrange(QRect(16, 16, 16, 16), QRect(32, 48, 16, 16), document::Tileset::Rearrangement::Swap));
    QCOMPARE(colourTool({QStringLiteral("cell"), path, QStringLiteral("2"), QStringLiteral("3")}), tileEntries);
    // Undoing the swap puts the tile back at 1,1, where the next step takes it from.
    QVERIFY(tileset.undo());
    QCOMPARE(contentOf(path), stamped);

    // A cell taken as a tile, stamped elsewhere: the file's own entries go with it.
    const QRect cell(32, 48, 16, 16);
    // copy() gives colours only, so ownIndices() supplies the entries. Both have to be asked for
    // the same rectangle, or indices and pixels would not belong together.
    QVERIFY(tileset.stampAndWrite(tileset.picture().copy(QRect(16, 16, 16, 16)), cell, 16,
                                  tileset.ownIndices(QRect(16, 16, 16, 16))));
    QCOMPARE(colourTool({QStringLiteral("cell"), path, QStringLiteral("2"), QStringLiteral("3")}), tileEntries);
}

// Opened at a tile size its picture is no whole number of, the tileset grows (its palette
// gains black for the new pixels); its own entries stay where they were.
void TestColourFormat::grownTilesetKeepsItsEntries()
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("set.png"));
    const QString path = dir.filePath(QStringLiteral("grown.png"));
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("p8dup"), original});
    colourTool({QStringLiteral("ptile"), QStringLiteral("p8dup"), QStringLiteral("same"), tile});
    QVERIFY(QFile::copy(original, path));
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    // Agrees to each question, as the black for the new pixels can call for a longer palette.
    answers.format = ([](document::Tileset::FormatChange, const QString &, const QString &) { return true; });
    qint64 rows = 0, columns = 0;
    tileset.open(path, 48, rows, columns);
    // The fixture's 4 cells of 16 pixels make 64, which is no multiple of 48; the next one is 2 *
    // 48 = 96.
    QCOMPARE(tileset.picture().size(), QSize(96, 96));
    const picture::Loaded loaded = picture::loadWithFormat(tile);
    // The set is open at tile size 48, but the stamped area is a 16-pixel cell. It covers cell 1,1
    // of the old grid, which the loop below uses.
    QVERIFY(tileset.stampAndWrite(loaded.picture, QRect(16, 16, 16, 16), 48, loaded.format.indices));
    // Goes through the 16 cells of the old picture and leaves out the added margin. Cell 1,1 is
    // compared with the tile's only cell, the others with the same cell of the original.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const QStringList at{QString::number(column), QString::number(row)};
            const bool stamped = column == 1 && row == 1;
            QCOMPARE(colourTool(QStringList{QStringLiteral("cell"), path} + at),
                     colourTool(QStringList{QStringLiteral("cell"), stamped ? tile : original}
                                + (stamped ? QStringList{QStringLiteral("0"), QStringLiteral("0")} : at)));
        }
}

void TestColourFormat::undoGivesTheFormatBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tileKind"); // colours the format lacks
    // The three rows cover three changes of format: more entries at the same depth, grey turned to
    // colour, and 4 bits turned to 8.
    QTest::newRow("palette extended") << "p4" << "p8";
    QTest::newRow("grey saved as colour") << "l8" << "p8";
    QTest::newRow("grey taking 8 bits") << "l4k" << "l8";
}

// A step whose write changed the file's format is taken back to the very bytes before it.
void TestColourFormat::undoGivesTheFormatBack()
{
    QFETCH(QString, kind);
    QFETCH(QString, tileKind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.png"));
    const QString tilePath = dir.filePath(QStringLiteral("tile.png"));
    colourTool({QStringLiteral("make"), kind, path});
    colourTool({QStringLiteral("tile"), tileKind, tilePath});
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    int asked = 0;
    // ++asked is count and answer in one: it is 1 or more, so it converts to true and the question
    // is agreed to.
    answers.format = ([&](document::Tileset::FormatChange, const QString &, const QString &) { return ++asked; });
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    const QString formatBefore = tileset.formatDescription();
    QImage foreign(QImage(tilePath).convertToFormat(tileset.picture().format()));
    // The 4-bit palette has 12 of its 16 entries in use. Two pixels bring two new colours, which
    // fit; a tile with more than four would be refused even with consent.
    if (kind == QLatin1String("p4"))
        foreign = foreign.copy(12, 0, 2, 1); // entries 12 and 13 of the tile's palette: room for them at 4 bits

    // This stamp uses the set's own colours and asks nothing. It brings the file into our own
    // layout first, so the undo of the next step has bytes it can reproduce.
    QVERIFY(tileset.stampAndWrite(tileset.picture().copy(0, 0, 16, 16), QRect(16, 16, 16, 16), 16));
    const QByteArray own = contentOf(path);
    QVERIFY(tileset.stampAndWrite(foreign, QRect(32, 32, 16, 16), 16));
    QCOMPARE(asked, 1);
    const QByteArray changed = contentOf(path);
    // Makes sure that the stamp really changed the format; otherwise the undo below would prove
    // nothing.
    QVERIFY(tileset.formatDescription() != formatBefore);

    // The undo has to restore what the tileset knows of its format as well as the file; with the
    // bytes alone, a later stamp would go by the wrong format.
    QVERIFY(tileset.undo());
    QCOMPARE(tileset.formatDescription(), formatBefore);
    QVERIFY(contentOf(path) == own);
    QVERIFY(tileset.redo());
    QVERIFY(contentOf(path) == changed);
    // Undone a second time, to show that the redo did not lose the format from before the step.
    QVERIFY(tileset.undo());
    QVERIFY(contentOf(path) == own);
    // Consent holds for the step: neither the redo nor the two undos ask again.
    QCOMPARE(asked, 1);
}

// The window's document compresses an opened PNG in the background at once: a 16-bit grey
// one must not trip it, and its first stamp asks before it writes 8 bits.
void TestColourFormat::sixteenBitsAskFirstInTheWindowsUse()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("l16.png"));
    colourTool({QStringLiteral("make"), QStringLiteral("l16"), path});
    const QByteArray before = contentOf(path);
    document::Tileset tileset;
    Answers answers;
    tileset.setEnvironment(&answers);
    // Keeps the kind of each question, so one comparison shows both that a single one came and
    // that it was about the 8 bits.
    QList<document::Tileset::FormatChange> asked;
    bool answer = false;
    answers.format = ([&](document::Tileset::FormatChange change, const QString &, const QString &) {
        asked << change;
        return answer;
    });
    qint64 rows = 0, columns = 0;
    tileset.open(path, 16, rows, columns);
    // An even grey of 8 bits per channel, which the converted file can hold exactly; the last
    // comparison relies on that.
    QImage grey(16, 16, QImage::Format_RGB32);
    grey.fill(qRgb(17, 17, 17));
    QVERIFY(!tileset.stampAndWrite(grey, QRect(16, 16, 16, 16), 16));
    QCOMPARE(asked, QList<document::Tileset::FormatChange>{document::Tileset::FormatChange::EightBits});
    // Declined, the file has the very bytes it had before it was opened, so neither opening it nor
    // the refused stamp has written anything.
    QCOMPARE(contentOf(path), before);
    answer = true;
    QVERIFY(tileset.stampAndWrite(grey, QRect(16, 16, 16, 16), 16));
    QCOMPARE(described(path).value(QLatin1String("depth")).toInt(), 8);
    QCOMPARE(QImage(path).pixel(20, 20), qRgb(17, 17, 17));
}

void TestColourFormat::formatIsNamed()
{
    QTemporaryDir dir;
    // The count named for a palette is of the entries in the file: 12 for p4, though 4 bits could
    // address 16.
    const struct
    {
        const char *kind;
        const char *description;
    } cases[] = {{"p4", "PNG, Palette mit 12 Farben, 4 Bit"},
                 {"l8", "PNG, Graustufen, 8 Bit"},
                 {"la8", "PNG, Graustufen mit Alpha, 8 Bit"},
                 {"bmp4", "BMP, Palette mit 12 Farben, 4 Bit"}};
    for (const auto &each : cases) {
        const QString path = fileFor(dir, QString::fromLatin1(each.kind));
        colourTool({QStringLiteral("make"), QString::fromLatin1(each.kind), path});
        // A fresh Tileset for each kind, so no format carries over from the file before.
        document::Tileset tileset;
        qint64 rows = 0, columns = 0;
        tileset.open(path, 16, rows, columns);
        QCOMPARE(tileset.formatDescription(), QString::fromUtf8(each.description));
    }
}

// Supplies main(). The moc output is included after it because the class with Q_OBJECT is declared
// in this .cpp and not in a header.
QTEST_MAIN(TestColourFormat)
#include "tst_colourformat.moc"
