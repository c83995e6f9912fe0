/*
 * Exercises loading, resizing, stamping and saving of tileset pictures through the picture
 * functions, with Qt's own reader and writer as the independent second opinion. Small generated
 * images go in, and the results are compared pixel by pixel or through the text of the UserError
 * that a refusal throws. Functions with a _data partner run once for each row that the partner
 * adds. The tests share one temporary directory, so a file written by one row is still there for
 * later ones. The last two tests use threads, to check that decoder reports and refusals of
 * damaged files are not mixed up between threads running at once.
 */
#include "picture.h"
#include "picturecompare.h"
#include "testfiles.h"
#include "usererror.h"

#include "decoderreports.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A small picture whose every pixel differs, so a shifted or lost pixel shows.
QImage pattern(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    // Pixel (4, 3), for example, gets red 148, green 159, blue 77 and alpha 255 - 12 = 243. Alpha
    // stays within 56 to 255, so no pixel is fully transparent; in RGB32 setPixel stores it as
    // 255.
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 37 % 256, y * 53 % 256, (x + y) * 11 % 256, 255 - (x * y) % 200));
    return image.convertToFormat(format);
}

QImage filled(int width, int height, QRgb colour, QImage::Format format)
{
    // The fill with a QRgb writes the raw 32-bit value, so in ARGB32 a colour under alpha 0, such
    // as 0x00abcdef, is kept. The stamping tests depend on that.
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Goes through Qt's writer instead of picture::save, so the load tests do not depend on the code
// that saves.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Runs the action and turns its outcome into a string: empty means that nothing was thrown. Only
// UserError is caught, so any other exception leaves the helper and ends the calling test.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const UserError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Qt Test finds the test functions as private slots and pairs each with the slot of the same name
// plus _data, so both must be declared in that section and a rename has to cover both.
class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void loadConvertsToEditableFormat_data();
    void loadConvertsToEditableFormat();
    void setSize_data();
    void setSize();
    void setSizeRefusesTooLarge();
    void stampAlphaRule_data();
    void stampAlphaRule();
    void stampClips_data();
    void stampClips();
    void stampOddWidths_data();
    void stampOddWidths();
    void saveAndReadBack_data();
    void saveAndReadBack();
    void saveRefuses_data();
    void saveRefuses();
    void sixteenBitColourKey_data();
    void sixteenBitColourKey();
    void decoderReportsStayWithTheirThread();
    void damagedJpegsRefusedWhileOthersLoad();

private:
    // Lives as long as the test object, not one row. Rows that reuse a name, such as the several
    // m.ppm, overwrite the earlier file.
    QTemporaryDir m_dir;
};

void TestPicture::load_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // a part of the message, empty when the file loads

    // RGB32, because load() compares each picture that loads with this same 5 × 3 pattern,
    // whichever file format carried it.
    const QImage image = pattern(5, 3, QImage::Format_RGB32);
    const QByteArray png = encoded(image, "png");
    QTest::newRow("png") << "a.png" << png << "";
    QTest::newRow("upper-case extension") << "b.PNG" << png << "";
    QTest::newRow("no extension, png content") << "c" << png << "";
    QTest::newRow("no extension, bmp content") << "d" << encoded(image, "bmp") << "";
    QTest::newRow("no extension, xpm content") << "e" << encoded(image, "xpm") << "";
    // The content is a valid PNG, so it is the name alone that causes the refusal; in the next row
    // the extension is known but contradicts the content.
    QTest::newRow("unknown extension") << "f.foo" << png << "„.foo“ ist keine Bilddatei-Endung";
    QTest::newRow("content does not match extension") << "g.jpg" << png << "kein JPEG-Bild";
    QTest::newRow("text named png") << "g.png" << QByteArray("not a picture") << "kein PNG-Bild";
    QTest::newRow("no extension, unknown content") << "h" << QByteArray("just some text\n") << "nicht erkannt";
    QTest::newRow("no extension, format we do not offer") << "i" << encoded(image, "webp") << "nicht erkannt";
    // 60 bytes hold the whole 8-byte signature and the 25-byte IHDR chunk, so the file is still
    // recognised as a PNG and fails only when its pixels are read.
    QTest::newRow("damaged png") << "j.png" << png.left(60) << "kann nicht gelesen werden";
    QImage withText = image;
    withText.setText(QStringLiteral("Comment"), QString(5000, QLatin1Char('x'))); // stored compressed
    QTest::newRow("png with text, which is skipped") << "k.png" << encoded(withText, "png") << "";
    // The header starts with "P6" and a line feed, so position 3 is the first place where a
    // comment may stand. Each row inserts into its own copy and leaves this one unchanged for the
    // next.
    const QByteArray ppm = encoded(image, "ppm");
    QTest::newRow("ppm with comments")
        << "l.ppm" << QByteArray(ppm).insert(3, "# made by hand\r# twice\n") << "";
    QTest::newRow("ppm with a flood of comments")
        << "m.ppm" << QByteArray(ppm).insert(3, "# " + QByteArray(100000, 'x') + "\n") << "Kommentare";
    // Qt's reader runs a comment on to the line feed, past a carriage return.
    QTest::newRow("ppm with a comment that hides behind a carriage return")
        << "m.ppm" << QByteArray(ppm).insert(3, "# a\r" + QByteArray(100000, 'x') + "\n") << "Kommentare";
    QTest::newRow("ppm with a flood of blank lines")
        << "m.ppm" << QByteArray(ppm).insert(3, QByteArray(100000, '\n')) << "Leerraum";
}

void TestPicture::load()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(name);
    writeFile(path, content);

    QImage loaded;
    // Loading happens inside errorOf, so rows that load and rows that are refused share one path;
    // loaded stays null after a refusal.
    const QString message = errorOf([&] { loaded = picture::load(path); });
    if (error.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        COMPARE_PICTURES(loaded, pattern(5, 3, QImage::Format_RGB32));
    } else {
        QVERIFY2(message.contains(error), qPrintable(message));
        // The user has to learn which file failed, so every refusal must name the full path
        // besides the reason.
        QVERIFY2(message.contains(path), qPrintable(message));
    }
}

void TestPicture::loadConvertsToEditableFormat_data()
{
    // PngSuite files in many sample layouts must all arrive in one of two formats: ARGB32 if the
    // file carries transparency, RGB32 if not. A palette alone does not decide it, as the two
    // palette rows show.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("grey 1 bit") << "basn0g01.png" << QImage::Format_RGB32;
    QTest::newRow("grey 16 bit") << "basn0g16.png" << QImage::Format_RGB32;
    QTest::newRow("palette") << "basn3p08.png" << QImage::Format_RGB32;
    QTest::newRow("palette with transparency") << "tbbn3p08.png" << QImage::Format_ARGB32;
    QTest::newRow("rgba 8 bit") << "basn6a08.png" << QImage::Format_ARGB32;
    QTest::newRow("rgba 16 bit") << "basn6a16.png" << QImage::Format_ARGB32;
}

void TestPicture::loadConvertsToEditableFormat()
{
    QFETCH(QString, file);
    QFETCH(QImage::Format, format);
    const QImage image = picture::load(QStringLiteral(SHARED_DIR "/data/pngsuite/") + file);
    QCOMPARE(image.format(), format);
    QCOMPARE(image.size(), QSize(32, 32));
}

void TestPicture::setSize_data()
{
    QTest::addColumn<QImage>("before");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("taller and wider") << pattern(5, 4) << QSize(9, 7) << QImage::Format_ARGB32;
    QTest::newRow("crop") << pattern(5, 4) << QSize(2, 3) << QImage::Format_ARGB32;
    // Grows in one direction and shrinks in the other: columns 5 to 7 are new, while rows 2 and 3
    // are cut off.
    QTest::newRow("wider, lower") << pattern(5, 4, QImage::Format_RGB32) << QSize(8, 2) << QImage::Format_RGB32;
    // Format_Invalid is what a null QImage reports, so an empty result has to be a null picture.
    QTest::newRow("negative counts as 0") << pattern(5, 4) << QSize(-3, 4) << QImage::Format_Invalid;
    // There is no old format to keep here, so this row fixes the choice: ARGB32, with every pixel
    // 0.
    QTest::newRow("empty picture grows with alpha") << QImage() << QSize(6, 3) << QImage::Format_ARGB32;
    // A megabyte and more comes as fresh pages from the system rather than from the heap.
    QTest::newRow("grows to a megabyte") << pattern(5, 4) << QSize(512, 512) << QImage::Format_ARGB32;
    // 600 × 500 pixels of 4 bytes are 1,200,000 bytes; the row before has exactly 1,048,576.
    QTest::newRow("grows to a megabyte, no alpha") << pattern(5, 4, QImage::Format_RGB32) << QSize(600, 500)
                                                   << QImage::Format_RGB32;
}

void TestPicture::setSize()
{
    QFETCH(QImage, before);
    QFETCH(QSize, size);
    QFETCH(QImage::Format, format);

    // The copy shares its pixels with before until it is changed, and before then serves as the
    // reference for the pixels that must survive.
    QImage after = before;
    picture::setSize(after, size.width(), size.height());
    QCOMPARE(after.format(), format);
    // For -3 × 4 the expanded size is 0 × 4, whose width of 0 selects the 0 × 0 of a null picture.
    // Other rows expect the size they asked for.
    QCOMPARE(after.size(), size.expandedTo(QSize(0, 0)).width() == 0 ? QSize(0, 0) : size);
    // New area is transparent black where there is an alpha channel. pixel() reports alpha 255 for
    // RGB32, so there the same emptiness reads as opaque black.
    const QRgb emptyPixel = format == QImage::Format_RGB32 ? 0xff000000 : 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const QRgb expected = before.valid(x, y) ? before.pixel(x, y) : emptyPixel;
            QVERIFY2(after.pixel(x, y) == expected, qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
        }
    }
}

void TestPicture::setSizeRefusesTooLarge()
{
    QImage image = pattern(4, 4);
    // The first two exceed a side of 32767 by one. 20000 × 20000 has permitted sides but 400
    // million pixels, or 1.6 billion bytes. The last width is 103,079,215,056, which cut down to
    // 32 bits would be -48; as negative sizes count as 0, that would empty the picture instead of
    // being refused.
    const qint64 tooLarge[][2] = {{32768, 1}, {1, 32768}, {20000, 20000}, {qint64(48) * 2147483647, 48}};
    for (const auto &size : tooLarge) {
        QVERIFY(!errorOf([&] { picture::setSize(image, size[0], size[1]); }).isEmpty());
        // A refusal must leave the picture as it was. The same image goes on to the next size, so
        // damage would also show there.
        COMPARE_PICTURES(image, pattern(4, 4));
    }
}

namespace {
// The cases that the alpha rule tells apart: no transparency at all, with or without an alpha
// channel, nothing but transparency, a mix of clear and opaque pixels, and partial transparency.
enum class TileKind { Opaque, NoAlpha, AllClear, ClearBorder, HalfRed };

// A 4 × 4 tile: the middle 2 × 2 and the border may differ.
QImage tile(TileKind kind)
{
    switch (kind) {
    case TileKind::Opaque:
        return filled(4, 4, 0xff102030, QImage::Format_ARGB32);
    case TileKind::NoAlpha:
        return filled(4, 4, 0xff102030, QImage::Format_RGB32);
    case TileKind::AllClear:
        return filled(4, 4, 0x00abcdef, QImage::Format_ARGB32);
    // Only x and y of 1 and 2 become opaque, which leaves a ring of 12 clear pixels around the
    // middle.
    case TileKind::ClearBorder: {
        QImage image = filled(4, 4, 0x00abcdef, QImage::Format_ARGB32);
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 3; ++x)
                image.setPixel(x, y, 0xff102030);
        return image;
    }
    case TileKind::HalfRed:
        return filled(4, 4, qRgba(255, 0, 0, 128), QImage::Format_ARGB32);
    }
    // Reached only by a value outside the enum, which the cast from int in stampAlphaRule would
    // let through.
    return {};
}
} // namespace

void TestPicture::stampAlphaRule_data()
{
    QTest::addColumn<QImage>("tileset");
    // Holds a TileKind as int; stampAlphaRule casts it back and builds the tile.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("stamps");
    QTest::addColumn<QRgb>("middle"); // the tileset pixel under the tile's middle afterwards
    QTest::addColumn<QRgb>("border"); // ... and under its border

    const QImage white = filled(8, 8, 0xffffffff, QImage::Format_RGB32);
    const QImage clear = filled(8, 8, 0x00000000, QImage::Format_ARGB32);
    // Low alpha with a colour under it: a premultiplying painter would lose the colour.
    const QImage faint = filled(8, 8, 0x01fedcba, QImage::Format_ARGB32);
    auto add = [](const char *name, const QImage &tileset, TileKind kind, int stamps, QRgb middle, QRgb border) {
        QTest::newRow(name) << tileset << int(kind) << stamps << middle << border;
    };
    add("opaque tile on opaque", white, TileKind::Opaque, 1, 0xff102030, 0xff102030);
    add("opaque tile on clear", clear, TileKind::Opaque, 1, 0xff102030, 0xff102030);
    add("tile without alpha on clear", clear, TileKind::NoAlpha, 1, 0xff102030, 0xff102030);
    // A wholly transparent tile works as an eraser: its pixels are copied with the colour under
    // alpha 0, instead of being blended, which would change nothing.
    add("all-clear tile replaces", faint, TileKind::AllClear, 1, 0x00abcdef, 0x00abcdef);
    // The tileset has no alpha channel, so the copied 0x00abcdef shows up as opaque 0xffabcdef.
    add("all-clear tile on opaque stays opaque", white, TileKind::AllClear, 1, 0xffabcdef, 0xffabcdef);
    // As soon as one pixel of the tile is not clear, the clear ones no longer erase but leave the
    // tileset as it is.
    add("clear border on opaque", white, TileKind::ClearBorder, 1, 0xff102030, 0xffffffff);
    add("clear border keeps faint pixels exactly", faint, TileKind::ClearBorder, 1, 0xff102030, 0x01fedcba);
    // Alpha 128 leaves 127/255 of what lies below: green and blue become 255 × 127 / 255 = 127,
    // while red stays 255.
    add("half red on white", white, TileKind::HalfRed, 1, qRgba(255, 127, 127, 255), qRgba(255, 127, 127, 255));
    // The second stamp works on the result of the first: 127 × 127 / 255 is about 63.
    add("half red on white, twice", white, TileKind::HalfRed, 2, qRgba(255, 63, 63, 255), qRgba(255, 63, 63, 255));
    add("half red on clear keeps its colour", clear, TileKind::HalfRed, 1, qRgba(255, 0, 0, 128),
        qRgba(255, 0, 0, 128));
    // Alpha builds up as 128 + 128 × 127 / 255 = 191.75, rounded to 192. The colour stays pure
    // red, since the clear ground adds none of its black.
    add("half red on clear, twice", clear, TileKind::HalfRed, 2, qRgba(255, 0, 0, 192), qRgba(255, 0, 0, 192));
}

void TestPicture::stampAlphaRule()
{
    QFETCH(QImage, tileset);
    QFETCH(int, kind);
    QFETCH(int, stamps);
    QFETCH(QRgb, middle);
    QFETCH(QRgb, border);

    // Read before stamping, because stamp changes the tileset in place.
    const QRgb outside = tileset.pixel(0, 0);
    const QImage source = tile(TileKind(kind));
    for (int i = 0; i < stamps; ++i)
        QCOMPARE(picture::stamp(tileset, source, QRect(2, 2, 4, 4)), QRect(2, 2, 4, 4));
    // With the target at (2, 2), tileset pixel (3, 3) lies under tile pixel (1, 1), part of the
    // middle, and (2, 2) under the corner (0, 0). Hex strings make a failure show the channels.
    QCOMPARE(QString::number(tileset.pixel(3, 3), 16), QString::number(middle, 16));
    QCOMPARE(QString::number(tileset.pixel(2, 2), 16), QString::number(border, 16));
    QCOMPARE(QString::number(tileset.pixel(0, 0), 16), QString::number(outside, 16));
}

void TestPicture::stampClips_data()
{
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QRect>("changed");

    QTest::newRow("inside") << QRect(1, 2, 4, 4) << QRect(1, 2, 4, 4);
    // The target spans x from -2 to 1 and y from -3 to 0, so two columns and one row remain inside
    // the tileset.
    QTest::newRow("negative left and top") << QRect(-2, -3, 4, 4) << QRect(0, 0, 2, 1);
    QTest::newRow("past right and bottom") << QRect(6, 7, 4, 4) << QRect(6, 7, 2, 1);
    QTest::newRow("wholly outside") << QRect(-4, 2, 4, 4) << QRect();
    // QCOMPARE wants exactly the null QRect() when nothing is drawn; an empty rectangle at (1, 1)
    // would not be equal to it.
    QTest::newRow("zero width") << QRect(1, 1, 0, 4) << QRect();
    // The tile is neither stretched nor repeated: the changed area ends where the 4 × 4 tile does.
    QTest::newRow("target larger than the tile") << QRect(1, 1, 48, 48) << QRect(1, 1, 4, 4);
}

void TestPicture::stampClips()
{
    QFETCH(QRect, target);
    QFETCH(QRect, changed);

    // Without an alpha channel the tile is copied as it is, so the check is about position alone.
    const QImage source = pattern(4, 4, QImage::Format_RGB32);
    const QImage before = filled(8, 8, 0xff000000, QImage::Format_ARGB32);
    QImage tileset = before;
    QCOMPARE(picture::stamp(tileset, source, target), changed);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Clipping must not shift the tile: with the target at (-2, -3), tileset pixel (0, 0)
            // has to show tile pixel (2, 3).
            const QRgb expected = changed.contains(x, y) ? source.pixel(x - target.x(), y - target.y())
                                                         : before.pixel(x, y);
            QVERIFY2(tileset.pixel(x, y) == expected, qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
        }
    }

    QImage empty = before; // no tile loaded yet: nothing to draw
    QCOMPARE(picture::stamp(empty, QImage(), QRect(0, 0, 48, 48)), QRect());
    COMPARE_PICTURES(empty, before);
}

// Tiles whose width is not a multiple of four pixels, so that the last pixels of each row are
// judged and stamped on their own: one pixel of the last column decides how the tile stamps.
void TestPicture::stampOddWidths_data()
{
    // The tile is 7 wide, one group of four and three pixels left over, and the odd pixel sits in
    // the last column.
    QTest::addColumn<QImage>("tileset");
    QTest::addColumn<QRgb>("odd"); // the tile's pixel at (6, 2); all others opaque
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QRgb>("expected"); // the tileset pixel under it afterwards

    const QImage white = filled(9, 6, 0xffffffff, QImage::Format_RGB32);
    const QImage clear = filled(9, 6, 0x00000000, QImage::Format_ARGB32);
    const QRgb clearPixel = 0x00abcdef;
    const QRgb halfRed = qRgba(255, 0, 0, 128);
    QTest::newRow("opaque") << white << 0xff405060u << QRect(1, 1, 7, 5) << 0xff405060u;
    QTest::newRow("clear pixel on opaque") << white << clearPixel << QRect(1, 1, 7, 5) << 0xffffffffu;
    // The tile is not wholly clear, so its clear pixel leaves 0x00000000 standing instead of
    // writing 0x00abcdef. The u suffix makes the literal unsigned like QRgb; Qt Test insists that
    // a value has the type of its column.
    QTest::newRow("clear pixel on clear") << clear << clearPixel << QRect(1, 1, 7, 5) << 0x00000000u;
    QTest::newRow("half pixel") << white << halfRed << QRect(1, 1, 7, 5) << qRgba(255, 127, 127, 255);
    // Three columns are cut off on the left, so tile columns 3 to 6 land on x 0 to 3 and the odd
    // pixel on (3, 2).
    QTest::newRow("clipped at an odd left") << white << clearPixel << QRect(-3, 0, 7, 5) << 0xffffffffu;
}

void TestPicture::stampOddWidths()
{
    QFETCH(QImage, tileset);
    QFETCH(QRgb, odd);
    QFETCH(QRect, target);
    QFETCH(QRgb, expected);

    // The pattern brings varying alpha, which is raised to 255 everywhere before the odd pixel is
    // set, so that this pixel alone decides which way the tile is stamped.
    QImage source = pattern(7, 5);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, source.pixel(x, y) | 0xff000000);
    source.setPixel(6, 2, odd);
    const QImage before = tileset;
    const QRect changed = picture::stamp(tileset, source, target);
    const QRgb opaque = tileset.hasAlphaChannel() ? 0 : 0xff000000;
    for (int y = 0; y < tileset.height(); ++y) {
        for (int x = 0; x < tileset.width(); ++x) {
            const QPoint at(x - target.x(), y - target.y());
            // Outside the rectangle that stamp returned nothing may differ, so a rectangle
            // reported too small fails here as well. Inside it, the pixel under tile position (6,
            // 2) follows the row's expectation and the others come straight from the tile.
            const QRgb want = !changed.contains(x, y) ? before.pixel(x, y)
                : at == QPoint(6, 2)                  ? expected
                                                      : source.pixel(at) | opaque;
            QVERIFY2(tileset.pixel(x, y) == want, qPrintable(QStringLiteral("pixel %1, %2: %3 against %4")
                                                                  .arg(x)
                                                                  .arg(y)
                                                                  .arg(tileset.pixel(x, y), 8, 16)
                                                                  .arg(want, 8, 16)));
        }
    }
}

void TestPicture::saveAndReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format"); // what the content must be
    QTest::addColumn<bool>("alpha");
    // False where the format itself loses something: PGM keeps only grey, PBM only black and
    // white, and JPEG compresses with loss. For those rows the content type, the alpha channel and
    // the size are still checked.
    QTest::addColumn<bool>("exact");

    QTest::newRow("png with alpha") << "a.png" << QByteArray("png") << true << true;
    QTest::newRow("png without alpha") << "b.png" << QByteArray("png") << false << true;
    QTest::newRow("upper-case PNG") << "c.PNG" << QByteArray("png") << true << true;
    QTest::newRow("bmp") << "d.bmp" << QByteArray("bmp") << false << true;
    QTest::newRow("bmp with alpha") << "d2.bmp" << QByteArray("bmp") << true << true;
    QTest::newRow("no extension is a bitmap") << "e" << QByteArray("bmp") << false << true;
    QTest::newRow("tif") << "f.tif" << QByteArray("tiff") << true << true;
    QTest::newRow("tiff") << "g.TIFF" << QByteArray("tiff") << false << true;
    QTest::newRow("xpm") << "h.xpm" << QByteArray("xpm") << false << true;
    QTest::newRow("ppm") << "i.ppm" << QByteArray("ppm") << false << true;
    QTest::newRow("pgm") << "j.pgm" << QByteArray("pgm") << false << false;
    QTest::newRow("pbm") << "k.pbm" << QByteArray("pbm") << false << false;
    QTest::newRow("jpg") << "l.jpg" << QByteArray("jpeg") << false << false;
    QTest::newRow("jpeg") << "m.jpeg" << QByteArray("jpeg") << false << false;
    QTest::newRow("jpe") << "n.jpe" << QByteArray("jpeg") << false << false;
    QTest::newRow("jfif") << "o.JFIF" << QByteArray("jpeg") << false << false;
}

void TestPicture::saveAndReadBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, alpha);
    QFETCH(bool, exact);

    const QString path = m_dir.filePath(name);
    // Puts a file in the way first, so that save has to replace existing content and not just
    // create a new file.
    writeFile(path, "an older tileset");
    QImage tileset = pattern(50, 30, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (alpha)
        tileset.setPixel(0, 0, 0x00123456); // a colour under alpha 0 must survive
    picture::save(tileset, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QImageReader::imageFormat(&file), format); // by content, whatever the name says
    // Qt's reader checks the file independently of picture::load, so a mistake shared by save and
    // load cannot hide.
    const QImage readByQt = QImageReader(&file, format).read();
    QCOMPARE(readByQt.hasAlphaChannel(), alpha);
    QCOMPARE(readByQt.size(), tileset.size());
    if (exact)
        COMPARE_PICTURES(picture::load(path), tileset);
    // Looks for anything called like the target plus a further suffix, hidden files included: a
    // temporary file used while saving must be gone afterwards.
    QVERIFY(QDir(m_dir.path()).entryList({name + QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestPicture::saveRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    QTest::newRow("gif is only read") << "a.gif" << "nur gelesen";
    QTest::newRow("ico is only read") << "a.ico" << "nur gelesen";
    QTest::newRow("cur is only read") << "a.cur" << "nur gelesen";
    QTest::newRow("icns is only read") << "a.icns" << "nur gelesen";
    QTest::newRow("unknown extension") << "a.txt" << "keine Bilddatei-Endung";
    QTest::newRow("missing folder") << "missing/a.png" << "kann nicht geschrieben werden";
    QTest::newRow("target is a folder") << "folder.png" << "kann nicht geschrieben werden";
    QTest::newRow("no file chosen yet") << "" << "keine Tileset-Datei";
}

void TestPicture::saveRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, error);

    // An empty name must stay an empty path; joined with the directory it would become the
    // directory itself and test a different refusal.
    const QString path = name.isEmpty() ? QString() : m_dir.filePath(name);
    const QByteArray old = "the only copy of the user's work";
    // Prepares what each row needs: a folder in the target's place, or an older file that could be
    // lost. The row with a missing folder gets neither, as the folder's absence is its point.
    if (name == QLatin1String("folder.png"))
        QVERIFY(QDir(m_dir.path()).mkpath(name));
    else if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
        writeFile(path, old);

    const QString message = errorOf([&] { picture::save(pattern(4, 4), path); });
    QVERIFY2(message.contains(error), qPrintable(message));
    // A refused save must not have touched the older file. Rows that have no file at the path skip
    // this.
    if (QFileInfo(path).isFile())
        QCOMPARE(fileBytes(path), old);
    // The name a.txt does not itself contain ".txt.", so only a leftover with a further suffix is
    // counted.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".txt.")).size(), 0);
}

void TestPicture::sixteenBitColourKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("transparent"); // as Pillow and the samples count them
    QTest::newRow("RGB 16, black background") << "tbbn2c16.png" << 453;
    QTest::newRow("RGB 16, grey background") << "tbgn2c16.png" << 453;
    QTest::newRow("grey 16") << "tbwn0g16.png" << 453;
}

// Only the pixels whose 16-bit samples equal the key become transparent, keeping their colour.
void TestPicture::sixteenBitColourKey()
{
    QFETCH(QString, name);
    QFETCH(int, transparent);
    const QImage image = picture::load(QStringLiteral(SHARED_DIR "/data/pngsuite/") + name);
    // These files have no alpha channel, only a colour key, and that must be enough for the
    // picture to get one.
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    // Counting shows whether the key was compared at full depth: samples 0x1234 and 0x12ff are
    // different, but both shrink to 0x12, so a comparison after reduction to 8 bits could clear
    // too many pixels.
    int counted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            counted += qAlpha(image.pixel(x, y)) == 0;
    QCOMPARE(counted, transparent);
}

// Reports open on two threads: the one that closes first must not end the other's collecting.
void TestPicture::decoderReportsStayWithTheirThread()
{
    // Carries the name of the category under which Qt's JPEG reader logs, so the message below
    // looks like a report from the decoder.
    const QLoggingCategory jpeg("qt.gui.imageio.jpeg");
    // Forces the overlap: 1 means that the other thread's collector is open, 2 that this thread's
    // has been opened and closed again. Without these steps the two might never be open together
    // and the test would prove nothing.
    std::atomic<int> step = 0;
    QStringList collected;
    std::thread other([&] {
        picture::DecoderReports reports;
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        qCWarning(jpeg) << "Premature end of JPEG file";
        // Copied out while the collector still exists, as it goes away at the end of the lambda.
        collected = reports.messages;
    });
    while (step != 1)
        std::this_thread::yield();
    {
        picture::DecoderReports mine;
    }
    step = 2;
    // The list is not atomic, so it may be read only after the join.
    other.join();
    QCOMPARE(collected.size(), 1);
}

// A JPEG cut short is refused however many other pictures are read at the same time.
void TestPicture::damagedJpegsRefusedWhileOthersLoad()
{
    const QByteArray whole = encoded(pattern(96, 96, QImage::Format_RGB32), "jpg");
    // Half the data still starts like a JPEG, so the file is recognised and the damage shows only
    // while decoding.
    const QByteArray cut = whole.left(whole.size() / 2);
    QStringList paths;
    for (int i = 0; i < 16; ++i) {
        paths << m_dir.filePath(QStringLiteral("parallel%1.jpg").arg(i));
        // Odd numbers are the cut files. All are written before the first thread starts, so the
        // readers never meet a file being written.
        writeFile(paths.last(), i % 2 ? cut : whole);
    }
    // The threads only count mismatches, and the main thread judges the total after joining them:
    // a failing QCOMPARE merely returns from the function it is in, which here would be the
    // lambda.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    // The thread number is captured by value because the loop moves on while the threads are
    // starting.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Steps of 4 keep odd and even apart: threads 0 and 2 read whole files, 1 and 3 cut
            // ones, such as 1, 5, 9 and 13. A report that reached the wrong thread would thus
            // refuse a good file or let a damaged one pass. In all 25 × 16 = 400 loads are made.
            for (int round = 0; round < 25; ++round)
                for (int i = t; i < paths.size(); i += 4) {
                    const bool refused = !errorOf([&] { picture::load(paths[i]); }).isEmpty();
                    if (refused != bool(i % 2))
                        ++wrong;
                }
        });
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(wrong.load(), 0);
}

// Runs with a QCoreApplication, so no display is needed; QImage and its readers work without one.
QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
