// Measures how long loading odd and hostile pictures takes, against loading legitimate
// pictures of the same pixel count in the same run, so that the figure does not depend on
// the machine: a damaged file must never cost more than a few times a good one of its size.
// Every load runs in the pictureprobe helper, a process of its own.
//
//   mosaro_load_bench      the hostile set, the PngSuite and the BMP suite

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int hangGuardMs = 60000;

struct Load
{
    QString name;
    QString outcome; // "ok", "error", "did not end" or "crashed"
    double ms = 0;
    qint64 pixels = 0; // as loaded, else as the header declares, else 0
    qint64 rssKiB = 0;
    double ratio = 0;
};

Load probe(const QString &path, const QString &name)
{
    Load load;
    load.name = name;
    QProcess process;
    process.start(QStringLiteral(PICTUREPROBE), {QStringLiteral("load"), path, QStringLiteral("--declared")});
    if (!process.waitForFinished(hangGuardMs)) {
        process.kill();
        process.waitForFinished();
        load.outcome = QStringLiteral("did not end");
        load.ms = hangGuardMs;
        return load;
    }
    load.outcome = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? QString()
                                                                                           : QStringLiteral("crashed");
    qint64 declared = 0;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f[0] == QLatin1String("ok")) {
            load.pixels = f.value(1).toLongLong() * f.value(2).toLongLong();
            if (load.outcome.isEmpty())
                load.outcome = QStringLiteral("ok");
        } else if (f[0] == QLatin1String("error") && load.outcome.isEmpty()) {
            load.outcome = QStringLiteral("error");
        } else if (f[0] == QLatin1String("ms")) {
            load.ms = f.value(1).toDouble();
        } else if (f[0] == QLatin1String("declared")) {
            declared = qMax<qint64>(0, f.value(1).toLongLong()) * qMax<qint64>(0, f.value(2).toLongLong());
        } else if (f[0] == QLatin1String("rss")) {
            load.rssKiB = f.value(1).toLongLong();
        }
    }
    if (load.outcome != QLatin1String("ok"))
        load.pixels = declared;
    return load;
}

// Load times of legitimate PNG pictures by pixel count, smallest first.
struct Reference
{
    std::vector<std::pair<qint64, double>> points;

    // The time for `pixels`, interpolated between the measured sizes; below the smallest
    // the smallest, above the largest in proportion to the pixel count.
    double at(qint64 pixels) const
    {
        if (pixels <= points.front().first)
            return points.front().second;
        for (size_t i = 1; i < points.size(); ++i) {
            const auto [n0, t0] = points[i - 1];
            const auto [n1, t1] = points[i];
            if (pixels <= n1)
                return t0 + (t1 - t0) * double(pixels - n0) / double(n1 - n0);
        }
        return points.back().second * double(pixels) / double(points.back().first);
    }
};

Reference measureReference(const QString &folder)
{
    Reference reference;
    std::printf("legitimate PNG pictures (RGBA, busy content, written by Qt), median of 3 loads:\n");
    for (int side = 64; side <= 8192; side *= 2) {
        const QString path = QStringLiteral("%1/legitimate_%2.png").arg(folder).arg(side);
        // The probe's own busy picture with alpha, which compresses like real artwork, written
        // again by Qt: its loads take Qt's reader, as the other sets' files do, not ours for
        // the files we write.
        QProcess::execute(QStringLiteral(PICTUREPROBE), {QStringLiteral("save"), path, QString::number(side)});
        QImage(path).save(path, "png");
        std::vector<double> times;
        for (int i = 0; i < 3; ++i)
            times.push_back(probe(path, path).ms);
        std::sort(times.begin(), times.end());
        reference.points.emplace_back(qint64(side) * side, times[1]);
        std::printf("  %5d x %-5d %10.2f ms\n", side, side, times[1]);
        QFile::remove(path);
    }
    return reference;
}

void printTable(const char *title, std::vector<Load> loads, bool (*before)(const Load &, const Load &))
{
    std::sort(loads.begin(), loads.end(), before);
    std::printf("\n%s\n%-52s %-12s %10s %12s %9s %10s\n", title, "file", "outcome", "ms", "pixels", "x legit",
                "peak MiB");
    for (size_t i = 0; i < loads.size() && i < 10; ++i) {
        const Load &l = loads[i];
        std::printf("%-52s %-12s %10.2f %12lld %8.2fx %10.1f\n", qPrintable(l.name), qPrintable(l.outcome), l.ms,
                    l.pixels, l.ratio, l.rssKiB / 1024.0);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString hostile = dir.filePath(QStringLiteral("hostile"));
    QProcess generator;
    generator.start(QStringLiteral(SHARED_DIR "/tools/make-hostile-pictures"), {hostile});
    if (!generator.waitForFinished(600000) || generator.exitCode() != 0)
        qFatal("make-hostile-pictures failed: %s", generator.readAllStandardError().constData());

    std::printf("Mosaro load benchmark: every load in a process of its own; times are the load alone,\n"
                "the fastest of three where it takes under a second.\n\n");
    const Reference reference = measureReference(dir.path());

    std::vector<std::pair<QString, QString>> files; // path, name shown
    QFile manifest(hostile + QStringLiteral("/MANIFEST.tsv"));
    manifest.open(QIODevice::ReadOnly | QIODevice::Text);
    while (!manifest.atEnd()) {
        const QString name = QString::fromUtf8(manifest.readLine()).section(QLatin1Char('\t'), 0, 0).trimmed();
        if (!name.isEmpty())
            files.emplace_back(hostile + QLatin1Char('/') + name, QStringLiteral("hostile/") + name);
    }
    for (const char *set : {"pngsuite", "bmpsuite/g", "bmpsuite/q", "bmpsuite/b"}) {
        const QDir folder(QStringLiteral(SHARED_DIR "/data/") + QLatin1String(set));
        for (const QString &name : folder.entryList({QStringLiteral("*.png"), QStringLiteral("*.bmp")}, QDir::Files))
            files.emplace_back(folder.filePath(name), QLatin1String(set) + QLatin1Char('/') + name);
    }

    std::vector<Load> loads;
    int ok = 0, refused = 0, failed = 0;
    for (const auto &[path, name] : files) {
        Load load = probe(path, name);
        // The fastest of three for the short loads, where a stray page fault or a busy core
        // would otherwise make the ratio.
        for (int again = 0; again < 2 && load.ms < 1000 && load.outcome != QLatin1String("did not end"); ++again)
            load.ms = qMin(load.ms, probe(path, name).ms);
        load.ratio = load.ms / reference.at(load.pixels);
        (load.outcome == QLatin1String("ok") ? ok : load.outcome == QLatin1String("error") ? refused : failed)++;
        loads.push_back(load);
    }
    std::printf("\nfiles tried: %zu (loaded %d, refused with a message %d, crashed or did not end %d)\n",
                loads.size(), ok, refused, failed);
    std::printf("\"x legit\": the load's time over that of a legitimate PNG of the same pixel count (as loaded,\n"
                "else as the header declares; at least %lld pixels), interpolated between the sizes above.\n",
                reference.points.front().first);
    printTable("the ten slowest loads", loads, [](const Load &a, const Load &b) { return a.ms > b.ms; });
    printTable("the ten highest ratios to a legitimate picture", loads,
               [](const Load &a, const Load &b) { return a.ratio > b.ratio; });
    const auto highest = std::max_element(loads.begin(), loads.end(),
                                          [](const Load &a, const Load &b) { return a.rssKiB < b.rssKiB; });
    const auto worst = std::max_element(loads.begin(), loads.end(),
                                        [](const Load &a, const Load &b) { return a.ratio < b.ratio; });
    std::printf("\nhighest peak memory: %.1f MiB (%s)\n", highest->rssKiB / 1024.0, qPrintable(highest->name));
    std::printf("highest ratio to a legitimate picture of its size: %.2fx (%s)\n", worst->ratio,
                qPrintable(worst->name));
    return failed == 0 ? 0 : 1;
}
