// Measures generating a 47-tile terrain set of 32-pixel tiles into a 4096 x 4096 tileset
// against a Pillow script cropping and pasting the same quarters, each timed in its own process
// over the same rounds: the pixels only, and the whole step with its files (Mosaro: the PNG
// tileset, its Tiled and Godot files, as one write; Pillow: saving the PNG). Checks that both
// give the same pixels.

#include "companionformat.h"
#include "terrain.h"
#include "tileset.h"

#include "benchtools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int side = 4096;
constexpr int cell = 32;
constexpr int rounds = 201;
constexpr int roundsWithFiles = 15;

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

// The Pillow script's median milliseconds for `count` rounds; its first row of cells in `out`.
double pillowMs(const QString &templatePath, int count, const QString &out, const QString &saved = {})
{
    QProcess pillow;
    QStringList arguments{QStringLiteral(BENCH_DIR "/pillow_terrain.py"), templatePath, QString::number(count), out};
    if (!saved.isEmpty())
        arguments << saved;
    pillow.start(QStringLiteral("/usr/bin/python3"), arguments);
    pillow.waitForFinished(-1);
    return pillow.readAllStandardOutput().trimmed().toDouble();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The generation as the window and mosaro-stamp make it: into an opened PNG tileset with a
// Tiled and a Godot file beside it, each round one step written at once. Median milliseconds.
double generationWithFilesMs(const QString &dir, const QImage &templatePicture, QImage &result, bool &wired)
{
    const QString path = dir + QStringLiteral("/set.png");
    QImage empty(side, side, QImage::Format_ARGB32);
    empty.fill(0);
    empty.save(path);
    document::Tileset tileset;
    qint64 rows = side / cell, columns = side / cell;
    tileset.setTileSize(cell);
    tileset.open(path, cell, rows, columns);
    for (const QString &suffix : {QStringLiteral("tsx"), QStringLiteral("tres")})
        tileset.createCompanion(*document::companionFormatOf(QStringLiteral("set.") + suffix),
                                dir + QStringLiteral("/set.") + suffix, document::Tileset::Existing::Replace);
    const auto generate = [&] {
        tileset.generateTerrain(templatePicture, document::TerrainKind::Blob47, QStringLiteral("Gras"), {0, 0});
    };
    generate(); // the first write waits for the bands compressed after the open
    std::vector<double> ms;
    for (int round = 0; round < roundsWithFiles; ++round) {
        QElapsedTimer timer;
        timer.start();
        generate();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    result = QImage(path).convertToFormat(QImage::Format_ARGB32);
    wired = readAll(dir + QStringLiteral("/set.tsx")).contains("<wangset name=\"Gras\"")
            && readAll(dir + QStringLiteral("/set.tres")).contains("terrain_set_0/terrain_0/name = \"Gras\"");
    return bench::median(ms);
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
    const double pillowPixels = pillowMs(templatePath, rounds, pillowOut);
    const QImage theirs = QImage(pillowOut).convertToFormat(QImage::Format_ARGB32);
    const bool same = theirs == tileset.copy(0, 0, side, cell);

    QImage written;
    bool wired = false;
    const double oursWithFiles = generationWithFilesMs(dir.path(), templatePicture, written, wired);
    const double pillowWithFiles = pillowMs(templatePath, roundsWithFiles, dir.filePath(QStringLiteral("pillow-row.png")),
                                            dir.filePath(QStringLiteral("pillow-saved.png")));
    const bool sameWritten = written.copy(0, 0, side, cell) == theirs;

    std::printf("A 47-tile terrain set of %d-pixel tiles into a %d x %d tileset, medians\n", cell, side, side);
    std::printf("%-34s %12s %12s %10s %8s\n", "", "Mosaro ms", "Pillow ms", "faster by", "target");
    std::printf("%-34s %12.4f %12.4f %9.1fx %8s\n", "pixels only (201 rounds)", bench::median(ours), pillowPixels,
                pillowPixels / bench::median(ours), ">= 10x");
    std::printf("%-34s %12.2f %12.2f %9.1fx %8s\n", "with its files (15 rounds)", oursWithFiles, pillowWithFiles,
                pillowWithFiles / oursWithFiles, ">= 10x");
    std::printf("(Mosaro writes the PNG, NAME.tsx and NAME.tres as one step; Pillow saves the PNG)\n");
    std::printf("pixels: %s as Pillow's, the file written: %s; the Tiled and Godot files: %s\n",
                same ? "the same" : "NOT the same", sameWritten ? "the same" : "NOT the same",
                wired ? "wired" : "NOT wired");
    const bool ok = pillowPixels > 0 && pillowWithFiles > 0 && same && sameWritten && wired;
    return ok ? 0 : 1;
}
