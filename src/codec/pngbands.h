#pragma once

#include "colourformat.h"
#include "pngreader.h"
#include "progress.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QRect>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace codec {

// A PNG encoder that keeps its work. The image data is compressed in bands of rows, each
// an independent piece of the zlib stream in an IDAT chunk of its own, ended on a byte
// boundary and never referring back to an earlier band; the bands, their checksums and
// their CRCs are kept. After a change only the bands it touched are compressed again,
// and the file is written from the kept pieces. The output is an ordinary PNG: 8 bits a
// channel, RGBA when the picture has alpha, else RGB, with the bands' Adler-32 checksums in
// a private chunk ("msBD") that other readers skip. Given a file's colour format, it writes
// that format's samples instead (palette indices or grey at the file's depth) with the
// file's chunks around them.
class PngBands
{
public:
    // Rows compressed together, at most: small enough that a stamp re-encodes little, large
    // enough that restarting the compressor costs next to nothing in file size. Wide
    // pictures take fewer rows a band, so that a band holds about the same pixels at any
    // width and a stamp costs about the same whatever the picture's size.
    static constexpr int bandHeight = 32;
    static constexpr int bandPixels = 4096 * bandHeight;
    static int bandHeightFor(int width) { return qBound(1, bandPixels / qMax(width, 1), bandHeight); }
    // libdeflate level: measured on pixel-art tilesets with the filters of filterRow(), 4
    // gives files 6 % smaller than zlib's level 4 in 0.6 of its time, close to the usual
    // tools' zlib level 6.
    static constexpr int level = 4;

    // The colour format of the file the bands are written into; the picture's pixels must
    // fit it (see fitOf()), or the write fails. Bands whose samples it changes are
    // compressed again; a palette that only grew keeps them.
    void setFormat(const ColourFormat &format);

    // Records that rows `top` to `bottom` of `picture` were changed in place, where
    // `keyBefore` is picture.cacheKey() from before the change. A change the encoder was
    // not told of (the key moved otherwise) makes it compress everything again, so the
    // file always matches the picture.
    void changed(const QImage &picture, qint64 keyBefore, int top, int bottom);

    // Writes `picture` as a whole PNG file to `device`, compressing only the bands that
    // changed since the last write (all of them, on every core, the first time).
    // Returns false when the device fails or a pixel does not fit the format, with the
    // reason in `error` for the latter. A `meter` counts the bands compressed.
    bool write(const QImage &picture, QIODevice &device, WorkMeter *meter = nullptr, QString *error = nullptr);

    // For a picture written once (the command line): each band is written as soon as it and
    // those above it are compressed, and dropped once written, so that the compressed image
    // is never held whole. A later write compresses every band again.
    void setWrittenOnce(bool once) { m_writtenOnce = once; }

    // Starts compressing every band of `picture` in the background, on every core, so that
    // the next write() finds them ready. `picture` must stay alive and unchanged until
    // finish() or cancel() returns.
    void prepare(const QImage &picture);
    // Waits for the background work, if any.
    void finish();
    // Drops the background work: bands not begun are left, running ones are waited for.
    void cancel();

    // Reads a true-colour PNG in exactly the layout write() gives (the zlib header in an IDAT of its own,
    // one IDAT a band whose first row does not refer to the band above, the checksum in an
    // IDAT of its own, nothing else), decompressing the bands in parallel on every core.
    // Returns nothing for any other PNG, any fault or a size past the limits of picture.h,
    // and leaves such files to the general reader. Every chunk's CRC and the stream's
    // checksum are checked, so the result is the file's pixels or nothing. A `meter` counts
    // the bands read.
    static std::optional<QImage> read(const QByteArray &bytes, WorkMeter *meter = nullptr);

    // A tile stamped at a target, as picture::stamp() takes them, and the tile's own palette
    // indices where it has them (see ColourFormat::takeTileIndices()).
    struct Placed
    {
        const QImage *tile;
        QRect target;
        const QImage *indices = nullptr;
    };
    // The size of a file in our own layout that carries its bands' checksums, which
    // restamp() needs; invalid for any other file.
    static QSize ownLayoutSize(const QByteArray &bytes);
    // Writes a file to a device; false when the device fails.
    using FileWriter = std::function<bool(QIODevice &device)>;
    // What writes the file that stamping `stamps` into the file `bytes` and writing the
    // picture whole would give, byte for byte, made by decoding and compressing again only
    // the bands the stamps touch; the other bands and the kept chunks are written from where
    // they lie in `bytes` (their CRCs checked), which must outlive the writer unchanged. The
    // stamps must lie within the picture's size as it is. Nothing for a file not in our
    // own layout with its bands' checksums, one whose checksums do not match, or one whose
    // colour format cannot hold a stamped pixel.
    // `stampInto` lays a tile into a band's rows at a target relative to them (the alpha
    // rule is the picture layer's).
    using StampInto = std::function<void(QImage &rows, const QImage &tile, const QRect &target)>;
    static std::optional<FileWriter> restamp(const QByteArray &bytes, const std::vector<Placed> &stamps,
                                             const StampInto &stampInto);

    // Compresses the bands of a PNG file while it is read, from the file's own samples, on
    // every core: for a picture about to be written whole in `format`, the file's colour
    // format. Takes only files whose samples are what write() would make of their pixels
    // (palette indices of a palette without repeated colours, 8-bit RGB and RGBA) at the
    // file's own size; the others are written the usual way.
    class Reading;
    // Takes the bands `reading` compressed as those of `picture`, read from that file, when
    // they are all there and the format set here still gives the same samples; else keeps
    // what it had. `reading` gives them up.
    void adopt(Reading &reading, const QImage &picture);

    PngBands() = default;
    PngBands(const PngBands &) = delete;
    PngBands &operator=(const PngBands &) = delete;
    ~PngBands() { cancel(); }

private:
    struct Band
    {
        QByteArray chunk; // the whole IDAT chunk: length, type, data, CRC
        quint32 adler = 1;
        qint64 rawLength = 0;
        bool stale = true;
        bool failed = false; // a pixel its format cannot hold
    };

    void encode(const QImage &picture, int index);
    static Band encodeRows(const QImage &picture, int top, int bottom, bool alpha, const ColourFormat &format,
                           bool last);
    static Band packBand(const uchar *filtered, size_t rawLength, bool last);
    static bool writeFile(QSize size, bool alpha, const ColourFormat &format, int bandHeight,
                          const std::vector<Band> &bands, QIODevice &device);
    // The chunks before the bands, with `adlers` as the bands' checksums; where the checksums'
    // chunk begins, or -1 when the device fails.
    static qint64 writeHead(QSize size, bool alpha, const ColourFormat &format, int bandHeight,
                            const std::vector<quint32> &adlers, QIODevice &device);
    static bool writeTail(quint32 adler, const ColourFormat &format, QIODevice &device);
    bool writeAsCompressed(const QImage &picture, const std::vector<int> &stale, QIODevice &device, WorkMeter *meter,
                           bool &unfit);

    void reset(const QImage &picture);
    std::vector<int> staleBands() const;

    std::vector<Band> m_bands;
    std::vector<int> m_preparing; // the bands the background work compresses
    QFuture<void> m_background;
    QSize m_size;
    int m_bandHeight = bandHeight;
    bool m_alpha = false;
    ColourFormat m_format;
    qint64 m_key = 0; // cacheKey() of the picture the bands describe
    bool m_writtenOnce = false;
};

class PngBands::Reading final : public SampleRows
{
public:
    explicit Reading(const ColourFormat &format);
    ~Reading() override;
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

    bool begin(int width, int height, int colourType, int depth) override;
    void row(int y, const uchar *samples, size_t rowBytes) override;

private:
    friend class PngBands;
    void compress(size_t band, int rows);
    // Waits for the bands still being compressed; whether every band is there.
    bool finish();

    ColourFormat m_format;
    QSize m_size;
    bool m_alpha = false;
    int m_bandHeight = bandHeight;
    int m_pixelBytes = 1;
    qsizetype m_length = 0;
    std::vector<Band> m_bands;
    size_t m_bandCount = 0;
    std::unique_ptr<std::atomic<uchar *>[]> m_samples; // each band's rows until it is compressed
    std::unique_ptr<std::atomic<int>[]> m_rowsIn;
    std::atomic<int> m_compressed = 0;
    std::vector<QFuture<void>> m_running; // a band's compression, once all its rows are in
};

} // namespace codec
