#include "picture.h"

#include "decoderreports.h"
#include "exactcodecs.h"
#include "picturechecks.h"
#include "pngbands.h"
#include "pngreader.h"
#include "usererror.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <emmintrin.h>

namespace picture {

using codec::checkSize;
using codec::PngBands;
using codec::WorkMeter;

namespace {

QImage::Format editableFormat(const QImage &image)
{
    return image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// A picture whose pixels are all zero. Large ones take fresh pages from the system, mapped
// in one call: they come zeroed, and mapping them all at once costs a fraction of faulting
// them in one by one as a fill or the first stamps would.
QImage zeroPicture(int width, int height, QImage::Format format)
{
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (bytes < (1u << 20)) {
        QImage picture(width, height, format);
        picture.fill(0);
        return picture;
    }
    void *pixels = freshZeroedPages(bytes);
    if (!pixels)
        return {};
    struct Mapping
    {
        static void unmap(void *info)
        {
            auto *mapping = static_cast<Mapping *>(info);
            releasePages(mapping->pixels, mapping->bytes);
            delete mapping;
        }
        void *pixels;
        size_t bytes;
    };
    auto *mapping = new Mapping{pixels, bytes};
    QImage picture(static_cast<uchar *>(pixels), width, height, qsizetype(width) * 4, format, &Mapping::unmap, mapping);
    if (picture.isNull())
        Mapping::unmap(mapping);
    return picture;
}

// A copy of `picture` at the new size sharing its top-left pixels, the rest zero.
QImage resized(const QImage &picture, int width, int height, QImage::Format emptyFormat)
{
    const QImage::Format format = picture.isNull() ? emptyFormat : picture.format();
    if (width <= 0 || height <= 0)
        return {}; // a side of 0: no pixels to keep
    QImage result = zeroPicture(width, height, format);
    if (result.isNull()) {
        throw UserError(QStringLiteral("Für ein Bild von %1 × %2 Pixeln ist nicht genug Speicher frei.")
                            .arg(width)
                            .arg(height));
    }
    const int rows = qMin(height, picture.height());
    const qsizetype bytes = qsizetype(qMin(width, picture.width())) * 4;
    for (int y = 0; y < rows; ++y)
        memcpy(result.scanLine(y), picture.constScanLine(y), bytes);
    return result;
}

// Composite where the tile has pixels of alpha 0 and of 255 but none between is the same as
// Cutout: each pixel either kept or replaced, which needs no arithmetic.
enum class StampMode { Replace, Cutout, Composite };

// Judged over the whole tile, so a tile that is opaque with a clear border is composited.
// Four pixels a step: a packing run judges a thousand tiles, and a branch on every pixel's
// alpha was a fifth of its stamping.
StampMode stampMode(const QImage &tile)
{
    if (!tile.hasAlphaChannel())
        return StampMode::Replace;
    const __m128i alphaMask = _mm_set1_epi32(int(0xff000000));
    __m128i transparent = _mm_setzero_si128();
    __m128i opaque = _mm_setzero_si128();
    __m128i between = _mm_setzero_si128();
    auto judge = [&](__m128i pixels) {
        const __m128i alpha = _mm_and_si128(pixels, alphaMask);
        const __m128i clear = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
        const __m128i full = _mm_cmpeq_epi32(alpha, alphaMask);
        transparent = _mm_or_si128(transparent, clear);
        opaque = _mm_or_si128(opaque, full);
        between = _mm_or_si128(between, _mm_cmpeq_epi32(_mm_or_si128(clear, full), _mm_setzero_si128()));
    };
    const int width = tile.width();
    for (int y = 0; y < tile.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(tile.constScanLine(y));
        int x = 0;
        for (; x + 4 <= width; x += 4)
            judge(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
        for (; x < width; ++x)
            judge(_mm_set1_epi32(int(row[x])));
        if (_mm_movemask_epi8(between))
            return StampMode::Composite;
    }
    return _mm_movemask_epi8(transparent) && _mm_movemask_epi8(opaque) ? StampMode::Cutout : StampMode::Replace;
}

// to[x] = from[x] where its alpha is not 0, for x in left..right, with `opaque` or'ed in.
void cutOut(QRgb *to, const QRgb *from, int left, int right, QRgb opaque)
{
    const __m128i alphaMask = _mm_set1_epi32(int(0xff000000));
    const __m128i opaqueBits = _mm_set1_epi32(int(opaque));
    int x = left;
    for (; x + 3 <= right; x += 4) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x));
        const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to + x));
        const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(source, alphaMask), _mm_setzero_si128());
        const __m128i result = _mm_or_si128(_mm_andnot_si128(keep, source), _mm_and_si128(keep, destination));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), _mm_or_si128(result, opaqueBits));
    }
    for (; x <= right; ++x)
        to[x] = (qAlpha(from[x]) ? from[x] : to[x]) | opaque;
}

// Source-over with straight alpha on both sides: composited in premultiplied terms and
// divided back, so a half-transparent colour keeps its hue on a transparent tileset.
QRgb over(QRgb source, QRgb destination)
{
    const int sa = qAlpha(source);
    if (sa == 0)
        return destination;
    if (sa == 255)
        return source;
    const int da = qAlpha(destination);
    const int weight = da * (255 - sa);             // destination's share, scaled by 255
    const int alpha255 = sa * 255 + weight;          // result alpha, scaled by 255
    auto channel = [&](int s, int d) { return (s * sa * 255 + d * weight + alpha255 / 2) / alpha255; };
    return qRgba(channel(qRed(source), qRed(destination)), channel(qGreen(source), qGreen(destination)),
                 channel(qBlue(source), qBlue(destination)), (alpha255 + 127) / 255);
}

// Qt's readers refuse pictures above their allocation limit, a process-wide setting below
// ours. It is raised to ours only while a read that has passed our checks runs, so no reader
// asked later (a GIF's whether-it-can-read) gets the larger allowance.
class RaisedAllocationLimit
{
public:
    RaisedAllocationLimit()
    {
        const QMutexLocker lock(&s_mutex);
        if (s_readers++ == 0) {
            s_before = QImageReader::allocationLimit();
            QImageReader::setAllocationLimit(int(maxBytes >> 20) + 1);
        }
    }
    ~RaisedAllocationLimit()
    {
        const QMutexLocker lock(&s_mutex);
        if (--s_readers == 0)
            QImageReader::setAllocationLimit(s_before);
    }
    RaisedAllocationLimit(const RaisedAllocationLimit &) = delete;
    RaisedAllocationLimit &operator=(const RaisedAllocationLimit &) = delete;

private:
    static inline QMutex s_mutex;
    static inline int s_readers = 0;
    static inline int s_before = 0;
};

// The file's bytes for Qt's readers, counting for `meter` how far they have read.
class MeteredBuffer : public QBuffer
{
public:
    MeteredBuffer(QByteArray *bytes, WorkMeter *meter)
        : QBuffer(bytes)
        , m_meter(meter)
    {
        WorkMeter::start(meter, bytes->size());
    }

protected:
    qint64 readData(char *data, qint64 length) override
    {
        const qint64 got = QBuffer::readData(data, length);
        if (m_meter && got > 0)
            m_meter->done = pos() + got;
        return got;
    }

private:
    WorkMeter *m_meter;
};

// Passes an encoder's writes on to `device`, counting the bytes for `meter`.
class MeteredWriter : public QIODevice
{
public:
    MeteredWriter(QIODevice &device, WorkMeter *meter)
        : m_device(device)
        , m_meter(meter)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool seek(qint64 position) override { return QIODevice::seek(position) && m_device.seek(position); }
    qint64 size() const override { return m_device.size(); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        const qint64 written = m_device.write(data, length);
        if (written > 0)
            WorkMeter::add(m_meter, written);
        return written;
    }

private:
    QIODevice &m_device;
    WorkMeter *m_meter;
};

struct PictureFormat;
const PictureFormat *findFormat(QByteArrayView name);
QImage decode(QByteArray bytes, const QString &path, const PictureFormat *format, bool keepSamples = false,
              WorkMeter *meter = nullptr, const codec::CanvasFor &canvasFor = {}, codec::SampleRows *rows = nullptr);

// What a read may hand on to a format's own reader.
struct ReadHelp
{
    WorkMeter *meter;
    const codec::CanvasFor &canvasFor;
    codec::SampleRows *rows;
};

// What save() hands on to a format's writer.
struct WriteRequest
{
    const QImage &picture;
    PngBands *bands;
    WorkMeter *meter;
    const codec::ColourFormat &colours;
};

// A picture format as we read and write it: Qt's image format and the extensions that name
// it, and the work of its own on top of Qt's reader and writer. Every function may be null.
struct PictureFormat
{
    const char *name; // Qt's image format
    std::array<const char *, 4> extensions; // the rest null
    bool written;
    // Faults found before a Qt reader is even asked whether it can read the file.
    QString (*faultBeforeReader)(const QByteArray &bytes);
    // Faults that Qt's reader does not catch, reported once it has taken the content.
    QString (*structuralFault)(const QByteArray &bytes);
    // Our own reader, asked before Qt's when the file has no structural fault; none when it
    // leaves the file to Qt's reader.
    std::optional<QImage> (*ownRead)(QByteArray &bytes, const ReadHelp &help);
    // Asked once Qt's reader has taken the content, before it reads it.
    std::optional<QImage> (*readInstead)(const QByteArray &bytes, const QString &path, bool keepSamples,
                                         WorkMeter *meter);
    // The way the file stores its pixels, where save() keeps it.
    codec::ColourFormat (*colourFormat)(const QByteArray &bytes);
    // Our own writer; Qt's writer at `quality` without one.
    bool (*write)(const WriteRequest &request, QIODevice &device, QString &error);
    int quality;
    // Written in bands of PngBands, which a read can compress while it reads.
    bool banded;
    // Files without an extension are written in this format, and read in its colour format
    // when they start with `magic`.
    bool nameless;
    const char *magic;
};

// A 16-bit RGB PNG with a colour key: Qt's reader compares the key after cutting the samples
// to 8 bits and so makes other pixels transparent. Read without the key, which is then
// applied to the samples as the file holds them. None for every other file.
std::optional<QImage> readWithColourKey(const QByteArray &bytes, const QString &path)
{
    if (bytes.size() < 33 || quint8(bytes[24]) != 16 || quint8(bytes[25]) != 2)
        return std::nullopt;
    const std::optional<QByteArray> key = codec::pngChunkData(bytes, "tRNS");
    if (!key || key->size() != 6)
        return std::nullopt;
    auto sample = [&key](int i) { return quint16(quint8(key->at(2 * i)) << 8 | quint8(key->at(2 * i + 1))); };
    const quint16 red = sample(0), green = sample(1), blue = sample(2);
    QImage image = decode(codec::withoutPngChunks(bytes, {"tRNS"}), path, findFormat("png"), true)
                       .convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x].red() == red && row[x].green() == green && row[x].blue() == blue)
                row[x].setAlpha(0);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Our own PNG readers need no reader plugin, which costs more than a tile's whole decoding.
// They only take files that Qt's reader takes the same way.
std::optional<QImage> readOwnPng(QByteArray &bytes, const ReadHelp &help)
{
    // Tilesets this program wrote decompress in parallel, several times faster than Qt's reader.
    if (std::optional<QImage> banded = PngBands::read(bytes, help.meter))
        return banded;
    return codec::readCommonPng(bytes, help.canvasFor, help.rows);
}

std::optional<QImage> readPngInstead(const QByteArray &bytes, const QString &path, bool keepSamples, WorkMeter *meter)
{
    QByteArray plain = codec::withoutPngText(bytes);
    if (plain.size() != bytes.size())
        return decode(std::move(plain), path, findFormat("png"), keepSamples, meter);
    return readWithColourKey(bytes, path);
}

std::optional<QImage> readTiffInstead(const QByteArray &bytes, const QString &path, bool, WorkMeter *)
{
    return codec::readTiff(bytes, path);
}

codec::ColourFormat tiffColourFormat(const QByteArray &bytes)
{
    codec::ColourFormat colours;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const QImage::Format samples = QImageReader(&buffer, "tiff").imageFormat();
    if (samples == QImage::Format_RGBA64 || samples == QImage::Format_RGBX64 || samples == QImage::Format_Grayscale16
        || samples == QImage::Format_RGBA64_Premultiplied)
        colours.depth = 16;
    return colours;
}

bool writePng(const WriteRequest &request, QIODevice &device, QString &error)
{
    PngBands ownBands;
    PngBands &writer = request.bands ? *request.bands : ownBands;
    writer.setFormat(request.colours);
    return writer.write(request.picture, device, request.meter, &error);
}

bool writeQt(const WriteRequest &request, QIODevice &device, QString &error, const char *format, int quality)
{
    QImageWriter writer(&device, format);
    writer.setQuality(quality);
    const bool written = writer.write(request.picture);
    error = writer.errorString();
    return written;
}

bool writeBmp(const WriteRequest &request, QIODevice &device, QString &error)
{
    if (request.colours.kind == codec::ColourFormat::Kind::Palette)
        return codec::writePalettedBmp(request.picture, request.colours, device, &error);
    if (request.picture.hasAlphaChannel())
        return codec::writeBmpWithAlpha(request.picture, device);
    return writeQt(request, device, error, "bmp", -1);
}

bool writeTiff(const WriteRequest &request, QIODevice &device, QString &error)
{
    return codec::writeTiff(request.picture, device, &error);
}

// Every format we read, in the order a file without an extension is recognised.
constexpr std::array formats{
    PictureFormat{"png", {"png"}, true, nullptr, codec::pngFault, readOwnPng, readPngInstead,
                  codec::pngColourFormat, writePng, -1, true, false, nullptr},
    PictureFormat{"jpeg", {"jpeg", "jpg", "jpe", "jfif"}, true, nullptr, codec::jpegFault, nullptr, nullptr,
                  nullptr, nullptr, 95, false, false, nullptr},
    PictureFormat{"bmp", {"bmp"}, true, nullptr, codec::bmpFault, nullptr, nullptr, codec::bmpColourFormat,
                  writeBmp, -1, false, true, "BM"},
    PictureFormat{"gif", {"gif"}, false, codec::gifFault, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                  false, false, nullptr},
    PictureFormat{"tiff", {"tif", "tiff"}, true, nullptr, nullptr, nullptr, readTiffInstead, tiffColourFormat,
                  writeTiff, -1, false, false, nullptr},
    PictureFormat{"xpm", {"xpm"}, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, false, false,
                  nullptr},
    PictureFormat{"pbm", {"pbm"}, true, nullptr, codec::pnmFault, nullptr, nullptr, nullptr, nullptr, -1, false,
                  false, nullptr},
    PictureFormat{"pgm", {"pgm"}, true, nullptr, codec::pnmFault, nullptr, nullptr, nullptr, nullptr, -1, false,
                  false, nullptr},
    PictureFormat{"ppm", {"ppm"}, true, nullptr, codec::pnmFault, nullptr, nullptr, nullptr, nullptr, -1, false,
                  false, nullptr},
    PictureFormat{"ico", {"ico"}, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, false, false,
                  nullptr},
    PictureFormat{"cur", {"cur"}, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, false, false,
                  nullptr},
    PictureFormat{"icns", {"icns"}, false, nullptr, codec::icnsFault, nullptr, nullptr, nullptr, nullptr, -1,
                  false, false, nullptr},
};

const PictureFormat *findFormat(QByteArrayView name)
{
    for (const PictureFormat &format : formats)
        if (name == format.name)
            return &format;
    return nullptr;
}

const PictureFormat *findExtension(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const PictureFormat &format : formats)
        for (const char *extension : format.extensions)
            if (extension && suffix == QLatin1String(extension))
                return &format;
    return nullptr;
}

const PictureFormat &namelessFormat()
{
    return *std::find_if(formats.begin(), formats.end(), [](const PictureFormat &format) { return format.nameless; });
}

UserError notAPictureExtension(const QString &path)
{
    return UserError(QStringLiteral("%1: „.%2“ ist keine Bilddatei-Endung.")
                         .arg(quoted(path), QFileInfo(path).suffix()));
}

// The format of a file without an extension, recognised only among our own formats:
// asking every installed plugin would let readers we do not offer claim the file.
const PictureFormat *recogniseFormat(QIODevice &device)
{
    for (const PictureFormat &format : formats) {
        QImageReader probe(&device, format.name);
        probe.setAutoDetectImageFormat(false);
        const bool recognised = probe.canRead();
        device.seek(0); // some readers consume what they look at
        if (recognised)
            return &format;
    }
    return nullptr;
}

// The format that reads `path`, by its extension; null without one.
const PictureFormat *readFormat(const QString &path)
{
    if (QFileInfo(path).suffix().isEmpty())
        return nullptr;
    if (const PictureFormat *format = findExtension(path))
        return format;
    throw notAPictureExtension(path);
}

// The format that writes `path`; a name without an extension is a bitmap.
const PictureFormat &writeFormat(const QString &path)
{
    if (path.isEmpty())
        throw UserError(QStringLiteral("Das Tileset kann nicht gespeichert werden: Es ist noch keine "
                                       "Tileset-Datei gewählt („Neu“ oder „Pfad“)."));
    if (QFileInfo(path).suffix().isEmpty())
        return namelessFormat();
    const PictureFormat *format = findExtension(path);
    if (!format)
        throw notAPictureExtension(path);
    if (!format->written)
        throw cannotWrite(path, QStringLiteral("Das Format %1 kann nur gelesen werden.")
                                    .arg(QString::fromLatin1(format->name).toUpper()));
    return *format;
}

const PictureFormat &recognisedFormat(QByteArray &bytes, const QString &path)
{
    // Devices read the bytes where they are, without holding them.
    QBuffer probe(&bytes);
    probe.open(QIODevice::ReadOnly);
    const PictureFormat *format = recogniseFormat(probe);
    if (!format)
        throw UserError(QStringLiteral("%1: Das Bildformat wird nicht erkannt.").arg(quoted(path)));
    return *format;
}

// Qt's reading of a file its reader has taken, with a cleared buffer and our size limit.
QImage readByQt(QImageReader &reader, const QString &path, bool keepSamples)
{
    const RaisedAllocationLimit raised;
    // Checked against our own limit too: QT_IMAGEIO_MAXALLOC overrides the reader's.
    const QSize declared = reader.size();
    if (declared.isValid())
        checkSize(declared.width(), declared.height(), quoted(path));

    // Readers that stop early leave the rest of their buffer as it was; handing them a
    // cleared buffer of their own size and format makes those pixels black instead of
    // whatever memory held before.
    QImage image;
    if (declared.isValid() && reader.imageFormat() != QImage::Format_Invalid) {
        image = QImage(declared, reader.imageFormat());
        if (image.isNull())
            throw cannotRead(path, QStringLiteral("Für das Bild ist nicht genug Speicher frei."));
        image.fill(0);
    }
    {
        DecoderReports reports;
        if (!reader.read(&image))
            throw cannotRead(path, reader.errorString());
        // A picture the decoder had to patch up is never taken as whole: it would be saved back.
        if (!reports.messages.isEmpty())
            throw cannotRead(path, QStringLiteral("Die Datei ist beschädigt (%1).").arg(reports.messages.join(QStringLiteral("; "))));
    }
    checkSize(image.width(), image.height(), quoted(path));
    if (keepSamples)
        return image;
    const QImage::Format editable = editableFormat(image);
    if (image.format() != editable)
        image.convertTo(editable);
    return image;
}

// Reads `bytes` as `format`, or recognises the format when it is null; `path` names the
// file in messages. Bytes held here alone let the PNG reader work inside them. With
// `keepSamples`, the picture comes as the reader gives it, not in the picture layer's format.
QImage decode(QByteArray bytes, const QString &path, const PictureFormat *format, bool keepSamples, WorkMeter *meter,
              const codec::CanvasFor &canvasFor, codec::SampleRows *rows)
{
    if (bytes.isEmpty())
        throw cannotRead(path, QStringLiteral("Die Datei ist leer."));
    const PictureFormat &chosen = format ? *format : recognisedFormat(bytes, path);
    const QString fault = chosen.structuralFault ? chosen.structuralFault(bytes) : QString();
    if (chosen.ownRead && fault.isEmpty()) {
        if (std::optional<QImage> own = chosen.ownRead(bytes, ReadHelp{meter, canvasFor, rows}))
            return *std::move(own);
    }
    if (chosen.faultBeforeReader) {
        if (const QString early = chosen.faultBeforeReader(bytes); !early.isEmpty())
            throw cannotRead(path, early);
    }
    MeteredBuffer buffer(&bytes, meter);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, chosen.name);
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        throw cannotRead(path, QStringLiteral("Der Inhalt ist kein %1-Bild.")
                                   .arg(QString::fromLatin1(chosen.name).toUpper()));
    buffer.seek(0);
    // Reported only once Qt's reader has taken the content for its format.
    if (!fault.isEmpty())
        throw cannotRead(path, fault);
    if (chosen.readInstead) {
        if (std::optional<QImage> instead = chosen.readInstead(bytes, path, keepSamples, meter))
            return *std::move(instead);
    }
    return readByQt(reader, path, keepSamples);
}

} // namespace

QImage load(const QString &path, WorkMeter *meter)
{
    const PictureFormat *format = readFormat(path);
    return decode(readPictureFile(path), path, format, false, meter);
}

namespace {

// The colour format of a file's bytes, read as `format` (null: a file without an extension).
codec::ColourFormat colourFormatOf(const QByteArray &bytes, const PictureFormat *format)
{
    const PictureFormat &nameless = namelessFormat();
    const PictureFormat *kept = format || !bytes.startsWith(nameless.magic) ? format : &nameless;
    codec::ColourFormat colours;
    if (kept && kept->colourFormat)
        colours = kept->colourFormat(bytes);
    // Where the palette holds a colour twice, only the file's own indices tell the entries apart.
    const auto &palette = colours.palette;
    if (colours.kind == codec::ColourFormat::Kind::Palette
        && QSet<QRgb>(palette.begin(), palette.end()).size() != qsizetype(palette.size())) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImage indices = QImageReader(&buffer, format ? format->name : "").read();
        if (indices.format() == QImage::Format_Mono || indices.format() == QImage::Format_MonoLSB)
            indices.convertTo(QImage::Format_Indexed8);
        if (indices.format() == QImage::Format_Indexed8 && indices.colorCount() == qsizetype(palette.size()))
            colours.indices = indices;
    }
    return colours;
}

} // namespace

Loaded loadWithFormat(const QString &path, WorkMeter *meter, const codec::CanvasFor &canvasFor, bool compressBands)
{
    const PictureFormat *format = readFormat(path);
    QByteArray bytes = readPictureFile(path);
    Loaded loaded;
    loaded.format = colourFormatOf(bytes, format);
    if (compressBands && format && format->banded)
        loaded.bands = std::make_shared<PngBands::Reading>(loaded.format);
    loaded.picture = decode(std::move(bytes), path, format, false, meter, canvasFor, loaded.bands.get());
    return loaded;
}

QImage loadAtFileDepth(const QString &path)
{
    const PictureFormat *format = readFormat(path);
    QByteArray bytes = readPictureFile(path);
    if (colourFormatOf(bytes, format).depth != 16)
        return decode(std::move(bytes), path, format, false, nullptr);
    QImage wide = decode(std::move(bytes), path, format, true, nullptr);
    if (wide.depth() < 64) // a reader that gives only 8 bits a channel
        return wide.convertToFormat(editableFormat(wide));
    return wide.convertToFormat(wide.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
}

QImage decode(QByteArray bytes, const QString &path)
{
    return decode(std::move(bytes), path, readFormat(path));
}


void setSize(QImage &picture, qint64 width, qint64 height, QImage::Format emptyFormat)
{
    width = qMax<qint64>(width, 0);
    height = qMax<qint64>(height, 0);
    if (width != picture.width() || height != picture.height()) {
        checkSize(width, height, QStringLiteral("Das Tileset"));
        picture = resized(picture, int(width), int(height), emptyFormat);
    }
}

QRect stampArea(const QImage &tileset, const QImage &tile, const QRect &target)
{
    return target.intersected(tileset.rect()).intersected(tile.rect().translated(target.topLeft()));
}

namespace {

QRect stampAs(QImage &tileset, const QImage &tile, const QRect &target, StampMode mode)
{
    const QRect area = stampArea(tileset, tile, target);
    if (area.isEmpty())
        return {};
    // A tileset without alpha must stay opaque whatever the tile carries.
    const QRgb opaque = tileset.hasAlphaChannel() ? 0 : 0xff000000;
    const int dx = target.left();
    const int dy = target.top();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb *to = reinterpret_cast<QRgb *>(tileset.scanLine(y));
        const QRgb *from = reinterpret_cast<const QRgb *>(tile.constScanLine(y - dy)) - dx;
        const int left = area.left(), right = area.right();
        switch (mode) {
        case StampMode::Replace:
            if (!opaque) {
                memcpy(to + left, from + left, size_t(right - left + 1) * 4);
                break;
            }
            for (int x = left; x <= right; ++x)
                to[x] = from[x] | opaque;
            break;
        case StampMode::Cutout: // what over() gives for alphas 0 and 255, four pixels a step
            cutOut(to, from, left, right, opaque);
            break;
        case StampMode::Composite:
            for (int x = left; x <= right; ++x)
                to[x] = over(from[x], to[x]) | opaque;
            break;
        }
    }
    return area;
}

} // namespace

QRect stamp(QImage &tileset, const QImage &tile, const QRect &target)
{
    return stampAs(tileset, tile, target, stampMode(tile));
}

QRect replace(QImage &tileset, const QImage &tile, const QRect &target)
{
    return stampAs(tileset, tile, target, StampMode::Replace);
}

void putPixels(QImage &picture, const QImage &pixels, QPoint at)
{
    const int pixelBytes = pixels.depth() / 8; // 4, or 1 for a plane of indices
    const qsizetype bytes = qsizetype(pixels.width()) * pixelBytes;
    for (int y = 0; y < pixels.height(); ++y)
        memcpy(picture.scanLine(at.y() + y) + qsizetype(at.x()) * pixelBytes, pixels.constScanLine(y), size_t(bytes));
}

QStringList save(const QImage &picture, const QString &path, PngBands *bands, WorkMeter *meter,
                 const codec::ColourFormat &colours)
{
    const FileWriting writing = pictureWriting(picture, path, bands, meter, colours);
    return writeSafely(path, writing.write);
}

FileWriting pictureWriting(const QImage &picture, const QString &path, PngBands *bands, WorkMeter *meter,
                           const codec::ColourFormat &colours)
{
    const PictureFormat &format = writeFormat(path);
    if (picture.isNull())
        throw cannotWrite(path, QStringLiteral("Das Tileset hat keine Pixel (eine Seite ist 0)."));
    return {path, [&picture, &format, bands, meter, &colours](QIODevice &device, QString &error) {
        const WriteRequest request{picture, bands, meter, colours};
        if (format.banded) // the bands count the work themselves
            return format.write(request, device, error);
        WorkMeter::start(meter, 0); // these writers say nothing of a whole: bytes are counted
        MeteredWriter metered(device, meter);
        if (format.write)
            return format.write(request, metered, error);
        return writeQt(request, metered, error, format.name, format.quality);
    }};
}

qint64 coveringCount(qint64 count, qint64 extent, int tileSize)
{
    if (extent % tileSize > 0)
        ++count;
    return qMax(count, (extent + tileSize - 1) / tileSize);
}

void checkSavable(const QString &path)
{
    writeFormat(path);
    checkReplaceable(path);
}

bool savesAsPng(const QString &path)
{
    const PictureFormat *format = findExtension(path);
    return format && format->banded;
}

bool hasPictureExtension(const QString &path)
{
    return findExtension(path) != nullptr;
}

QStringList pictureExtensions()
{
    QStringList extensions;
    for (const PictureFormat &format : formats)
        for (const char *extension : format.extensions)
            if (extension)
                extensions << QString::fromLatin1(extension);
    return extensions;
}

} // namespace picture
