/*
 * Builds BMP files by hand and reads and writes TIFF through libtiff, moving pixels between 32-bit
 * QImage rows and the files' channel order. libtiff never opens a file itself: it works through
 * callbacks on a byte array when reading and on a QIODevice when writing. Both TIFF functions
 * collect libtiff's first error in an object beside the handle and look at it again after the last
 * row. Reading turns a failure into an exception, while the two writers return false.
 */
#include "exactcodecs.h"

#include "picturechecks.h"
#include "usererror.h"

#include <QtEndian>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace codec {

// Needs a picture with four bytes a pixel, because rows go out as they lie in memory. A 10 x 10
// picture has 40 bytes a row and 400 of pixels, which with the 138 bytes of headers makes a file
// of 538.
bool writeBmpWithAlpha(const QImage &picture, QIODevice &device)
{
    constexpr quint32 fileHeaderSize = 14;
    constexpr quint32 infoHeaderSize = 124; // BITMAPV5HEADER
    const quint32 rowBytes = quint32(picture.width()) * 4;
    const quint32 pixelBytes = rowBytes * quint32(picture.height()); // at most 1 GiB, see picture.h

    // Zero-filled, so the fields not set below, such as the colour counts, gamma and profile, are
    // written as zero.
    QByteArray header(fileHeaderSize + infoHeaderSize, '\0');
    char *h = header.data();
    // Offsets count from the start of the file, so the info header's fields begin at 14. The
    // values come out little-endian on any host.
    auto put16 = [h](int at, quint16 value) { qToLittleEndian(value, h + at); };
    auto put32 = [h](int at, quint32 value) { qToLittleEndian(value, h + at); };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, fileHeaderSize + infoHeaderSize + pixelBytes);
    put32(10, fileHeaderSize + infoHeaderSize);
    put32(14, infoHeaderSize);
    put32(18, quint32(picture.width()));
    put32(22, quint32(picture.height())); // positive: rows bottom-up, as every reader expects
    put16(26, 1);                         // planes
    put16(28, 32);                        // bits per pixel
    put32(30, 3);                         // BI_BITFIELDS
    put32(34, pixelBytes);
    // In pixels per metre: 72 / 0.0254 is 2834.6, rounded up.
    put32(38, 2835); // 72 dpi
    put32(42, 2835);
    // Masks in the byte order of Format_ARGB32 in memory: B, G, R, A.
    put32(54, 0x00ff0000);
    put32(58, 0x0000ff00);
    put32(62, 0x000000ff);
    // The pixel 0x80ff0000 is stored as 00 00 ff 80 on a little-endian machine. Read back as one
    // number, this mask picks out its alpha of 0x80.
    put32(66, 0xff000000);
    put32(70, 0x73524742); // LCS_sRGB
    put32(122, 4);         // LCS_GM_IMAGES
    if (device.write(header) != header.size())
        return false;
    // The last row goes first, to match the positive height. The index is signed so that it can
    // pass below 0 and end the loop.
    for (int y = picture.height() - 1; y >= 0; --y) {
        if (device.write(reinterpret_cast<const char *>(picture.constScanLine(y)), rowBytes) != rowBytes)
            return false;
    }
    return true;
}

namespace {

// What libtiff reported while working on one file; nothing reaches the terminal.
struct TiffMessages
{
    QString errors;

    static int onError(TIFF *, void *self, const char *, const char *format, va_list arguments)
    {
        auto *messages = static_cast<TiffMessages *>(self);
        if (messages->errors.isEmpty()) // the first error is the cause, the rest follow from it
            messages->errors = QString::vasprintf(format, arguments);
        return 1;
    }
    // Returning 1 marks the message as handled, so libtiff does not pass it on to its global
    // handler.
    static int onWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }
};

struct TiffOptions
{
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options{TIFFOpenOptionsAlloc(),
                                                                              &TIFFOpenOptionsFree};
    // The handlers get the address of `messages`, which must therefore outlive every TIFF opened
    // with these options.
    explicit TiffOptions(TiffMessages &messages)
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffMessages::onError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffMessages::onWarning, &messages);
        // A damaged file can declare huge sizes; an allocation above this limit fails with an
        // error instead of being tried.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxFileBytes);
    }
};

using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// A file's content in memory, as libtiff reads it.
struct MemoryFile
{
    // Only a reference: the caller's array must stay alive and unchanged until the TIFF is closed.
    const QByteArray &bytes;
    qint64 position = 0;

    static tmsize_t read(thandle_t handle, void *buffer, tmsize_t size)
    {
        auto *file = static_cast<MemoryFile *>(handle);
        // A read is cut off at the end of the data: at position 90 of 100 bytes, a request for 20
        // gives 10. Past the end it gives 0, which libtiff sees as a short read.
        const qint64 count = qMax<qint64>(0, qMin<qint64>(file->bytes.size() - file->position, size));
        if (count > 0)
            memcpy(buffer, file->bytes.constData() + file->position, size_t(count));
        file->position += count;
        return tmsize_t(count);
    }
    static tmsize_t write(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto *file = static_cast<MemoryFile *>(handle);
        const qint64 base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
        file->position = base + qint64(offset);
        return toff_t(file->position);
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return toff_t(static_cast<MemoryFile *>(handle)->bytes.size()); }
    // Uncompressed strips are read straight from the buffer.
    static int map(thandle_t handle, void **base, toff_t *size)
    {
        auto *file = static_cast<MemoryFile *>(handle);
        *base = const_cast<char *>(file->bytes.constData());
        *size = toff_t(file->bytes.size());
        return 1;
    }
    static void unmap(thandle_t, void *, toff_t) { }
};

// A device being written, as libtiff writes it.
struct DeviceFile
{
    // Must allow seeking, since libtiff goes back to the header to enter where the directory lies.
    QIODevice &device;

    static tmsize_t read(thandle_t, void *, tmsize_t) { return -1; }
    static tmsize_t write(thandle_t handle, void *buffer, tmsize_t size)
    {
        // A short count or -1 from the device goes back unchanged, and libtiff takes it as a write
        // error.
        return tmsize_t(static_cast<DeviceFile *>(handle)->device.write(static_cast<const char *>(buffer), size));
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        QIODevice &device = static_cast<DeviceFile *>(handle)->device;
        // libtiff's offsets are unsigned, so a step backwards arrives as a huge number; the cast
        // to qint64 below makes it negative again.
        const qint64 base = whence == SEEK_CUR ? device.pos() : whence == SEEK_END ? device.size() : 0;
        return device.seek(base + qint64(offset)) ? toff_t(device.pos()) : toff_t(-1);
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return toff_t(static_cast<DeviceFile *>(handle)->device.size()); }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) { }
};

// T must be exactly the type libtiff stores for the tag, because the call is variadic and writes
// through the pointer unchecked. A tag that is absent and has no default leaves the value zero.
template <typename T>
T field(TIFF *tiff, ttag_t tag)
{
    T value{};
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

} // namespace

std::optional<QImage> readTiff(const QByteArray &bytes, const QString &path)
{
    // Qt's reader, which takes the layouts we leave to it, would print libtiff's messages
    // on the terminal; it reports failures on its own.
    static const bool silenced = (TIFFSetWarningHandler(nullptr), TIFFSetErrorHandler(nullptr), true);
    Q_UNUSED(silenced);
    // The order of these locals matters: they are destroyed in reverse, so the TIFF is closed
    // while its file, options and messages still exist.
    TiffMessages messages;
    TiffOptions options(messages);
    MemoryFile file{bytes};
    const TiffHandle tiff(TIFFClientOpenExt("TIFF", "rm", &file, &MemoryFile::read, &MemoryFile::write,
                                            &MemoryFile::seek, &MemoryFile::close, &MemoryFile::size,
                                            &MemoryFile::map, &MemoryFile::unmap, options.options.get()),
                          &TIFFClose);
    // Makes the exception only when called, so it carries whatever libtiff has reported by then,
    // or a general text.
    auto damaged = [&] {
        return cannotRead(path, messages.errors.isEmpty() ? QStringLiteral("Die Datei ist unvollständig oder beschädigt.")
                                                          : messages.errors);
    };
    if (!tiff)
        throw damaged();
    TIFF *t = tiff.get();

    const auto samples = field<quint16>(t, TIFFTAG_SAMPLESPERPIXEL);
    quint16 extraCount = 0;
    quint16 *extraKinds = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool rgb = samples == 3 && extraCount == 0;
    // The kinds are looked at only when there is exactly one. Four samples without an extra one,
    // as in CMYK, match neither case, nor does premultiplied alpha.
    const bool rgba = samples == 4 && extraCount == 1 && extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
    if (!(rgb || rgba) || field<quint16>(t, TIFFTAG_BITSPERSAMPLE) != 8
        || field<quint16>(t, TIFFTAG_PHOTOMETRIC) != PHOTOMETRIC_RGB
        || field<quint16>(t, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG
        || field<quint16>(t, TIFFTAG_SAMPLEFORMAT) != SAMPLEFORMAT_UINT
        || field<quint16>(t, TIFFTAG_ORIENTATION) != ORIENTATION_TOPLEFT || TIFFIsTiled(t) || !TIFFLastDirectory(t))
        return std::nullopt;

    const auto width = field<quint32>(t, TIFFTAG_IMAGEWIDTH);
    const auto height = field<quint32>(t, TIFFTAG_IMAGELENGTH);
    // Must come before the image is made, so that a declared size is checked before memory is
    // taken for it.
    checkSize(width, height, quoted(path));
    QImage image(int(width), int(height), rgba ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw cannotRead(path, QStringLiteral("Für das Bild ist nicht genug Speicher frei."));
    // libtiff fills a whole scanline by its own reckoning, so the row buffer must have that size:
    // 400 bytes for 100 RGBA pixels.
    if (TIFFScanlineSize(t) != tmsize_t(width) * samples)
        throw damaged();
    std::vector<uchar> row(size_t(width) * samples);
    for (quint32 y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0)
            throw damaged();
        auto *to = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        const uchar *from = row.data();
        for (quint32 x = 0; x < width; ++x, from += samples)
            to[x] = qRgba(from[0], from[1], from[2], rgba ? from[3] : 255);
    }
    // libtiff can report an error and still return a row, so a picture is given back only if
    // nothing was reported.
    if (!messages.errors.isEmpty())
        throw damaged();
    return image;
}

// Needs a 32-bit picture at least one pixel wide, since the strip height divides by the width, and
// an `error` that is not null. At 100 RGBA pixels a row has 400 bytes and a strip 163 rows; rows
// longer than 64 KiB get a strip each.
bool writeTiff(const QImage &picture, QIODevice &device, QString *error)
{
    TiffMessages messages;
    TiffOptions options(messages);
    DeviceFile file{device};
    const TiffHandle tiff(TIFFClientOpenExt("TIFF", "w", &file, &DeviceFile::read, &DeviceFile::write,
                                            &DeviceFile::seek, &DeviceFile::close, &DeviceFile::size,
                                            &DeviceFile::map, &DeviceFile::unmap, options.options.get()),
                          &TIFFClose);
    auto failed = [&] {
        *error = messages.errors;
        return false;
    };
    if (!tiff)
        return failed();
    TIFF *t = tiff.get();
    const bool alpha = picture.hasAlphaChannel();
    const quint16 samples = alpha ? 4 : 3;
    const quint16 unassociated = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(picture.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(picture.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    // Names the fourth sample as straight alpha; without this tag, readTiff() would decline the
    // file.
    if (alpha)
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Must follow the compression, because libtiff knows this tag only once the deflate codec is
    // chosen.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Strips of about 64 KiB, as libtiff recommends for readers that load one strip at a time.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, qMax(1, 65536 / (picture.width() * samples)));

    std::vector<uchar> row(size_t(picture.width()) * samples);
    for (int y = 0; y < picture.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        uchar *to = row.data();
        for (int x = 0; x < picture.width(); ++x, to += samples) {
            to[0] = uchar(qRed(from[x]));
            to[1] = uchar(qGreen(from[x]));
            to[2] = uchar(qBlue(from[x]));
            if (alpha)
                to[3] = uchar(qAlpha(from[x]));
        }
        if (TIFFWriteScanline(t, row.data(), quint32(y), 0) < 0)
            return failed();
    }
    // Writes the last strip and the directory now, while a failure can still be returned:
    // TIFFClose reports no result. The messages also catch errors from the tags set above, whose
    // return values are not looked at.
    if (!TIFFFlush(t) || !messages.errors.isEmpty())
        return failed();
    return true;
}

} // namespace codec
