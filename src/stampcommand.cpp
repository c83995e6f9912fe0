// mosaro-stamp: stamps tiles into a tileset from the command line, with the same picture
// layer as the window's "Save", and writes the tileset once, at the end. Every input is read
// and checked before anything is written, so any error leaves the tileset file untouched.

#include "picture.h"
#include "usererror.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <vector>

namespace {

enum ExitStatus { Success = 0, FileFailed = 1, UsageFailed = 2 };

// A command line that cannot be carried out as written; exit status 2.
class UsageError : public UserError
{
public:
    using UserError::UserError;
};

// parseStamp fills one of these for each argument or list line. run walks the finished list twice,
// once to load the tile pictures and once to stamp them in the order given.
struct Stamp
{
    bool cell = true; // a cell of the grid, else a pixel offset
    // Column and row when cell is true, pixels from the top left corner when it is false; only
    // offsets can be negative.
    QPoint position;
    QString tilePath;
    QString origin; // where the stamp was written, for messages
};

void printError(const QString &message)
{
    std::fprintf(stderr, "mosaro-stamp: %s\n", message.toLocal8Bit().constData());
}

// One stamp, "COLUMN,ROW=TILE" or "+X+Y=TILE"; `origin` names the argument or line.
Stamp parseStamp(const QString &text, const QString &origin)
{
    // Both patterns put x, y and the path in groups 1 to 3, so the code below reads either match
    // alike. The path is everything after the first equals sign and may hold further ones.
    static const QRegularExpression cell(QStringLiteral("^(\\d+),(\\d+)=(.+)$"));
    // Each number must carry its sign, which is what parts X from Y without a comma: -16+0=a.png
    // gives x -16 and y 0.
    static const QRegularExpression offset(QStringLiteral("^([+-]\\d+)([+-]\\d+)=(.+)$"));
    Stamp stamp;
    stamp.origin = origin;
    QRegularExpressionMatch match = cell.match(text);
    if (!match.hasMatch()) {
        match = offset.match(text);
        stamp.cell = false;
    }
    // toInt clears its flag when the digits do not fit an int, so 99999999999,0=a.png matches the
    // pattern and is still refused.
    bool xOk = false, yOk = false;
    if (match.hasMatch())
        stamp.position = QPoint(match.captured(1).toInt(&xOk), match.captured(2).toInt(&yOk));
    if (!match.hasMatch() || !xOk || !yOk)
        throw UsageError(QStringLiteral("%1: %2 ist kein Stempel (SPALTE,ZEILE=KACHEL oder +X+Y=KACHEL).")
                             .arg(origin, quoted(text)));
    stamp.tilePath = match.captured(3);
    return stamp;
}

// The stamps of an @FILE (or @- for standard input): one a line; blank lines and lines
// starting with # are skipped.
void readStampList(const QString &name, std::vector<Stamp> &stamps)
{
    QFile file;
    const bool standardInput = name == QLatin1String("-");
    const bool opened = standardInput ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
                                      : (file.setFileName(name), file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString shown = standardInput ? QStringLiteral("Standardeingabe") : quoted(name);
    if (!opened)
        throw cannotRead(name, file.errorString());
    int number = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++number;
        // Lines go to parseStamp, which knows no @, so a list cannot pull in another list.
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            stamps.push_back(parseStamp(line, QStringLiteral("%1, Zeile %2").arg(shown).arg(number)));
    }
    // A read that broke off is told from a normal end only here; without the check a partial list
    // would be stamped.
    if (file.error() != QFileDevice::NoError)
        throw cannotRead(name, file.errorString());
}

// Turns digits into an int, zero included. toInt alone would also take a sign, as in +5, so the
// pattern asks for digits from start to end; a value too large fails through ok.
int positiveNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || !QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch())
        throw UsageError(QStringLiteral("%1 %2 ist keine Zahl.").arg(what, quoted(text)));
    return value;
}

// Goes from the cheap checks to the costly ones: options, stamp texts, then the pictures, then
// stamping in memory, and a single save last. Problems leave as UsageError or UserError for main
// to turn into an exit status.
int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stempelt Kacheln in ein Tileset, wie „Save“ im Fenster von Mosaro, und schreibt das Tileset am Ende "
        "einmal.\n\n"
        "STEMPEL:\n"
        "  SPALTE,ZEILE=KACHEL  in die Zelle, von 0 an gezählt, Spalte (x) zuerst\n"
        "  +X+Y=KACHEL          an den Pixelversatz X, Y (nach -- auch negativ: -16+0=KACHEL)\n"
        "  @DATEI, @-           weitere Stempel, einer je Zeile, aus einer Datei oder der Standardeingabe\n\n"
        "Ohne --new wird TILESET geöffnet wie mit „Pfad“: die Zahlen wachsen, bis sie das Bild decken, und das\n"
        "Bild wird auf ganze Kacheln erweitert. Mit --new wird es neu und durchsichtig angelegt wie mit „Neu“.\n\n"
        "Exit-Status: 0 Erfolg; 1 eine Datei konnte nicht gelesen oder geschrieben werden; 2 falscher Aufruf.\n"
        "Bei jedem Fehler bleibt die Tileset-Datei unberührt."));
    const QCommandLineOption tileSize(QStringLiteral("tile-size"), QStringLiteral("Kachelgröße in Pixeln, 32 oder 48 "
                                                                                  "(Vorgabe 48)."),
                                      QStringLiteral("PIXEL"), QStringLiteral("48"));
    const QCommandLineOption grid(QStringLiteral("grid"),
                                  QStringLiteral("Raster in Kacheln, Zeilen x Spalten (Vorgabe 16x12)."),
                                  QStringLiteral("ZEILENxSPALTEN"), QStringLiteral("16x12"));
    const QCommandLineOption startNew(QStringLiteral("new"), QStringLiteral("Ein neues, durchsichtiges Tileset "
                                                                            "anlegen."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Mit --new: eine bestehende Datei ersetzen."));
    parser.addOptions({tileSize, grid, startNew, force});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("TILESET"), QStringLiteral("Die Tileset-Datei."));
    parser.addPositionalArgument(QStringLiteral("STEMPEL"), QStringLiteral("Was wohin gestempelt wird."),
                                 QStringLiteral("STEMPEL..."));
    // parse() only reports what it finds, where process() would print and exit by itself. So a bad
    // option takes the same path as other usage errors, and --help and --version have to be acted
    // on by hand.
    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(Success);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const int pixel = positiveNumber(parser.value(tileSize), QStringLiteral("--tile-size"));
    if (pixel != 32 && pixel != 48)
        throw UsageError(QStringLiteral("--tile-size muss 32 oder 48 sein, nicht %1.").arg(pixel));
    // Rows come first here, unlike in a stamp, where the column does: 16x12 is 16 rows of 12
    // columns, at 48 pixels a picture 576 wide and 768 high.
    const QStringList counts = parser.value(grid).split(QLatin1Char('x'));
    if (counts.size() != 2)
        throw UsageError(QStringLiteral("--grid %1 ist nicht ZEILENxSPALTEN.").arg(quoted(parser.value(grid))));
    const int rows = positiveNumber(counts[0], QStringLiteral("--grid: Die Zeilenzahl"));
    const int columns = positiveNumber(counts[1], QStringLiteral("--grid: Die Spaltenzahl"));
    if (parser.isSet(force) && !parser.isSet(startNew))
        throw UsageError(QStringLiteral("--force gilt nur mit --new."));

    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        throw UsageError(QStringLiteral("Es fehlen %1. Aufruf: mosaro-stamp [OPTIONEN] TILESET STEMPEL... "
                                        "(mehr mit --help)")
                             .arg(positional.isEmpty() ? QStringLiteral("TILESET und STEMPEL")
                                                       : QStringLiteral("die STEMPEL")));
    const QString tilesetPath = positional[0];

    std::vector<Stamp> stamps;
    // A list is expanded where its argument stands, so stamps keep the order they were written in,
    // and where two overlap the later one is applied last.
    for (const QString &argument : positional.mid(1)) {
        if (argument.startsWith(QLatin1Char('@')))
            readStampList(argument.mid(1), stamps);
        else
            stamps.push_back(parseStamp(argument, QStringLiteral("Argument %1").arg(quoted(argument))));
    }
    if (parser.isSet(startNew) && !parser.isSet(force) && QFileInfo::exists(tilesetPath))
        throw UsageError(QStringLiteral("%1 gibt es schon; mit --force wird die Datei ersetzt.").arg(quoted(tilesetPath)));

    // Everything is read before anything is written.
    std::map<QString, QImage> tiles;
    // Each path is loaded once however many stamps use it. The key is the path as written, so two
    // spellings of one file are loaded separately.
    for (const Stamp &stamp : stamps) {
        if (tiles.count(stamp.tilePath))
            continue;
        try {
            tiles[stamp.tilePath] = picture::load(stamp.tilePath);
        } catch (const UserError &error) {
            throw UserError(QStringLiteral("%1: %2").arg(stamp.origin, error.message()));
        }
    }
    picture::checkSavable(tilesetPath);
    QImage tileset;
    // 64 bits wide, because a count may be as large as an int holds and is multiplied by the tile
    // size below.
    qint64 tilesetRows = rows;
    qint64 tilesetColumns = columns;
    if (!parser.isSet(startNew)) {
        tileset = picture::load(tilesetPath);
        tilesetRows = picture::coveringCount(rows, tileset.height(), pixel);
        tilesetColumns = picture::coveringCount(columns, tileset.width(), pixel);
    }
    // With --new the tileset is still a null image here and gets its first pixels from this call.
    // Width comes from the columns, height from the rows.
    picture::setSize(tileset, tilesetColumns * pixel, tilesetRows * pixel);

    for (const Stamp &stamp : stamps) {
        const QImage &tile = tiles[stamp.tilePath];
        // A cell is scaled to pixels, an offset is used as it is: cell 3,2 at 48 pixels starts at
        // 144,96.
        const QPoint topLeft = stamp.cell ? stamp.position * pixel : stamp.position;
        // A stamp that misses is only reported; the others still go in, the file is saved and the
        // exit status stays 0.
        if (picture::stamp(tileset, tile, QRect(topLeft, tile.size())).isEmpty())
            printError(QStringLiteral("%1: liegt außerhalb des Tilesets (%2 × %3 Pixel), nichts gestempelt.")
                           .arg(stamp.origin)
                           .arg(tileset.width())
                           .arg(tileset.height()));
    }
    picture::save(tileset, tilesetPath);
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mosaro-stamp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOSARO_VERSION));
    // Messages and --help name the program, not the path it was started by.
    QStringList arguments = app.arguments();
    arguments[0] = QStringLiteral("mosaro-stamp");
    // UsageError derives from UserError, so its handler has to come first; the other way round a
    // wrong command line would return 1 instead of 2.
    try {
        return run(arguments);
    } catch (const UsageError &error) {
        printError(error.message());
        return UsageFailed;
    } catch (const UserError &error) {
        printError(error.message());
        return FileFailed;
    }
}
