// Runs one load or save of the picture layer in a process of its own, so that a test can
// bound its time, watch its memory, limit its file size or drop its rights, and survive
// a crash or a hang.
//
//   pictureprobe load FILE [--declared] [--after EARLIER]
//       prints "ok WIDTH HEIGHT HASH" or "error MESSAGE", then "ms MILLISECONDS" (the load
//       alone), with --declared "declared WIDTH HEIGHT" (the size the file's header states,
//       where Qt's readers tell one), and "rss KIBIBYTES" (the peak during the load); with
//       --after, EARLIER is loaded first, as a process that has read other pictures would
//   pictureprobe save FILE SIDE [--file-size-limit BYTES] [--as-nobody]
//       saves a SIDE × SIDE picture; prints "saved HASH" or "error MESSAGE"

#include "picture.h"
#include "usererror.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray hash(const QImage &image)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y)
        h.addData(QByteArrayView(image.constScanLine(y), image.width() * 4));
    return h.result().toHex();
}

// Busy, pixel-art-like content that compresses like a real tileset.
QImage tileset(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const quint32 n = quint32(x / 3) * 2654435761u ^ quint32(y / 3) * 40503u;
            row[x] = qRgba(n >> 24, n >> 16, (x ^ y) & 0xff, (n & 0x100) ? 255 : 128);
        }
    }
    return image;
}

// The peak resident memory is inherited across fork and exec: start from this process's own.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// What the header claims, for the benchmark to compare a refused file with a legitimate one
// of that size. Only for regular files: a FIFO would block the reader. Asked after the load,
// so its cost is not in the load's time.
void printDeclaredSize(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid())
        std::printf("declared %d %d\n", size.width(), size.height());
}

void dropRights()
{
    constexpr uid_t nobody = 65534;
    if (getuid() != 0)
        return;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        std::puts("error cannot drop rights");
        std::exit(2);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString command = args[1];
    resetPeakMemory();
    qint64 peakKiB = -1;
    const QString path = args[2];
    try {
        if (command == QLatin1String("load")) {
            if (const qsizetype at = args.indexOf(QStringLiteral("--after")); at > 0)
                picture::load(args.value(at + 1));
            QElapsedTimer timer;
            timer.start();
            QImage image;
            QString error;
            try {
                image = picture::load(path);
            } catch (const UserError &e) {
                error = e.message();
            }
            const double ms = timer.nsecsElapsed() / 1e6;
            peakKiB = peakMemoryKiB();
            if (error.isEmpty())
                std::printf("ok %d %d %s\n", image.width(), image.height(), hash(image).constData());
            else
                std::printf("error %s\n", error.toUtf8().constData());
            std::printf("ms %.3f\n", ms);
            if (args.contains(QStringLiteral("--declared")))
                printDeclaredSize(path);
        } else if (command == QLatin1String("save") && args.size() >= 4) {
            const QImage image = tileset(args[3].toInt());
            if (const qsizetype at = args.indexOf(QStringLiteral("--file-size-limit")); at > 0) {
                std::signal(SIGXFSZ, SIG_IGN); // a full disk fails the write instead of the process
                const rlim_t limit = args.value(at + 1).toULongLong();
                const rlimit fileSize{limit, limit};
                setrlimit(RLIMIT_FSIZE, &fileSize);
            }
            if (args.contains(QStringLiteral("--as-nobody")))
                dropRights();
            std::printf("ready\n");
            std::fflush(stdout);
            picture::save(image, path);
            std::printf("saved %s\n", hash(image).constData());
        } else {
            return 2;
        }
    } catch (const UserError &error) {
        std::printf("error %s\n", error.message().toUtf8().constData());
    }
    if (peakKiB < 0)
        peakKiB = peakMemoryKiB();
    std::printf("rss %lld\n", peakKiB);
    return 0;
}
