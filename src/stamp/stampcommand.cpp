// mosaro-stamp: stamps tiles into a tileset from the command line, with the same picture
// layer as the window's "Save", and writes the tileset once, at the end. The command line is
// parsed into a job first (usage errors, exit 2); running the job reads every input before
// it writes anything, so any error leaves the tileset file untouched.

#include "picture.h"
#include "pngbands.h"
#include "tiledtileset.h"
#include "tilegrid.h"
#include "tileset.h"
#include "usererror.h"

#include <QCommandLineParser>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <numeric>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

enum ExitStatus { Success = 0, FileFailed = 1, UsageFailed = 2 };

// A command line that cannot be carried out as written; exit status 2.
class UsageError : public UserError
{
public:
    using UserError::UserError;
};

// How long a run waits for another program that is writing the same tileset.
constexpr int lockWaitMs = 60000;
// Longer lines are not stamps: a list from a device that never ends is refused, not read.
constexpr qsizetype maxLineBytes = 64 * 1024;

// A typed text as messages quote it, cut short when it is long.
QString quotedShort(const QString &text)
{
    constexpr qsizetype shown = 200;
    return quoted(text.size() > shown ? text.left(shown) + QStringLiteral("…") : text);
}

// Kept small, so that a list of millions of stamps costs a few dozen bytes each.
struct Stamp
{
    qint32 x = 0;
    qint32 y = 0;
    qint32 tile = 0;   // index into Job::tilePaths
    qint32 source = 0; // index into Job::sources: the argument, or the list it was read from
    quint32 line = 0;  // the line in that list; 0 for an argument
    bool cell = true;  // a cell of the grid, else a pixel offset
    bool next = false; // a bare TILE: the cell after the previous stamp's
};

struct Job
{
    QString tileset;
    int tileSize = document::TileGrid::defaultTileSize;
    int rows = document::TileGrid::defaultRows;
    int columns = document::TileGrid::defaultColumns;
    bool gridGiven = false; // without --grid, an existing tileset keeps the counts that cover it
    bool startNew = false;
    QPoint start; // the cell of the first bare TILE
    QString tiledSuffix; // "tsx" or "tsj" to create or re-cut the Tiled tileset beside it
    std::vector<QString> tilePaths;
    // An argument as it was typed, or how messages name a list: formatted only when a message
    // needs it, as a packing run has a thousand arguments.
    std::vector<QString> sources;
    std::vector<Stamp> stamps;

    QString origin(const Stamp &stamp) const
    {
        const QString &source = sources[size_t(stamp.source)];
        return stamp.line == 0 ? QStringLiteral("Argument %1").arg(quotedShort(source))
                               : QStringLiteral("%1, Zeile %2").arg(source).arg(stamp.line);
    }
};

// One line on a terminal that says what a long run is doing, overwritten in place, shown
// only after the first second and cleared at the end. Pipelines and logs never see it.
class ProgressLine
{
public:
    ~ProgressLine() { stop(); }

    void start()
    {
        m_ticker = std::thread([this] {
            std::unique_lock lock(m_mutex);
            const auto begun = std::chrono::steady_clock::now();
            while (!m_stopping) {
                m_changed.wait_for(lock, std::chrono::milliseconds(200));
                if (!m_stopping && std::chrono::steady_clock::now() - begun >= std::chrono::seconds(1))
                    draw();
            }
        });
    }
    void stop()
    {
        if (!m_ticker.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
            clear();
        }
        m_changed.notify_all();
        m_ticker.join();
    }
    // Whether the line is shown at all (a terminal, not --quiet).
    bool active() const { return m_ticker.joinable(); }
    // What the run does now, and how far it has come: "N von M" (`total` 0: no count).
    void set(const QString &doing, qint64 done = 0, qint64 total = 0)
    {
        const std::lock_guard lock(m_mutex);
        m_doing = doing;
        m_done = done;
        m_total = total;
        m_share = false;
    }
    // The same as a share of the whole, in per cent; with no whole known, `done` in bytes.
    void setShare(const QString &doing, qint64 done, qint64 total)
    {
        set(doing, done, total);
        const std::lock_guard lock(m_mutex);
        m_share = true;
    }
    // A message on its own line, the progress line drawn again below it.
    void print(const QString &message)
    {
        const std::lock_guard lock(m_mutex);
        const bool shown = m_shown;
        clear();
        std::fprintf(stderr, "mosaro-stamp: %s\n", message.toLocal8Bit().constData());
        if (shown)
            draw();
    }

private:
    void draw()
    {
        QString text = QStringLiteral("%1 …").arg(m_doing);
        if (m_share && m_total > 0)
            text = QStringLiteral("%1 %2 % …").arg(m_doing).arg(m_done * 100 / m_total);
        else if (m_share && m_done > 0)
            text = QStringLiteral("%1 %2 MB …").arg(m_doing).arg(QLocale(QLocale::German).toString(m_done / 1e6, 'f', 1));
        else if (m_total > 0)
            text = QStringLiteral("%1 %2 von %3 …").arg(m_doing).arg(m_done).arg(m_total);
        std::fprintf(stderr, "\r\033[Kmosaro-stamp: %s", text.toLocal8Bit().constData());
        std::fflush(stderr);
        m_shown = true;
    }
    void clear()
    {
        if (!m_shown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_shown = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_ticker;
    bool m_stopping = false;
    bool m_shown = false;
    QString m_doing;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_share = false;
};

ProgressLine progressLine;
bool quiet = false; // --quiet: no progress line, no warnings

void printMessage(const QString &message)
{
    progressLine.print(message);
}

void printWarning(const QString &message)
{
    if (!quiet)
        printMessage(message);
}

int wholeNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || !QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch())
        throw UsageError(QStringLiteral("%1 %2 ist keine Zahl.").arg(what, quotedShort(text)));
    return value;
}

class JobParser
{
public:
    explicit JobParser(Job &job)
        : m_job(job)
    {
    }

    // One stamp, "COLUMN,ROW=TILE", "+X+Y=TILE", or a bare "TILE" for the next cell.
    void addStamp(const QString &text, qint32 source, quint32 line)
    {
        static const QRegularExpression cell(QStringLiteral("^(\\d+),(\\d+)=(.+)$"));
        static const QRegularExpression offset(QStringLiteral("^([+-]\\d+)([+-]\\d+)=(.+)$"));
        // What looks like a position but is not one is a mistyped stamp, never a file name.
        static const QRegularExpression position(QStringLiteral("=|^\\d+[,;]\\d+|^[+-]\\d+[+-]\\d+"));
        Stamp stamp;
        stamp.source = source;
        stamp.line = line;
        // Every position holds "=" or starts with a digit, + or -: a plain file name, as most of
        // a packing run's stamps are, can skip the pattern, whose first use costs more than
        // matching a thousand names.
        const bool plainName = !text.contains(QLatin1Char('=')) && !text.isEmpty() && !text[0].isDigit()
            && text[0] != QLatin1Char('+') && text[0] != QLatin1Char('-');
        if (plainName || !position.match(text).hasMatch()) {
            stamp.next = true;
            addTile(stamp, text);
            return;
        }
        QRegularExpressionMatch match = cell.match(text);
        if (!match.hasMatch()) {
            match = offset.match(text);
            stamp.cell = false;
        }
        bool xOk = false, yOk = false;
        if (match.hasMatch()) {
            stamp.x = match.captured(1).toInt(&xOk);
            stamp.y = match.captured(2).toInt(&yOk);
        }
        if (!match.hasMatch() || !xOk || !yOk)
            throw UsageError(QStringLiteral("%1: %2 ist kein Stempel (SPALTE,ZEILE=KACHEL, +X+Y=KACHEL oder KACHEL).")
                                 .arg(m_job.origin(stamp), quotedShort(text)));
        addTile(stamp, match.captured(3));
    }

    // The stamps of an @FILE (or @- for standard input), read to their real end, from a
    // file, a pipe or a FIFO alike: one a line; blank lines and lines starting with # are skipped.
    void addStampList(const QString &name)
    {
        const bool standardInput = name == QLatin1String("-");
        const QString shown = standardInput ? QStringLiteral("Standardeingabe") : quoted(name);
        const int descriptor = standardInput ? STDIN_FILENO
                                             : ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            throw cannotRead(name, picture::systemReason(errno));
        const auto closeList = qScopeGuard([&] {
            if (!standardInput)
                ::close(descriptor);
        });
        const qint32 source = qint32(m_job.sources.size());
        m_job.sources.push_back(shown);

        QByteArray pending;
        quint32 number = 0;
        auto takeLine = [&](QByteArrayView bytes) {
            ++number;
            // A file name cannot hold one: the rest of the line would be dropped unseen.
            if (bytes.contains('\0'))
                throw UsageError(QStringLiteral("%1, Zeile %2: Die Zeile enthält ein NUL-Zeichen; das ist keine "
                                                "Stempelliste.")
                                     .arg(shown)
                                     .arg(number));
            const QString line = QString::fromUtf8(bytes).trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                addStamp(line, source, number);
        };
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw UserError(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(shown, picture::systemReason(errno)));
            if (got == 0)
                break;
            pending.append(buffer, got);
            qsizetype start = 0;
            for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1)
                takeLine(QByteArrayView(pending).sliced(start, end - start));
            pending.remove(0, start);
            if (pending.size() > maxLineBytes)
                throw UsageError(QStringLiteral("%1, Zeile %2: Die Zeile ist länger als %3 Bytes; das ist keine "
                                                "Stempelliste.")
                                     .arg(shown)
                                     .arg(number + 1)
                                     .arg(maxLineBytes));
        }
        if (!pending.isEmpty())
            takeLine(pending);
    }

    // Room for `count` stamps: a packing run names a thousand tiles, which would otherwise
    // grow the table of names many times over.
    void reserve(qsizetype count)
    {
        m_tiles.reserve(count);
        m_job.tilePaths.reserve(size_t(count));
        m_job.sources.reserve(size_t(count));
        m_job.stamps.reserve(size_t(count));
    }

private:
    void addTile(Stamp &stamp, const QString &tile)
    {
        auto known = m_tiles.constFind(tile);
        if (known == m_tiles.constEnd()) {
            known = m_tiles.insert(tile, qint32(m_job.tilePaths.size()));
            m_job.tilePaths.push_back(tile);
        }
        stamp.tile = *known;
        m_job.stamps.push_back(stamp);
    }

    Job &m_job;
    QHash<QString, qint32> m_tiles;
};

Job parse(QStringList arguments)
{
    // Before Qt's parser would read "-16+0=t.png" as the options 1, 6, +, 0, …
    static const QRegularExpression negativeOffset(QStringLiteral("^-\\d+[+-]\\d+="));
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        if (negativeOffset.match(argument).hasMatch())
            throw UsageError(QStringLiteral("%1: Ein Stempel mit negativem Versatz muss nach -- stehen, etwa "
                                            "„mosaro-stamp TILESET -- %2“.")
                                 .arg(quotedShort(argument), argument));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stempelt Kacheln in ein Tileset, wie „Save“ im Fenster von Mosaro, und schreibt das Tileset am Ende "
        "einmal.\n\n"
        "STEMPEL:\n"
        "  SPALTE,ZEILE=KACHEL  in die Zelle, von 0 an gezählt, Spalte (x) zuerst\n"
        "  +X+Y=KACHEL          an den Pixelversatz X, Y (nach -- auch negativ: -16+0=KACHEL)\n"
        "  KACHEL               in die Zelle nach dem vorigen Stempel, Zeile für Zeile über die Spalten des\n"
        "                       Tilesets; ohne vorigen Stempel in 0,0 oder --start (so packt\n"
        "                       „TILESET kacheln/*.png“ einen Ordner)\n"
        "  @DATEI, @-           weitere Stempel, einer je Zeile, aus einer Datei oder der Standardeingabe\n\n"
        "Ohne --new wird TILESET geöffnet wie mit „Pfad“ und nur auf ganze Kacheln erweitert; mit --grid wächst\n"
        "es auf mindestens so viele Zeilen und Spalten. Mit --new wird TILESET als durchsichtiges Bild in der\n"
        "Größe des Rasters angelegt (anders als „Neu“ im Fenster, das die Pixel des gezeigten Bildes behält).\n\n"
        "Liegt neben TILESET ein Tiled-Tileset NAME.tsx oder NAME.tsj, das dieses Bild beschreibt, wird es bei\n"
        "jedem Schreiben angepasst (Bildgröße, Spalten, Kachelzahl); eine andere Kachelgröße nur mit --tiled.\n\n"
        "Exit-Status: 0 Erfolg; 1 eine Datei konnte nicht gelesen oder geschrieben werden; 2 falscher Aufruf.\n"
        "Bei jedem Fehler bleibt die Tileset-Datei unberührt."));
    const QCommandLineOption tileSize(QStringLiteral("tile-size"),
                                      QStringLiteral("Kachelgröße in Pixeln, 32 oder 48 (Vorgabe %1).")
                                          .arg(document::TileGrid::defaultTileSize),
                                      QStringLiteral("PIXEL"));
    const QCommandLineOption grid(QStringLiteral("grid"),
                                  QStringLiteral("Raster in Kacheln, Zeilen x Spalten (mit --new Vorgabe %1x%2; "
                                                 "ohne die Zahlen, die das Bild decken).")
                                      .arg(document::TileGrid::defaultRows)
                                      .arg(document::TileGrid::defaultColumns),
                                  QStringLiteral("ZEILENxSPALTEN"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Die Zelle einer KACHEL ohne Stelle, vor der kein Stempel steht "
                                                  "(Vorgabe 0,0)."),
                                   QStringLiteral("SPALTE,ZEILE"));
    const QCommandLineOption startNew(QStringLiteral("new"),
                                      QStringLiteral("TILESET neu anlegen: durchsichtig, in der Größe des Rasters."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Mit --new: eine bestehende Datei ersetzen."));
    const QCommandLineOption tiled(QStringLiteral("tiled"),
                                   QStringLiteral("Ein Tiled-Tileset NAME.tsx neben TILESET anlegen, oder ein "
                                                  "bestehendes auf die Kachelgröße umstellen."));
    const QCommandLineOption tiledJson(QStringLiteral("tiled-json"),
                                       QStringLiteral("Wie --tiled, im JSON-Format von Tiled: NAME.tsj."));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Keine Fortschrittszeile und keine Warnungen; Fehler "
                                                        "bleiben."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Diese Hilfe anzeigen."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Die Version anzeigen."));
    parser.addOptions({tileSize, grid, start, startNew, force, tiled, tiledJson, quietOption, help, version});
    parser.addPositionalArgument(QStringLiteral("TILESET"), QStringLiteral("Die Tileset-Datei."));
    parser.addPositionalArgument(QStringLiteral("STEMPEL"), QStringLiteral("Was wohin gestempelt wird."),
                                 QStringLiteral("STEMPEL..."));
    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(Success);
    if (parser.isSet(version))
        parser.showVersion();

    Job job;
    quiet = parser.isSet(quietOption);
    if (parser.isSet(tileSize)) {
        job.tileSize = wholeNumber(parser.value(tileSize), QStringLiteral("--tile-size"));
        if (job.tileSize != 32 && job.tileSize != 48)
            throw UsageError(QStringLiteral("--tile-size muss 32 oder 48 sein, nicht %1.").arg(job.tileSize));
    }
    if (parser.isSet(grid)) {
        const QStringList counts = parser.value(grid).split(QLatin1Char('x'));
        if (counts.size() != 2)
            throw UsageError(QStringLiteral("--grid %1 ist nicht ZEILENxSPALTEN.").arg(quotedShort(parser.value(grid))));
        job.rows = wholeNumber(counts[0], QStringLiteral("--grid: Die Zeilenzahl"));
        job.columns = wholeNumber(counts[1], QStringLiteral("--grid: Die Spaltenzahl"));
        if (job.rows == 0 || job.columns == 0)
            throw UsageError(QStringLiteral("--grid %1: Ein Raster braucht mindestens eine Zeile und eine Spalte.")
                                 .arg(quotedShort(parser.value(grid))));
        job.gridGiven = true;
    }
    if (parser.isSet(start)) {
        const QStringList cell = parser.value(start).split(QLatin1Char(','));
        if (cell.size() != 2)
            throw UsageError(QStringLiteral("--start %1 ist nicht SPALTE,ZEILE.").arg(quotedShort(parser.value(start))));
        job.start = QPoint(wholeNumber(cell[0], QStringLiteral("--start: Die Spalte")),
                           wholeNumber(cell[1], QStringLiteral("--start: Die Zeile")));
    }
    job.startNew = parser.isSet(startNew);
    if (parser.isSet(tiled) && parser.isSet(tiledJson))
        throw UsageError(QStringLiteral("--tiled und --tiled-json schließen einander aus."));
    job.tiledSuffix = parser.isSet(tiled) ? QStringLiteral("tsx") : parser.isSet(tiledJson) ? QStringLiteral("tsj") : QString();
    if (parser.isSet(force) && !job.startNew)
        throw UsageError(QStringLiteral("--force gilt nur mit --new."));

    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        throw UsageError(QStringLiteral("Es fehlen %1. Aufruf: mosaro-stamp [OPTIONEN] TILESET STEMPEL... "
                                        "(mehr mit --help)")
                             .arg(positional.isEmpty() ? QStringLiteral("TILESET und STEMPEL")
                                                       : QStringLiteral("die STEMPEL")));
    job.tileset = positional[0];
    JobParser stamps(job);
    stamps.reserve(positional.size() - 1);
    for (const QString &argument : positional.mid(1)) {
        if (argument.startsWith(QLatin1Char('@'))) {
            stamps.addStampList(argument.mid(1));
        } else {
            job.sources.push_back(argument);
            stamps.addStamp(argument, qint32(job.sources.size() - 1), 0);
        }
    }
    if (job.stamps.empty())
        throw UsageError(QStringLiteral("Es gibt keinen STEMPEL: Die Listen sind leer."));
    if (job.startNew && !parser.isSet(force) && QFileInfo::exists(job.tileset))
        throw UsageError(QStringLiteral("%1 gibt es schon; mit --force wird die Datei ersetzt.").arg(quoted(job.tileset)));
    return job;
}

// Gives every bare TILE its cell: the cell after the previous stamp's, row by row within the
// tileset's `columns`; --start's (0,0 unless given) when no stamp comes before it.
void placeBareStamps(Job &job, int columns)
{
    std::optional<QPoint> previous;
    for (Stamp &stamp : job.stamps) {
        if (stamp.next) {
            QPoint cell = job.start;
            if (previous)
                cell = previous->x() + 1 < columns ? QPoint(previous->x() + 1, previous->y())
                                                   : QPoint(0, previous->y() < INT_MAX ? previous->y() + 1 : INT_MAX);
            stamp.x = cell.x();
            stamp.y = cell.y();
        }
        previous = stamp.cell ? QPoint(stamp.x, stamp.y)
                              : QPoint(document::TileGrid::cellOf(stamp.x, job.tileSize),
                                       document::TileGrid::cellOf(stamp.y, job.tileSize));
    }
}

// Where a stamp's tile goes in the tileset, computed without overflow; none when it lies
// wholly outside.
std::optional<QRect> target(const Job &job, const Stamp &stamp, QSize tile, QSize tileset)
{
    const qint64 scale = stamp.cell ? job.tileSize : 1;
    const qint64 left = stamp.x * scale;
    const qint64 top = stamp.y * scale;
    if (left >= tileset.width() || top >= tileset.height() || left + tile.width() <= 0 || top + tile.height() <= 0)
        return std::nullopt;
    return QRect(int(left), int(top), tile.width(), tile.height()); // within a tile of the picture
}

// Every tile the stamps name, read once each, on every core; a failure names the first stamp
// that wants it.
std::vector<QImage> readTiles(const Job &job)
{
    const qint64 count = qint64(job.tilePaths.size());
    std::vector<QImage> tiles(job.tilePaths.size());
    std::vector<QString> errors(job.tilePaths.size());
    std::vector<qint32> indices(job.tilePaths.size());
    std::iota(indices.begin(), indices.end(), 0);
    std::atomic<qint64> read = 0;
    // A pool of their own: reading a picture may itself wait for work on the global pool.
    QThreadPool readers;
    QtConcurrent::blockingMap(&readers, indices, [&](qint32 index) {
        try {
            tiles[size_t(index)] = picture::load(job.tilePaths[size_t(index)]);
        } catch (const UserError &error) {
            errors[size_t(index)] = error.message();
        }
        progressLine.set(QStringLiteral("Kacheln lesen:"), ++read, count);
    });
    for (const Stamp &stamp : job.stamps)
        if (const QString &error = errors[size_t(stamp.tile)]; !error.isEmpty())
            throw UserError(QStringLiteral("%1: %2").arg(job.origin(stamp), error));
    return tiles;
}

QString outsideWarning(const Job &job, const Stamp &stamp, QSize tileset)
{
    return QStringLiteral("%1: liegt außerhalb des Tilesets (%2 × %3 Pixel), nichts gestempelt.")
        .arg(job.origin(stamp))
        .arg(tileset.width())
        .arg(tileset.height());
}

// The Tiled tileset --tiled asks for, where the write did not already keep one current.
void createTiledTileset(const Job &job, QSize tileset)
{
    if (job.tiledSuffix.isEmpty())
        return;
    const QString tiled = document::besidePicture(job.tileset, job.tiledSuffix);
    if (!QFileInfo::exists(tiled))
        for (const QString &warning : document::createTiledTileset(tiled, job.tileset, tileset, job.tileSize))
            printWarning(warning);
}

// A tile picture of another size is stamped all the same, as the window does; often it is
// the wrong file, so it is said.
void warnOfOtherSizes(const Job &job, const std::vector<QImage> &tiles)
{
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].size() != QSize(job.tileSize, job.tileSize))
            printWarning(QStringLiteral("%1 ist %2 × %3 Pixel groß, keine Kachel von %4 Pixeln; sie wird so gestempelt.")
                             .arg(quoted(job.tilePaths[i]))
                             .arg(tiles[i].width())
                             .arg(tiles[i].height())
                             .arg(job.tileSize));
}

void run(Job &job)
{
    const std::vector<QImage> tiles = readTiles(job);
    warnOfOtherSizes(job, tiles);
    picture::checkSavable(job.tileset);
    // From before the tileset is read until after it is written, so no other writer's
    // stamps get lost in between.
    const picture::WriteLock lock(job.tileset, lockWaitMs);
    progressLine.set(QStringLiteral("Tileset lesen"));

    document::Tileset tileset(document::Tileset::Use::Batch);
    QObject::connect(&tileset, &document::Tileset::warning, &printWarning);
    tileset.setTileSize(job.tileSize);
    tileset.setTileSizeQuestion([&job](const QString &) { return !job.tiledSuffix.isEmpty(); });
    // An existing tileset only grows to whole tiles unless --grid asks for more.
    qint64 rows = job.startNew || job.gridGiven ? job.rows : 0;
    qint64 columns = job.startNew || job.gridGiven ? job.columns : 0;

    // Our own PNG files carry their bands' checksums: then only the bands the stamps touch
    // are decoded and compressed again.
    std::vector<const Stamp *> outside;
    QSize ownSize;
    const bool restamped = !job.startNew && tileset.restampOwnPng(job.tileset, rows, columns, [&](QSize size) {
        ownSize = size;
        progressLine.set(QStringLiteral("Stempeln"));
        placeBareStamps(job, size.width() / job.tileSize);
        std::vector<codec::PngBands::Placed> placed;
        for (const Stamp &stamp : job.stamps) {
            const QImage &tile = tiles[size_t(stamp.tile)];
            if (const std::optional<QRect> rect = target(job, stamp, tile.size(), size))
                placed.push_back({&tile, *rect});
            else
                outside.push_back(&stamp);
        }
        return placed;
    });
    if (restamped) {
        for (const Stamp *stamp : outside)
            printWarning(outsideWarning(job, *stamp, ownSize));
        createTiledTileset(job, ownSize);
        return;
    }

    // On a terminal, reading and writing the tileset say how far they are.
    auto shown = [](const QString &doing) -> codec::Progress {
        if (!progressLine.active())
            return {};
        return [doing](qint64 done, qint64 total) {
            progressLine.setShare(doing, done, total);
            return true;
        };
    };
    tileset.setWriteProgress(shown(QStringLiteral("Tileset schreiben:")));
    if (job.startNew) {
        tileset.setPath(job.tileset);
        tileset.resize(columns * job.tileSize, rows * job.tileSize);
    } else {
        tileset.open(job.tileset, job.tileSize, rows, columns, shown(QStringLiteral("Tileset lesen:")));
    }
    // Everything is read: from here on the tileset is only written.
    placeBareStamps(job, tileset.picture().width() / job.tileSize);

    qint64 stamped = 0;
    for (const Stamp &stamp : job.stamps) {
        progressLine.set(QStringLiteral("Stempeln:"), ++stamped, qint64(job.stamps.size()));
        const QImage &tile = tiles[size_t(stamp.tile)];
        const std::optional<QRect> rect = target(job, stamp, tile.size(), tileset.picture().size());
        if (!rect || tileset.stamp(tile, *rect, job.tileSize).isEmpty())
            printWarning(outsideWarning(job, stamp, tileset.picture().size()));
    }
    progressLine.set(QStringLiteral("Tileset schreiben"));
    tileset.write();
    createTiledTileset(job, tileset.picture().size());
}

} // namespace

int main(int argc, char *argv[])
{
    // Standard input closed by the caller: keep its descriptor from being reused by a file we
    // open, and let "@-" say so instead of reading something else.
    const bool inputClosed = ::fcntl(STDIN_FILENO, F_GETFD) < 0;
    if (inputClosed)
        ::open("/dev/null", O_RDONLY | O_CLOEXEC); // takes descriptor 0
    // Past a file-size limit a write fails with its reason instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);

    // Help and messages name the program, not the path it was started by.
    std::vector<char *> programArguments(argv, argv + argc);
    char programName[] = "mosaro-stamp";
    if (!programArguments.empty())
        programArguments[0] = programName;
    int programArgc = argc;
    QCoreApplication app(programArgc, programArguments.data());
    QCoreApplication::setApplicationName(QStringLiteral("mosaro-stamp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOSARO_VERSION));
    // Qt's own texts (the parser's, the system's) in the language of ours.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    try {
        const QStringList arguments = app.arguments();
        if (inputClosed && arguments.contains(QStringLiteral("@-")))
            throw UserError(QStringLiteral("Die Standardeingabe kann nicht gelesen werden: Sie ist geschlossen."));
        // Known before the lists are read, which may be the long part (a pipe, a FIFO).
        const QStringList options = arguments.mid(0, arguments.indexOf(QStringLiteral("--")));
        if (!options.contains(QStringLiteral("--quiet")) && !options.contains(QStringLiteral("-q"))
            && !options.contains(QStringLiteral("-h")) && !options.contains(QStringLiteral("--help"))
            && ::isatty(STDERR_FILENO)) {
            progressLine.set(QStringLiteral("Stempellisten lesen"));
            progressLine.start();
        }
        Job job = parse(arguments);
        run(job);
        progressLine.stop();
        return Success;
    } catch (const UsageError &error) {
        progressLine.stop();
        printMessage(error.message());
        return UsageFailed;
    } catch (const UserError &error) {
        progressLine.stop();
        printMessage(error.message());
        return FileFailed;
    }
}
