/*
 * Gives a test both sides of a comparison: the tileset picture before and after a named step, and
 * maps to draw over it. step names the new grid and its cell changes, newPicture carries them out
 * on the pixels of oldPicture, and tsx describes a picture of such a grid. tmx takes its cells
 * from layerGids and has dataElement write them, through csv or packed where the encoding needs
 * it. The caller must save picture, tilesets and map in one folder, under the names they refer to,
 * before render runs there.
 */
#pragma once

// Tilesets and Tiled maps that the map suites make: a 4 × 3 tileset of 8-pixel tiles, each
// tile its own colour with a mark that shows flips, maps of every encoding and kind over it,
// and Tiled's own renderer to show them.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSize>

#include <libdeflate.h>
#include <zstd.h>

#include "tilerenumbering.h"

namespace mapfixtures {

using document::CellChange;

// Tile edge in pixels. tsx and tmx write it as a literal 8 in their tilewidth and tileheight, so
// they must change with it.
constexpr int side = 8;
inline const QSize oldCells(4, 3);

// Tile n: its own colour, and a mark in its top-left corner so that flips show.
inline QImage oldPicture()
{
    QImage picture(oldCells.width() * side, oldCells.height() * side, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (int n = 0; n < oldCells.width() * oldCells.height(); ++n) {
        const QRect cell((n % oldCells.width()) * side, (n / oldCells.width()) * side, side, side);
        // n ends at 11, so the hue reaches 319 at most and no two tiles share one.
        painter.fillRect(cell, QColor::fromHsv(n * 29 % 360, 200, 100 + n * 10));
        // Three by two pixels: a horizontal or vertical flip moves the mark to another corner, a
        // diagonal one makes it two by three.
        painter.fillRect(QRect(cell.topLeft(), QSize(3, 2)), Qt::white);
    }
    return picture;
}

// The picture after the step, made from the pixels: the grid changed, then each change done.
inline QImage newPicture(QSize cells, const QList<CellChange> &changes)
{
    const QImage old = oldPicture();
    QImage picture(cells.width() * side, cells.height() * side, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Only cells that both grids have are copied; cells a larger grid adds stay transparent.
    for (int y = 0; y < std::min(cells.height(), oldCells.height()); ++y)
        for (int x = 0; x < std::min(cells.width(), oldCells.width()); ++x)
            for (int py = 0; py < side; ++py)
                for (int px = 0; px < side; ++px)
                    picture.setPixel(x * side + px, y * side + py, old.pixel(x * side + px, y * side + py));
    // The changes run in list order on one picture, so a later change sees what the earlier ones
    // left.
    for (const CellChange &change : changes) {
        const QImage from = picture.copy(QRect(change.from * side, QSize(side, side)));
        // Both cells are copied before anything is painted, since drawing over change.to destroys
        // the tile that a swap has to bring back.
        const QImage to = picture.copy(QRect(change.to * side, QSize(side, side)));
        QPainter painter(&picture);
        // Source mode replaces pixels instead of blending them. In the default mode the
        // transparent fill below would leave the old tile standing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(change.to * side, from);
        painter.fillRect(QRect(change.from * side, QSize(side, side)), Qt::transparent);
        if (change.kind == CellChange::Swap)
            painter.drawImage(change.from * side, to);
    }
    return picture;
}

inline QByteArray tsx(const QString &name, const QString &image, QSize cells)
{
    // arg fills the lowest marker still open, so the calls follow the marker numbers, not the
    // parameter order. The old grid gives tilecount 12, columns 4 and an image of 32 × 24.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"%1\" "
                          "tilewidth=\"8\" tileheight=\"8\" tilecount=\"%2\" columns=\"%3\">\n <image source=\"%4\" width=\"%5\" "
                          "height=\"%6\"/>\n</tileset>\n")
        .arg(name).arg(cells.width() * cells.height()).arg(cells.width()).arg(image)
        .arg(cells.width() * side).arg(cells.height() * side)
        .toUtf8();
}

// The gids of the test's 4 × 3 layer: every tile once, some flipped, some of the other tileset.
inline QList<quint32> layerGids(bool flips, bool other)
{
    // A gid is the tile's number plus the firstgid of its tileset, here 1: gid 6 is tile 5, the
    // old grid's cell (1, 1). Gid 0 is an empty cell.
    QList<quint32> gids{6, 1, 12, 3, 0, 10, 7, 2, 11, 4, 9, 5};
    // The top three bits are Tiled's flags for horizontal, vertical and diagonal flips, so gid 6
    // becomes 2147483654. The sixth cell has two flags at once, which makes a quarter turn.
    if (flips) {
        gids[0] |= 0x80000000u;
        gids[2] |= 0x40000000u;
        gids[5] |= 0x20000000u | 0x80000000u;
    }
    if (other) {
        // The second tileset starts at gid 101, so these are its tiles 0 and 1; they replace the
        // empty cell and gid 11.
        gids[4] = 101;
        gids[8] = 102 | 0x80000000u;
    }
    return gids;
}

inline QByteArray packed(const QList<quint32> &gids, const QByteArray &compression)
{
    QByteArray raw;
    // Four bytes a gid, lowest first, whatever the byte order of the machine: 12 becomes 0C 00 00
    // 00.
    for (quint32 gid : gids)
        for (int b = 0; b < 4; ++b)
            raw += char(gid >> (8 * b));
    // Small data can grow when compressed, so the buffer is roomy: the 48 bytes of 12 gids get
    // 160. The resize to the returned length cuts off the uninitialised rest.
    QByteArray out(qsizetype(raw.size() * 2 + 64), Qt::Uninitialized);
    if (compression == "zstd") {
        out.resize(qsizetype(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3)));
    } else if (compression == "zlib" || compression == "gzip") {
        libdeflate_compressor *c = libdeflate_alloc_compressor(9);
        out.resize(qsizetype(compression == "zlib" ? libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size())
                                                   : libdeflate_gzip_compress(c, raw.data(), raw.size(), out.data(), out.size())));
        libdeflate_free_compressor(c);
    } else {
        out = raw;
    }
    return out.toBase64();
}

inline QByteArray csv(const QList<quint32> &gids, int columns)
{
    QByteArray text = "\n";
    // Every gid but the last has a comma, also at the end of a row: with 4 columns the first row
    // reads "6,1,12,3," and the last "11,4,9,5".
    for (int i = 0; i < gids.size(); ++i)
        text += QByteArray::number(gids[i]) + (i + 1 < gids.size() ? "," : "") + ((i + 1) % columns == 0 ? "\n" : "");
    return text;
}

inline QByteArray dataElement(const QByteArray &encoding, const QList<quint32> &gids, int columns)
{
    if (encoding == "xml") {
        QByteArray data = "  <data>\n";
        for (quint32 gid : gids)
            data += gid ? "   <tile gid=\"" + QByteArray::number(gid) + "\"/>\n" : "   <tile/>\n";
        return data + "  </data>\n";
    }
    if (encoding == "csv")
        return "  <data encoding=\"csv\">" + csv(gids, columns) + "</data>\n";
    // Skips "base64" and one separator character, so "base64-zstd" gives "zstd". Plain "base64"
    // leaves nothing, and then no compression attribute is written.
    const QByteArray compression = encoding.mid(7);
    return "  <data encoding=\"base64\"" + (compression.isEmpty() ? QByteArray() : " compression=\"" + compression + "\"") + ">\n   "
           + packed(gids, compression) + "\n  </data>\n";
}

// A map of the kind named: an encoding, or "infinite", "objects", "group", "two tilesets", "flipped".
inline QByteArray tmx(const QString &kind, const QByteArray &encoding)
{
    const bool two = kind == "two tilesets";
    const QList<quint32> gids = layerGids(kind == "flipped", two);
    QByteArray map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
                     "renderorder=\"right-down\" width=\"4\" height=\"3\" tilewidth=\"8\" tileheight=\"8\" infinite=\""
                     + QByteArray(kind == "infinite" ? "1" : "0") + "\" nextlayerid=\"3\" nextobjectid=\"3\">\n"
                     " <tileset firstgid=\"1\" source=\"set.tsx\"/>\n";
    // The gap before 101 leaves set.tsx room to grow: the 6 × 4 grid of "grown" ends at gid 24.
    if (two)
        map += " <tileset firstgid=\"101\" source=\"other.tsx\"/>\n";
    // An infinite map keeps its cells in chunks inside one data element. Each chunk is encoded on
    // its own, rows 0 and 1 first and then row 2; the text between the data tags is cut out and
    // wrapped in a chunk, and only the first opening tag is kept.
    if (kind == "infinite") {
        QByteArray data = dataElement(encoding, gids.mid(0, 8), 4);
        const qsizetype open = data.indexOf('>') + 1;
        map += " <layer id=\"1\" name=\"Ground\" width=\"4\" height=\"3\">\n" + data.left(open) + "\n   <chunk x=\"0\" y=\"0\" width=\"4\" height=\"2\">"
               + data.mid(open, data.lastIndexOf("</data>") - open) + "</chunk>\n";
        data = dataElement(encoding, gids.mid(8, 4), 4);
        const qsizetype second = data.indexOf('>') + 1;
        map += "   <chunk x=\"0\" y=\"2\" width=\"4\" height=\"1\">" + data.mid(second, data.lastIndexOf("</data>") - second)
               + "</chunk>\n  </data>\n </layer>\n";
    } else if (kind == "group") {
        map += " <group id=\"2\" name=\"Outer\">\n <layer id=\"1\" name=\"Ground\" width=\"4\" height=\"3\">\n"
               + dataElement(encoding, gids, 4) + " </layer>\n </group>\n";
    } else {
        map += " <layer id=\"1\" name=\"Ground\" width=\"4\" height=\"3\">\n" + dataElement(encoding, gids, 4) + " </layer>\n";
    }
    // 2147483650 is gid 2 with the horizontal flip flag. Tiled places a tile object by its
    // bottom-left corner, so y 24 with height 8 covers the row from 16 to 23.
    if (kind == "objects")
        map += " <objectgroup id=\"2\" name=\"Things\">\n  <object id=\"1\" gid=\"2147483650\" x=\"8\" y=\"24\" width=\"8\" height=\"8\"/>\n"
               "  <object id=\"2\" gid=\"10\" x=\"16\" y=\"16\" width=\"8\" height=\"8\"/>\n </objectgroup>\n";
    return map + "</map>\n";
}

// The changes of a step by name, with the grid after it.
inline std::pair<QSize, QList<CellChange>> step(const QString &name)
{
    // Growing alone already renumbers tiles, because a number is y × columns + x: cell (1, 1) goes
    // from 5 to 7.
    if (name == "grown")
        return {QSize(6, 4), {}};
    if (name == "swapped")
        return {oldCells, {{CellChange::Swap, {0, 0}, {2, 1}}, {CellChange::Swap, {3, 0}, {1, 2}}}};
    // Any other name ends here too. Column 4 is new, so the swap trades the tile at (0, 2) for an
    // empty cell.
    return {QSize(5, 3), {{CellChange::Move, {1, 1}, {4, 0}}, {CellChange::Swap, {0, 2}, {4, 2}}}}; // "moved"
}

inline QImage render(const QString &folder, const QString &map)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the renderer run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("tmxrasterizer"), {map, QStringLiteral("render.png")});
    // A null picture stands for a renderer that did not start, took over five minutes or reported
    // an error.
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return {};
    return QImage(QDir(folder).filePath(QStringLiteral("render.png"))).convertToFormat(QImage::Format_ARGB32);
}

} // namespace mapfixtures
