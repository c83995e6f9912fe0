// Measures a stamp into a paletted 4096 x 4096 tileset (256 colours, 8 bits) as a whole
// mosaro-stamp process: against the same stamp into the same picture stored as RGBA, and
// against a Pillow script that opens the paletted file, pastes the tile with the palette kept
// and saves it. Each tileset as another program wrote it (Pillow) and as mosaro-stamp wrote it.
//
//   mosaro_palette_bench                 the benchmark
//   mosaro_palette_bench inputs FOLDER   writes the inputs (a child, so the parent stays small)

#include "picture.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

using bench::hash;
using bench::median;
using bench::spawn;

constexpr int side = 4096;
constexpr int cell = 32;
constexpr int rounds = 7;

// Pixel art on 256 colours: each cell of one of six kinds, each kind with its own 40 colours,
// in flat areas with speckles, as retro tilesets are drawn.
QImage palettedTileset()
{
    QImage image(side, side, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (quint32 i = 0; i < 256; ++i)
        colours << (0xff000000u | (hash(i, 7) & 0xffffffu));
    image.setColorTable(colours);
    for (int y = 0; y < side; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < side; ++x) {
            const quint32 kind = hash(x / cell, y / cell) % 6;
            const quint32 area = hash(x / 8, y / 8, kind) % 5;
            const bool speckle = hash(x, y, kind) % 11 == 0;
            row[x] = uchar(kind * 40 + (speckle ? 20 + hash(x, y) % 20 : area * 4));
        }
    }
    return image;
}

int writeInputs(const QString &folder)
{
    const QImage paletted = palettedTileset();
    paletted.save(folder + QStringLiteral("/paletted.png"));
    paletted.convertToFormat(QImage::Format_ARGB32).save(folder + QStringLiteral("/rgba.png"));
    // The tile: 32 x 32 of the palette's colours, opaque, as an RGBA file (what artists export).
    QImage tile(cell, cell, QImage::Format_ARGB32);
    for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x)
            tile.setPixel(x, y, paletted.color(int(hash(x / 4, y / 4, 3) % 256)));
    tile.save(folder + QStringLiteral("/tile.png"));
    // The same tile in the palette, for Pillow's paste that keeps the indices.
    tile.convertToFormat(QImage::Format_Indexed8, paletted.colorTable(), Qt::ThresholdDither)
        .save(folder + QStringLiteral("/tile-paletted.png"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("inputs") && args.size() == 3)
        return writeInputs(args[2]);

    QTemporaryDir dir;
    QProcess inputs;
    inputs.start(app.applicationFilePath(), {QStringLiteral("inputs"), dir.path()});
    inputs.waitForFinished(-1);
    const QString tile = dir.filePath(QStringLiteral("tile.png"));
    // As another program writes them: Pillow at its defaults, the palette kept.
    for (const char *name : {"paletted.png", "rgba.png"})
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[1])"),
                           dir.filePath(QString::fromLatin1(name))});
    // As mosaro-stamp writes them: one stamp each, then its own layout.
    for (const char *name : {"paletted", "rgba"}) {
        QFile::copy(dir.filePath(QStringLiteral("%1.png").arg(name)), dir.filePath(QStringLiteral("%1-own.png").arg(name)));
        spawn({QStringLiteral(MOSARO_STAMP), QStringLiteral("-q"), QStringLiteral("--tile-size"), QString::number(cell),
               dir.filePath(QStringLiteral("%1-own.png").arg(name)), QStringLiteral("0,0=") + tile});
    }
    const QString pillowScript = QStringLiteral(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.paste(Image.open(sys.argv[2]), (int(sys.argv[4]), "
        "int(sys.argv[5])))\nim.save(sys.argv[3])");

    std::printf("Paletted tileset benchmark: one stamp of a %d x %d tile into a %d x %d PNG, whole process, median "
                "of %d alternating rounds, %d cores\n",
                cell, cell, side, side, rounds, QThread::idealThreadCount());
    std::printf("%-40s %10s %10s %10s\n", "tileset", "paletted", "RGBA", "ratio");
    std::map<QString, double> pillowMs;
    for (const bool own : {false, true}) {
        const QString suffix = own ? QStringLiteral("-own") : QString();
        std::vector<double> paletted, rgba, pillow;
        for (int round = 0; round < rounds; ++round) {
            const QString cellAt = QStringLiteral("%1,%2=").arg(5 + round * 7).arg(40 + round * 3) + tile;
            for (const char *name : {"paletted", "rgba"}) {
                const QString source = dir.filePath(QStringLiteral("%1%2.png").arg(name, suffix));
                const QString target = dir.filePath(QStringLiteral("run-%1.png").arg(name));
                QFile::remove(target);
                QFile::copy(source, target);
                ::sync();
                const bench::Spawned run = spawn({QStringLiteral(MOSARO_STAMP), QStringLiteral("-q"), QStringLiteral("--tile-size"),
                                                  QString::number(cell), target, cellAt});
                (QLatin1String(name) == QLatin1String("paletted") ? paletted : rgba).push_back(run.ok ? run.ms : -1);
            }
            ::sync();
            pillow.push_back(spawn({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), pillowScript,
                                    dir.filePath(QStringLiteral("paletted%1.png").arg(suffix)),
                                    dir.filePath(QStringLiteral("tile-paletted.png")),
                                    dir.filePath(QStringLiteral("pillow.png")), QString::number(5 * cell),
                                    QString::number(40 * cell)})
                                 .ms);
        }
        // Another program's file is read and compressed whole; our own only where the stamp lands.
        std::printf("%-40s %8.1fms %8.1fms %9.2fx  (Pillow: %.1f ms, ours faster by %.1fx; target at least %dx)\n",
                    own ? "written by mosaro-stamp" : "written by Pillow", median(paletted), median(rgba),
                    median(paletted) / median(rgba), median(pillow), median(pillow) / median(paletted), own ? 20 : 10);
    }
    std::printf("targets: paletted at most 1.5x RGBA; faster than Pillow as each row says\n");
    std::printf("files: paletted %.2f MiB as Pillow wrote it, %.2f MiB as mosaro-stamp wrote it\n",
                QFileInfo(dir.filePath(QStringLiteral("paletted.png"))).size() / 1048576.0,
                QFileInfo(dir.filePath(QStringLiteral("paletted-own.png"))).size() / 1048576.0);
    return 0;
}
