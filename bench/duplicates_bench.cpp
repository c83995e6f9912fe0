// Measures finding the equal cells of a 4096 x 4096 tileset of 32-pixel cells, exactly and with
// the eight mirrorings and turns, and of 65,536 4-pixel cells that hold the same colours in
// other orders: mosaro-stamp --list-duplicates against a Pillow script doing the same with a
// dict of tile bytes, and the time to open the picture alone. Whole processes each.
//
//   mosaro_duplicates_bench                 the benchmark
//   mosaro_duplicates_bench inputs FOLDER   writes the tileset (a child, so the parent stays small)
//   mosaro_duplicates_bench open PATH       opens it and ends

#include "duplicates.h"
#include "picture.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

using bench::hash;
using bench::median;
using bench::spawn;

constexpr int side = 4096;
constexpr int cell = 32;
constexpr int rounds = 5;

// 600 distinct pixel-art tiles, drawn into the cells at random, a third of them mirrored or
// turned, and an empty cell now and then: a tileset grown from exports, full of repeats.
int writeInputs(const QString &folder)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(0);
    for (int row = 0; row < side / cell; ++row) {
        for (int column = 0; column < side / cell; ++column) {
            const quint32 pick = hash(column, row, 1);
            if (pick % 17 == 0)
                continue;
            const quint32 kind = pick % 600;
            QImage tile(cell, cell, QImage::Format_ARGB32);
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x) {
                    const quint32 h = hash(x / 4, y / 4, kind);
                    tile.setPixel(x, y, h % 5 == 0 ? 0u : (0xff000000u | (hash(kind, h % 7) & 0xffffffu)));
                }
            const int way = pick / 600 % 3 == 0 ? int(pick / 1800 % document::orientations) : 0;
            const QImage laid = document::oriented(tile, way);
            for (int y = 0; y < cell; ++y)
                memcpy(picture.scanLine(row * cell + y) + column * cell * 4, laid.constScanLine(y), cell * 4);
        }
    }
    picture::save(picture, folder + QStringLiteral("/tileset.png"));

    // 65,536 distinct cells of 4 pixels that differ only in the greys of their corners, which
    // every orientation moves onto each other: a hash summed over rings gave many of them one
    // value, so that they were compared pair by pair.
    QImage crafted(1024, 1024, QImage::Format_ARGB32);
    for (int y = 0; y < crafted.height(); ++y)
        for (int x = 0; x < crafted.width(); ++x) {
            const quint32 cellIndex = quint32(y / 4 * (crafted.width() / 4) + x / 4);
            const bool corner = (x % 4 == 0 || x % 4 == 3) && (y % 4 == 0 || y % 4 == 3);
            const int bit = (x % 4 == 0 ? 0 : 1) + (y % 4 == 0 ? 0 : 2);
            crafted.setPixel(x, y, corner ? 0xff000000u | (cellIndex >> (4 * bit) & 15) * 0x111111u
                                          : 0xff808080u);
        }
    picture::save(crafted, folder + QStringLiteral("/crafted.png"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("inputs") && args.size() == 3)
        return writeInputs(args[2]);
    if (args.value(1) == QLatin1String("open") && args.size() == 3)
        return picture::load(args[2]).isNull() ? 1 : 0;

    QTemporaryDir dir;
    spawn({app.applicationFilePath(), QStringLiteral("inputs"), dir.path()});
    const QString tileset = dir.filePath(QStringLiteral("tileset.png"));
    std::printf("Equal cells of a %d x %d tileset of %d-pixel cells, whole processes, median of %d alternating "
                "rounds, %d cores\n",
                side, side, cell, rounds, QThread::idealThreadCount());
    std::printf("%-10s %16s %16s %12s %10s %8s\n", "matching", "mosaro-stamp ms", "Pillow ms", "faster by", "open ms",
                "target");
    const QString crafted = dir.filePath(QStringLiteral("crafted.png"));
    struct Case
    {
        const char *name;
        QString picture;
        int cell;
        bool turned;
    };
    // The crafted cells' corners hold the four hexadecimal digits of their number.
    for (const Case &each : {Case{"exact", tileset, cell, false}, Case{"turned", tileset, cell, true},
                             Case{"crafted", crafted, 4, false}, Case{"crafted t", crafted, 4, true}}) {
        const bool turned = each.turned;
        QStringList ours{QStringLiteral(MOSARO_STAMP), QStringLiteral("--tile-size"), QString::number(each.cell)};
        if (turned)
            ours << QStringLiteral("--turned");
        ours << QStringLiteral("--list-duplicates") << each.picture;
        const QStringList pillow{QStringLiteral("/usr/bin/python3"), QStringLiteral(BENCH_DIR "/pillow_duplicates.py"),
                                 each.picture, QString::number(each.cell), turned ? QStringLiteral("1") : QStringLiteral("0")};
        std::vector<double> oursMs, pillowMs, openMs;
        for (int round = 0; round < rounds; ++round) {
            oursMs.push_back(spawn(ours).ms);
            pillowMs.push_back(spawn(pillow).ms);
            openMs.push_back(spawn({app.applicationFilePath(), QStringLiteral("open"), each.picture}).ms);
        }
        std::printf("%-10s %16.1f %16.1f %11.1fx %10.1f %8s\n", each.name, median(oursMs), median(pillowMs),
                    median(pillowMs) / median(oursMs), median(openMs), ">= 10x");
    }
    // The same groups from both, as a check that the race was fair.
    QProcess a, b;
    a.start(QStringLiteral(MOSARO_STAMP), {QStringLiteral("--tile-size"), QString::number(cell), QStringLiteral("--turned"),
                                           QStringLiteral("--list-duplicates"), tileset});
    b.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(BENCH_DIR "/pillow_duplicates.py"), tileset,
                                                 QString::number(cell), QStringLiteral("1")});
    a.waitForFinished(-1);
    b.waitForFinished(-1);
    auto sorted = [](QByteArray out) {
        QList<QByteArray> lines = out.trimmed().split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto ourGroups = sorted(a.readAllStandardOutput());
    std::printf("groups: %lld, %s as Pillow's\n",
                qint64(ourGroups.size()), ourGroups == sorted(b.readAllStandardOutput()) ? "the same" : "NOT the same");
    return 0;
}
