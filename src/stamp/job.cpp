/*
 * Turns the argument list of a stamping run into one Job, or throws UsageError with a message for
 * the user. The raw arguments are first checked and rewritten for forms that Qt's parser cannot
 * read, then Qt's parser runs, then the options fill the Job, and last the positional arguments
 * and the lists they name become stamps. The order matters: later steps test fields of the Job
 * that earlier ones have set. Apart from the Job, only the flag `quiet` is set. No picture is
 * opened here; the only contents read are those of stamp lists.
 */
#include "job.h"

#include "animation.h"
#include "companionformat.h"
#include "picture.h"
#include "progressline.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>


namespace stamp {

namespace {

// Longer lines are not stamps: a list from a device that never ends is refused, not read.
constexpr qsizetype maxLineBytes = 64 * 1024;

// Reads a count or coordinate written in digits alone. toInt() by itself would also take a sign or
// surrounding spaces, so the pattern refuses "+3" and "-3"; the pattern by itself would let
// "99999999999" through, which toInt() reports as too large through `ok`. Zero is accepted, so a
// caller that needs at least one must test for it. `what` begins the message.
int wholeNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || !QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch())
        throw UsageError(QStringLiteral("%1 %2 ist keine Zahl.").arg(what, quotedShort(text)));
    return value;
}

// Adds stamps to a Job and keeps, while it does so, a table of the tile names already seen. One
// object has to serve a whole run: a second one would start with an empty table and list the same
// tiles again.
class JobParser
{
public:
    // Keeps a reference and no copy, so the Job must outlive the parser.
    explicit JobParser(Job &job)
        : m_job(job)
    {
    }

    // One stamp, "COLUMN,ROW=TILE", "+X+Y=TILE", or a bare "TILE" for the next cell.
    void addStamp(const QString &text, qint32 source, quint32 line)
    {
        // A cell position, column first and without signs: "3,4=grass.png" gives 3, 4 and
        // "grass.png". The last group takes the whole rest, so a tile name may itself contain "=".
        static const QRegularExpression cell(QStringLiteral("^(\\d+),(\\d+)=(.+)$"));
        // A pixel offset, where both numbers need their sign: "+16-8=a.png" gives 16, -8 and
        // "a.png".
        static const QRegularExpression offset(QStringLiteral("^([+-]\\d+)([+-]\\d+)=(.+)$"));
        // What looks like a position but is not one is a mistyped stamp, never a file name.
        static const QRegularExpression position(QStringLiteral("=|^\\d+[,;]\\d+|^[+-]\\d+[+-]\\d+"));
        // Source and line are set before anything can fail, because the message for a refused
        // stamp gets its place from origin(stamp).
        Stamp stamp;
        stamp.source = source;
        stamp.line = line;
        // Every position holds "=" or starts with a digit, + or -: a plain file name, as most of
        // a packing run's stamps are, can skip the pattern, whose first use costs more than
        // matching a thousand names.
        const bool plainName = !text.contains(QLatin1Char('=')) && !text.isEmpty() && !text[0].isDigit()
            && text[0] != QLatin1Char('+') && text[0] != QLatin1Char('-');
        // A name that starts with a digit still has to pass the pattern: "12_grass.png" does not
        // match it and is a bare tile, while "3;4.png" and "a=b.png" match and go on to be refused
        // below. The test for an empty text above keeps text[0] from being read where there is no
        // character.
        if (plainName || !position.match(text).hasMatch()) {
            stamp.next = true;
            addTile(stamp, text);
            return;
        }
        // The two forms exclude each other, since a cell starts with a digit and an offset with a
        // sign. The order of the attempts therefore does not change the result, and `cell` is
        // cleared only once the first has failed.
        QRegularExpressionMatch match = cell.match(text);
        if (!match.hasMatch()) {
            match = offset.match(text);
            stamp.cell = false;
        }
        // Both flags start as false and become true only through toInt(), so a text that matched
        // neither form and a number too large for an int end in the same refusal.
        bool xOk = false, yOk = false;
        if (match.hasMatch()) {
            stamp.x = match.captured(1).toInt(&xOk);
            stamp.y = match.captured(2).toInt(&yOk);
        }
        // "99999999999,0=a.png" has the right form but gets here with xOk false. Without that test
        // it would be stamped at column 0, the value toInt() returns on failure.
        if (!match.hasMatch() || !xOk || !yOk)
            throw UsageError(QStringLiteral("%1: %2 ist kein Stempel (SPALTE,ZEILE=KACHEL, +X+Y=KACHEL oder KACHEL).")
                                 .arg(m_job.origin(stamp), quotedShort(text)));
        // The tile is added only after the position has been accepted, so a refused stamp leaves
        // no entry in the table of tiles.
        addTile(stamp, match.captured(3));
    }

    // The stamps of an @FILE (or @- for standard input), read to their real end, from a
    // file, a pipe or a FIFO alike: one a line; blank lines and lines starting with # are skipped.
    void addStampList(const QString &name)
    {
        // The leading @ has already been cut off by readStamps(), so "@-" arrives as "-" and a
        // list in a file called "-" has to be named with a folder, as "@./-".
        const bool standardInput = name == QLatin1String("-");
        const QString shown = standardInput ? QStringLiteral("Standardeingabe") : quoted(name);
        // The index is taken before the push and so is that of the new entry. All stamps of the
        // list share it and differ by their line number.
        const qint32 source = qint32(m_job.sources.size());
        m_job.sources.push_back(shown);

        // Bytes of a line whose end has not arrived yet. Pieces may break anywhere, even inside a
        // UTF-8 sequence, so bytes are collected here and decoded only as whole lines. Searching
        // them for the newline byte is sound because UTF-8 does not use that byte within a longer
        // sequence.
        QByteArray pending;
        quint32 number = 0;
        auto takeLine = [&](QByteArrayView bytes) {
            // Counted before any test, so blank lines and comments count too and the number is the
            // one an editor shows, starting at 1.
            ++number;
            // A file name cannot hold one: the rest of the line would be dropped unseen.
            if (bytes.contains('\0'))
                throw UsageError(QStringLiteral("%1, Zeile %2: Die Zeile enthält ein NUL-Zeichen; das ist keine "
                                                "Stempelliste.")
                                     .arg(shown)
                                     .arg(number));
            // Trimming also removes the carriage return of a line that ends in CR LF, which would
            // otherwise become part of the file name. Spaces at either end of a name are lost with
            // it.
            const QString line = QString::fromUtf8(bytes).trimmed();
            // A line starting with @ is not opened as a further list here; addStamp() takes it as
            // the name of a tile. Lists therefore cannot nest or include themselves.
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                addStamp(line, source, number);
        };
        // Called once for each piece read. It may complete no line, one or several: after
        // "a.png\nb.p" the first line is taken and "b.p" waits for the next piece.
        const auto takePiece = [&](QByteArrayView piece) {
            pending.append(piece);
            qsizetype start = 0;
            // `start` moves past each newline found, and the loop ends when indexOf() returns -1.
            // `pending` must not change inside the loop, since takeLine() gets a view into its
            // bytes.
            for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1)
                takeLine(QByteArrayView(pending).sliced(start, end - start));
            // The finished lines are removed together after the loop; removing them one by one
            // would move the remaining bytes once per line.
            pending.remove(0, start);
            // What is measured is the unfinished rest, after the complete lines have gone. This
            // bounds the memory that input without newlines can take. That line has not been
            // counted yet, hence number + 1 in the message.
            if (pending.size() > maxLineBytes)
                throw UsageError(QStringLiteral("%1, Zeile %2: Die Zeile ist länger als %3 Bytes; das ist keine "
                                                "Stempelliste.")
                                     .arg(shown)
                                     .arg(number + 1)
                                     .arg(maxLineBytes));
        };
        if (standardInput)
            picture::readStandardInput(shown, takePiece);
        else
            picture::readStream(name, shown, takePiece);
        // The last line may lack its newline. When the input ends with one, nothing is pending and
        // no extra line is counted.
        if (!pending.isEmpty())
            takeLine(pending);
    }

    // Room for `count` stamps: a packing run names a thousand tiles, which would otherwise
    // grow the table of names many times over.
    void reserve(qsizetype count)
    {
        // The count comes from the arguments, so it is a hint and no limit: a list adds as many
        // stamps as it has lines, and a tile named twice takes one entry in the table of tiles.
        m_tiles.reserve(count);
        m_job.tilePaths.reserve(size_t(count));
        m_job.sources.reserve(size_t(count));
        m_job.stamps.reserve(size_t(count));
    }

private:
    // Gives the stamp the index of its tile in tilePaths and appends it to the job. The stamps
    // a.png, b.png, a.png get the tiles 0, 1, 0, and tilePaths holds two names. Names are compared
    // as text, so "a.png" and "./a.png" are two tiles.
    void addTile(Stamp &stamp, const QString &tile)
    {
        auto known = m_tiles.constFind(tile);
        if (known == m_tiles.constEnd()) {
            // The size of tilePaths before the push is the index the name is about to get. Both
            // containers must grow together, or the indices stored here would point at other
            // names.
            known = m_tiles.insert(tile, qint32(m_job.tilePaths.size()));
            m_job.tilePaths.push_back(tile);
        }
        stamp.tile = *known;
        // The stamp is copied into the job here, so all its fields must be set by now. The order
        // of these calls is the order of the stamps in the job.
        m_job.stamps.push_back(stamp);
    }

    Job &m_job;
    // From a tile's name as written to its index in m_job.tilePaths.
    QHash<QString, qint32> m_tiles;
};

// Before Qt's parser would read "-16+0=t.png" as the options 1, 6, +, 0, …
void refuseEarlyNegativeOffsets(const QStringList &arguments)
{
    // The "=" at the end separates an offset from an ordinary option: "-16+0=t.png" matches, "-q"
    // and "--margin" do not. An offset such as "+16-8=t.png" needs no check, since Qt does not
    // take a leading + for an option.
    static const QRegularExpression negativeOffset(QStringLiteral("^-\\d+[+-]\\d+="));
    // The first argument is the program's own name and is skipped.
    for (const QString &argument : arguments.mid(1)) {
        // Everything after "--" is positional for Qt's parser too, so a negative offset may stand
        // there.
        if (argument == QLatin1String("--"))
            break;
        if (negativeOffset.match(argument).hasMatch())
            throw UsageError(QStringLiteral("%1: Ein Stempel mit negativem Versatz muss nach -- stehen, etwa "
                                            "„mosaro-stamp TILESET -- %2“.")
                                 .arg(quotedShort(argument), argument));
    }

}

// The options, as the parser knows them and --help shows them.
struct GridOptions
{
    // The fields of this struct and of the groups below are filled by designated initialisers,
    // which C++ accepts only in the order of declaration. A field that is moved or inserted here
    // must take the same place in gridOptions().
    QCommandLineOption tileSize;
    QCommandLineOption tileMargin;
    QCommandLineOption tileSpacing;
    QCommandLineOption grid;
    QCommandLineOption start;
    QCommandLineOption startNew;
    QCommandLineOption force;
};

// Apart from `clear` and `listDuplicates`, which take a value, these are plain switches that
// jobFromOptions() copies into the job.
struct StampingOptions
{
    QCommandLineOption extendPalette;
    QCommandLineOption convert;
    QCommandLineOption unique;
    QCommandLineOption turned;
    QCommandLineOption listDuplicates;
    QCommandLineOption replace;
    QCommandLineOption clear;
    QCommandLineOption sources;
    QCommandLineOption rebuild;
};

// The four numbers after `exportTo` are read by readExportSettings(), which refuses each of them
// without an export path.
struct ExportOptions
{
    QCommandLineOption exportTo;
    QCommandLineOption extrude;
    QCommandLineOption spacing;
    QCommandLineOption margin;
    QCommandLineOption scale;
};

// `swap`, `move` and `maps` may be repeated and are read with values(). `collision` and `animate`
// may be written without their value, which withCollisionMode() and withFrameDuration() add before
// parsing.
struct TileDataOptions
{
    QCommandLineOption collision;
    QCommandLineOption alphaThreshold;
    QCommandLineOption animate;
    QCommandLineOption terrain;
    QCommandLineOption terrainKind;
    QCommandLineOption terrainName;
    QCommandLineOption swap;
    QCommandLineOption move;
    QCommandLineOption maps;
    QCommandLineOption noMaps;
};

// `help` and `version` are dealt with in parseOptions() and end the program there, so the job
// knows nothing of them.
struct ProgramOptions
{
    QCommandLineOption quietOption;
    QCommandLineOption help;
    QCommandLineOption version;
};

// Every option of the command line, in groups of what they are about.
struct Options : GridOptions, StampingOptions, ExportOptions, TileDataOptions, ProgramOptions
{
    // One for each companion format, as the format names and describes it.
    QList<std::pair<const document::CompanionFormat *, QCommandLineOption>> companions;
};

// What --help says before the options.
QString helpDescription()
{
    // The rules for STEMPEL given here restate what addStamp(), addStampList() and readStamps()
    // accept, so a change to either has to be made in both. The adjacent literals join into one
    // string, and the only line breaks in it are the written \n.
    return QStringLiteral(
        "Stempelt Kacheln in ein Tileset, wie „Save“ im Fenster von Mosaro, und schreibt das Tileset am Ende "
        "einmal.\n\n"
        "STEMPEL:\n"
        "  SPALTE,ZEILE=KACHEL  in die Zelle, von 0 an gezählt, Spalte (x) zuerst\n"
        "  +X+Y=KACHEL          an den Pixelversatz X, Y (nach -- auch negativ: -16+0=KACHEL)\n"
        "  KACHEL               in die Zelle nach dem vorigen Stempel, Zeile für Zeile über die Spalten des\n"
        "                       Tilesets; ohne vorigen Stempel in 0,0 oder --start (so packt\n"
        "                       „TILESET kacheln/*.png“ einen Ordner)\n"
        "  @DATEI, @-           weitere Stempel, einer je Zeile, aus einer Datei oder der Standardeingabe\n\n"
        "Gepackt wird in der Reihenfolge der Argumente. Die Shell sortiert „kacheln/*.png“ Zeichen für Zeichen\n"
        "(„t10.png“ vor „t2.png“); der Vorrat im Fenster sortiert die Dateinamen natürlich, Zahlen nach ihrem\n"
        "Wert, ohne Groß- und Kleinschreibung („t2.png“ vor „t10.png“). Dessen Reihenfolge gibt\n"
        "„ls -v kacheln/*.png | mosaro-stamp TILESET @-“, wo die Namen sich nicht in der Schreibung unterscheiden.\n\n"
        "Ohne --new wird TILESET geöffnet wie mit „Pfad“ und nur auf ganze Kacheln erweitert; mit --grid wächst\n"
        "es auf mindestens so viele Zeilen und Spalten. Mit --new wird TILESET als durchsichtiges Bild in der\n"
        "Größe des Rasters angelegt (anders als „Neu“ im Fenster, das die Pixel des gezeigten Bildes behält).\n\n"
        "Liegt neben TILESET ein Tiled-Tileset NAME.tsx oder NAME.tsj, das dieses Bild beschreibt, wird es bei\n"
        "jedem Schreiben angepasst (Bildgröße, Spalten, Kachelzahl); eine andere Kachelgröße nur mit --tiled.\n"
        "Ein Godot-TileSet NAME.tres ebenso: es bekommt Kacheln für neu gefüllte Zellen.\n\n"
        "Ändert ein Lauf, welche Zelle eine Kachelnummer meint (mehr Spalten, --swap, --move), folgen ihm die\n"
        "Kacheldaten in NAME.tsx/.tsj, die Zellen in NAME.tres und jede Tiled-Karte und Godot-Szene, die das\n"
        "Tileset benutzt (in seinem Ordner und darunter, in den Ordnern eines Tiled-Projekts und mit --maps);\n"
        "jede angepasste Datei wird genannt. Lässt sich eine nicht anpassen, wird nichts geschrieben.\n\n"
        "Ein Tileset behält sein Farbformat: Palette (Reihenfolge, Bittiefe, Indizes), Graustufen und die\n"
        "Zusatzdaten einer PNG-Datei (Text, Auflösung, Farbprofil). Braucht ein Stempel mehr, als das Format\n"
        "fasst, bleibt die Datei unberührt, außer --extend-palette oder --convert erlaubt es.\n\n"
        "Exit-Status: 0 Erfolg; 1 eine Datei konnte nicht gelesen oder geschrieben werden, eine Karte oder Szene\n"
        "lässt sich nicht anpassen, oder kein Stempel liegt im Tileset; 2 falscher Aufruf. Bei jedem Fehler bleibt die Tileset-Datei unberührt, außer eine\n"
        "Datei, die nach ihr geschrieben wird (Export, Tiled- oder Godot-Datei), scheitert; das sagt die Meldung.");
}

// An empty `value` makes a switch. Any other text makes an option that requires a value, and is
// the placeholder --help shows for it.
QCommandLineOption option(const QStringList &names, const QString &description, const QString &value = {})
{
    return QCommandLineOption(names, description, value);
}

// For the usual case of a single name. The options with a short and a long form, such as -q and
// --quiet, call the overload above with a list.
QCommandLineOption option(const char *name, const QString &description, const QString &value = {})
{
    return option(QStringList{QString::fromLatin1(name)}, description, value);
}

// An option for each companion format, named and described by the format.
QList<std::pair<const document::CompanionFormat *, QCommandLineOption>> companionOptions()
{
    // Each option is paired with a pointer to its format, which is not copied; the formats must
    // stay alive as long as the options are in use. The order of the formats is kept.
    QList<std::pair<const document::CompanionFormat *, QCommandLineOption>> options;
    for (const document::CompanionFormat *format : document::companionFormats())
        options.push_back({format, QCommandLineOption(format->option(), format->optionHelp())});
    return options;
}

// The options as --help shows them.
// The tileset, its grid and where bare tiles start.
GridOptions gridOptions()
{
    using document::TileGrid;
    // The limits and defaults in these texts come from TileGrid, the same constants that
    // jobFromOptions() and readExportSettings() check against, so help and check cannot drift
    // apart. The % numbers are filled by arg() in order, lowest first.
    return GridOptions{
        .tileSize = option("tile-size",
                           QStringLiteral("Kachelgröße in Pixeln, %1 bis %2 (Vorgabe: die eines Tiled-Tilesets, sonst eines "
                                          "Godot-TileSets, das das Bild beschreibt, sonst %3).")
                               .arg(TileGrid::minTileSize)
                               .arg(TileGrid::maxTileSize)
                               .arg(TileGrid::defaultTileSize),
                           QStringLiteral("PIXEL")),
        .tileMargin = option("tile-margin",
                             QStringLiteral("Rand um alle Kacheln des Tilesets in Pixeln, 0 bis %1 (Vorgabe: der eines "
                                            "Tiled-Tilesets, das das Bild beschreibt, sonst 0).")
                                 .arg(TileGrid::maxGap),
                             QStringLiteral("M")),
        .tileSpacing = option("tile-spacing",
                              QStringLiteral("Abstand zwischen den Kacheln des Tilesets in Pixeln, 0 bis %1 (Vorgabe: "
                                             "der eines Tiled-Tilesets, das das Bild beschreibt, sonst 0).")
                                  .arg(TileGrid::maxGap),
                              QStringLiteral("S")),
        .grid = option("grid",
                       QStringLiteral("Raster in Kacheln, Zeilen x Spalten (mit --new Vorgabe %1x%2; ohne die Zahlen, "
                                      "die das Bild decken).")
                           .arg(TileGrid::defaultRows)
                           .arg(TileGrid::defaultColumns),
                       QStringLiteral("ZEILENxSPALTEN")),
        .start = option("start",
                        QStringLiteral("Die Zelle einer KACHEL ohne Stelle, vor der kein Stempel steht (Vorgabe 0,0)."),
                        QStringLiteral("SPALTE,ZEILE")),
        .startNew = option("new", QStringLiteral("TILESET neu anlegen: durchsichtig, in der Größe des Rasters.")),
        .force = option("force", QStringLiteral("Mit --new: eine bestehende Datei ersetzen.")),
    };
}

// How stamps go in, and the cells they may take.
StampingOptions stampingOptions()
{
    // The conditions stated in these texts are not enforced by Qt's parser. That --turned needs
    // --unique or --list-duplicates, for example, is checked in jobFromOptions() once all the
    // switches have been read.
    return StampingOptions{
        .extendPalette = option("extend-palette", QStringLiteral("Farben, die nicht in der Palette des Tilesets stehen, "
                                                                 "hinten anfügen (die Bittiefe bleibt).")),
        .convert = option("convert", QStringLiteral("Ein Graustufenbild als Farbbild, ein Bild mit 16 Bit je Kanal mit "
                                                    "8 Bit speichern, wo der Stempel es verlangt.")),
        .unique = option("unique", QStringLiteral("Eine Kachel überspringen, die schon in einer ganzen Zelle des "
                                                  "Tilesets steht oder früher im Lauf kam; eine übersprungene KACHEL "
                                                  "ohne Stelle nimmt keine Zelle, jede andere die erste ganz "
                                                  "durchsichtige.")),
        .turned = option("turned", QStringLiteral("Mit --unique oder --list-duplicates: auch gespiegelt und gedreht "
                                                  "gleiche Kacheln.")),
        .listDuplicates = option("list-duplicates",
                                 QStringLiteral("Die Gruppen gleicher Zellen von TILESET ausgeben, eine Gruppe je Zeile, "
                                                "jede Zelle als SPALTE,ZEILE; ändert nichts."),
                                 QStringLiteral("TILESET")),
        .replace = option("replace", QStringLiteral("Jede Kachel ersetzt die Pixel unter ihr genau, Alpha und die Farbe unter "
                                                    "Alpha 0 eingeschlossen, statt sie zu überdecken.")),
        .clear = option("clear",
                        QStringLiteral("Die Zelle vor den Stempeln leeren: durchsichtig (schwarz ohne Alpha, in einem "
                                       "Palettenbild der durchsichtige oder erste Eintrag); mehrfach möglich."),
                        QStringLiteral("SPALTE,ZEILE")),
        .sources = option("sources", QStringLiteral("NAME.tiles neben TILESET anlegen: je Zelle die Datei, aus der sie "
                                                    "gestempelt wurde (eine bestehende wird immer angepasst).")),
        .rebuild = option("rebuild", QStringLiteral("Jede Datei aus NAME.tiles neu in ihre Zellen stempeln (ersetzend), "
                                                    "deren Zelle sie nicht mehr zeigt, und sie ausgeben; ohne "
                                                    "Änderung wird nichts geschrieben.")),
    };
}

// The copy for game engines.
ExportOptions exportOptions()
{
    using document::ExportSettings;
    // The upper limits come from ExportSettings, as do those in the table of readExportSettings().
    // The lower limits and the defaults are written out in the text and must be kept in step by
    // hand.
    return ExportOptions{
        .exportTo = option("export",
                           QStringLiteral("Eine Kopie für Spiel-Engines nach AUSGABE schreiben (mit STEMPELN aus dem "
                                          "Ergebnis), dazu AUSGABE.tsx; das Tileset bleibt, wie es ist."),
                           QStringLiteral("AUSGABE")),
        .extrude = option("extrude",
                          QStringLiteral("Mit --export: Kantenpixel jeder Kachel, nach außen wiederholt, 0 bis %1 "
                                         "(Vorgabe 1).")
                              .arg(ExportSettings::maxExtrude),
                          QStringLiteral("E")),
        .spacing = option("spacing",
                          QStringLiteral("Mit --export: Abstand zwischen den Kacheln, 0 bis %1 (Vorgabe 0).")
                              .arg(ExportSettings::maxSpacing),
                          QStringLiteral("S")),
        .margin = option("margin",
                         QStringLiteral("Mit --export: Rand um alle Kacheln, 0 bis %1 (Vorgabe 0).").arg(ExportSettings::maxMargin),
                         QStringLiteral("M")),
        .scale = option("scale",
                        QStringLiteral("Mit --export: Vergrößerung, 1 bis %1, Pixel für Pixel, vor den Kantenpixeln "
                                       "(Vorgabe 1).")
                            .arg(ExportSettings::maxScale),
                        QStringLiteral("K")),
    };
}

// What the tiles carry for engines, and what refers to them.
TileDataOptions tileDataOptions()
{
    // The names of the modes and of the terrain kinds appear here as text only. A new mode also
    // needs an entry in readCollision() and in the list of withCollisionMode(); a new terrain kind
    // needs one in readTerrain().
    return TileDataOptions{
        .collision = option("collision",
                            QStringLiteral("Kollisionsformen aus den Pixeln in die Tiled- und Godot-Dateien schreiben "
                                           "und bei jedem Schreiben für geänderte Kacheln neu machen: full (die ganze "
                                           "Zelle), box (ein Rechteck), outline (Umrisse), auto (Vorgabe: ganz, wo "
                                           "die Kachel deckend ist, sonst Umrisse). Ohne STEMPEL für alle Kacheln."),
                            QStringLiteral("MODUS")),
        .alphaThreshold = option("alpha-threshold",
                                 QStringLiteral("Mit --collision: ab diesem Alpha, 1 bis 255, ist ein Pixel fest "
                                                "(Vorgabe %1).")
                                     .arg(document::defaultAlphaThreshold),
                                 QStringLiteral("A")),
        .animate = option("animate",
                          QStringLiteral("Die KACHELn als animierte Kacheln ablegen: Dateien, deren Namen sich nur in "
                                         "der Nummer am Ende unterscheiden (wasser_0.png, wasser_1.png …), und Streifen "
                                         "(eine Kachel hoch, n breit) sind je eine Animation, ihre Bilder in Zellen "
                                         "nebeneinander in einer Zeile. Jedes Bild dauert MS Millisekunden (Vorgabe "
                                         "%1), „NAME@MS.png“ gibt seine eigene Dauer.")
                              .arg(document::defaultFrameDuration),
                          QStringLiteral("MS")),
        .terrain = option("terrain",
                          QStringLiteral("Ein Terrain aus der VORLAGE (2 × 3 Kacheln gerader Größe) erzeugen, ab "
                                         "--start Zeile für Zeile, samt Verdrahtung in den Tiled- und Godot-Dateien; "
                                         "ohne STEMPEL."),
                          QStringLiteral("VORLAGE")),
        .terrainKind = option("terrain-kind",
                              QStringLiteral("Mit --terrain: 47 (Seiten und Ecken, Vorgabe) oder 16 (nur Seiten)."),
                              QStringLiteral("ART")),
        .terrainName = option("terrain-name", QStringLiteral("Mit --terrain: der Name des Terrains (Vorgabe „Terrain“)."),
                              QStringLiteral("NAME")),
        .swap = option("swap",
                       QStringLiteral("Die Pixel zweier Zellen tauschen, vor den Stempeln; mehrmals möglich, in der "
                                      "gegebenen Reihenfolge mit --move."),
                       QStringLiteral("S1,Z1:S2,Z2")),
        .move = option("move",
                       QStringLiteral("Die Pixel der ersten Zelle in die zweite verschieben; die erste wird "
                                      "durchsichtig."),
                       QStringLiteral("S1,Z1:S2,Z2")),
        .maps = option("maps",
                       QStringLiteral("Auch in ORDNER und darunter nach Karten und Szenen suchen, die das Tileset "
                                      "benutzen; mehrmals möglich."),
                       QStringLiteral("ORDNER")),
        .noMaps = option("no-maps", QStringLiteral("Karten und Szenen lassen, wie sie sind; gesagt wird, welche danach "
                                                   "andere Kacheln zeigen.")),
    };
}

// The program itself.
ProgramOptions programOptions()
{
    // The first name of each pair is the short form: Qt reads a name of one letter after a single
    // dash and a longer one after two.
    return ProgramOptions{
        .quietOption = option({QStringLiteral("q"), QStringLiteral("quiet")},
                              QStringLiteral("Keine Fortschrittszeile, keine Warnungen und keine Hinweise auf "
                                             "angepasste Karten; Fehler bleiben.")),
        .help = option({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Diese Hilfe anzeigen.")),
        .version = option({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Die Version anzeigen.")),
    };
}

// Builds every option object once. parseOptions() registers them and returns the same set, which
// the reading functions then use to ask the parser.
Options makeOptions()
{
    // The values initialise the base structs in the order in which Options lists them, then its
    // own member `companions`. Changing the list of bases means changing this order too.
    return Options{gridOptions(), stampingOptions(), exportOptions(), tileDataOptions(), programOptions(), companionOptions()};
}

// The options of the companion formats that describe the tileset itself (`besideExport`
// false) or are offered beside the export, in the order of the formats.
QList<QCommandLineOption> companionOptionsOf(const Options &options, bool besideExport)
{
    // parseOptions() calls this once for each value of `besideExport`, so each companion option is
    // registered exactly once and the two groups stand in different places of the help.
    QList<QCommandLineOption> chosen;
    for (const auto &[format, option] : options.companions)
        if (format->optionalBesideExport() == besideExport)
            chosen << option;
    return chosen;
}

// Qt's parser, told the program's description and options, has read `arguments`.
Options parseOptions(QCommandLineParser &parser, const QStringList &arguments)
{
    parser.setApplicationDescription(helpDescription());
    // The set is built after the description and before parsing, as parse() only knows options
    // that have been added.
    const Options options = makeOptions();
    // The order of these calls and of the options within them is the order in which --help lists
    // them. An option missing here would be refused as unknown, even though it is a field of
    // Options.
    parser.addOptions({options.tileSize, options.tileMargin, options.tileSpacing, options.grid, options.start, options.startNew, options.force});
    parser.addOptions(companionOptionsOf(options, false));
    parser.addOptions({options.extendPalette, options.convert, options.unique, options.turned, options.listDuplicates,
                       options.replace, options.clear, options.sources, options.rebuild, options.exportTo,
                       options.extrude, options.spacing, options.margin, options.scale});
    parser.addOptions(companionOptionsOf(options, true));
    parser.addOptions({options.collision, options.alphaThreshold, options.swap, options.move, options.maps,
                       options.noMaps, options.terrain, options.terrainKind, options.terrainName, options.animate,
                       options.quietOption, options.help, options.version});
    // Positional arguments are declared for the help text and the usage line only; Qt does not
    // check their number. readStamps() does.
    parser.addPositionalArgument(QStringLiteral("TILESET"), QStringLiteral("Die Tileset-Datei."));
    parser.addPositionalArgument(QStringLiteral("STEMPEL"), QStringLiteral("Was wohin gestempelt wird."),
                                 QStringLiteral("STEMPEL..."));
    // parse() reports an error by its result, where process() would print it and end the program.
    // That lets a wrong option become a UsageError like any other mistake in the call.
    if (!parser.parse(arguments))
        // Qt's messages quote with '…'; ours, and so these, with „…“.
        throw UsageError(parser.errorText().replace(QRegularExpression(QStringLiteral("'([^']*)'")),
                                                    QStringLiteral("„\\1“")));
    // showHelp() ends the process with status 0 and does not return. Because it stands before the
    // job is built, --help works without a tileset and beside options that would contradict each
    // other.
    if (parser.isSet(options.help))
        parser.showHelp(0);
    // This call does not return either. When both are given, the help wins.
    if (parser.isSet(options.version))
        parser.showVersion();
    return options;
}

// --tile-margin and --tile-spacing; --extrude, --spacing, --margin and --scale, each only with
// --export; all within their ranges.
void readExportSettings(Job &job, const QCommandLineParser &parser, const Options &options)
{
    // One row for each number: its option, where the value goes and the range, both ends included.
    // A further number needs only a row, and its name for messages is taken from the option.
    const struct
    {
        const QCommandLineOption *option;
        // Points into the job, so a value is stored before it has been checked. That has no effect
        // outside, since a refused value throws and the job is dropped.
        int *value, lowest, highest;
    } numbers[] = {{&options.tileMargin, &job.tileMargin, 0, document::TileGrid::maxGap},
                   {&options.tileSpacing, &job.tileSpacing, 0, document::TileGrid::maxGap},
                   {&options.extrude, &job.exportSettings.extrude, 0, document::ExportSettings::maxExtrude},
                   {&options.spacing, &job.exportSettings.spacing, 0, document::ExportSettings::maxSpacing},
                   {&options.margin, &job.exportSettings.margin, 0, document::ExportSettings::maxMargin},
                   {&options.scale, &job.exportSettings.scale, 1, document::ExportSettings::maxScale}};
    for (const auto &number : numbers) {
        // An option that was not given leaves the job's field at its default.
        if (!parser.isSet(*number.option))
            continue;
        const QString name = QStringLiteral("--") + number.option->names().constFirst();
        // The gaps of the tileset itself share this table with the export's numbers but need no
        // --export. They are told apart by the address of the field they fill.
        const bool ofTheTileset = number.value == &job.tileMargin || number.value == &job.tileSpacing;
        // Set by either of the two tileset options and kept by the rows that follow. It lets
        // explicit gaps be told from untouched fields, even when the value given is 0.
        job.gapsGiven = job.gapsGiven || ofTheTileset;
        // The export path must already be in the job when this runs; otherwise "--export out.png
        // --scale 2" would be refused.
        if (job.exportPath.isEmpty() && !ofTheTileset)
            throw UsageError(QStringLiteral("%1 gilt nur mit --export.").arg(name));
        const QString text = parser.value(*number.option);
        // `ok` stays false when the text is not made of digits, because toInt() is then not
        // called. Such a text, a number too large for an int and one outside the range all end in
        // the same message: "--scale 0" is below 1 and refused, while "--extrude 0" is accepted.
        bool ok = false;
        *number.value = QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toInt(&ok) : -1;
        if (!ok || *number.value < number.lowest || *number.value > number.highest)
            throw UsageError(QStringLiteral("%1 muss eine ganze Zahl von %2 bis %3 sein, nicht %4.")
                                 .arg(name)
                                 .arg(number.lowest)
                                 .arg(number.highest)
                                 .arg(quotedShort(text)));
    }
}

// "C1,R1:C2,R2" of a --swap or --move.
Rearrangement rearrangement(const QString &text, bool move)
{
    // Both cells are unsigned and column first, so "1,0:3,2" names column 1 of row 0 and column 3
    // of row 2. Anything before or after the two cells is refused.
    static const QRegularExpression cells(QStringLiteral("^(\\d+),(\\d+):(\\d+),(\\d+)$"));
    const QString name = move ? QStringLiteral("--move") : QStringLiteral("--swap");
    const QRegularExpressionMatch match = cells.match(text);
    if (!match.hasMatch())
        throw UsageError(QStringLiteral("%1 %2 ist nicht SPALTE,ZEILE:SPALTE,ZEILE.").arg(name, quotedShort(text)));
    const QString what = QStringLiteral("%1: Die Zelle").arg(name);
    // The pattern guarantees digits, so wholeNumber() can fail here only for a number too large
    // for an int. The last field keeps option and value as they were typed, for example "--swap
    // 1,0:3,2". Whether the cells lie in the tileset is not checked here, as its size is not known
    // yet.
    return Rearrangement{move, QPoint(wholeNumber(match.captured(1), what), wholeNumber(match.captured(2), what)),
                         QPoint(wholeNumber(match.captured(3), what), wholeNumber(match.captured(4), what)),
                         QStringLiteral("%1 %2").arg(name, text)};
}

// --swap and --move in the order they were given, --maps and --no-maps.
void readRearrangements(Job &job, const QCommandLineParser &parser, const Options &options)
{
    // values() keeps the order within one option but not between two. The order between them comes
    // from optionNames(), which lists a name once for each time it was given.
    const QStringList swaps = parser.values(options.swap);
    const QStringList moves = parser.values(options.move);
    qsizetype swapAt = 0, moveAt = 0;
    // For "--swap A --move B --swap C" the names are swap, move, swap, and the two counters pick
    // A, B and C in turn. The order matters, because a later exchange works on cells that an
    // earlier one has already changed.
    for (const QString &name : parser.optionNames()) {
        if (name == QLatin1String("swap") && swapAt < swaps.size())
            job.rearrangements.push_back(rearrangement(swaps[swapAt++], false));
        else if (name == QLatin1String("move") && moveAt < moves.size())
            job.rearrangements.push_back(rearrangement(moves[moveAt++], true));
    }
    job.mapFolders = parser.values(options.maps);
    job.noMaps = parser.isSet(options.noMaps);
    // Both were read just above, so the test sees the final values.
    if (job.noMaps && !job.mapFolders.isEmpty())
        throw UsageError(QStringLiteral("--maps und --no-maps schließen einander aus."));
    // Relies on `listDuplicates` having been set before this function is called.
    if (!job.rearrangements.empty() && job.listDuplicates)
        throw UsageError(QStringLiteral("--swap und --move gelten nicht mit --list-duplicates."));
}

// The companion formats the options ask for: at most one that describes the tileset itself
// (created, or re-cut to the tile size), and those beside the export.
void readCompanions(Job &job, const QCommandLineParser &parser, const Options &options)
{
    // Formats that describe the tileset itself. They are collected first so that a conflict can
    // name two of them.
    QList<const document::CompanionFormat *> own;
    for (const auto &[format, option] : options.companions) {
        if (!parser.isSet(option))
            continue;
        // Several companions beside the export may be asked for together, so their suffixes are
        // appended to a list.
        if (format->optionalBesideExport())
            job.besideSuffixes << format->suffix();
        else
            own << format;
    }
    if (own.size() > 1)
        throw UsageError(
            QStringLiteral("--%1 und --%2 schließen einander aus.").arg(own[0]->option(), own[1]->option()));
    // An empty suffix means that no such companion was asked for.
    job.tiledSuffix = own.isEmpty() ? QString() : own.first()->suffix();
}

// The job's settings from the options.
void readCollision(Job &job, const QCommandLineParser &parser, const Options &options);

// --terrain VORLAGE, --terrain-kind and --terrain-name.
void readTerrain(Job &job, const QCommandLineParser &parser, const Options &options)
{
    // The two dependent options are refused when the template is missing, so that they are not
    // silently ignored. With no template, terrainTemplate stays empty, which is how readStamps()
    // recognises a run without terrain.
    if (!parser.isSet(options.terrain)) {
        if (parser.isSet(options.terrainKind) || parser.isSet(options.terrainName))
            throw UsageError(QStringLiteral("--terrain-kind und --terrain-name gelten nur mit --terrain."));
        return;
    }
    job.terrainTemplate = parser.value(options.terrain);
    if (parser.isSet(options.terrainKind)) {
        const QString kind = parser.value(options.terrainKind);
        if (kind != QLatin1String("47") && kind != QLatin1String("16"))
            throw UsageError(QStringLiteral("--terrain-kind %1: erwartet 47 oder 16.").arg(quotedShort(kind)));
        // Only "47" and "16" get this far, so whatever is not "16" is the kind with 47 tiles.
        // Without --terrain-kind the job keeps its default.
        job.terrainKind = kind == QLatin1String("16") ? document::TerrainKind::Sides16 : document::TerrainKind::Blob47;
    }
    if (parser.isSet(options.terrainName)) {
        // Trimmed before the test, so a name made only of spaces counts as missing.
        job.terrainName = parser.value(options.terrainName).trimmed();
        if (job.terrainName.isEmpty())
            throw UsageError(QStringLiteral("--terrain-name braucht einen Namen."));
    }
}

// Copies the options into a Job and checks the combinations that depend on options alone. Some
// calls rely on earlier ones: readExportSettings() needs exportPath, readRearrangements() needs
// listDuplicates, and passing the companions to the export needs what readCompanions() collected.
// What depends on the stamps is left to readStamps().
Job jobFromOptions(const QCommandLineParser &parser, const Options &options)
{
    Job job;
    // Not a field of the job, so it holds for the whole program from here on, also for what
    // readStamps() does later.
    quiet = parser.isSet(options.quietOption);
    if (parser.isSet(options.tileSize)) {
        const QString text = parser.value(options.tileSize);
        bool ok = false;
        // A text that is not made of digits skips toInt() and leaves `ok` false, and so does a
        // number too large for an int. The 0 is only a filler that the next test refuses.
        job.tileSize = QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toInt(&ok) : 0;
        if (!ok || job.tileSize < document::TileGrid::minTileSize || job.tileSize > document::TileGrid::maxTileSize)
            throw UsageError(QStringLiteral("--tile-size muss eine ganze Zahl von %1 bis %2 sein, nicht %3.")
                                 .arg(document::TileGrid::minTileSize)
                                 .arg(document::TileGrid::maxTileSize)
                                 .arg(quotedShort(text)));
        // Lets a size the user asked for be told from the default, even when both are the same
        // number.
        job.tileSizeGiven = true;
    }
    if (parser.isSet(options.grid)) {
        // Rows come first here, unlike in cells, where the column does: "3x4" is three rows of
        // four columns. "3x4x5" splits into three parts and is refused, and "x4" leaves an empty
        // part that wholeNumber() refuses.
        const QStringList counts = parser.value(options.grid).split(QLatin1Char('x'));
        if (counts.size() != 2)
            throw UsageError(QStringLiteral("--grid %1 ist nicht ZEILENxSPALTEN.").arg(quotedShort(parser.value(options.grid))));
        job.rows = wholeNumber(counts[0], QStringLiteral("--grid: Die Zeilenzahl"));
        job.columns = wholeNumber(counts[1], QStringLiteral("--grid: Die Spaltenzahl"));
        // wholeNumber() accepts zero, which makes no grid, so it has to be refused here.
        if (job.rows == 0 || job.columns == 0)
            throw UsageError(QStringLiteral("--grid %1: Ein Raster braucht mindestens eine Zeile und eine Spalte.")
                                 .arg(quotedShort(parser.value(options.grid))));
        job.gridGiven = true;
    }
    if (parser.isSet(options.start)) {
        const QStringList cell = parser.value(options.start).split(QLatin1Char(','));
        if (cell.size() != 2)
            throw UsageError(QStringLiteral("--start %1 ist nicht SPALTE,ZEILE.").arg(quotedShort(parser.value(options.start))));
        // The column becomes x and the row y, so "--start 5,2" is QPoint(5, 2).
        job.start = QPoint(wholeNumber(cell[0], QStringLiteral("--start: Die Spalte")),
                           wholeNumber(cell[1], QStringLiteral("--start: Die Zeile")));
    }
    job.startNew = parser.isSet(options.startNew);
    readCompanions(job, parser, options);
    job.extendPalette = parser.isSet(options.extendPalette);
    job.convert = parser.isSet(options.convert);
    job.unique = parser.isSet(options.unique);
    job.turned = parser.isSet(options.turned);
    job.listDuplicates = parser.isSet(options.listDuplicates);
    job.replace = parser.isSet(options.replace);
    job.rememberSources = parser.isSet(options.sources);
    job.rebuild = parser.isSet(options.rebuild);
    // --clear may be given several times, and the cells are kept in that order. A cell named twice
    // is stored twice.
    for (const QString &text : parser.values(options.clear)) {
        const QStringList cell = text.split(QLatin1Char(','));
        if (cell.size() != 2)
            throw UsageError(QStringLiteral("--clear %1 ist nicht SPALTE,ZEILE.").arg(quotedShort(text)));
        job.clears.emplace_back(wholeNumber(cell[0], QStringLiteral("--clear: Die Spalte")),
                                wholeNumber(cell[1], QStringLiteral("--clear: Die Zeile")));
    }
    // Runs before readStamps(), where a collision mode is one of the reasons a run may do without
    // stamps.
    readCollision(job, parser, options);
    if (parser.isSet(options.animate)) {
        const QString text = parser.value(options.animate);
        bool ok = false;
        // Tests for --animate elsewhere ask whether this holds a value, not what the value is. It
        // is assigned even for a text that is no number, but then `ok` is false and the throw
        // below drops the job.
        job.animate = QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toInt(&ok) : 0;
        if (!ok || *job.animate < 1)
            throw UsageError(QStringLiteral("--animate %1: erwartet die Dauer eines Bildes in Millisekunden, ab 1.")
                                 .arg(quotedShort(text)));
    }
    readTerrain(job, parser, options);
    // Must precede readExportSettings(), which takes an empty path to mean that there is no
    // export.
    if (parser.isSet(options.exportTo))
        job.exportPath = parser.value(options.exportTo);
    readExportSettings(job, parser, options);
    readRearrangements(job, parser, options);
    // Companions asked for beside the export are handed to its settings only when there is one.
    // besideSuffixes keeps them in either case, and readStamps() looks at it there.
    if (!job.exportPath.isEmpty())
        job.exportSettings.companions << job.besideSuffixes;
    // Tested after all the switches have been read, so the order of the options on the command
    // line makes no difference.
    if (job.turned && !job.unique && !job.listDuplicates)
        throw UsageError(QStringLiteral("--turned gilt nur mit --unique oder --list-duplicates."));
    // --unique skips a tile equal to an earlier one, which would leave an animation with two equal
    // frames short of a cell.
    if (job.animate && (job.unique || job.listDuplicates))
        throw UsageError(QStringLiteral("--animate gilt nicht mit --unique oder --list-duplicates: Jedes Bild einer "
                                        "Animation braucht seine Zelle."));
    // --force is not stored in the job. It is looked up again in readStamps(), where it decides
    // whether an existing file may be replaced.
    if (parser.isSet(options.force) && !job.startNew)
        throw UsageError(QStringLiteral("--force gilt nur mit --new."));

    return job;
}

// --collision MODUS and --alpha-threshold A.
void readCollision(Job &job, const QCommandLineParser &parser, const Options &options)
{
    using document::CollisionMode;
    // Without --collision the job's mode stays empty, which means that no shapes are wanted.
    if (parser.isSet(options.collision)) {
        static const std::pair<QLatin1String, CollisionMode> modes[] = {{QLatin1String("full"), CollisionMode::Full},
                                                                       {QLatin1String("box"), CollisionMode::Box},
                                                                       {QLatin1String("outline"), CollisionMode::Outline},
                                                                       {QLatin1String("auto"), CollisionMode::Automatic}};
        const QString mode = parser.value(options.collision);
        // The loop leaves `collision` empty when no name fits, and the test after it relies on
        // that. The comparison is exact, so "Box" is refused.
        for (const auto &[name, value] : modes)
            if (mode == name)
                job.collision = value;
        if (!job.collision)
            throw UsageError(QStringLiteral("--collision %1: erwartet full, box, outline oder auto.").arg(quotedShort(mode)));
    }
    // The job's default threshold stays. The remaining lines concern --alpha-threshold alone.
    if (!parser.isSet(options.alphaThreshold))
        return;
    bool ok = false;
    job.alphaThreshold = parser.value(options.alphaThreshold).toInt(&ok);
    // The range starts at 1 because a pixel is solid from the threshold on: with 0 even fully
    // transparent pixels would be.
    if (!ok || job.alphaThreshold < 1 || job.alphaThreshold > 255)
        throw UsageError(QStringLiteral("--alpha-threshold %1: erwartet eine Zahl von 1 bis 255.")
                             .arg(quotedShort(parser.value(options.alphaThreshold))));
    // This test needs the mode read above. It comes after the range check, so a wrong number is
    // reported first.
    if (!job.collision)
        throw UsageError(QStringLiteral("--alpha-threshold gilt nur mit --collision."));
}

// "--collision" without a mode is "--collision auto": Qt's parser knows no optional values.
QStringList withCollisionMode(QStringList arguments)
{
    // The same names as in readCollision(). A mode missing here would be taken for the next
    // argument, and "auto" used in its place.
    static const QStringList modes{QStringLiteral("full"), QStringLiteral("box"), QStringLiteral("outline"),
                                   QStringLiteral("auto")};
    // Works on its own copy of the arguments, from the second one on, as the first is the
    // program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // After "--" the text "--collision" would be a positional argument and must stay as it is.
        if (arguments[i] == QLatin1String("--"))
            break;
        // "--collision tiles.png" becomes "--collision=auto" and tiles.png stays a positional
        // argument; without this Qt would take the file name as the mode. "--collision box" is
        // left alone, and so is "--collision=box", which is not equal to the bare name. Any other
        // word after the option counts as the next argument, not as a mistyped mode.
        if (arguments[i] == QLatin1String("--collision")
            && (i + 1 >= arguments.size() || !modes.contains(arguments[i + 1])))
            arguments[i] = QStringLiteral("--collision=auto");
    }
    return arguments;
}

// "--animate" without a duration is "--animate 100", as "--collision" is "--collision auto".
QStringList withFrameDuration(QStringList arguments)
{
    // Whether a value follows is decided by digits alone: in "--animate 80 a.png" the 80 is the
    // duration, in "--animate a.png" the option gets the default and a.png remains a tile. A tile
    // whose name is only digits therefore cannot stand directly after a bare --animate.
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            break;
        // The length is tested first, so a bare --animate at the very end does not read past the
        // list. Writing the value with "=" keeps Qt from taking the following argument as the
        // value.
        if (arguments[i] == QLatin1String("--animate") && (i + 1 >= arguments.size() || !number.match(arguments[i + 1]).hasMatch()))
            arguments[i] = QStringLiteral("--animate=%1").arg(document::defaultFrameDuration);
    }
    return arguments;
}

// The tileset and the stamps from the positional arguments and the lists they name.
void readStamps(Job &job, const QCommandLineParser &parser, const Options &options)
{
    // Four kinds of call are told apart in turn: listing duplicates, a run on the tileset alone,
    // one with too few or unsuitable arguments, and one with stamps.
    const QStringList positional = parser.positionalArguments();
    if (job.listDuplicates) {
        if (!positional.isEmpty())
            throw UsageError(QStringLiteral("--list-duplicates nimmt keine weiteren Argumente: %1")
                                 .arg(quotedShort(positional.join(QLatin1Char(' ')))));
        // The tileset is the value of the option here, not a positional argument, so any
        // positional argument is one too many.
        job.tileset = parser.value(options.listDuplicates);
        return;
    }
    // An export, a companion asked for, shapes, swaps, moves, cleared cells or a rebuild alone needs no stamps.
    if (positional.size() == 1
        && (!job.exportPath.isEmpty() || !job.besideSuffixes.isEmpty() || job.collision || !job.rearrangements.empty()
            || !job.clears.empty() || job.rebuild || !job.terrainTemplate.isEmpty())) {
        // The list of stamps stays empty on this path. Code that uses the job must therefore not
        // assume a first stamp.
        job.tileset = positional[0];
        return;
    }
    // A terrain run with exactly one positional argument has returned above, so this one has
    // another number of them.
    if (!job.terrainTemplate.isEmpty())
        throw UsageError(QStringLiteral("--terrain nimmt nur das TILESET, keine STEMPEL."));
    if (positional.size() < 2)
        throw UsageError(QStringLiteral("Es fehlen %1. Aufruf: mosaro-stamp [OPTIONEN] TILESET STEMPEL... "
                                        "(mehr mit --help)")
                             .arg(positional.isEmpty() ? QStringLiteral("TILESET und STEMPEL")
                                                       : QStringLiteral("die STEMPEL")));
    // The first positional argument is the tileset; everything after it is a stamp or a list.
    job.tileset = positional[0];
    // One parser for all arguments and lists, so a tile named both directly and in a list gets a
    // single index.
    JobParser stamps(job);
    stamps.reserve(positional.size() - 1);
    for (const QString &argument : positional.mid(1)) {
        // The order of the arguments is kept across lists: in "a.png @list b.png" the stamps of
        // the list go between the other two, which decides the cells of bare tiles. A tile whose
        // own name starts with @ has to be given as "./@name" to be told from a list.
        if (argument.startsWith(QLatin1Char('@'))) {
            stamps.addStampList(argument.mid(1));
        } else {
            // The source is added first, because addStamp() may refuse the text and then asks
            // origin() where it came from. The line is 0 for a direct argument, while lines of a
            // list count from 1.
            job.sources.push_back(argument);
            stamps.addStamp(argument, qint32(job.sources.size() - 1), 0);
        }
    }
    // A direct argument either adds a stamp or throws, so this can happen only when all arguments
    // are lists and these hold nothing but blank lines and comments.
    if (job.stamps.empty())
        throw UsageError(QStringLiteral("Es gibt keinen STEMPEL: Die Listen sind leer."));
    // Checked after all lists have been read, since a stamp with a position may come from one.
    // `next` is true just for bare tiles.
    if (job.animate)
        for (const Stamp &stamp : job.stamps)
            if (!stamp.next)
                throw UsageError(QStringLiteral("--animate legt die Bilder selbst in Zellen nebeneinander; %1 gibt eine "
                                                "Stelle vor. Mit --animate nur KACHEL ohne Stelle (und --start).")
                                     .arg(job.origin(stamp)));
    // This comes after all checks of the stamps, so a mistyped stamp is reported before an
    // existing file.
    if (job.startNew && !parser.isSet(options.force) && QFileInfo::exists(job.tileset))
        throw UsageError(QStringLiteral("%1 gibt es schon; mit --force wird die Datei ersetzt.").arg(quoted(job.tileset)));
}

} // namespace

// The three steps on the raw arguments have to come before Qt's parser, which would split a
// negative offset into single-letter options and would take the argument after a bare --collision
// or --animate as its value. The options are read before the stamps, because they decide whether
// stamps are needed and what form they may have. A failure in any step leaves as a UsageError or
// as the error of an unreadable list, and no partial Job is returned.
Job parse(QStringList arguments)
{
    refuseEarlyNegativeOffsets(arguments);
    arguments = withCollisionMode(arguments);
    arguments = withFrameDuration(arguments);
    QCommandLineParser parser;
    const Options options = parseOptions(parser, arguments);
    Job job = jobFromOptions(parser, options);
    readStamps(job, parser, options);
    return job;
}

} // namespace stamp
