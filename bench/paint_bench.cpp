// Measures painting the work area: a full 1280 x 960 view of an 8192 x 8192 tileset at
// 25 %, 100 % and 1600 %, and the repaint after one tile move, each against painting the
// same view with a plain QPainter::drawImage of the whole picture scaled to the zoom.
// Runs offscreen; prints medians of 20 paints.
//
//   mosaro_paint_bench

#include "imageview.h"
#include "workarea.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace window; // the window layer's classes and its error report

namespace {

constexpr int side = 8192;
constexpr int rounds = 20;

// Sorts the 20 samples and takes index 20 / 2 = 10, the eleventh smallest, so with an even count
// the result is the upper of the two middle values, not their average. One slow first paint that
// fills caches does not move it, as it would a mean.
double medianMs(const std::function<void()> &paint)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        paint();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Colours change every 48 pixels in red and green, while blue varies per pixel. Cells whose column
// plus row divides by 7 get alpha 128, so painting has to blend. The image takes 8192 * 8192 * 4
// bytes, 256 MiB, and is built anew on each call.
QImage tileset()
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = qRgba((x / 48 * 37) & 0xff, (y / 48 * 59) & 0xff, (x ^ y) & 0xff, (x / 48 + y / 48) % 7 ? 255 : 128);
    }
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication, which picks its platform plugin while it is constructed. A
    // value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    WorkArea area;
    auto *canvas = new QWidget;
    area.setWidget(canvas);
    auto *tilesetView = new ImageView(canvas);
    auto *tileView = new ImageView(canvas);
    area.setViews(tilesetView, tileView);
    tilesetView->setCheckerboard(true);
    tilesetView->setPicture(tileset());
    tilesetView->setPixelGeometry(QRect(0, 0, side, side));
    QImage tile(48, 48, QImage::Format_ARGB32);
    tile.fill(qRgba(200, 40, 40, 200));
    tileView->setPicture(tile);
    // The scroll bars' size hints are added on top so that the bars do not eat into the 1280 x 960
    // view.
    area.resize(1280 + area.verticalScrollBar()->sizeHint().width(), 960 + area.horizontalScrollBar()->sizeHint().height());
    area.show();
    app.processEvents();

    QImage screen(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::printf("Mosaro paint benchmark: a %d x %d view of a %d x %d tileset, medians of %d paints\n",
                screen.width(), screen.height(), side, side, rounds);
    std::printf("%-26s %12s %22s %10s\n", "paint", "ours ms", "plain drawImage ms", "ratio");
    const QImage &picture = tilesetView->picture();
    for (const qreal zoom : {0.25, 1.0, 16.0}) {
        // The search compares exactly, which works as 0.25, 1 and 16 have exact binary forms. Each
        // zoom listed here must be in zoomSteps, or the index is one past the last step.
        area.setZoomStep(int(std::find(WorkArea::zoomSteps.begin(), WorkArea::zoomSteps.end(), zoom)
                             - WorkArea::zoomSteps.begin()),
                         QPointF(0, 0));
        area.horizontalScrollBar()->setValue(area.horizontalScrollBar()->maximum() / 2);
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
        // Maps view point (100, 100) to the canvas, then divides by the zoom to get picture
        // pixels: canvas x 484 at 25 % gives 1936. The tile is thus in sight at each zoom.
        tileView->setPixelGeometry(QRect(area.widget()->mapFrom(area.viewport(), QPoint(100, 100)) / zoom, QSize(48, 48)));
        app.processEvents();
        const QPoint scroll(area.horizontalScrollBar()->value(), area.verticalScrollBar()->value());
        const double ours = medianMs([&] { area.viewport()->render(&screen); });
        const double plain = medianMs([&] {
            QPainter painter(&screen);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
            // The target is the whole scaled picture, 131072 pixels wide at 1600 %, shifted back
            // by the scroll position; the painter clips it to the screen image.
            painter.drawImage(QRectF(-QPointF(scroll), QSizeF(picture.size()) * zoom), picture);
        });
        std::printf("%-26s %12.3f %22.3f %9.2fx\n", qPrintable(QStringLiteral("full view at %1 %").arg(zoom * 100)),
                    ours, plain, ours / plain);

        // One move: the old and the new place of the tile are painted again, nothing else.
        const QRect before = tileView->geometry();
        tileView->setPixelGeometry(tileView->pixelGeometry().translated(48, 0));
        // Both rectangles are relative to the canvas; adding its position turns them into viewport
        // coordinates, which render() expects.
        const QRegion dirty = QRegion(before).united(tileView->geometry()).translated(area.widget()->pos());
        // render() puts the region's top left at the given offset, so passing that same corner
        // keeps the pixels in place. The ratio printed below still divides by the full plain
        // paint.
        const double move = medianMs([&] { area.viewport()->render(&screen, dirty.boundingRect().topLeft(), dirty); });
        std::printf("%-26s %12.3f %22.3f %9.2fx\n", qPrintable(QStringLiteral("one move at %1 %").arg(zoom * 100)),
                    move, plain, move / plain);
    }

    // The grid of small tiles: 128 x 128 cells at 8 pixels beside the same at 32, each line of
    // the grid drawn at 100 % and 1600 %.
    std::printf("\n%-40s %12s\n", "grid of 128 x 128 cells, full view", "ours ms");
    for (const int tileSize : {32, 8}) {
        // Gives 4096 and 1024 pixels, both within the 8192 that copy() cuts from.
        const int cells = 128 * tileSize;
        tilesetView->setPicture(tileset().copy(0, 0, cells, cells));
        tilesetView->setPixelGeometry(QRect(0, 0, cells, cells));
        area.setTileSize(tileSize);
        for (const qreal zoom : {1.0, 16.0}) {
            area.setZoomStep(int(std::find(WorkArea::zoomSteps.begin(), WorkArea::zoomSteps.end(), zoom)
                                 - WorkArea::zoomSteps.begin()),
                             QPointF(0, 0));
            app.processEvents();
            const double ours = medianMs([&] { area.viewport()->render(&screen); });
            std::printf("%-40s %12.3f\n",
                        qPrintable(QStringLiteral("cells of %1 pixels at %2 %").arg(tileSize).arg(zoom * 100)), ours);
        }
    }
    // The target is only printed: no median is checked against it, and the exit code is 0 however
    // slow the paints were.
    std::printf("target: every paint under 16 ms (one frame at 60 Hz)\n");
    return 0;
}
