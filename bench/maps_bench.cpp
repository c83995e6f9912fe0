// Measures the rewrite of the Tiled maps that use a tileset, after a column growth and after two
// swaps: 100 maps of 256 x 256 cells, half CSV and half zlib base64, each read, rewritten and
// written. Against a Python script doing the same with xml.etree and zlib, run here too.

#include "tiledmaps.h"
#include "tilerenumbering.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <zlib.h>

namespace {

using bench::hash;
using bench::median;

constexpr int mapCount = 100;
constexpr int mapSide = 256;
constexpr int columns = 16;
constexpr int rows = 16;
constexpr int rounds = 3;

QByteArray mapText(int index)
{
    QByteArray raw;
    QByteArray csv = "\n";
    for (int cell = 0; cell < mapSide * mapSide; ++cell) {
        const quint32 h = hash(index, cell);
        const quint32 gid = h % 7 == 0 ? 0 : (1 + (h >> 8) % (columns * rows)) | (h % 11 == 0 ? 0x80000000u : 0);
        for (int b = 0; b < 4; ++b)
            raw += char(gid >> (8 * b));
        csv += QByteArray::number(gid) + (cell + 1 < mapSide * mapSide ? "," : "") + ((cell + 1) % mapSide == 0 ? "\n" : "");
    }
    QByteArray data;
    if (index % 2 == 0) {
        data = "  <data encoding=\"csv\">" + csv + "</data>\n";
    } else {
        uLongf size = compressBound(raw.size());
        QByteArray packed(qsizetype(size), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 6);
        packed.resize(qsizetype(size));
        data = "  <data encoding=\"base64\" compression=\"zlib\">\n   " + packed.toBase64() + "\n  </data>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" orientation=\"orthogonal\" renderorder=\"right-down\" "
           "width=\"256\" height=\"256\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" nextobjectid=\"1\">\n"
           " <tileset firstgid=\"1\" source=\"set.tsx\"/>\n <layer id=\"1\" name=\"Ground\" width=\"256\" height=\"256\">\n"
           + data + " </layer>\n</map>\n";
}

double ours(const QStringList &maps, const QString &out, const document::TileRenumbering &renumbering, const QString &folder)
{
    const document::TilesetFiles tileset{QDir(folder).filePath(QStringLiteral("set.tsx")), QDir(folder).filePath(QStringLiteral("set.png"))};
    QElapsedTimer timer;
    timer.start();
    for (const QString &map : maps) {
        QFile in(map);
        in.open(QIODevice::ReadOnly);
        const auto rewritten = document::rewriteTiledMap(in.readAll(), map, tileset, renumbering);
        QFile file(QDir(out).filePath(QFileInfo(map).fileName()));
        file.open(QIODevice::WriteOnly);
        file.write(rewritten ? rewritten->bytes : QByteArray());
    }
    return timer.nsecsElapsed() / 1e6;
}

double python(const QStringList &maps, const QString &out, int newColumns, const QString &swaps)
{
    QStringList arguments{QStringLiteral(BENCH_DIR "/python_maps.py"), out, QString::number(columns), QString::number(rows),
                          QString::number(newColumns), swaps};
    arguments += maps;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), arguments); // Debian's, as the other peers
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "python: %s\n", process.readAllStandardError().constData());
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    QStringList maps;
    for (int i = 0; i < mapCount; ++i) {
        const QString path = dir.filePath(QStringLiteral("map%1.tmx").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(mapText(i));
        maps << path;
    }
    QDir(dir.path()).mkdir(QStringLiteral("ours"));
    QDir(dir.path()).mkdir(QStringLiteral("python"));
    const QString ourOut = dir.filePath(QStringLiteral("ours")), pythonOut = dir.filePath(QStringLiteral("python"));
    std::printf("Rewriting %d Tiled maps of %d x %d cells (half CSV, half zlib base64), median of %d runs\n", mapCount, mapSide,
                mapSide, rounds);
    std::printf("%-34s %12s %12s %8s %8s\n", "step", "Mosaro ms", "Python ms", "ratio", "target");
    struct Step
    {
        const char *name;
        int newColumns;
        QList<document::CellChange> changes;
        QString swaps;
    };
    const Step steps[] = {
        {"columns grown 16 -> 24", 24, {}, QStringLiteral("-")},
        {"two swaps", columns, {{document::CellChange::Swap, {0, 0}, {5, 3}}, {document::CellChange::Swap, {1, 1}, {7, 7}}},
         QStringLiteral("0,0:5,3;1,1:7,7")},
    };
    for (const Step &step : steps) {
        const document::TileRenumbering renumbering(QSize(columns, rows), QSize(step.newColumns, rows), step.changes);
        std::vector<double> mine, theirs;
        for (int round = 0; round < rounds; ++round) {
            mine.push_back(ours(maps, ourOut, renumbering, dir.path()));
            theirs.push_back(python(maps, pythonOut, step.newColumns, step.swaps));
        }
        const double ratio = median(theirs) / median(mine);
        std::printf("%-34s %12.1f %12.1f %7.1fx %7s  %s\n", step.name, median(mine), median(theirs), ratio, ">=10x",
                    ratio >= 10 ? "met" : "MISSED");
    }
    return 0;
}
