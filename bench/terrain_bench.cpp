// Measures generating a 47-tile terrain set of 32-pixel tiles into a 4096 x 4096 tileset, the
// pixels only, against a Pillow script cropping and pasting the same quarters, each timed in
// its own process over the same rounds. Checks that both give the same pixels.

#include "terrain.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int side = 4096;
constexpr int cell = 32;
constexpr int rounds = 201;

// Pixel art of a grass patch: colours from a hash, alpha included.
QImage makeTemplate()
{
    QImage image(2 * cell, 3 * cell, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const quint32 h = bench::hash(x / 2, y / 2);
            image.setPixel(x, y, qRgba(h & 0xff, h >> 8 & 0xff, h >> 16 & 0xff, h % 3 == 0 ? 0 : 255));
        }
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("template.png"));
    const QImage templatePicture = makeTemplate();
    templatePicture.save(templatePath);

    QImage tileset(side, side, QImage::Format_ARGB32);
    tileset.fill(0);
    std::vector<double> ours;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        document::layTerrain(tileset, cell, {0, 0}, templatePicture, document::TerrainKind::Blob47);
        ours.push_back(timer.nsecsElapsed() / 1e6);
    }

    const QString pillowOut = dir.filePath(QStringLiteral("pillow.png"));
    QProcess pillow;
    pillow.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(BENCH_DIR "/pillow_terrain.py"), templatePath,
                                                      QString::number(rounds), pillowOut});
    pillow.waitForFinished(-1);
    const double pillowMs = pillow.readAllStandardOutput().trimmed().toDouble();
    const QImage theirs = QImage(pillowOut).convertToFormat(QImage::Format_ARGB32);
    const bool same = theirs == tileset.copy(0, 0, side, cell);

    std::printf("A 47-tile terrain set of %d-pixel tiles into a %d x %d tileset, pixels only, median of %d rounds\n",
                cell, side, side, rounds);
    std::printf("%14s %14s %12s %8s\n", "Mosaro ms", "Pillow ms", "faster by", "target");
    std::printf("%14.4f %14.4f %11.1fx %8s\n", bench::median(ours), pillowMs, pillowMs / bench::median(ours), ">= 10x");
    std::printf("pixels: %s as Pillow's\n", same ? "the same" : "NOT the same");
    return pillowMs > 0 && same ? 0 : 1;
}
