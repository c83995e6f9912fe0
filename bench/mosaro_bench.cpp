// Measures stamping a tile into a large tileset and writing the whole file, with Mosaro's
// own path (the functions the "Save" command calls) side by side with the usual tools,
// alternating the methods in one run. Prints median times, peak memory, file sizes and
// the ratios of ours to each peer.
//
//   mosaro_bench [SIDE...]                     the benchmark (default 1024 4096 8192)
//   mosaro_bench history [SIDE...]             undo, redo and the first stamp after an open
//                                              (default 4096 8192), and the memory of 1,000
//                                              stamps with their history
//   mosaro_bench command                       100 stamps into a 4096 x 4096 PNG as whole
//                                              processes: mosaro-stamp, ImageMagick, Pillow
//   mosaro_bench opening                       opening PNG files of other programs and our own
//                                              against Qt's reader, time and peak memory
//   mosaro_bench serve METHOD TILESET TILE OUT a worker holding one tileset in memory
//   mosaro_bench inputs FOLDER SIDE            writes tileset.png and tile.png
//   mosaro_bench stamps TILESET TILE COUNT     a worker stamping COUNT times, for its memory

#include "picture.h"
#include "pngbands.h"
#include "stamphistory.h"
#include "tileset.h"
#include "usererror.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

using bench::hash;
using bench::median;
using bench::procStatusKiB;
using bench::resetPeakMemory;
using bench::spawn;
using bench::Spawned;

constexpr int tileSide = 48;
// Sides of the benchmark tilesets are multiples of this grid, so opening them adds no pixels.
constexpr int gridSide = 32;
constexpr int rounds = 5; // measured, after one warm-up round


// A pixel-art-like tileset: tiles of a few kinds (empty, grass, bricks, water, an object
// on a clear ground), each from a small palette, so it compresses like real artwork.
QImage makeTileset(int side)
{
    static const QRgb grass[] = {0xff3a7d44, 0xff4b9a52, 0xff2f6b3a, 0xff5cae5a};
    static const QRgb brick[] = {0xff8c5a2b, 0xff9e6b38, 0xff5d3a1a};
    static const QRgb water[] = {0xff3a6fb0, 0xff4a80c4, 0xff2d5c96, 0xffaad4f0};
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int tx = x / tileSide, ty = y / tileSide, px = x % tileSide, py = y % tileSide;
            const quint32 kind = hash(tx, ty) % 5;
            const quint32 noise = hash(tx * 64 + px / 2, ty * 64 + py / 2, kind);
            QRgb pixel = 0;
            switch (kind) {
            case 0: break; // empty, transparent
            case 1: pixel = grass[noise % 4]; break;
            case 2: pixel = (py % 12 == 0 || (px + (py / 12) * 12) % 24 == 0) ? brick[2] : brick[noise % 2]; break;
            case 3: pixel = water[(noise % 7 == 0) ? 3 : noise % 3]; break;
            case 4: { // a round object on a clear ground, with a soft edge
                const int dx = px - 24, dy = py - 24, d = dx * dx + dy * dy;
                if (d < 18 * 18)
                    pixel = d > 16 * 16 ? qRgba(90, 60, 30, 128) : grass[noise % 2] ^ 0x00202000;
                break;
            }
            }
            row[x] = pixel;
        }
    }
    return image;
}

// A second kind of artwork, unlike the first: tiles of 48 with transparent cut-outs,
// half-transparent shadows, outlined blobs, bricks and speckles; sides that are no multiple
// of 48 make the picture grow to whole tiles when it is opened at 48.
QImage makePixelArtTileset(int side)
{
    static const QRgb stone[] = {0xff6e6a64, 0xff7f7a72, 0xff5a5650};
    static const QRgb moss[] = {0xff4e7a30, 0xff5f8e3a, 0xff3c5f24};
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int tx = x / tileSide, ty = y / tileSide, px = x % tileSide, py = y % tileSide;
            const quint32 kind = hash(tx, ty, 11) % 6;
            const quint32 noise = hash(x, y, kind);
            const int dx = px - 24, dy = py - 20, d = dx * dx + dy * dy;
            QRgb pixel = 0;
            switch (kind) {
            case 0: // a cut-out: moss with holes
                pixel = hash(px / 6, py / 6, tx + ty) % 4 == 0 ? 0 : moss[noise % 3];
                break;
            case 1: // bricks with mortar
                pixel = (py % 8 == 0 || (px + (py / 8 % 2) * 8) % 16 == 0) ? 0xffc8c0b0 : (noise % 5 ? 0xff9a4a30 : 0xff85402a);
                break;
            case 2: // speckles on stone
                pixel = noise % 9 == 0 ? 0xffe0dcd0 : stone[hash(px / 3, py / 3, tx) % 3];
                break;
            case 3: { // an outlined blob with its shadow
                const int sx = px - 26, sy = py - 40, shadow = sx * sx + 4 * sy * sy;
                if (d < 14 * 14)
                    pixel = d > 12 * 12 ? 0xff1a1a20 : (dx + dy < -6 ? 0xff8ad0ff : 0xff3a90d0);
                else if (shadow < 16 * 16)
                    pixel = qRgba(0, 0, 0, 90);
                break;
            }
            case 4: // grass, its top edge ragged into the clear
                pixel = py < 6 + int(hash(px, tx) % 5) ? 0 : moss[noise % 3];
                break;
            default: // empty
                break;
            }
            row[x] = pixel;
        }
    }
    return image;
}

QImage makeTile()
{
    QImage tile(tileSide, tileSide, QImage::Format_ARGB32);
    for (int y = 0; y < tileSide; ++y)
        for (int x = 0; x < tileSide; ++x) {
            const int dx = x - 24, dy = y - 24, d = dx * dx + dy * dy;
            tile.setPixel(x, y, d < 20 * 20 ? qRgba(200, 40 + (hash(x / 3, y / 3) % 4) * 30, 40, 255)
                                : d < 22 * 22 ? qRgba(30, 30, 30, 160) : 0);
        }
    return tile;
}


// Qt's reader as the program would use it: with the program's allocation limit, not Qt's
// default of 128 MiB, which refuses an 8192 x 8192 picture. Null when it cannot read the file.
QImage readByQt(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAllocationLimit(int(picture::maxBytes >> 20) + 1);
    return reader.read();
}

// Opens a benchmark tileset as the window does, on a grid that divides its side, so that
// it keeps its size.
void openExactly(document::Tileset &document, const QString &path)
{
    qint64 rows = 0;
    qint64 columns = 0;
    document.open(path, gridSide, rows, columns);
}

// A worker: one tileset in memory, stamped and saved on each "stamp X Y" line.
int serve(const QString &method, const QString &tilesetPath, const QString &tilePath, const QString &out)
{
    const qint64 baseline = procStatusKiB("VmRSS:");
    // Ours goes the window's way, through the tileset document; its first write compresses
    // every band, as a save without background preparation does.
    document::Tileset document(document::Tileset::Use::Batch);
    QImage tileset;
    if (method == QLatin1String("ours")) {
        openExactly(document, tilesetPath);
        document.setPath(out);
    } else {
        tileset = picture::load(tilesetPath);
    }
    const QImage tile = picture::load(tilePath);
    resetPeakMemory();

    std::function<void()> save;
    std::function<void(const QRect &)> stamp = [&](const QRect &target) { picture::stamp(tileset, tile, target); };
    if (method == QLatin1String("ours")) {
        save = [&] { document.write(); };
        stamp = [&](const QRect &target) { document.stamp(tile, target, gridSide); };
    } else if (method == QLatin1String("qt")) {
        save = [&] { QImageWriter(out, "png").write(tileset); };
    } else { // raw: the pixels written as they are, the floor for any file write
        save = [&] {
            QFile file(out);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(reinterpret_cast<const char *>(tileset.constBits()), tileset.sizeInBytes());
        };
    }
    QElapsedTimer timer;
    timer.start();
    save();
    std::printf("first %.2f\n", timer.nsecsElapsed() / 1e6);
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        int x = 0, y = 0;
        if (std::sscanf(line, "stamp %d %d", &x, &y) != 2)
            break;
        timer.restart();
        stamp(QRect(x, y, tileSide, tileSide));
        save();
        std::printf("ms %.3f\n", timer.nsecsElapsed() / 1e6);
        std::fflush(stdout);
    }
    std::printf("peak %lld\n", procStatusKiB("VmHWM:") - baseline);
    std::fflush(stdout);
    return 0;
}

struct Worker
{
    QProcess process;
    QString readLine(const char *prefix)
    {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(600000))
                qFatal("worker stopped: %s", process.readAllStandardError().constData());
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String(prefix)))
            qFatal("worker said %s", qPrintable(line));
        return line.section(QLatin1Char(' '), 1, 1);
    }
    double stamp(int x, int y)
    {
        process.write(QStringLiteral("stamp %1 %2\n").arg(x).arg(y).toLatin1());
        return readLine("ms").toDouble();
    }
};


double mib(qint64 bytes)
{
    return bytes / 1048576.0;
}

// What the stamp-and-write rounds measured, per method.
struct StampRounds
{
    std::map<QString, std::vector<double>> times;
    std::map<QString, qint64> peak; // KiB
    bool imagemagickOk = true;
};

// The methods that keep the tileset in memory, each in a process of its own, ready to stamp.
std::map<QString, Worker> startWorkers(const QString &self, const QString &benchDir, const QString &tilesetPath,
                                       const QString &tilePath, const std::map<QString, QString> &outputs)
{
    std::map<QString, Worker> workers;
    for (const QString &name : {QStringLiteral("ours"), QStringLiteral("qt"), QStringLiteral("raw")}) {
        workers[name].process.start(self, {QStringLiteral("serve"), name, tilesetPath, tilePath, outputs.at(name)});
        workers[name].readLine("first");
    }
    workers[QStringLiteral("pillow")].process.start(
        QStringLiteral("/usr/bin/python3"),
        {benchDir + QStringLiteral("/pillow_worker.py"), tilesetPath, tilePath, outputs.at(QStringLiteral("pillow"))});
    workers[QStringLiteral("pillow")].readLine("ready");
    return workers;
}

// Each method stamps the tile at the same places and writes the whole file, round after
// round; ImageMagick as a command per stamp. The first round only warms up.
StampRounds stampRounds(int side, const QString &self, const QString &benchDir, const QString &tilesetPath,
                        const QString &tilePath, const QStringList &names, const std::map<QString, QString> &outputs)
{
    std::map<QString, Worker> workers = startWorkers(self, benchDir, tilesetPath, tilePath, outputs);
    qputenv("MAGICK_CONFIGURE_PATH", (benchDir + QStringLiteral("/imagemagick")).toLocal8Bit());
    StampRounds measured;
    qint64 imagemagickPeak = 0;
    const int columns = side / tileSide;
    for (int round = 0; round <= rounds; ++round) {
        const int x = (round * 7 + 3) % columns * tileSide;
        const int y = (round * 5 + 1) % columns * tileSide;
        for (int i = 0; i < names.size(); ++i) {
            const QString &name = names[(i + round) % names.size()]; // alternate the order too
            ::sync(); // no method waits behind the previous one's pending writes
            double ms;
            if (name == QLatin1String("imagemagick")) {
                const Spawned run = spawn({QStringLiteral("composite"), QStringLiteral("-geometry"),
                                           QStringLiteral("+%1+%2").arg(x).arg(y), tilePath, outputs.at(name),
                                           outputs.at(name)});
                measured.imagemagickOk = measured.imagemagickOk && run.ok;
                imagemagickPeak = qMax(imagemagickPeak, run.peakKiB);
                ms = run.ms;
            } else {
                ms = workers[name].stamp(x, y);
            }
            if (round > 0)
                measured.times[name].push_back(ms);
        }
    }
    for (auto &[name, worker] : workers) {
        worker.process.write("quit\n");
        measured.peak[name] = worker.readLine("peak").toLongLong();
        worker.process.waitForFinished();
    }
    measured.peak[QStringLiteral("imagemagick")] = imagemagickPeak;
    return measured;
}

void printStampRounds(const QStringList &names, const std::map<QString, QString> &outputs, StampRounds &measured)
{
    const std::map<QString, const char *> labels{{QStringLiteral("ours"), "Mosaro (stamp + banded PNG)"},
                                                 {QStringLiteral("qt"), "Qt QImageWriter, default PNG"},
                                                 {QStringLiteral("pillow"), "Pillow, default PNG"},
                                                 {QStringLiteral("imagemagick"), "ImageMagick composite"},
                                                 {QStringLiteral("raw"), "raw pixels written (floor)"}};
    const double ours = median(measured.times[QStringLiteral("ours")]);
    std::printf("%-30s %12s %12s %10s %14s\n", "method", "median ms", "peak MiB", "file MiB", "ours faster by");
    for (const QString &name : names) {
        const double ms = median(measured.times[name]);
        std::printf("%-30s %12.1f %12.1f %10.2f %13.1fx%s\n", labels.at(name), ms, measured.peak[name] / 1024.0,
                    mib(QFileInfo(outputs.at(name)).size()), ms / ours,
                    name == QLatin1String("imagemagick") && !measured.imagemagickOk ? "  (failed)" : "");
    }
    std::printf("(peak memory: ours, Qt and raw from the worker's high-water mark after loading, less its\n"
                " start-up size; Pillow and ImageMagick for the whole process. ImageMagick runs with the\n"
                " wider resource policy in bench/imagemagick/policy.xml.)\n");

    // Checks that every writer's file holds the same picture (ours against Qt's).
    const QImage oursRead = QImage(outputs.at(QStringLiteral("ours"))).convertToFormat(QImage::Format_ARGB32);
    const QImage qtRead = QImage(outputs.at(QStringLiteral("qt"))).convertToFormat(QImage::Format_ARGB32);
    std::printf("ours and Qt's files decode to the same pixels: %s\n", oursRead == qtRead ? "yes" : "NO");
}

// The first save of a freshly opened tileset, and opening it, alternating ours and Qt's; gives
// the first saves' medians, ours and Qt's.
std::pair<double, double> firstSaveAndOpen(const QImage &tileset, const std::map<QString, QString> &outputs)
{
    std::vector<double> ourFirst, qtFirst, ourOpen, qtOpen;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        codec::PngBands fresh;
        picture::save(tileset, outputs.at(QStringLiteral("ours")), &fresh);
        ourFirst.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QImageWriter(outputs.at(QStringLiteral("qt")), "png").write(tileset);
        qtFirst.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        picture::load(outputs.at(QStringLiteral("ours")));
        ourOpen.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        qtOpen.push_back(!readByQt(outputs.at(QStringLiteral("ours"))).isNull() ? timer.nsecsElapsed() / 1e6 : -1);
    }
    std::printf("first full save:  ours %8.1f ms, Qt %8.1f ms  (ours faster by %.1fx)\n", median(ourFirst),
                median(qtFirst), median(qtFirst) / median(ourFirst));
    if (*std::min_element(qtOpen.begin(), qtOpen.end()) < 0)
        std::printf("open the tileset: ours %8.1f ms, Qt failed to read it\n", median(ourOpen));
    else
        std::printf("open the tileset: ours %8.1f ms, Qt %8.1f ms  (ours faster by %.1fx)\n", median(ourOpen),
                    median(qtOpen), median(qtOpen) / median(ourOpen));
    return {median(ourFirst), median(qtFirst)};
}

// Another format: ours goes through Qt's writer, plus the durable safe write.
void saveAsBmp(const QImage &tileset, const QTemporaryDir &dir)
{
    std::vector<double> ourBmp, qtBmp, qtSafeBmp;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        picture::save(tileset, dir.filePath(QStringLiteral("ours.bmp")));
        ourBmp.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QImageWriter(dir.filePath(QStringLiteral("qt.bmp")), "bmp").write(tileset);
        qtBmp.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        QSaveFile file(dir.filePath(QStringLiteral("qtsafe.bmp")));
        file.open(QIODevice::WriteOnly);
        QImageWriter(&file, "bmp").write(tileset);
        file.commit();
        qtSafeBmp.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("save as BMP:      ours %8.1f ms, Qt %8.1f ms, Qt through QSaveFile (synced) %8.1f ms\n"
                "                  (ours takes %.2fx Qt's time, %.2fx that of Qt's synced write)\n",
                median(ourBmp), median(qtBmp), median(qtSafeBmp), median(ourBmp) / median(qtBmp),
                median(ourBmp) / median(qtSafeBmp));
}

void benchmark(int side, const QString &self, const QString &benchDir)
{
    QTemporaryDir dir;
    const QString tilesetPath = dir.filePath(QStringLiteral("tileset.png"));
    const QString tilePath = dir.filePath(QStringLiteral("tile.png"));
    // Made by a child: a spawned command starts from its parent's peak memory, so ImageMagick's
    // figure is its own only while this process stays small.
    QProcess inputs;
    inputs.start(self, {QStringLiteral("inputs"), dir.path(), QString::number(side)});
    inputs.waitForFinished(-1);
    const qint64 raw = qint64(side) * side * 4;
    std::printf("\n== %d x %d RGBA tileset (%.1f MiB raw), stamp a %d x %d tile and write the whole file\n", side,
                side, mib(raw), tileSide, tileSide);

    const QStringList names{QStringLiteral("ours"), QStringLiteral("qt"), QStringLiteral("pillow"),
                            QStringLiteral("imagemagick"), QStringLiteral("raw")};
    std::map<QString, QString> outputs;
    for (const QString &name : names) {
        outputs[name] = dir.filePath(name + (name == QLatin1String("raw") ? QStringLiteral(".bin") : QStringLiteral(".png")));
        QFile::copy(tilesetPath, outputs[name]);
    }
    StampRounds measured = stampRounds(side, self, benchDir, tilesetPath, tilePath, names, outputs);
    printStampRounds(names, outputs, measured);

    const QImage tileset = picture::load(tilesetPath);
    const auto [ourFirst, qtFirst] = firstSaveAndOpen(tileset, outputs);
    if (side <= 4096)
        saveAsBmp(tileset, dir);

    const double ours = median(measured.times[QStringLiteral("ours")]);
    std::printf("targets: stamp+save vs Qt %.0fx, vs Pillow %.0fx; %.1f ms per stamp; first save vs Qt %.1fx;\n"
                "         file %.0f%% of Pillow's; peak %.2f x raw size\n",
                median(measured.times[QStringLiteral("qt")]) / ours, median(measured.times[QStringLiteral("pillow")]) / ours,
                ours, qtFirst / ourFirst,
                100.0 * QFileInfo(outputs[QStringLiteral("ours")]).size() / QFileInfo(outputs[QStringLiteral("pillow")]).size(),
                measured.peak[QStringLiteral("ours")] * 1024.0 / raw);
    std::fflush(stdout);
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Stamp, undo and redo, each with the whole file written, as the window does them.
void historyBenchmark(int side)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tileset.png"));
    picture::save(makeTileset(side), path);
    const QImage tile = makeTile();
    std::printf("\n== %d x %d tileset, stamp / undo / redo of a %d x %d tile, each writing the whole PNG\n", side,
                side, tileSide, tileSide);

    // The first stamp after an open, when the user takes a second to place the tile, against
    // the same without the background preparation and against a later stamp.
    std::vector<double> firstPrepared, firstUnprepared;
    for (int round = 0; round < 3; ++round) {
        for (const bool prepared : {true, false}) {
            document::Tileset document(prepared ? document::Tileset::Use::Interactive : document::Tileset::Use::Batch);
            openExactly(document, path);
            QThread::msleep(1000);
            QElapsedTimer timer;
            timer.start();
            document.stamp(tile, QRect(48, 48, tileSide, tileSide), gridSide);
            document.write();
            (prepared ? firstPrepared : firstUnprepared).push_back(msSince(timer));
        }
    }

    document::Tileset document;
    openExactly(document, path);
    document.write();
    std::vector<double> stamps, undos, redos;
    const int columns = side / tileSide;
    for (int round = 0; round < 2 * rounds; ++round) {
        const QRect target((round * 7 + 3) % columns * tileSide, (round * 5 + 1) % columns * tileSide, tileSide,
                           tileSide);
        QElapsedTimer timer;
        timer.start();
        document.stamp(tile, target, gridSide);
        document.write();
        stamps.push_back(msSince(timer));
        timer.restart();
        document.undo();
        undos.push_back(msSince(timer));
        timer.restart();
        document.redo();
        redos.push_back(msSince(timer));
    }
    const double stamp = median(stamps);
    std::printf("stamp + save      %8.1f ms\n", stamp);
    std::printf("undo + save       %8.1f ms  (%.2f x a stamp)\n", median(undos), median(undos) / stamp);
    std::printf("redo + save       %8.1f ms  (%.2f x a stamp)\n", median(redos), median(redos) / stamp);
    std::printf("first stamp after an open and 1 s: %8.1f ms prepared in the background (%.2f x a later stamp),\n"
                "                                   %8.1f ms without (%.2f x)\n",
                median(firstPrepared), median(firstPrepared) / stamp, median(firstUnprepared),
                median(firstUnprepared) / stamp);
    std::fflush(stdout);
}

// A worker: opens the tileset and stamps it COUNT times with history, saving each time,
// then prints its peak memory over its size before the open, and the history's kept bytes.
int stampMany(const QString &tilesetPath, const QString &tilePath, int count)
{
    const qint64 baseline = procStatusKiB("VmRSS:");
    document::Tileset document;
    openExactly(document, tilesetPath);
    const QImage tile = picture::load(tilePath);
    resetPeakMemory();
    const int columns = document.picture().width() / tileSide;
    for (int i = 0; i < count; ++i) {
        const QRect target(i * 7 % columns * tileSide, i * 13 % columns * tileSide, tileSide, tileSide);
        document.stamp(tile, target, gridSide);
        document.write();
    }
    std::printf("peak %lld kept %lld\n", procStatusKiB("VmHWM:") - baseline, document.history().keptBytes());
    return 0;
}

void historyMemory(const QString &self)
{
    constexpr int side = 4096;
    constexpr int count = 1000;
    QTemporaryDir dir;
    const QString tilesetPath = dir.filePath(QStringLiteral("tileset.png"));
    const QString tilePath = dir.filePath(QStringLiteral("tile.png"));
    picture::save(makeTileset(side), tilesetPath);
    picture::save(makeTile(), tilePath);
    QProcess worker;
    worker.start(self, {QStringLiteral("stamps"), tilesetPath, tilePath, QString::number(count)});
    worker.waitForFinished(-1);
    const QStringList f = QString::fromUtf8(worker.readAllStandardOutput()).split(QLatin1Char(' '));
    const double peak = f.value(1).toDouble() / 1024;
    const double kept = mib(f.value(3).toLongLong());
    const double raw = mib(qint64(side) * side * 4);
    std::printf("\n== memory of %d stamps with their history on a %d x %d tileset\n"
                "peak %.1f MiB over the process before the open; raw tileset %.1f MiB + kept rectangles %.1f MiB"
                "\n= %.2f x (raw + kept)\n",
                count, side, side, peak, raw, kept, peak / (raw + kept));
}

int writeInputs(const QString &folder, int side, bool pixelArt = false)
{
    picture::save(pixelArt ? makePixelArtTileset(side) : makeTileset(side), folder + QStringLiteral("/tileset.png"));
    picture::save(makeTile(), folder + QStringLiteral("/tile.png"));
    return 0;
}

// A child that opens one file, with picture::load ("ours") or Qt's reader ("qt"), and prints
// the time the open took and the memory it added at its peak.
int openOnce(const QString &path, const QString &method)
{
    resetPeakMemory();
    const qint64 before = procStatusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QImage image;
    try {
        image = method == QLatin1String("ours") ? picture::load(path) : readByQt(path);
        if (method == QLatin1String("qt32")) // as the picture layer keeps pictures
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    } catch (const UserError &) {
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%f %lld %d\n", ms, procStatusKiB("VmHWM:") - before, image.isNull() ? 0 : 1);
    return 0;
}

int writeOpenInputs(const QString &folder, int side)
{
    const QImage tileset = makeTileset(side);
    QImageWriter(folder + QStringLiteral("/qt.png"), "png").write(tileset);
    picture::save(tileset, folder + QStringLiteral("/ours.png"));
    QImageWriter(folder + QStringLiteral("/pixelart-qt.png"), "png").write(makePixelArtTileset(side));
    return 0;
}

// Opening PNG tilesets as other programs write them, and our own, against Qt's reader: each
// open in a process of its own, alternating, so its time and peak memory are the open's alone.
void openBenchmark(const QString &self)
{
    std::printf("\n== opening PNG files, median of 5 opens each in a process of its own; peak is the memory the "
                "open added, against the raw picture plus the file\n");
    std::printf("(Qt: its reader alone; Qt+32: then converted to 32-bit pixels, as the program keeps them)\n");
    std::printf("%-34s %9s %9s %9s %9s %8s %9s %15s\n", "file", "file MiB", "ours ms", "Qt ms", "Qt+32 ms", "faster",
                "than+32", "peak/(raw+file)");
    for (const int side : {4096, 8192}) {
        QTemporaryDir dir;
        QProcess inputs;
        inputs.start(self, {QStringLiteral("openinputs"), dir.path(), QString::number(side)});
        inputs.waitForFinished(-1);
        QProcess others;
        others.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import os, sys\nfrom PIL import Image\nd, side = sys.argv[1], int(sys.argv[2])\n"
                                     "Image.open(d + '/qt.png').save(d + '/pillow.png')\n"
                                     "Image.open(d + '/pixelart-qt.png').save(d + '/pixelart.png')\n"
                                     "Image.frombytes('RGB', (side, side), os.urandom(side * side * 3)).save(d + '/noisy.png')\n"),
                      dir.path(), QString::number(side)});
        others.waitForFinished(-1);
        // Debian's resource policy for ImageMagick refuses to write the larger picture.
        const bool magickMade = QProcess::execute(QStringLiteral("convert"), {dir.filePath(QStringLiteral("qt.png")),
                                                                             dir.filePath(QStringLiteral("magick.png"))})
            == 0;
        const std::vector<std::pair<const char *, const char *>> files{{"pillow.png", "tileset-like, by Pillow"},
                                                                        {"pixelart.png", "pixel art, by Pillow"},
                                                                        {"magick.png", "tileset-like, by ImageMagick"},
                                                                        {"noisy.png", "noise, by Pillow"},
                                                                        {"ours.png", "our own banded file"}};
        for (const auto &[name, label] : files) {
            const QString path = dir.filePath(QLatin1String(name));
            if (!magickMade && QLatin1String(name) == QLatin1String("magick.png")) {
                std::printf("%d x %d tileset-like, by ImageMagick: not made, ImageMagick's resource limits refused it\n",
                            side, side);
                continue;
            }
            std::map<QString, std::vector<double>> times;
            std::map<QString, qint64> peaks;
            bool ok = true;
            for (int round = 0; round < 5; ++round) {
                for (const QString &method : {QStringLiteral("ours"), QStringLiteral("qt"), QStringLiteral("qt32")}) {
                    QProcess open;
                    open.start(self, {QStringLiteral("open"), path, method});
                    open.waitForFinished(-1);
                    const QStringList f = QString::fromUtf8(open.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
                    ok = ok && f.value(2) == QLatin1String("1");
                    times[method].push_back(f.value(0).toDouble());
                    peaks[method] = qMax(peaks[method], f.value(1).toLongLong());
                }
            }
            const double fileMiB = mib(QFileInfo(path).size());
            const double raw = mib(qint64(side) * side * 4);
            const QString row = QStringLiteral("%1 x %1 %2").arg(side).arg(QLatin1String(label));
            if (!ok) {
                std::printf("%-34s %9.1f   a read failed\n", qPrintable(row), fileMiB);
                continue;
            }
            const double ours = median(times[QStringLiteral("ours")]), qt = median(times[QStringLiteral("qt")]),
                         qt32 = median(times[QStringLiteral("qt32")]);
            std::printf("%-34s %9.1f %9.1f %9.1f %9.1f %7.1fx %8.1fx %15.2f\n", qPrintable(row), fileMiB, ours, qt, qt32,
                        qt / ours, qt32 / ours, peaks[QStringLiteral("ours")] / 1024.0 / (raw + fileMiB));
        }
    }
    std::printf("targets: tileset-like files at least 3x Qt, our own at least 4x, noise no slower; peak at most 1.2\n");
    std::fflush(stdout);
}

// The same 100 stamps as one command each for mosaro-stamp, ImageMagick and a Pillow script,
// timed as whole processes from start to the written file.
void commandBenchmark(const QString &self, const QString &benchDir, bool writtenByPillow, bool pixelArt)
{
    constexpr int side = 4096;
    constexpr int count = 100;
    QTemporaryDir dir;
    // Made by a child process: a child inherits its parent's peak memory, so the parent
    // that starts the measured commands stays small.
    QProcess inputs;
    inputs.start(self, {pixelArt ? QStringLiteral("pixelartinputs") : QStringLiteral("inputs"), dir.path(),
                        QString::number(side)});
    inputs.waitForFinished(-1);
    const QString tilesetPath = dir.filePath(QStringLiteral("tileset.png"));
    const QString tilePath = dir.filePath(QStringLiteral("tile.png"));
    if (writtenByPillow) // the tileset as another program wrote it
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[1])"),
                           tilesetPath});
    else if (pixelArt) // as mosaro-stamp leaves it: grown to whole tiles of 48
        spawn({QStringLiteral(MOSARO_STAMP), QStringLiteral("--quiet"), tilesetPath, QStringLiteral("0,0=") + tilePath});

    // Tiles of 48 on a grid of 32, as offsets: --quiet keeps the size warnings out of the table.
    QStringList ours{QStringLiteral(MOSARO_STAMP), QStringLiteral("--quiet"), QStringLiteral("--tile-size"),
                     pixelArt ? QStringLiteral("48") : QStringLiteral("32"), dir.filePath(QStringLiteral("ours.png"))};
    QStringList imagemagick{QStringLiteral("convert"), tilesetPath};
    QStringList pillow{QStringLiteral("/usr/bin/python3"), benchDir + QStringLiteral("/pillow_stamps.py"), tilesetPath,
                       tilePath, dir.filePath(QStringLiteral("pillow.png"))};
    for (int i = 0; i < count; ++i) {
        const int x = int(hash(i, 1) % (side - tileSide)), y = int(hash(i, 2) % (side - tileSide));
        ours << QStringLiteral("+%1+%2=%3").arg(x).arg(y).arg(tilePath);
        imagemagick << tilePath << QStringLiteral("-geometry") << QStringLiteral("+%1+%2").arg(x).arg(y)
                    << QStringLiteral("-composite");
        pillow << QStringLiteral("%1,%2").arg(x).arg(y);
    }
    imagemagick << dir.filePath(QStringLiteral("imagemagick.png"));
    qputenv("MAGICK_CONFIGURE_PATH", (benchDir + QStringLiteral("/imagemagick")).toLocal8Bit());

    const std::vector<std::pair<const char *, QStringList>> methods{
        {"mosaro-stamp", ours}, {"ImageMagick convert", imagemagick}, {"Pillow script", pillow}};
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, qint64> peaks;
    std::map<std::string, bool> ok;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < methods.size(); ++i) {
            const auto &[name, command] = methods[(i + round) % methods.size()];
            if (command == ours) { // mosaro-stamp stamps into the tileset: a fresh copy each time
                QFile::remove(dir.filePath(QStringLiteral("ours.png")));
                QFile::copy(tilesetPath, dir.filePath(QStringLiteral("ours.png")));
            }
            ::sync();
            const Spawned run = spawn(command);
            times[name].push_back(run.ms);
            peaks[name] = qMax(peaks[name], run.peakKiB);
            ok[name] = (round == 0 || ok[name]) && run.ok;
        }
    }
    const double raw = mib(qint64(side) * side * 4);
    const double oursMs = median(times["mosaro-stamp"]);
    std::printf("\n== %d stamps of a %d x %d tile into a %d x %d PNG tileset (%s) %s, one whole process each\n", count,
                tileSide, tileSide, side, side, pixelArt ? "pixel art in tiles of 48, grown to whole tiles" : "benchmark art",
                writtenByPillow ? "written by Pillow" : "written by mosaro-stamp");
    std::printf("%-22s %10s %10s %10s %16s\n", "method", "median ms", "peak MiB", "file MiB", "ours faster by");
    const std::map<std::string, QString> outputs{{"mosaro-stamp", dir.filePath(QStringLiteral("ours.png"))},
                                                 {"ImageMagick convert", dir.filePath(QStringLiteral("imagemagick.png"))},
                                                 {"Pillow script", dir.filePath(QStringLiteral("pillow.png"))}};
    for (const auto &[name, command] : methods) {
        const double ms = median(times[name]);
        std::printf("%-22s %10.1f %10.1f %10.2f %15.1fx%s\n", name, ms, peaks[name] / 1024.0,
                    mib(QFileInfo(outputs.at(name)).size()), ms / oursMs, ok[name] ? "" : "  (failed)");
    }
    std::printf("targets: faster than ImageMagick %.1fx and Pillow %.1fx (at least %s); file %.2f x Pillow's "
                "(at most 1.1); peak %.2f x the raw tileset of %.0f MiB (at most 1.5)\n",
                median(times["ImageMagick convert"]) / oursMs, median(times["Pillow script"]) / oursMs,
                writtenByPillow ? "4x ImageMagick" : "3x",
                double(QFileInfo(outputs.at("mosaro-stamp")).size()) / QFileInfo(outputs.at("Pillow script")).size(),
                peaks["mosaro-stamp"] / 1024.0 / raw, raw);
    std::fflush(stdout);
}

// mosaro-stamp on its own tilesets (mostly transparent, 48-pixel cells): one stamp at each
// side, where only the bands a stamp touches are decoded and written again, and a row of 16
// tiles against ImageMagick doing the same composites.
void bandsBenchmark(const QString &self)
{
    QTemporaryDir dir;
    QProcess inputs; // the tile, made by a child so this process stays small
    inputs.start(self, {QStringLiteral("inputs"), dir.path(), QStringLiteral("48")});
    inputs.waitForFinished(-1);
    const QString tilePath = dir.filePath(QStringLiteral("tile.png"));
    std::printf("\n== one stamp of a %d x %d tile into mosaro-stamp's own tileset, whole process, median of %d\n",
                tileSide, tileSide, rounds);
    std::printf("%-14s %10s %10s %12s\n", "tileset", "file KiB", "ms", "peak MiB");
    std::vector<double> perSide;
    QString row4080;
    for (const int cells : {21, 85, 171, 341}) {
        const int side = cells * tileSide;
        const QString path = dir.filePath(QStringLiteral("set%1.png").arg(side));
        const QString grid = QStringLiteral("%1x%1").arg(cells);
        spawn({QStringLiteral(MOSARO_STAMP), QStringLiteral("--new"), QStringLiteral("--grid"), grid, path,
               QStringLiteral("0,0=%1").arg(tilePath), QStringLiteral("%1,%1=%2").arg(cells - 1).arg(tilePath)});
        std::vector<double> times;
        qint64 peak = 0;
        for (int round = 0; round < rounds; ++round) {
            ::sync();
            const Spawned run = spawn({QStringLiteral(MOSARO_STAMP), QStringLiteral("--grid"), grid, path,
                                       QStringLiteral("%1,%2=%3").arg(cells / 2).arg(cells / 3 + round).arg(tilePath)});
            times.push_back(run.ms);
            peak = qMax(peak, run.peakKiB);
        }
        perSide.push_back(median(times));
        std::printf("%5d x %-6d %10.0f %10.1f %12.1f\n", side, side, QFileInfo(path).size() / 1024.0, median(times),
                    peak / 1024.0);
        if (cells == 85)
            row4080 = path;
    }
    std::printf("cost from the smallest to the largest side: %.2f x (flat within 2 x)\n",
                *std::max_element(perSide.begin(), perSide.end()) / perSide.front());

    QStringList ours{QStringLiteral(MOSARO_STAMP), QStringLiteral("--grid"), QStringLiteral("85x85"), row4080};
    QStringList imagemagick{QStringLiteral("convert"), row4080};
    for (int column = 0; column < 16; ++column) {
        ours << QStringLiteral("%1,40=%2").arg(20 + column).arg(tilePath);
        imagemagick << tilePath << QStringLiteral("-geometry") << QStringLiteral("+%1+%2").arg((20 + column) * tileSide).arg(40 * tileSide)
                    << QStringLiteral("-composite");
    }
    imagemagick << dir.filePath(QStringLiteral("imagemagick.png"));
    std::vector<double> oursTimes, theirTimes;
    for (int round = 0; round < 3; ++round) {
        ::sync();
        oursTimes.push_back(spawn(ours).ms);
        theirTimes.push_back(spawn(imagemagick).ms);
    }
    std::printf("a row of 16 tiles into the 4080 x 4080 tileset: mosaro-stamp %.1f ms, ImageMagick convert %.1f ms "
                "(ours faster by %.1fx; target at least 20x)\n",
                median(oursTimes), median(theirTimes), median(theirTimes) / median(oursTimes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("serve") && args.size() == 6)
        return serve(args[2], args[3], args[4], args[5]);
    if (args.value(1) == QLatin1String("stamps") && args.size() == 5)
        return stampMany(args[2], args[3], args[4].toInt());
    if (args.value(1) == QLatin1String("inputs") && args.size() == 4)
        return writeInputs(args[2], args[3].toInt());
    if (args.value(1) == QLatin1String("pixelartinputs") && args.size() == 4)
        return writeInputs(args[2], args[3].toInt(), true);
    if (args.value(1) == QLatin1String("openinputs") && args.size() == 4)
        return writeOpenInputs(args[2], args[3].toInt());
    if (args.value(1) == QLatin1String("open") && args.size() == 4)
        return openOnce(args[2], args[3]);
    if (args.value(1) == QLatin1String("opening")) {
        openBenchmark(app.applicationFilePath());
        return 0;
    }
    if (args.value(1) == QLatin1String("command")) {
        qputenv("MAGICK_CONFIGURE_PATH", QByteArray(BENCH_DIR "/imagemagick"));
        bandsBenchmark(app.applicationFilePath());
        for (const bool pixelArt : {false, true}) {
            commandBenchmark(app.applicationFilePath(), QStringLiteral(BENCH_DIR), false, pixelArt);
            commandBenchmark(app.applicationFilePath(), QStringLiteral(BENCH_DIR), true, pixelArt);
        }
        return 0;
    }
    if (args.value(1) == QLatin1String("history")) {
        std::printf("Mosaro history benchmark: medians, %d cores\n", QThread::idealThreadCount());
        std::vector<int> sides;
        for (int i = 2; i < args.size(); ++i)
            sides.push_back(args[i].toInt());
        for (const int side : sides.empty() ? std::vector<int>{4096, 8192} : sides)
            historyBenchmark(side);
        historyMemory(app.applicationFilePath());
        return 0;
    }

    std::vector<int> sides;
    for (int i = 1; i < args.size(); ++i)
        sides.push_back(args[i].toInt());
    if (sides.empty())
        sides = {1024, 4096, 8192};
    std::printf("Mosaro stamp-and-save benchmark: medians of %d alternating rounds after one warm-up, %d cores\n",
                rounds, QThread::idealThreadCount());
    for (const int side : sides)
        benchmark(side, app.applicationFilePath(), QStringLiteral(BENCH_DIR));
    return 0;
}
