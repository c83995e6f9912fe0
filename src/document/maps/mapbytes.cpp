/*
 * Translates tile ids inside map files while the bytes around them stay as they were, and supplies
 * the readers that find those ids. GidMapper first collects the tilesets' ranges and then
 * translates single ids; rewriteBase64 and rewriteNumberList send each id of a layer through it
 * and return nothing when none changed. The XML and JSON readers report offsets into the caller's
 * buffer, which can become Edit entries for applyEdits to splice in. Those offsets and views hold
 * only while that buffer lives unchanged. Damaged layer data, XML or JSON ends in throwDamaged,
 * which throws with the map's path.
 */
#include "mapbytes.h"

#include "usererror.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <zstd.h>

namespace document::maps {

void throwDamaged(const QString &path, const QString &reason)
{
    throw UserError(QStringLiteral("Die Karte %1 kann nicht gelesen werden: %2").arg(quoted(path), reason));
}

// ---- Global ids ----

void GidMapper::addTileset(quint32 firstGid, bool ours)
{
    // Tilesets may be added in any order: the end stays 0 here and is worked out when map() next
    // sorts the ranges.
    m_ranges.push_back(Range{firstGid, 0, ours});
    m_sorted = false;
}

bool GidMapper::usesOurs() const
{
    return std::any_of(m_ranges.begin(), m_ranges.end(), [](const Range &range) { return range.ours; });
}

// Splits the flags from the id, finds the tileset range holding the id, renumbers the tile within
// that range and puts the flags back. An id that is 0, lies before the first range or belongs to a
// foreign tileset comes back untouched.
quint32 GidMapper::map(quint32 gid)
{
    if (!m_sorted) {
        std::stable_sort(m_ranges.begin(), m_ranges.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
        // Each range ends where the next one starts. First ids 1 and 101 give the ranges 1 to 100
        // and 101 onwards, the latter with end 0 for open.
        for (size_t i = 0; i < m_ranges.size(); ++i)
            m_ranges[i].end = i + 1 < m_ranges.size() ? m_ranges[i + 1].first : 0;
        m_sorted = true;
        // Sorting may have moved the ranges, so the remembered position no longer means anything.
        m_last = 0;
    }
    if (m_ranges.empty())
        return gid;
    // The top four bits are flags, which leaves 28 bits for the id. 0x80000005 has the id 5.
    constexpr quint32 flagBits = 0xF0000000u;
    const quint32 id = gid & ~flagBits;
    if (id == 0)
        return gid;
    const Range *range = &m_ranges[m_last];
    // The search runs only when the id has left the remembered range.
    if (id < range->first || (range->end != 0 && id >= range->end)) {
        auto found = std::upper_bound(m_ranges.begin(), m_ranges.end(), id, [](quint32 value, const Range &r) { return value < r.first; });
        if (found == m_ranges.begin())
            return gid;
        // upper_bound gives the first range starting after the id, so the one before it is the
        // range that holds it. With ranges at 1 and 101, id 100 finds the second and steps back to
        // the first.
        m_last = size_t(found - m_ranges.begin()) - 1;
        range = &m_ranges[m_last];
    }
    if (!range->ours)
        return gid;
    // Signed 64-bit, so that the negative answer for a picture that is gone and sums beyond 32
    // bits can both be told apart below.
    const qint64 index = id - range->first;
    const qint64 tile = m_renumbering.newTile(index);
    if (tile == index)
        return gid;
    // The flags are dropped too: the empty cell is plain 0. It counts as cleared, not as changed.
    if (tile < 0) {
        ++m_cleared;
        return 0;
    }
    // With a first id of 1, gid 0x80000005 has index 4; if that tile moves to 6, the new id is 7
    // and the result 0x80000007.
    const qint64 newId = range->first + tile;
    if ((range->end != 0 && newId >= range->end) || newId > qint64(~flagBits))
        throw UserError(QStringLiteral("Die Karte %1 kann nicht angepasst werden: Die Kacheln des Tilesets reichen danach "
                                       "in die Nummern des nächsten Tilesets (ab %2).")
                            .arg(quoted(m_path))
                            .arg(range->end));
    ++m_changed;
    return (gid & flagBits) | quint32(newId);
}

// ---- Layer data ----

Compression compressionNamed(QByteArrayView name, const QString &path)
{
    if (name.isEmpty())
        return Compression::None;
    if (name == "zlib")
        return Compression::Zlib;
    if (name == "gzip")
        return Compression::Gzip;
    if (name == "zstd")
        return Compression::Zstd;
    throwDamaged(path, QStringLiteral("Die Kompression „%1“ ist unbekannt.").arg(QString::fromUtf8(name)));
}

namespace {

struct Deflater
{
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> in{
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
    // Level 1: several times faster than 6 on layer data, for files a few per cent larger; any
    // level reads back the same in Tiled.
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> out{
        libdeflate_alloc_compressor(1), libdeflate_free_compressor};
};

// The libdeflate objects carry working state and must not be used by two threads at once, so each
// thread makes its own pair on first use and keeps it for later layers.
Deflater &deflater()
{
    thread_local Deflater d;
    return d;
}

// The size comes from the layer's dimensions, not from the packed data. The output buffer is
// exactly that large, so data unpacking to more fails in the library, and data unpacking to less
// is caught by comparing the actual size.
QByteArray decompressed(QByteArrayView packed, Compression compression, qint64 size, const QString &path)
{
    QByteArray raw(size, Qt::Uninitialized);
    size_t actual = 0;
    bool ok = true;
    if (compression == Compression::Zstd) {
        const size_t result = ZSTD_decompress(raw.data(), raw.size(), packed.data(), packed.size());
        ok = !ZSTD_isError(result);
        actual = result;
    } else {
        const auto decompress = compression == Compression::Zlib ? libdeflate_zlib_decompress : libdeflate_gzip_decompress;
        ok = decompress(deflater().in.get(), packed.data(), packed.size(), raw.data(), raw.size(), &actual) == LIBDEFLATE_SUCCESS;
    }
    if (!ok || qint64(actual) != size)
        throwDamaged(path, QStringLiteral("Die komprimierten Kacheldaten sind beschädigt."));
    return raw;
}

// Expects a real compression: whatever is neither Zstd nor Zlib is packed as gzip, so
// rewriteBase64 deals with None before calling.
QByteArray compressed(QByteArrayView raw, Compression compression)
{
    QByteArray packed;
    if (compression == Compression::Zstd) {
        // The buffer first gets the library's worst-case size, so that compressing cannot run out
        // of room, and is then cut to the bytes really written.
        packed.resize(qsizetype(ZSTD_compressBound(raw.size())));
        packed.resize(qsizetype(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3)));
        return packed;
    }
    libdeflate_compressor *c = deflater().out.get();
    const bool zlib = compression == Compression::Zlib;
    packed.resize(qsizetype(zlib ? libdeflate_zlib_compress_bound(c, raw.size()) : libdeflate_gzip_compress_bound(c, raw.size())));
    const size_t size = zlib ? libdeflate_zlib_compress(c, raw.data(), raw.size(), packed.data(), packed.size())
                             : libdeflate_gzip_compress(c, raw.data(), raw.size(), packed.data(), packed.size());
    packed.resize(qsizetype(size));
    return packed;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

// Decodes the text, maps the ids in place in the raw bytes and packs them again the same way. Only
// a layer with a changed id is packed again; otherwise the caller can keep the original text,
// whose compressed form might differ if made anew.
std::optional<QByteArray> rewriteBase64(QByteArrayView text, Compression compression, qint64 cells, GidMapper &gids)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // The blank space around the data is set aside because the strict decoding below rejects it;
    // first and last are kept to put it back in the result.
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    auto decoded = QByteArray::fromBase64Encoding(text.sliced(first, last - first).toByteArray(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throwDamaged(gids.path(), QStringLiteral("Die Kacheldaten sind kein gültiges Base64."));
    // Must come before cells * 4 is used as a buffer size: the limit of 2^28 cells caps it at 2^30
    // bytes and keeps the product from overflowing.
    if (cells < 0 || cells > (qint64(1) << 28))
        throwDamaged(gids.path(), QStringLiteral("Die Größe einer Ebene ist ungültig."));
    QByteArray raw = compression == Compression::None ? *decoded : decompressed(*decoded, compression, cells * 4, gids.path());
    // For uncompressed data this is the only length check, and the loop below relies on it to stay
    // inside the buffer.
    if (raw.size() != cells * 4)
        throwDamaged(gids.path(), QStringLiteral("Die Kacheldaten passen nicht zur Größe der Ebene."));
    bool changed = false;
    auto *cell = reinterpret_cast<uchar *>(raw.data());
    for (qint64 i = 0; i < cells; ++i, cell += 4) {
        // Put together byte by byte, so the result depends neither on the machine's byte order nor
        // on alignment. The bytes 2C 01 00 00 give 300.
        const quint32 gid = quint32(cell[0]) | quint32(cell[1]) << 8 | quint32(cell[2]) << 16 | quint32(cell[3]) << 24;
        const quint32 mapped = gids.map(gid);
        if (mapped != gid) {
            changed = true;
            for (int b = 0; b < 4; ++b)
                cell[b] = uchar(mapped >> (8 * b));
        }
    }
    if (!changed)
        return std::nullopt;
    const QByteArray packed = compression == Compression::None ? raw : compressed(raw, compression);
    return text.first(first).toByteArray() + packed.toBase64() + text.sliced(last).toByteArray();
}

// Copies the text in stretches: whatever lies between two changed numbers goes over in one piece.
// In "1,5,9" with 5 becoming 12, the stretch "1," is copied, "12" is written, and the final copy
// adds ",9". Separators and unchanged numbers keep their exact spelling.
std::optional<QByteArray> rewriteNumberList(QByteArrayView text, GidMapper &gids)
{
    // Written straight into a buffer: a map holds tens of thousands of numbers.
    QByteArray out;
    char *to = nullptr;
    qsizetype copied = 0;
    const char *p = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const char c = p[i];
        if (c == ',' || isSpace(c)) {
            ++i;
            continue;
        }
        if (c < '0' || c > '9')
            throwDamaged(gids.path(), QStringLiteral("Die Kacheldaten enthalten „%1“.").arg(QLatin1Char(c)));
        const qsizetype start = i;
        quint64 value = 0;
        // Stops as soon as the value passes 32 bits, so however many digits follow, the 64-bit
        // value cannot overflow before the check below.
        while (i < size && p[i] >= '0' && p[i] <= '9' && value <= 0xFFFFFFFFu)
            value = value * 10 + quint64(p[i++] - '0');
        if (value > 0xFFFFFFFFu)
            throwDamaged(gids.path(), QStringLiteral("Eine Kachelnummer ist zu groß."));
        const quint32 mapped = gids.map(quint32(value));
        if (mapped == value)
            continue;
        // The buffer is made only at the first change, so an unaffected layer costs no allocation.
        // Numbers need a separator between them, so there are at most size / 2 + 1: three in the
        // five characters of "1,5,9".
        if (!to) {
            // A new number has at most ten digits, so the text grows by at most that per number.
            out.resize(size + (size / 2 + 1) * 10);
            to = out.data();
        }
        std::memcpy(to, p + copied, size_t(start - copied));
        to += start - copied;
        char digits[10];
        int count = 0;
        // Digits come out last first and are written back in reverse. Testing count lets a mapped
        // value of 0 still yield one digit.
        for (quint32 rest = mapped; count == 0 || rest != 0; rest /= 10)
            digits[count++] = char('0' + rest % 10);
        while (count > 0)
            *to++ = digits[--count];
        // The next stretch starts behind the old number, which is thereby left out.
        copied = i;
    }
    if (!to)
        return std::nullopt;
    std::memcpy(to, p + copied, size_t(size - copied));
    to += size - copied;
    out.resize(to - out.data());
    return out;
}

// Offsets refer to the original bytes, so edits need no adjusting for one another, but they must
// not overlap and must lie within the bytes. For "abcdef", replacing [1,2) by "X" and [4,5) by
// nothing gives "aXcdf".
QByteArray applyEdits(QByteArrayView bytes, std::vector<Edit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.start < b.start; });
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype at = 0;
    for (const Edit &edit : edits) {
        // The untouched bytes between the previous edit and this one.
        out.append(bytes.sliced(at, edit.start - at));
        out.append(edit.bytes);
        at = edit.end;
    }
    out.append(bytes.sliced(at));
    return out;
}

// ---- XML ----

std::optional<qint64> number(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Qt's conversion accepts blank space around a number; here " 12" counts as no number. The
    // empty check must stand before front() and back(), which need at least one character.
    if (!ok || text.isEmpty() || isSpace(text.front()) || isSpace(text.back()))
        return std::nullopt;
    return value;
}

const XmlAttribute *XmlToken::find(QByteArrayView attribute) const
{
    for (const XmlAttribute &a : attributes)
        if (a.name == attribute)
            return &a;
    return nullptr;
}

// Entities are resolved into a copy, so the result's length can differ from the attribute's byte
// range; replace a value by valueStart and valueEnd, not by this text's size.
std::optional<QByteArray> XmlToken::value(QByteArrayView bytes, QByteArrayView attribute) const
{
    const XmlAttribute *a = find(attribute);
    if (!a)
        return std::nullopt;
    const QByteArrayView raw = bytes.sliced(a->valueStart, a->valueEnd - a->valueStart);
    if (!raw.contains('&'))
        return raw.toByteArray();
    QByteArray text;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // In "a&amp;b" the ampersand is at 1 and the semicolon at 5, so the entity is "amp" and
        // reading goes on after 5. An ampersand with no semicolon after it stays as an ordinary
        // character.
        const qsizetype semicolon = raw[i] == '&' ? raw.indexOf(';', i) : -1;
        if (semicolon < 0) {
            text += raw[i];
            continue;
        }
        const QByteArrayView entity = raw.sliced(i + 1, semicolon - i - 1);
        static const std::pair<QByteArrayView, char> named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto &[name, c] : named)
            if (entity == name) {
                text += c;
                known = true;
            }
        if (!known && entity.startsWith('#')) {
            bool ok = false;
            // Hexadecimal or decimal: "#x41" and "#65" both give "A".
            const uint code = entity.startsWith("#x") ? entity.sliced(2).toUInt(&ok, 16) : entity.sliced(1).toUInt(&ok);
            if (ok && code <= 0x10FFFF) {
                const char32_t c = code;
                text += QString::fromUcs4(&c, 1).toUtf8();
                known = true;
            }
        }
        // An unknown entity is kept as written, with its ampersand and semicolon.
        if (!known)
            text += raw.sliced(i, semicolon - i + 1);
        i = semicolon;
    }
    return text;
}

void XmlScanner::damaged() const
{
    throwDamaged(m_path, QStringLiteral("Das XML ist beschädigt (bei Byte %1).").arg(m_pos));
}

void XmlScanner::skipTo(QByteArrayView end)
{
    const qsizetype found = m_bytes.indexOf(end, m_pos);
    if (found < 0)
        damaged();
    m_pos = found + end.size();
}

// Blank space inside a tag, which must go on after it.
void XmlScanner::skipSpace()
{
    while (m_pos < m_bytes.size() && isSpace(m_bytes[m_pos]))
        ++m_pos;
    if (m_pos >= m_bytes.size())
        damaged();
}

// An element's or attribute's name.
QByteArrayView XmlScanner::name()
{
    const qsizetype from = m_pos;
    while (m_pos < m_bytes.size() && !isSpace(m_bytes[m_pos]) && m_bytes[m_pos] != '/' && m_bytes[m_pos] != '>'
           && m_bytes[m_pos] != '=')
        ++m_pos;
    if (m_pos == from)
        damaged();
    // A view into the scanned bytes, not a copy, so tokens must not outlive them.
    return m_bytes.sliced(from, m_pos - from);
}

// name="value" or name='value'.
XmlAttribute XmlScanner::attribute()
{
    XmlAttribute attribute;
    attribute.name = name();
    skipSpace();
    // Reading at m_pos is within bounds here and below because skipSpace throws at the end of the
    // input.
    if (m_bytes[m_pos] != '=')
        damaged();
    ++m_pos;
    skipSpace();
    const char quote = m_bytes[m_pos];
    if (quote != '"' && quote != '\'')
        damaged();
    // The range leaves out the quotes and counts from the start of the whole input. If the input
    // began with id="12", it would be 4 to 6.
    attribute.valueStart = ++m_pos;
    const qsizetype close = m_bytes.indexOf(quote, m_pos);
    if (close < 0)
        damaged();
    attribute.valueEnd = close;
    m_pos = close + 1;
    return attribute;
}

// A start, end or empty element's tag, from its '<'.
void XmlScanner::readTag(XmlToken &token)
{
    const bool closing = m_bytes.sliced(m_pos).startsWith("</");
    m_pos += closing ? 2 : 1;
    token.name = name();
    for (;;) {
        skipSpace();
        if (m_bytes[m_pos] == '>') {
            ++m_pos;
            token.kind = closing ? XmlToken::End : XmlToken::Start;
            break;
        }
        if (!closing && m_bytes.sliced(m_pos).startsWith("/>")) {
            m_pos += 2;
            token.kind = XmlToken::Empty;
            break;
        }
        // An end tag may hold only blank space after its name.
        if (closing)
            damaged();
        token.attributes.push_back(attribute());
    }
    // The depth moves only for the matching kind, as the second operand is not evaluated
    // otherwise: "<a><b/></a>" goes to 1, stays there and returns to 0. Falling below 0 means an
    // end tag too many.
    if (token.kind == XmlToken::Start && ++m_depth > 1000)
        damaged();
    if (token.kind == XmlToken::End && --m_depth < 0)
        damaged();
}

// Tokens follow each other without gaps, each starting where the last one ended. At the end of the
// input the kind stays Finished, provided that every opened element was closed.
XmlToken XmlScanner::next()
{
    XmlToken token;
    const qsizetype size = m_bytes.size();
    token.start = m_pos;
    if (m_pos >= size) {
        if (m_depth != 0)
            damaged();
        return token;
    }
    const QByteArrayView rest = m_bytes.sliced(m_pos);
    if (rest.front() != '<') {
        const qsizetype found = m_bytes.indexOf('<', m_pos);
        m_pos = found < 0 ? size : found;
        token.kind = XmlToken::Text;
    } else if (rest.startsWith("<!--")) {
        skipTo("-->");
        token.kind = XmlToken::Other;
    } else if (rest.startsWith("<![CDATA[")) {
        skipTo("]]>");
        token.kind = XmlToken::Other;
    } else if (rest.startsWith("<?")) {
        skipTo("?>");
        token.kind = XmlToken::Other;
    } else if (rest.startsWith("<!")) {
        skipTo(">");
        token.kind = XmlToken::Other;
    } else {
        readTag(token);
    }
    token.end = m_pos;
    return token;
}

// ---- JSON ----

const JsonValue *JsonValue::member(QByteArrayView name) const
{
    for (const auto &[key, value] : members)
        if (key == name)
            return &value;
    return nullptr;
}

// Offsets in the value refer to the bytes it was parsed from, so the same bytes must be passed in.
// Numbers, literals, objects and arrays come back as they stand in the file.
QByteArray JsonValue::text(QByteArrayView bytes) const
{
    if (type != '"')
        return bytes.sliced(start, end - start).toByteArray();
    const QByteArrayView raw = bytes.sliced(start + 1, end - start - 2);
    if (!raw.contains('\\'))
        return raw.toByteArray();
    QString text;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            const qsizetype from = i;
            // Takes everything up to the next backslash in one piece, so that a UTF-8 character of
            // several bytes is not cut apart in the conversion.
            while (i + 1 < raw.size() && raw[i + 1] != '\\')
                ++i;
            text += QString::fromUtf8(raw.sliced(from, i - from + 1));
            continue;
        }
        const char c = raw[++i];
        if (c == 'u' && i + 4 < raw.size()) {
            // Each escape adds one UTF-16 unit. A character beyond 16 bits is written as two
            // escapes, which join up in the QString and become one character in toUtf8().
            text += QChar(char16_t(raw.sliced(i + 1, 4).toUInt(nullptr, 16)));
            i += 4;
        } else {
            text += QLatin1Char(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c);
        }
    }
    return text.toUtf8();
}

namespace {

// A recursive descent parser over one buffer: parse() reads a value and calls itself for nested
// ones, while m_pos moves forward only. peek() skips blank space and throws at the end, so the
// character it returns can be relied on.
class JsonParser
{
public:
    JsonParser(QByteArrayView bytes, const QString &path)
        : m_bytes(bytes)
        , m_path(path)
    {
    }

    JsonValue document()
    {
        JsonValue value = parse(0);
        skipSpace();
        // Only blank space may follow the outermost value.
        if (m_pos != m_bytes.size())
            damaged();
        return value;
    }

private:
    [[noreturn]] void damaged() const
    {
        throwDamaged(m_path, QStringLiteral("Das JSON ist beschädigt (bei Byte %1).").arg(m_pos));
    }
    void skipSpace()
    {
        while (m_pos < m_bytes.size() && isSpace(m_bytes[m_pos]))
            ++m_pos;
    }
    char peek()
    {
        skipSpace();
        if (m_pos >= m_bytes.size())
            damaged();
        return m_bytes[m_pos];
    }
    void expect(char c)
    {
        if (peek() != c)
            damaged();
        ++m_pos;
    }
    void string()
    {
        for (++m_pos; m_pos < m_bytes.size(); ++m_pos) {
            // Steps over the escaped character as well, so that \" does not end the string. On
            // entry m_pos is at the opening quote, on return just behind the closing one.
            if (m_bytes[m_pos] == '\\')
                ++m_pos;
            else if (m_bytes[m_pos] == '"')
                return void(++m_pos);
        }
        damaged();
    }
    JsonValue parse(int depth)
    {
        // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
        // stack.
        if (depth > 200)
            damaged();
        JsonValue value;
        const char c = peek();
        // Taken after peek(), which has moved m_pos past the blank space, so the range begins at
        // the value itself.
        value.start = m_pos;
        if (c == '{' || c == '[') {
            value.type = c;
            ++m_pos;
            const char close = c == '{' ? '}' : ']';
            if (peek() == close) {
                ++m_pos;
            } else {
                for (;;) {
                    if (c == '{') {
                        if (peek() != '"')
                            damaged();
                        JsonValue key;
                        key.type = '"';
                        key.start = m_pos;
                        string();
                        key.end = m_pos;
                        expect(':');
                        value.members.push_back(JsonMember{key.text(m_bytes), parse(depth + 1)});
                    } else {
                        value.items.push_back(parse(depth + 1));
                    }
                    const char after = peek();
                    ++m_pos;
                    if (after == close)
                        break;
                    // After a comma the loop demands another entry, so "[1,]" is rejected: parse()
                    // meets the "]" and finds no value there.
                    if (after != ',')
                        damaged();
                }
            }
        } else if (c == '"') {
            value.type = '"';
            string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The number is only delimited, not converted, so its range keeps the exact spelling,
            // such as 1.50.
            value.type = '0';
            while (m_pos < m_bytes.size() && (QByteArrayView("+-.eE").contains(m_bytes[m_pos]) || (m_bytes[m_pos] >= '0' && m_bytes[m_pos] <= '9')))
                ++m_pos;
        } else {
            value.type = 'l';
            const QByteArrayView rest = m_bytes.sliced(m_pos);
            const qsizetype length = rest.startsWith("true") || rest.startsWith("null") ? 4 : rest.startsWith("false") ? 5 : 0;
            if (length == 0)
                damaged();
            m_pos += length;
        }
        value.end = m_pos;
        return value;
    }

    QByteArrayView m_bytes;
    QString m_path;
    qsizetype m_pos = 0;
};

} // namespace

JsonValue parseJson(QByteArrayView bytes, const QString &path)
{
    return JsonParser(bytes, path).document();
}

// ---- Files ----

bool leadsTo(const QString &folder, const QString &reference, const QString &target)
{
    auto canonical = [](const QString &path) {
        const QString real = QFileInfo(path).canonicalFilePath();
        return real.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : real;
    };
    // An empty reference would resolve to the folder itself, so it is ruled out first. An absolute
    // reference is taken as it is, without the folder.
    return !reference.isEmpty() && canonical(QDir(folder).absoluteFilePath(reference)) == canonical(target);
}

} // namespace document::maps
