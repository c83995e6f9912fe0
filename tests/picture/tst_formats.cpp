/*
 * Checks that picture files survive a load, a stamp and a save, and that broken TIFF data is
 * reported with its path. A round trip has an external script make a file, edits a copy of it
 * through the picture functions and compares both files in one common RGBA form. Except with XPM,
 * that form comes from the script, so a mistake shared by the project's own reader and writer
 * still shows. The test functions share one temporary directory and keep apart by file name.
 */
#include "picture.h"
#include "usererror.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The pixels of a file, RGBA, as an independent decoder reads them.
struct Decoded
{
    QSize size;
    QByteArray rgba;

    QRgb at(int x, int y) const
    {
        // Rows follow each other without padding, four bytes a pixel: in a picture 96 wide, (1, 2)
        // starts at byte (2 * 96 + 1) * 4 = 772.
        const auto *p = reinterpret_cast<const uchar *>(rgba.constData()) + (qsizetype(y) * size.width() + x) * 4;
        return qRgba(p[0], p[1], p[2], p[3]);
    }
};

// A failure ends the whole test program through qFatal, so callers can use the output without
// checking it.
QByteArray pillow(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TESTS_DIR "/pillowtool.py")} + arguments);
    if (!tool.waitForFinished(300000) || tool.exitCode() != 0)
        qFatal("pillowtool %s failed: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().constData());
    return tool.readAllStandardOutput();
}

// Pillow reads XPM only with one character a pixel: those files are judged by Qt's reader.
Decoded decoded(const QString &path)
{
    if (path.endsWith(QLatin1String(".xpm"))) {
        // This format fixes the bytes in memory as R, G, B, A on any machine, the order that at()
        // reads.
        const QImage image = picture::load(path).convertToFormat(QImage::Format_RGBA8888);
        QByteArray rgba;
        for (int y = 0; y < image.height(); ++y)
            rgba.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 4);
        return {image.size(), rgba};
    }
    // The script answers with "WIDTH HEIGHT" on the first line and the pixels as hex digits on the
    // second.
    const QList<QByteArray> lines = pillow({QStringLiteral("pixels"), path}).split('\n');
    const QList<QByteArray> size = lines.value(0).split(' ');
    return {QSize(size.value(0).toInt(), size.value(1).toInt()), QByteArray::fromHex(lines.value(1))};
}

// A tile of one tileset cell with a clear border and an opaque, patterned middle.
QImage tile()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // Only the two left columns and two top rows are clear. Elsewhere the colour depends on the
    // position, so a shifted or mirrored tile would show; the largest value, 31 * 8 = 248, still
    // fits a channel.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, x < 2 || y < 2 ? 0 : qRgba(200, x * 8, y * 8, 255));
    return image;
}

// Covers x and y from 32 to 63, the second cell across and down, and has the tile's exact size.
const QRect stampArea(32, 32, 32, 32);

} // namespace

// A tileset opened from a file of any writable format, stamped once and saved back into
// that format, keeps every pixel outside the stamp, as an independent decoder reads both
// files; new tilesets keep their transparency in every format with alpha.
class TestFormats : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void newTilesetStaysTransparent_data();
    void newTilesetStaysTransparent();
    void damagedTiffNamesTheFile();

private:
    QTemporaryDir m_dir;
};

void TestFormats::roundTrip_data()
{
    QTest::addColumn<QString>("format");    // as the helper names it
    QTest::addColumn<QString>("extension");
    QTest::addColumn<double>("tolerance"); // mean channel difference allowed outside the stamp

    QTest::newRow("png") << "png" << "png" << 0.0;
    QTest::newRow("bmp with alpha (V4 header)") << "bmp" << "bmp" << 0.0;
    QTest::newRow("tiff with unassociated alpha") << "tiff" << "tif" << 0.0;
    QTest::newRow("xpm with transparency") << "xpm" << "xpm" << 0.0;
    QTest::newRow("ppm") << "ppm" << "ppm" << 0.0;
    QTest::newRow("pgm") << "pgm" << "pgm" << 0.0;
    QTest::newRow("pbm") << "pbm" << "pbm" << 0.0;
    // Lossy: a second encoding at quality 95 moves colours by a step or so.
    QTest::newRow("jpeg") << "jpeg" << "jpg" << 2.0;
}

void TestFormats::roundTrip()
{
    QFETCH(QString, format);
    QFETCH(QString, extension);
    QFETCH(double, tolerance);

    const QString original = m_dir.filePath(QStringLiteral("original.") + extension);
    const QString tileset = m_dir.filePath(QStringLiteral("tileset.") + extension);
    pillow({QStringLiteral("make"), format, original});
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(tileset);
    QVERIFY(QFile::copy(original, tileset));

    QImage picture = picture::load(tileset);
    picture::stamp(picture, tile(), stampArea);
    picture::save(picture, tileset);

    const Decoded before = decoded(original);
    const Decoded after = decoded(tileset);
    QCOMPARE(after.size, before.size);
    int changed = 0;
    int largest = 0;
    qint64 total = 0;
    QString first;
    for (int y = 0; y < before.size.height(); ++y) {
        for (int x = 0; x < before.size.width(); ++x) {
            if (stampArea.contains(x, y))
                continue;
            const QRgb a = before.at(x, y), b = after.at(x, y);
            // A pixel's difference is that of its worst channel, alpha included, while total sums
            // all four for the mean.
            const int difference = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                                        qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
            largest = qMax(largest, difference);
            total += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b))
                     + qAbs(qAlpha(a) - qAlpha(b));
            // The counter goes up only for a changed pixel, and the first one is kept for the
            // failure message.
            if (difference > 0 && changed++ == 0)
                first = QStringLiteral("pixel (%1, %2) was #%3, is #%4")
                            .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(b, 8, 16, QLatin1Char('0'));
        }
    }
    // Holds only if the stamp lies wholly inside the picture: 96 × 96 would leave 9216 - 1024 =
    // 8192 pixels.
    const int outside = before.size.width() * before.size.height() - stampArea.width() * stampArea.height();
    const double mean = double(total) / (4.0 * outside);
    qInfo("%s: %d of %d pixels outside the stamp changed, by at most %d, on average %.2f per channel",
          qPrintable(format), changed, outside, largest, mean);
    // With tolerance 0 a single changed pixel fails; otherwise only the mean counts, so a few
    // pixels may stray further.
    QVERIFY2(mean <= tolerance && (tolerance > 0 || changed == 0), qPrintable(first));
}

void TestFormats::newTilesetStaysTransparent_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bmp") << "new.bmp";
    QTest::newRow("tif") << "new.tif";
    QTest::newRow("png") << "new.png";
}

void TestFormats::newTilesetStaysTransparent()
{
    QFETCH(QString, name);
    QImage picture;
    // Starts from a null image, so the pixels outside the stamp are those setSize provides.
    picture::setSize(picture, 96, 96);
    picture::stamp(picture, tile(), stampArea);
    const QString path = m_dir.filePath(name);
    picture::save(picture, path);

    const Decoded written = decoded(path);
    QCOMPARE(written.size, QSize(96, 96));
    // Compares the whole value: a clear pixel with leftover colour would fail too.
    QCOMPARE(written.at(0, 0), QRgb(0));
    QCOMPARE(written.at(95, 95), QRgb(0));
    // (40, 40) is (8, 8) within the stamp, an opaque pixel of red 200, green 64 and blue 64.
    QCOMPARE(written.at(40, 40), tile().pixel(8, 8));
    const QImage readBack = picture::load(path);
    QVERIFY(readBack == picture);
}

void TestFormats::damagedTiffNamesTheFile()
{
    const QString whole = m_dir.filePath(QStringLiteral("whole.tif"));
    pillow({QStringLiteral("make"), QStringLiteral("tiff"), whole});
    QImage picture = picture::load(whole);
    picture::save(picture, whole); // ours: the directory follows the strips

    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Strips cut short under an intact directory, and a directory offset beyond the end.
    QByteArray shortStrips = bytes;
    // Replaces as many bytes as it removes, so the file keeps its length and the directory its
    // offset.
    shortStrips.replace(200, 2000, QByteArray(2000, '\x55'));
    // The directory sits behind the strips, so the first half loses it while the header still
    // points to its old place.
    QByteArray lostDirectory = bytes.left(bytes.size() / 2);

    for (const auto &[name, content] : {std::pair{"strips.tif", shortStrips}, {"directory.tif", lostDirectory}}) {
        const QString path = m_dir.filePath(QLatin1String(name));
        QString message;
        try {
            // The content comes from memory and no file is written at this path, which serves to
            // name the picture in the message.
            picture::decode(content, path);
        } catch (const UserError &error) {
            message = error.message();
        }
        // If decode throws nothing, the message stays empty and this fails as well.
        QVERIFY2(message.contains(path), qPrintable(QStringLiteral("%1: %2").arg(name, message)));
    }
}

QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
