#include "probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
enum class Expect { Ok, Error, Either };

// Only a hang or a runaway reaches this: the largest legitimate picture of the sets loads in
// about a second. How fast loads are is the benchmark's business (scripts/bench load).
#ifdef MOSARO_SANITIZED
constexpr int hangGuardMs = 180000;
#else
constexpr int hangGuardMs = 30000;
#endif
constexpr qint64 memoryLimitKiB = 512 * 1024;

#ifdef MOSARO_SANITIZED
// Sanitizers replace the allocator and add their own shadow memory: only the outcome is judged.
constexpr bool measured = false;
#else
constexpr bool measured = true;
#endif
} // namespace

// Every picture of the shared test sets either loads or fails with a message naming the
// file, without hanging, within bounded memory, without crashing, and never with pixels that were not
// in the file (two loads with differently poisoned memory must agree).
class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void load_data();
    void load();
    void environmentCannotLiftTheLimit();
    void tinyGifAfterAnotherPicture();

private:
    QTemporaryDir m_dir;
};

void TestHostile::initTestCase()
{
    QProcess generator;
    generator.start(QStringLiteral(SHARED_DIR "/tools/make-hostile-pictures"), {m_dir.path()});
    QVERIFY(generator.waitForFinished(600000));
    QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());
}

void TestHostile::load_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expect");

    QFile manifest(m_dir.filePath(QStringLiteral("MANIFEST.tsv")));
    QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!manifest.atEnd()) {
        const QStringList fields = QString::fromUtf8(manifest.readLine()).split(QLatin1Char('\t'));
        if (fields.size() < 2)
            continue;
        const QString name = fields[0];
        const QString expectation = fields[1];
        Expect expect = expectation == QLatin1String("ok")       ? Expect::Ok
                        : expectation == QLatin1String("either") ? Expect::Either
                                                                 : Expect::Error; // "special": not a regular file
        // Over Qt's default 128 MiB but well within our 1 GiB: a legitimate large picture.
        if (name == QLatin1String("bomb_gray_5793.png"))
            expect = Expect::Ok;
        QTest::newRow(qPrintable(QStringLiteral("hostile/") + name)) << m_dir.filePath(name) << int(expect);
    }

    const QDir pngSuite(QStringLiteral(SHARED_DIR "/data/pngsuite"));
    for (const QString &name : pngSuite.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const Expect expect = name.startsWith(QLatin1Char('x')) ? Expect::Error : Expect::Ok;
        QTest::newRow(qPrintable(QStringLiteral("pngsuite/") + name)) << pngSuite.filePath(name) << int(expect);
    }

    // Good files load; bad and questionable ones may load or fail, but never crash or hang.
    for (const auto &[folder, expect] : {std::pair{"g", Expect::Ok}, {"q", Expect::Either}, {"b", Expect::Either}}) {
        const QDir bmpSuite(QStringLiteral(SHARED_DIR "/data/bmpsuite/") + QLatin1String(folder));
        for (const QString &name : bmpSuite.entryList({QStringLiteral("*.bmp")}, QDir::Files))
            QTest::newRow(qPrintable(QStringLiteral("bmpsuite/%1/%2").arg(QLatin1String(folder), name)))
                << bmpSuite.filePath(name) << int(expect);
    }
}

void TestHostile::load()
{
    QFETCH(QString, path);
    QFETCH(int, expect);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("17"));
    const ProbeRun run = runProbe({QStringLiteral("load"), path}, hangGuardMs, environment);
    QVERIFY2(run.finished, "the load did not end");
    QVERIFY2(!run.crashed, "the load crashed");
    const QString ok = run.line(QStringLiteral("ok "));
    const QString error = run.line(QStringLiteral("error "));
    QVERIFY2(!ok.isEmpty() || !error.isEmpty(), qPrintable(run.lines.join('\n')));
    if (expect == int(Expect::Ok))
        QVERIFY2(!ok.isEmpty(), qPrintable(error));
    if (expect == int(Expect::Error))
        QVERIFY2(!error.isEmpty(), qPrintable(ok));
    if (!error.isEmpty())
        QVERIFY2(error.contains(QFileInfo(path).fileName()), qPrintable(error));

    if (!measured)
        return;
    QVERIFY2(run.rssKiB() < memoryLimitKiB, qPrintable(QStringLiteral("%1 KiB").arg(run.rssKiB())));
    if (!ok.isEmpty()) {
        environment.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("99"));
        const ProbeRun again = runProbe({QStringLiteral("load"), path}, hangGuardMs, environment);
        QVERIFY2(again.finished, "the second load did not end");
        QCOMPARE(again.line(QStringLiteral("ok ")), ok);
    }
}

void TestHostile::environmentCannotLiftTheLimit()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_IMAGEIO_MAXALLOC"), QStringLiteral("1000000"));
    const ProbeRun run = runProbe({QStringLiteral("load"), m_dir.filePath(QStringLiteral("huge_100000x100000.png"))},
                                  hangGuardMs, environment);
    QVERIFY2(run.line(QStringLiteral("error ")).contains(QStringLiteral("zu groß")), qPrintable(run.lines.join('\n')));
}

// A GIF whose logical screen is 65535 × 4096 in 27 bytes, read by a process that has read
// a picture through Qt's readers before: refused before any reader makes its canvas.
void TestHostile::tinyGifAfterAnotherPicture()
{
    const QString bmp = m_dir.filePath(QStringLiteral("before.bmp"));
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QVERIFY(small.save(bmp));
    const QString gif = m_dir.filePath(QStringLiteral("tiny.gif"));
    QFile file(gif);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("GIF89a\xff\xff\x00\x10\x00\x00\x00"
                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00\x3b",
                          27));
    file.close();

    const ProbeRun run = runProbe({QStringLiteral("load"), gif, QStringLiteral("--after"), bmp}, hangGuardMs);
    QVERIFY2(run.finished, "the load did not end");
    QVERIFY2(run.line(QStringLiteral("error ")).contains(QStringLiteral("zu groß")), qPrintable(run.lines.join('\n')));
    if (measured)
        QVERIFY2(run.rssKiB() < 128 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(run.rssKiB())));
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
