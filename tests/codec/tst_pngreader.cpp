#include "picturecompare.h"
#include "picturelimits.h"
#include "pngbands.h"
#include "pngformat.h"
#include "pngreader.h"
#include "pngunfilter.h"
#include "testfiles.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <malloc.h>

#include <random>

// The fast PNG reader against Qt's: every file it takes must come out as Qt reads it.
class TestPngReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unfilterMatchesTheScalarCode_data();
    void unfilterMatchesTheScalarCode();
    void sameAsQt_data();
    void sameAsQt();
    void takesTheCommonFiles();
    void packedPaletteIndices_data();
    void packedPaletteIndices();
    void grownToACanvas_data();
    void grownToACanvas();

private:
    QTemporaryDir m_dir;
    int m_taken = 0;
};

namespace {

// The file's bytes, as the picture layer reads them: none for a FIFO, a device or a file past
// the limits.
std::optional<QByteArray> readPictureFile(const QString &path)
{
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > codec::maxFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// What the picture layer makes of Qt's reading: 32-bit pixels, straight alpha where any.
std::optional<QImage> readByQt(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(int(codec::maxBytes >> 20) + 1); // the program's limit, not Qt's default
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return image;
}

QImage busy(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x / 8 * 40) & 0xff, (y / 8 * 70) & 0xff, (x ^ y) & 0xff,
                                       alpha ? (x + y) % 5 * 60 : 255));
    return image;
}

} // namespace

void TestPngReader::initTestCase()
{
    // Written by Qt (libpng, 8 KiB image chunks) in each of its formats.
    const QImage rgba = busy(300, 200, true);
    rgba.save(m_dir.filePath(QStringLiteral("qt-rgba.png")));
    busy(300, 200, false).save(m_dir.filePath(QStringLiteral("qt-rgb.png")));
    rgba.convertToFormat(QImage::Format_Grayscale8).save(m_dir.filePath(QStringLiteral("qt-grey.png")));
    rgba.convertToFormat(QImage::Format_Indexed8).save(m_dir.filePath(QStringLiteral("qt-palette.png")));
    // Noise in many chunks, whose data is moved together inside the file's bytes; and the same
    // with a damaged stream in a middle chunk (its checksum right), after which the bytes must
    // be put back for Qt's reader.
    QImage noise(700, 500, QImage::Format_ARGB32);
    quint32 state = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, state = state * 1664525u + 1013904223u);
    noise.save(m_dir.filePath(QStringLiteral("qt-noise.png")));
    QFile::copy(m_dir.filePath(QStringLiteral("qt-noise.png")), m_dir.filePath(QStringLiteral("qt-noise-damaged.png")));
    QFile damaged(m_dir.filePath(QStringLiteral("qt-noise-damaged.png")));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    QByteArray file = damaged.readAll();
    int imageChunks = 0;
    for (qsizetype at = 8; at + 12 <= file.size();) {
        const qsizetype length = qFromBigEndian<quint32>(file.constData() + at);
        if (file.mid(at + 4, 4) == "IDAT" && ++imageChunks == 3) {
            QByteArray data = file.mid(at + 8, length);
            data[length / 2] = char(data[length / 2] ^ 0x5a);
            file.replace(at, length + 12, codec::pngChunk("IDAT", data));
            break;
        }
        at += length + 12;
    }
    QCOMPARE(imageChunks, 3);
    damaged.seek(0);
    damaged.write(file);
    damaged.close();
    // Pillow, with its adaptive filters, in every mode the reader takes.
    QProcess pillow;
    pillow.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys
from PIL import Image
folder = sys.argv[1]
base = Image.new('RGBA', (257, 130))
base.putdata([((x * 7) % 256, (y * 3) % 256, (x * y) % 256, (x + y) % 256) for y in range(130) for x in range(257)])
for mode in ('RGBA', 'RGB', 'L', 'LA'):
    base.convert(mode).save('%s/pillow-%s.png' % (folder, mode.lower()))
base.resize((1030, 520), Image.NEAREST).save(folder + '/pillow-large.png')  # undone on several threads
base.convert('RGB').quantize(200).save(folder + '/pillow-p.png')
p = base.convert('RGB').quantize(40)
p.info['transparency'] = bytes([0, 128, 255])
p.save(folder + '/pillow-p-trns.png', transparency=bytes([0, 128, 255]))
)"), m_dir.path()});
    QVERIFY(pillow.waitForFinished(120000));
    QVERIFY2(pillow.exitCode() == 0, pillow.readAllStandardError().constData());
    // ImageMagick, which writes gAMA and cHRM: the colour space must be Qt's.
    for (const char *type : {"TrueColorAlpha", "TrueColor", "Palette", "Grayscale"}) {
        QProcess convert;
        convert.start(QStringLiteral("convert"),
                      {m_dir.filePath(QStringLiteral("pillow-rgba.png")), QStringLiteral("-type"), QString::fromLatin1(type),
                       m_dir.filePath(QStringLiteral("magick-%1.png").arg(QString::fromLatin1(type).toLower()))});
        QVERIFY(convert.waitForFinished(120000));
        QVERIFY2(convert.exitCode() == 0, convert.readAllStandardError().constData());
    }
    QProcess hostile;
    hostile.start(QStringLiteral(SHARED_DIR "/tools/make-hostile-pictures"), {m_dir.filePath(QStringLiteral("hostile"))});
    QVERIFY(hostile.waitForFinished(600000));
    QVERIFY2(hostile.exitCode() == 0, hostile.readAllStandardError().constData());
}

void TestPngReader::sameAsQt_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &folder : {QStringLiteral(SHARED_DIR "/data"), m_dir.path()}) {
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                QTest::newRow(qPrintable(QDir(folder).relativeFilePath(path))) << path;
        }
    }
}

void TestPngReader::sameAsQt()
{
    QFETCH(QString, path);
    const std::optional<QByteArray> read = readPictureFile(path);
    if (!read)
        return;
    const QByteArray &bytes = *read;
    QByteArray own(bytes.constData(), bytes.size()); // held by the reader alone, as load() holds them
    const std::optional<QImage> ours = codec::readCommonPng(own);
    QVERIFY2(own == bytes, "the file's bytes are not put back as they were");
    if (!ours)
        return; // Qt's to read
    ++m_taken;
    const std::optional<QImage> qt = readByQt(bytes);
    QVERIFY2(qt, "taken, but Qt's reader refuses it");
    QCOMPARE(ours->format(), qt->format());
    COMPARE_PICTURES(*ours, *qt);
    QCOMPARE(ours->colorSpace(), qt->colorSpace());
    QCOMPARE(ours->dotsPerMeterX(), qt->dotsPerMeterX());
    QCOMPARE(ours->dotsPerMeterY(), qt->dotsPerMeterY());
}

// The reader is only worth having when it takes what programs write.
void TestPngReader::takesTheCommonFiles()
{
    QVERIFY2(m_taken >= 40, qPrintable(QString::number(m_taken)));
    for (const char *name : {"qt-rgba.png", "qt-rgb.png", "qt-grey.png", "pillow-rgba.png", "pillow-rgb.png",
                             "pillow-l.png", "pillow-la.png", "pillow-p.png", "pillow-p-trns.png", "magick-truecoloralpha.png", "magick-palette.png", "pillow-large.png",
                             "qt-noise.png"})
    {
        QByteArray bytes = fileBytes(m_dir.filePath(QLatin1String(name)));
        const std::optional<QImage> image = codec::readCommonPng(bytes);
        QVERIFY2(image, name);
        // A tray holds thousands of small pictures: their memory is their pixels.
        QVERIFY2(qsizetype(malloc_usable_size(const_cast<uchar *>(image->constBits()))) < image->sizeInBytes() * 5 / 4 + 64, name);
    }
}

// A 4-bit palette of two colours, five pixels wide: the last byte holds one pixel and four
// padding bits, which are no index.
void TestPngReader::packedPaletteIndices_data()
{
    QTest::addColumn<QByteArray>("indices"); // the one row's bytes, after its filter byte
    QTest::addColumn<bool>("taken");
    QTest::newRow("all within the palette, padding bits set") << QByteArray("\x01\x10\x1f", 3) << true;
    QTest::newRow("past the palette in a whole byte") << QByteArray("\x02\x00\x00", 3) << false;
    QTest::newRow("past the palette in the last pixel") << QByteArray("\x00\x00\x20", 3) << false;
}

void TestPngReader::packedPaletteIndices()
{
    QFETCH(QByteArray, indices);
    QFETCH(bool, taken);
    QByteArray header(8, Qt::Uninitialized);
    qToBigEndian<quint32>(5, header.data());
    qToBigEndian<quint32>(1, header.data() + 4);
    header.append(char(4)).append(char(3)).append(3, char(0));
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + codec::pngChunk("IHDR", header)
        + codec::pngChunk("PLTE", QByteArray("\xff\x00\x00\x00\x00\xff", 6))
        + codec::pngChunk("IDAT", qCompress(char(0) + indices).mid(4)) + codec::pngChunk("IEND", {});
    QByteArray bytes = png;
    const std::optional<QImage> ours = codec::readCommonPng(bytes);
    QCOMPARE(bool(ours), taken);
    if (ours)
        COMPARE_PICTURES(*ours, *readByQt(png));
}

// A picture read onto a larger canvas is the picture read alone and then grown.
void TestPngReader::grownToACanvas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("extraWidth"); // added to the picture's own size
    QTest::addColumn<int>("extraHeight");
    QTest::addColumn<bool>("grows");
    for (const char *name : {"pillow-rgba.png", "pillow-p.png", "qt-rgb.png", "pillow-large.png"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, wider").arg(QLatin1String(name)))) << QString::fromLatin1(name) << 37 << 0 << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, higher").arg(QLatin1String(name)))) << QString::fromLatin1(name) << 0 << 5 << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, both").arg(QLatin1String(name)))) << QString::fromLatin1(name) << 16 << 48 << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, smaller").arg(QLatin1String(name)))) << QString::fromLatin1(name) << -3 << -3 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, past the limits").arg(QLatin1String(name))))
            << QString::fromLatin1(name) << codec::maxSide << 0 << false;
    }
}

void TestPngReader::grownToACanvas()
{
    QFETCH(QString, name);
    QFETCH(int, extraWidth);
    QFETCH(int, extraHeight);
    QFETCH(bool, grows);
    const QByteArray file = fileBytes(m_dir.filePath(name));
    QByteArray bytes(file.constData(), file.size());
    QSize asked;
    const std::optional<QImage> ours = codec::readCommonPng(bytes, [&](QSize size) {
        asked = size;
        return size + QSize(extraWidth, extraHeight);
    });
    QVERIFY(ours);
    QImage expected = *readByQt(file);
    QCOMPARE(asked, expected.size());
    if (grows) { // the new rows and columns zero in every channel, alpha too
        QImage grown(expected.width() + extraWidth, expected.height() + extraHeight, expected.format());
        grown.fill(0);
        for (int y = 0; y < expected.height(); ++y)
            memcpy(grown.scanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4);
        expected = grown;
    }
    QCOMPARE(ours->size(), expected.size());
    QCOMPARE(ours->format(), expected.format());
    COMPARE_PICTURES(*ours, expected);
    // The room the rows were read into is given back: the picture holds its pixels.
    QVERIFY(qsizetype(malloc_usable_size(const_cast<uchar *>(ours->constBits()))) < ours->sizeInBytes() * 5 / 4 + 64);
}

// The fast unfiltering (SSE2 pixels, two Paeth rows at once, rows on several threads, each a
// stretch of 2048 bytes behind the row above) gives the bytes the scalar code gives.
void TestPngReader::unfilterMatchesTheScalarCode_data()
{
    QTest::addColumn<int>("pixelBytes");
    QTest::addColumn<int>("filter"); // 5: each row its own, at random
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("threads");
    for (const int pixelBytes : {1, 2, 3, 4, 6, 8})
        for (const int filter : {0, 1, 2, 3, 4, 5})
            // One pixel, around a register's width, around the 2048-byte stretches.
            for (const int width : {1, 5, 16, 17, 2048 / pixelBytes - 1, 2048 / pixelBytes, 2048 / pixelBytes + 1,
                                    4096 / pixelBytes + 3})
                for (const int threads : {1, 2})
                    QTest::addRow("%d bytes, filter %d, %d wide, %d threads", pixelBytes, filter, width, threads)
                        << pixelBytes << filter << width << threads;
}

void TestPngReader::unfilterMatchesTheScalarCode()
{
    QFETCH(int, pixelBytes);
    QFETCH(int, filter);
    QFETCH(int, width);
    QFETCH(int, threads);
    const int height = 9;
    const size_t rowBytes = size_t(width) * size_t(pixelBytes);
    std::mt19937 random(quint32(pixelBytes * 1000003 + filter * 1009 + width * 7 + threads));
    std::vector<uchar> filtered((rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        uchar *row = filtered.data() + size_t(y) * (rowBytes + 1);
        row[0] = uchar(filter == 5 ? random() % 5 : filter);
        for (size_t i = 1; i <= rowBytes; ++i)
            row[i] = uchar(random() % 7 < 5 ? random() : row[i - 1]); // runs, as in real pictures
    }
    if (filter == 5) // a pair of Paeth rows, undone together
        filtered[(rowBytes + 1) * 2] = filtered[(rowBytes + 1) * 3] = 4;

    std::vector<uchar> expected = filtered;
    const std::vector<uchar> zeros(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        uchar *row = expected.data() + size_t(y) * (rowBytes + 1);
        codec::unfilterScalar(row[0], row + 1, y == 0 ? zeros.data() : row - rowBytes, 0, rowBytes, size_t(pixelBytes));
    }
    std::vector<uchar> unfiltered(rowBytes * height);
    // The samples far beyond the pixels: no row waits for another to become pixels.
    const bool converted = codec::unfilterRows(filtered.data(), rowBytes, height, size_t(pixelBytes), filtered.size(),
                                               rowBytes, threads, [&](int y, const uchar *samples) {
                                                   std::memcpy(unfiltered.data() + size_t(y) * rowBytes, samples, rowBytes);
                                                   return true;
                                               });
    QVERIFY(converted);
    for (int y = 0; y < height; ++y) {
        const uchar *want = expected.data() + size_t(y) * (rowBytes + 1) + 1;
        const uchar *got = unfiltered.data() + size_t(y) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i)
            if (want[i] != got[i])
                QFAIL(qPrintable(QStringLiteral("row %1 (filter %2), byte %3: %4, expected %5")
                                     .arg(y).arg(expected[size_t(y) * (rowBytes + 1)]).arg(i).arg(got[i]).arg(want[i])));
    }
}

QTEST_MAIN(TestPngReader)
#include "tst_pngreader.moc"
