#include "deflatepiece.h"
#include "picture.h"
#include "picturecompare.h"
#include "pngbands.h"
#include "pngformat.h"

#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

#include <functional>

namespace {

// Tiles laid into a band's rows by the picture layer's alpha rule.
const codec::PngBands::StampInto stampInto = [](QImage &rows, const QImage &tile, const QRect &target) {
    picture::stamp(rows, tile, target);
};

constexpr int band = codec::PngBands::bandHeight;

QImage tileset(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x / 4) * 40, (y / 4) * 30, (x ^ y) & 0xff, alpha ? (x + y) % 256 : 255));
    return image;
}

QImage tile(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgba(200, x * 5, y * 5, (x + y) % 3 ? 255 : 90));
    return image;
}

// Stamps as the tileset document does: the bands are told which rows changed.
void stampTold(QImage &picture, const QImage &tile, const QRect &target, codec::PngBands &bands)
{
    bands.finish();
    const qint64 keyBefore = picture.cacheKey();
    const QRect area = picture::stamp(picture, tile, target);
    bands.changed(picture, keyBefore, area.top(), area.bottom());
}

QImage decoded(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

} // namespace

// The banded writer's files are ordinary PNGs that decode to exactly the picture in
// memory, however often and wherever it was stamped.
class TestPngBands : public QObject
{
    Q_OBJECT

private slots:
    void stampsAndSaves_data();
    void stampsAndSaves();
    void untoldChangeIsNotLost();
    void readerTakesOnlyItsOwnLayout();
    void craftedBandsAreReadAsQtReadsThem_data();
    void craftedBandsAreReadAsQtReadsThem();
    void acceptedByPngcheck();
    void restampGivesTheWholeWritesBytes_data();
    void restampGivesTheWholeWritesBytes();
    void restampTakesOnlyIntactFiles();
    void restampKeepsTheFilesChunks();
    void piecesJoinIntoOneStream_data();
    void piecesJoinIntoOneStream();
    void writtenOnceGivesTheSameBytes_data();
    void writtenOnceGivesTheSameBytes();
    void writtenOnceRefusesUnfitColours();
};

void TestPngBands::stampsAndSaves_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QList<QPoint>>("stamps"); // one save after each
    QTest::addColumn<bool>("clear");            // all zeros instead of a pattern

    QTest::newRow("alpha, first band") << QSize(200, 5 * band) << true << QList<QPoint>{{0, 0}} << false;
    QTest::newRow("no alpha, last band") << QSize(200, 5 * band) << false << QList<QPoint>{{100, 5 * band - 20}} << false;
    QTest::newRow("across a band edge") << QSize(97, 3 * band + 7) << true << QList<QPoint>{{10, band - 8}} << false;
    QTest::newRow("two stamps in a row") << QSize(150, 4 * band) << true << QList<QPoint>{{0, 0}, {100, 3 * band}} << false;
    QTest::newRow("partly outside") << QSize(64, 2 * band + 1) << false << QList<QPoint>{{-10, 2 * band - 5}} << false;
    QTest::newRow("one pixel") << QSize(1, 1) << true << QList<QPoint>{{0, 0}} << false;
    QTest::newRow("one band exactly") << QSize(33, band) << false << QList<QPoint>{{5, 5}} << false;
    // Clear bands are long runs of zeros, which the writer encodes itself.
    QTest::newRow("clear, alpha") << QSize(2048, 3 * band + 5) << true << QList<QPoint>{{1000, band - 8}} << true;
    QTest::newRow("clear, no alpha") << QSize(2048, 3 * band) << false << QList<QPoint>{{2040, 3 * band - 16}} << true;
}

void TestPngBands::stampsAndSaves()
{
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(QList<QPoint>, stamps);
    QFETCH(bool, clear);

    QImage picture = tileset(size.width(), size.height(), alpha);
    if (clear)
        picture.fill(alpha ? 0x00000000u : 0xff000000u);
    codec::PngBands bands;
    QByteArray png;
    QBuffer first(&png);
    first.open(QIODevice::WriteOnly);
    QVERIFY(bands.write(picture, first));
    COMPARE_PICTURES(decoded(png).convertToFormat(picture.format()), picture);
    const std::optional<QImage> ours = codec::PngBands::read(png);
    QVERIFY(ours);
    COMPARE_PICTURES(*ours, picture); // our own parallel reader too

    for (const QPoint &at : stamps) {
        stampTold(picture, tile(16), QRect(at, QSize(16, 16)), bands);
        png.clear();
        QBuffer again(&png);
        again.open(QIODevice::WriteOnly);
        QVERIFY(bands.write(picture, again));
        const QImage read = decoded(png);
        QCOMPARE(read.hasAlphaChannel(), alpha);
        COMPARE_PICTURES(read.convertToFormat(picture.format()), picture);
        COMPARE_PICTURES(codec::PngBands::read(png).value_or(QImage()), picture);
    }
}

// The parallel reader takes nothing but an intact file in its own layout; anything else
// goes to Qt's reader, which decodes other layouts and refuses damage.
void TestPngBands::readerTakesOnlyItsOwnLayout()
{
    const QImage picture = tileset(120, 3 * band + 5, true);
    codec::PngBands bands;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(bands.write(picture, buffer));

    QByteArray byQt;
    QBuffer qtBuffer(&byQt);
    qtBuffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&qtBuffer, "png"));
    QVERIFY(!codec::PngBands::read(byQt));

    const qsizetype inBand = png.indexOf("IDAT", png.indexOf("IDAT") + 4) + 20; // in the first band's data
    QByteArray flipped = png;
    flipped[inBand] = char(flipped[inBand] ^ 0x10);
    QVERIFY(!codec::PngBands::read(flipped)); // the chunk's CRC no longer matches
    QVERIFY(!codec::PngBands::read(png.left(png.size() - 20)));
    // Damaged data under a CRC that matches: the deflate stream or its checksum gives it away.
    const qsizetype chunkStart = png.indexOf("IDAT", png.indexOf("IDAT") + 4) - 4;
    const quint32 chunkLength = qFromBigEndian<quint32>(png.constData() + chunkStart);
    QByteArray resealed = flipped;
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(resealed.constData() + chunkStart + 4),
                                        chunkLength + 4)),
                          resealed.data() + chunkStart + 8 + chunkLength);
    QVERIFY(!codec::PngBands::read(resealed));
    QVERIFY_THROWS_EXCEPTION(std::exception, picture::decode(flipped, QStringLiteral("flipped.png")));
}

// Replaces the data of the `index`-th IDAT chunk (0: the zlib header) by what `edit`
// makes of it, with a CRC that matches again.
QByteArray withIdat(const QByteArray &png, int index, const std::function<QByteArray(QByteArray)> &edit)
{
    qsizetype at = 8;
    for (int seen = -1;;) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT" && ++seen == index) {
            const QByteArray data = edit(png.mid(at + 8, length));
            QByteArray chunk(4, Qt::Uninitialized);
            qToBigEndian<quint32>(quint32(data.size()), chunk.data());
            chunk += "IDAT" + data;
            const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(chunk.constData() + 4), uInt(data.size() + 4)));
            chunk.resize(chunk.size() + 4);
            qToBigEndian<quint32>(crc, chunk.data() + chunk.size() - 4);
            return png.left(at) + chunk + png.mid(at + 12 + length);
        }
        at += 12 + length;
    }
}

void TestPngBands::craftedBandsAreReadAsQtReadsThem_data()
{
    QTest::addColumn<int>("craft");
    QTest::newRow("middle band without its sync marker") << 0;
    QTest::newRow("stored block claiming more than it holds, next band padded") << 1;
}

// Files in our layout that a streaming decoder reads differently from band by band are left
// to Qt's reader: whatever we give is what it gives.
void TestPngBands::craftedBandsAreReadAsQtReadsThem()
{
    QFETCH(int, craft);
    const QImage picture = tileset(64, 3 * band, false);
    codec::PngBands bands;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(bands.write(picture, buffer));
    QVERIFY(codec::PngBands::read(png)); // the intact file takes the fast path

    QByteArray crafted;
    if (craft == 0) {
        crafted = withIdat(png, 2, [](QByteArray data) { return data.left(data.size() - 4); });
    } else {
        crafted = withIdat(png, 1, [](QByteArray data) {
            return data.left(data.size() - 4) + QByteArray("\x05\x00\xfa\xff", 4);
        });
        crafted = withIdat(crafted, 2, [](QByteArray data) { return QByteArray(5, '\x55') + data; });
    }
    QVERIFY(!codec::PngBands::read(crafted));
    const QImage byQt = decoded(crafted);
    QImage ours;
    try {
        ours = picture::decode(crafted, QStringLiteral("crafted.png"));
    } catch (const std::exception &) {
    }
    QCOMPARE(ours.isNull(), byQt.isNull());
    if (!byQt.isNull())
        COMPARE_PICTURES(ours, byQt.convertToFormat(ours.format()));
}

void TestPngBands::untoldChangeIsNotLost()
{
    QImage picture = tileset(64, 4 * band, true);
    codec::PngBands bands;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(bands.write(picture, sink));

    picture.setPixel(3, 3 * band, 0xff00ff00);                                 // nobody tells the bands
    stampTold(picture, tile(8), QRect(0, 0, 8, 8), bands);                     // this one is told
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(bands.write(picture, buffer));
    COMPARE_PICTURES(decoded(png), picture);
}

void TestPngBands::acceptedByPngcheck()
{
    const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
    if (pngcheck.isEmpty())
        QSKIP("pngcheck is not installed");
    QTemporaryDir dir;
    for (const bool alpha : {true, false}) {
        const QString path = dir.filePath(alpha ? QStringLiteral("a.png") : QStringLiteral("b.png"));
        picture::save(tileset(300, 3 * band + 1, alpha), path);
        QProcess check;
        check.start(pngcheck, {QStringLiteral("-q"), path});
        QVERIFY2(check.waitForFinished(300000), "pngcheck did not end");
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
    }
}

namespace {

QByteArray written(const QImage &picture, const codec::ColourFormat &format = {})
{
    codec::PngBands bands;
    bands.setFormat(format);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    bands.write(picture, buffer);
    return png;
}

// How Pillow reads a PNG: "WIDTH HEIGHT" and the RGBA bytes in hex; empty when it fails.
QString pillowPixels(const QByteArray &png)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(png);
    file.close();
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESTS_DIR "/pillowtool.py"), QStringLiteral("pixels"), path});
    tool.waitForFinished(300000);
    return tool.exitCode() == 0 && tool.readAllStandardError().isEmpty() ? QString::fromLatin1(tool.readAllStandardOutput())
                                                                         : QString();
}

} // namespace

void TestPngBands::restampGivesTheWholeWritesBytes_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QRect>>("targets"); // each stamps the half-transparent tile

    for (const bool alpha : {true, false}) {
        const char *kind = alpha ? "with alpha" : "without alpha";
        QTest::addRow("inside one band, %s", kind) << alpha << 120 << QList<QRect>{QRect(40, 40, 16, 16)};
        QTest::addRow("across two bands, %s", kind) << alpha << 120 << QList<QRect>{QRect(10, band - 8, 16, 16)};
        QTest::addRow("at the edges, %s", kind)
            << alpha << 120 << QList<QRect>{QRect(-8, -8, 16, 16), QRect(120 - 8, 3 * band + 5 - 8, 16, 16)};
        QTest::addRow("over each other and far apart, %s", kind)
            << alpha << 120 << QList<QRect>{QRect(0, 0, 16, 16), QRect(4, 4, 16, 16), QRect(90, 3 * band, 16, 16)};
        // Wide pictures have bands of fewer rows: a tile spans several.
        QTest::addRow("wide picture, %s", kind) << alpha << 8200 << QList<QRect>{QRect(8190, 20, 16, 16)};
    }
}

// Restamping a file band by band gives the bytes that stamping the whole picture and writing
// it gives, and every reader reads them.
void TestPngBands::restampGivesTheWholeWritesBytes()
{
    QFETCH(bool, alpha);
    QFETCH(int, width);
    QFETCH(QList<QRect>, targets);
    QImage picture = tileset(width, 3 * band + 5, alpha);
    if (alpha) // half-transparent over fully transparent parts too
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                picture.setPixel(x, y, qRgba(x, y, 7, 0));
    const QByteArray before = written(picture);
    const QImage stampTile = tile(16);
    std::vector<codec::PngBands::Placed> placed;
    for (const QRect &target : targets) {
        picture::stamp(picture, stampTile, target);
        placed.push_back({&stampTile, target});
    }
    const std::optional<codec::PngBands::FileWriter> writer = codec::PngBands::restamp(before, placed, stampInto);
    QVERIFY(writer);
    QByteArray restamped;
    QBuffer buffer(&restamped);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY((*writer)(buffer));
    QCOMPARE(restamped, written(picture));
    COMPARE_PICTURES(decoded(restamped).convertToFormat(picture.format()), picture);
    const QString byPillow = pillowPixels(restamped);
    QVERIFY(!byPillow.isEmpty());
    QCOMPARE(byPillow, pillowPixels(written(picture)));
}

// A file without the bands' checksums, with checksums that are not its own, or with a band
// whose CRC is wrong, is not restamped: it goes the whole way, read or refused as any file.
void TestPngBands::restampTakesOnlyIntactFiles()
{
    const QImage picture = tileset(64, 3 * band, true);
    const QByteArray png = written(picture);
    const QImage stampTile = tile(8);
    const std::vector<codec::PngBands::Placed> placed{{&stampTile, QRect(0, 0, 8, 8)}};
    QVERIFY(codec::PngBands::restamp(png, placed, stampInto));

    const qsizetype sums = png.indexOf("msBD");
    QVERIFY(sums > 0);
    const quint32 sumsLength = qFromBigEndian<quint32>(png.constData() + sums - 4);
    const QByteArray withoutSums = png.left(sums - 4) + png.mid(sums + 8 + sumsLength);
    QVERIFY(!codec::PngBands::restamp(withoutSums, placed, stampInto));
    COMPARE_PICTURES(codec::PngBands::read(withoutSums).value_or(QImage()), picture); // still read fast

    QByteArray wrongSum = png;
    wrongSum[sums + 4 + 8 + 4] = char(wrongSum[sums + 4 + 8 + 4] ^ 1); // the second band's sum
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(wrongSum.constData() + sums), sumsLength + 4));
    qToBigEndian<quint32>(crc, wrongSum.data() + sums + 4 + sumsLength);
    QVERIFY(!codec::PngBands::restamp(wrongSum, placed, stampInto));
    QVERIFY(!codec::PngBands::read(wrongSum)); // the sums must be the bands'

    const qsizetype lastBand = png.lastIndexOf("IDAT", png.lastIndexOf("IDAT") - 1) - 30; // inside an untouched band
    QByteArray badCrc = png;
    badCrc[lastBand] = char(badCrc[lastBand] ^ 0x40);
    QVERIFY(!codec::PngBands::restamp(badCrc, placed, stampInto));
}

// Chunks the file keeps before and after its image data, one of them large, come out of a
// restamp as a whole write gives them.
void TestPngBands::restampKeepsTheFilesChunks()
{
    QImage picture = tileset(64, 3 * band, true);
    codec::ColourFormat format;
    format.leadingChunks = codec::pngChunk("tEXt", QByteArray("Title\0Wiese", 11))
        + codec::pngChunk("teSt", QByteArray(1 << 20, 'x'));
    format.trailingChunks = codec::pngChunk("tEXt", QByteArray("Author\0Mosaro", 13));
    const QByteArray before = written(picture, format);
    QVERIFY(before.contains("Wiese") && before.contains("Mosaro"));
    const QImage stampTile = tile(8);
    picture::stamp(picture, stampTile, QRect(4, band + 2, 8, 8));
    const std::optional<codec::PngBands::FileWriter> writer =
        codec::PngBands::restamp(before, {{&stampTile, QRect(4, band + 2, 8, 8)}}, stampInto);
    QVERIFY(writer);
    QByteArray restamped;
    QBuffer buffer(&restamped);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY((*writer)(buffer));
    QCOMPARE(restamped, written(picture, format));
}

void TestPngBands::piecesJoinIntoOneStream_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level"); // -1: stored blocks, the fallback
    QByteArray zeros(600000, 0);
    QByteArray noise(200000, Qt::Uninitialized); // incompressible: libdeflate stores it
    quint32 seed = 7;
    for (char &byte : noise)
        byte = char((seed = seed * 1664525u + 1013904223u) >> 24);
    QByteArray rows; // filtered rows of a sparse tileset
    for (int y = 0; y < 64; ++y)
        rows += QByteArray(1, char(y % 3)) + QByteArray(3000, 0) + noise.mid(y * 37, 190) + QByteArray(9000, char(y));
    QByteArray mixed = rows + noise.left(70000) + zeros.left(90000);
    QByteArray runs; // zero runs around the shortest one written on its own, whose last match is short or missing
    for (const int run : {4096, 24575, 24576, 32767, 32768, 32769, 32770})
        runs += noise.mid(run, 300) + QByteArray(run, 0);
    for (const int level : {-1, 0, 1, 4, 6, 12}) {
        QTest::addRow("zeros, level %d", level) << zeros << level;
        QTest::addRow("noise, level %d", level) << noise << level;
        QTest::addRow("rows, level %d", level) << rows << level;
        QTest::addRow("mixed, level %d", level) << mixed << level;
        QTest::addRow("runs, level %d", level) << runs << level;
        QTest::addRow("one byte, level %d", level) << QByteArray(1, 'x') << level;
    }
}

// Pieces compressed one by one join into one deflate stream that zlib inflates to the data
// whole, each but the last ending on the sync flush's marker.
void TestPngBands::piecesJoinIntoOneStream()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype cuts[] = {0, data.size() / 3, data.size() / 3 + 1, data.size()};
    QByteArray stream;
    for (int i = 0; i < 3; ++i) {
        const bool last = i == 2;
        const size_t length = size_t(cuts[i + 1] - cuts[i]);
        const QByteArray piece = level < 0 ? codec::storedPiece(bytes + cuts[i], length, last)
                                           : codec::deflatePiece(bytes + cuts[i], length, level, last);
        if (!last)
            QVERIFY2(piece.endsWith(QByteArray("\0\0\xff\xff", 4)), qPrintable(QString::number(i)));
        stream += piece;
    }
    z_stream inflater{};
    QCOMPARE(inflateInit2(&inflater, -15), Z_OK);
    QByteArray out(data.size() + 1, 0);
    inflater.next_in = reinterpret_cast<Bytef *>(stream.data());
    inflater.avail_in = uInt(stream.size());
    inflater.next_out = reinterpret_cast<Bytef *>(out.data());
    inflater.avail_out = uInt(out.size());
    const int result = inflate(&inflater, Z_FINISH);
    const uLong produced = inflater.total_out;
    const uInt left = inflater.avail_in;
    inflateEnd(&inflater);
    QCOMPARE(result, Z_STREAM_END);
    QCOMPARE(left, 0u);
    QCOMPARE(qsizetype(produced), data.size());
    QVERIFY(out.left(data.size()) == data);
}

void TestPngBands::writtenOnceGivesTheSameBytes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("paletted");

    QTest::newRow("one band") << QSize(40, band - 3) << true << false;
    QTest::newRow("many bands, no alpha") << QSize(300, 40 * band + 9) << false << false;
    QTest::newRow("many bands, alpha") << QSize(257, 33 * band) << true << false;
    QTest::newRow("wide") << QSize(9000, 7) << true << false;
    QTest::newRow("palette") << QSize(130, 20 * band + 1) << false << true;
}

// Written once, each band goes out as soon as it is compressed and is then dropped; the
// file is the one the kept bands give, and a later write compresses them again.
void TestPngBands::writtenOnceGivesTheSameBytes()
{
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(bool, paletted);

    QImage picture = tileset(size.width(), size.height(), alpha);
    codec::ColourFormat format;
    format.leadingChunks = codec::pngChunk("tEXt", QByteArray("Title\0Wiese", 11));
    format.trailingChunks = codec::pngChunk("tEXt", QByteArray("Author\0Mosaro", 13));
    if (paletted) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x / 8) % 4 * 60, (y / 8) % 4 * 60, 90));
        format.kind = codec::ColourFormat::Kind::Palette;
        for (int red = 0; red < 4; ++red)
            for (int green = 0; green < 4; ++green)
                format.palette.push_back(qRgb(red * 60, green * 60, 90));
    }
    codec::PngBands once;
    once.setWrittenOnce(true);
    once.setFormat(format);
    for (int round = 0; round < 2; ++round) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(once.write(picture, buffer));
        QCOMPARE(png, written(picture, format));
        COMPARE_PICTURES(decoded(png).convertToFormat(picture.format()), picture);
        if (!paletted) // the tile's colours are not in the palette
            stampTold(picture, tile(16), QRect(3, size.height() / 2, 16, 16), once);
    }
}

// A colour the file's format cannot hold, deep in the picture, fails the write with the reason.
void TestPngBands::writtenOnceRefusesUnfitColours()
{
    QImage picture(64, 10 * band, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    picture.setPixel(5, 7 * band + 3, qRgb(1, 2, 3));
    codec::ColourFormat format;
    format.kind = codec::ColourFormat::Kind::Palette;
    format.palette = {qRgb(10, 20, 30)};
    codec::PngBands once;
    once.setWrittenOnce(true);
    once.setFormat(format);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(!once.write(picture, buffer, nullptr, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestPngBands)
#include "tst_pngbands.moc"
