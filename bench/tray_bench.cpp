// Measures bringing many tiles in:
// - packing 1,024 tiles of 32 x 32, and 16,384 of 8 x 8, into a 1024 x 1024 tileset with mosaro-stamp's bare tiles,
//   against ImageMagick's montage, whole processes, same pixels;
// - "Vorrat ab hier stempeln" of 256 tiles into a 4096 x 4096 tileset (one step, one write)
//   against 256 single stamps, each written;
// - a tray of 2,000 tiles: how long the window's event loop is held while they load, and the
//   memory they take against their raw pixels.
// Runs offscreen; prints medians.
//
//   mosaro_tray_bench

#include "picture.h"
#include "pngbands.h"
#include "tileset.h"
#include "tiletray.h"

#include "benchtools.h"

#include <QApplication>
#include <QBuffer>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#include <vector>

using namespace window; // the window layer's classes and its error report

namespace {

using bench::hash;
using bench::median;
using bench::procStatusKiB;
using bench::spawn;
using bench::Spawned;


// A pixel-art tile as a pixel editor exports it: a few flat colours, a transparent border.
QImage makeTile(int side, int index)
{
    QImage tile(side, side, QImage::Format_ARGB32);
    const QRgb colours[] = {qRgb(hash(index, 1) & 0xff, hash(index, 2) & 0xff, hash(index, 3) & 0xff),
                            qRgb(hash(index, 4) & 0xff, hash(index, 5) & 0xff, hash(index, 6) & 0xff), 0xff202020};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool border = x < 2 || y < 2 || x >= side - 2 || y >= side - 2;
            tile.setPixel(x, y, border ? 0 : colours[hash(x / 4, y / 4, index) % 3]);
        }
    return tile;
}

QStringList writeTiles(const QString &folder, int count, int side)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << QStringLiteral("%1/tile%2.png").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        makeTile(side, i).save(paths.last()); // as another program writes them
    }
    return paths;
}


// Pixel for pixel, whatever colour space a file declares.
bool samePixelValues(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < first.height(); ++y)
        if (memcmp(first.constScanLine(y), second.constScanLine(y), size_t(first.width()) * 4) != 0) {
            const auto *p = reinterpret_cast<const QRgb *>(first.constScanLine(y));
            const auto *q = reinterpret_cast<const QRgb *>(second.constScanLine(y));
            for (int x = 0; x < first.width(); ++x)
                if (p[x] != q[x]) {
                    std::printf("first difference at %d, %d: %08x against %08x\n", x, y, p[x], q[x]);
                    return false;
                }
        }
    return true;
}

// Where a packing run's time goes, each part measured on its own: the process starting (a
// run that only prints its version), reading and placing the tiles (a run with all of them
// less a run with one), compressing the tileset (the banded encoder on the packed picture, in
// this process) and syncing it (its bytes written and synced to a file beside it).
void printWhereTheTimeGoes(const QStringList &command, int count, const QString &packed, double totalMs)
{
    std::vector<double> start, one, compress, sync;
    QStringList single = command.mid(0, command.size() - count + 1);
    const QImage picture = picture::load(packed);
    QByteArray bytes;
    for (int round = 0; round < 11; ++round) {
        start.push_back(spawn({command.first(), QStringLiteral("--version")}).ms);
        one.push_back(spawn(single).ms);
        QElapsedTimer timer;
        timer.start();
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        codec::PngBands().write(picture, buffer);
        compress.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QFile file(packed + QStringLiteral(".sync"));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.flush();
        ::fdatasync(file.handle());
        sync.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double reading = qMax(0.0, totalMs - median(one));
    const double rest = totalMs - median(start) - reading - median(compress) - median(sync);
    std::printf("where the %.1f ms go: process start %.1f, reading and placing %d tiles %.1f, compressing %.1f, "
                "syncing %.1f, the rest (the tileset's own setup, locks, rename) %.1f\n",
                totalMs, median(start), count, reading, median(compress), median(sync), rest);
}

// Packs `count` tiles of `side` pixels into a 1024 x 1024 tileset, against montage, in
// `rounds` rounds taking turns.
void packBenchmark(int count, int side, int rounds)
{
    const int columns = 1024 / side;
    QTemporaryDir dir;
    const QStringList tiles = writeTiles(dir.filePath(QStringLiteral("tiles")), count, side);
    const QString ours = dir.filePath(QStringLiteral("ours.png"));
    const QString theirs = dir.filePath(QStringLiteral("montage.png"));
    const QStringList oursCommand = QStringList{QStringLiteral(MOSARO_STAMP), QStringLiteral("--new"), QStringLiteral("--force"),
                                                QStringLiteral("--tile-size"), QString::number(side), QStringLiteral("--grid"),
                                                QStringLiteral("%1x%1").arg(columns), ours}
        + tiles;
    const QStringList montage = QStringList{QStringLiteral("montage")} + tiles
        + QStringList{QStringLiteral("-tile"), QStringLiteral("%1x").arg(columns), QStringLiteral("-geometry"), QStringLiteral("+0+0"),
                      QStringLiteral("-background"), QStringLiteral("none"), theirs};
    std::vector<double> oursTimes, theirTimes;
    qint64 oursPeak = 0, theirPeak = 0;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (const bool first : {round % 2 == 0, round % 2 != 0}) {
            const Spawned run = spawn(first ? oursCommand : montage);
            ok = ok && run.ok;
            (first ? oursTimes : theirTimes).push_back(run.ms);
            (first ? oursPeak : theirPeak) = qMax(first ? oursPeak : theirPeak, run.peakKiB);
        }
    }
    const bool samePixels = ok && samePixelValues(picture::load(ours), QImage(theirs));
    std::printf("\n== packing %d tiles of %d x %d into a 1024 x 1024 tileset, whole processes, median of %d\n", count,
                side, side, rounds);
    std::printf("mosaro-stamp bare tiles: %.1f ms, peak %.1f MiB, %lld bytes\n", median(oursTimes), oursPeak / 1024.0,
                qint64(QFileInfo(ours).size()));
    std::printf("ImageMagick montage:     %.1f ms, peak %.1f MiB, %lld bytes\n", median(theirTimes), theirPeak / 1024.0,
                qint64(QFileInfo(theirs).size()));
    std::printf("ours faster by %.1fx (target at least 10x); same pixels: %s\n", median(theirTimes) / median(oursTimes),
                samePixels ? "yes" : "NO");
    if (count <= 1024)
        printWhereTheTimeGoes(oursCommand, count, ours, median(oursTimes));
}

void trayStampBenchmark()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tileset.png"));
    {
        QImage picture(4096, 4096, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = hash(x / 48, y / 48) % 3 ? qRgb(hash(x / 4, y / 4) & 0x3f, 0x80, 0x40) : 0;
        }
        picture::save(picture, path);
    }
    std::vector<QImage> tiles;
    for (int i = 0; i < 256; ++i)
        tiles.push_back(makeTile(48, i));
    auto cell = [](int i) { return QRect(i % 85 * 48, i / 85 * 48, 48, 48); };

    std::vector<double> wholeTray, singles;
    for (int round = 0; round < 3; ++round) {
        document::Tileset tileset;
        qint64 rows = 1, columns = 1;
        tileset.open(path, 48, rows, columns);
        QList<document::Tileset::Placement> stamps;
        for (int i = 0; i < 256; ++i)
            stamps.push_back({tiles[size_t(i)], cell(i)});
        QElapsedTimer timer;
        timer.start();
        tileset.stampAll(stamps, QStringLiteral("tray"));
        tileset.write();
        wholeTray.push_back(timer.nsecsElapsed() / 1e6);

        tileset.open(path, 48, rows, columns);
        timer.start();
        for (int i = 0; i < 256; ++i) {
            tileset.stamp(tiles[size_t(i)], cell(i), 48);
            tileset.write();
        }
        singles.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("\n== 256 tiles of 48 x 48 into a 4096 x 4096 tileset in the window's document, median of 3\n");
    std::printf("\"Vorrat ab hier stempeln\" (one step, one write): %.1f ms\n", median(wholeTray));
    std::printf("256 single stamps, each written as \"Save\" does: %.1f ms (%.1fx the time)\n", median(singles),
                median(singles) / median(wholeTray));
}


void trayLoadBenchmark()
{
    QTemporaryDir dir;
    const int count = 2000;
    writeTiles(dir.filePath(QStringLiteral("tiles")), count, 48);

    TileTray tray;
    tray.resize(tray.width(), 900);
    tray.show();
    picture::load(dir.filePath(QStringLiteral("tiles/tile0000.png"))); // the reader's plugins, loaded once
    QApplication::processEvents();
    malloc_trim(0);
    const qint64 before = procStatusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestStall = 0;
    QTimer ticker; // how long the event loop goes without turning
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = qMax(longestStall, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    QElapsedTimer call;
    call.start();
    tray.tiles()->add({dir.filePath(QStringLiteral("tiles"))});
    const double addMs = call.nsecsElapsed() / 1e6;
    lastTick = clock.nsecsElapsed();
    while (tray.tiles()->rowCount() < count && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tray.viewport()->repaint(); // thumbnails painted while they arrive
    }
    const double allMs = clock.nsecsElapsed() / 1e6;
    ticker.stop();
    for (int row = 0; row < count; row += 40) { // every thumbnail painted once
        tray.scrollTo(tray.tiles()->index(row));
        tray.viewport()->repaint();
    }
    malloc_trim(0);
    const qint64 grown = procStatusKiB("VmRSS:") - before;
    const double raw = count * 48.0 * 48 * 4 / 1024;
    std::printf("\n== a tray of %d tiles of 48 x 48 (one folder), offscreen window\n", count);
    std::printf("add() returned after %.1f ms; all read after %.1f ms; longest stall of the event loop while "
                "reading: %.1f ms\n",
                addMs, allMs, longestStall / 1e6);
    std::printf("memory grown by %.1f MiB for %.1f MiB of tile pixels: %.2fx (target at most 2x)\n", grown / 1024.0,
                raw / 1024, grown / raw);
}

} // namespace

int main(int argc, char *argv[])
{
    // The packing runs in a small process of its own: a child started by posix_spawn shares
    // this process's memory until it executes, and the system counts that toward the child's
    // peak, so from the window's process every peak would read as at least its size.
    if (argc == 2 && qstrcmp(argv[1], "pack") == 0) {
        QCoreApplication app(argc, argv);
        // Eleven rounds, taking turns: on a busy shared machine five left the median to chance.
        packBenchmark(1024, 32, 11);
        // The smallest tiles of retro sets: montage takes seconds a run, so fewer rounds.
        packBenchmark(16384, 8, 3);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Mosaro tray benchmark, %d cores\n", QThread::idealThreadCount());
    trayLoadBenchmark();
    std::fflush(stdout);
    QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("pack")});
    trayStampBenchmark();
    return 0;
}
