// Measures the export for game engines of a 4096 x 4096 tileset of 32-pixel tiles, extrude 1,
// spacing 2 and margin 1 (with its .tsx), as a whole mosaro-stamp process, against ImageMagick
// making the same picture: cut into tiles, each extruded by edge virtual pixels, montaged back
// with 1 pixel around each. Checks that both give the same pixels.
//
//   mosaro_export_bench                 the benchmark
//   mosaro_export_bench inputs FOLDER   writes the tileset (a child, so the parent stays small)

#include "picture.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

using bench::hash;
using bench::median;
using bench::spawn;

constexpr int side = 4096;
constexpr int cell = 32;
constexpr int rounds = 3;

// Pixel art with transparent cut-outs and half-transparent shadows.
int writeInputs(const QString &folder)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const quint32 kind = hash(x / cell, y / cell) % 9;
            const quint32 h = hash(x / 4, y / 4, kind);
            const quint32 alpha = h % 7 == 0 ? 0 : h % 7 == 1 ? 96 : 255;
            row[x] = alpha << 24 | (hash(kind, h % 5) & 0xffffffu);
        }
    }
    picture::save(picture, folder + QStringLiteral("/tileset.png"));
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
    spawn({app.applicationFilePath(), QStringLiteral("inputs"), dir.path()});
    const QString tileset = dir.filePath(QStringLiteral("tileset.png"));
    const QString ours = dir.filePath(QStringLiteral("ours.png"));
    const QString theirs = dir.filePath(QStringLiteral("imagemagick.png"));
    qputenv("MAGICK_CONFIGURE_PATH", QByteArray(BENCH_DIR "/imagemagick"));
    const QStringList mosaro{QStringLiteral(MOSARO_STAMP), QStringLiteral("-q"), QStringLiteral("--tile-size"),
                             QString::number(cell), QStringLiteral("--export"), ours, QStringLiteral("--extrude"),
                             QStringLiteral("1"), QStringLiteral("--spacing"), QStringLiteral("2"), QStringLiteral("--margin"),
                             QStringLiteral("1"), tileset};
    const QStringList imagemagick{
        QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("convert \"$1\" -crop %1x%1 +repage -set option:distort:viewport %2x%2-1-1 -virtual-pixel Edge "
                       "-interpolate Integer -filter Point -distort SRT 0 +repage miff:- "
                       "| montage - -tile %3x -geometry +1+1 -background none \"$2\"")
            .arg(cell)
            .arg(cell + 2)
            .arg(side / cell),
        QStringLiteral("sh"), tileset, theirs};
    std::vector<double> oursMs, theirMs;
    for (int round = 0; round < rounds; ++round) {
        oursMs.push_back(spawn(mosaro).ms);
        theirMs.push_back(spawn(imagemagick).ms);
    }
    const QImage a = QImage(ours).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(theirs).convertToFormat(QImage::Format_ARGB32);
    // Where alpha is 0 the colour is not compared: ImageMagick's writer clears it.
    qint64 different = a.size() == b.size() ? 0 : -1;
    for (int y = 0; different >= 0 && y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && (qAlpha(a.pixel(x, y)) != 0 || qAlpha(b.pixel(x, y)) != 0))
                ++different;
    std::printf("Export of a %d x %d tileset of %d-pixel tiles, extrude 1, spacing 2, margin 1, whole processes, "
                "median of %d rounds, %d cores\n",
                side, side, cell, rounds, QThread::idealThreadCount());
    std::printf("mosaro-stamp --export (and .tsx) %10.1f ms\nImageMagick convert | montage    %10.1f ms\n"
                "ours faster by %.1fx (target at least 5x); pixels that differ: %lld\n",
                median(oursMs), median(theirMs), median(theirMs) / median(oursMs), different);
    return 0;
}
