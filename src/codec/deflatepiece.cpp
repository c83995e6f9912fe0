#include "deflatepiece.h"

#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace codec {

namespace {

// Reads a deflate stream's bits, lowest bit of each byte first.
class BitReader
{
public:
    BitReader(const uchar *data, size_t length) : m_data(data), m_length(length) {}

    // At least 57 bits in the buffer while the data lasts; past its end the buffer fills
    // with zeros, which overrun() notices.
    void refill()
    {
        if (m_next + 8 <= m_length) { // whole bytes at once, as many as fit
            uint64_t word;
            memcpy(&word, m_data + m_next, 8);
            m_buffer |= qFromLittleEndian(word) << m_count;
            m_next += size_t(63 - m_count) / 8;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            if (m_next < m_length)
                m_buffer |= uint64_t(m_data[m_next]) << m_count;
            ++m_next;
            m_count += 8;
        }
    }
    uint32_t peek(int bits) const { return uint32_t(m_buffer & ((uint64_t(1) << bits) - 1)); }
    void drop(int bits)
    {
        m_buffer >>= bits;
        m_count -= bits;
    }
    uint32_t take(int bits)
    {
        refill();
        const uint32_t value = peek(bits);
        drop(bits);
        return value;
    }
    size_t position() const { return m_next * 8 - size_t(m_count); }
    bool overrun() const { return position() > m_length * 8; }
    // Skips to the next byte boundary, then `bytes` whole bytes.
    void skipBytes(size_t bytes)
    {
        const size_t at = (position() + 7) / 8 + bytes;
        m_buffer = 0;
        m_count = 0;
        m_next = at;
    }

private:
    const uchar *m_data;
    size_t m_length;
    size_t m_next = 0;
    uint64_t m_buffer = 0;
    int m_count = 0;
};

// A Huffman code of `length` bits as the stream holds it: the code's highest bit first.
uint32_t reversedCode(uint32_t code, int length)
{
    uint32_t reversed = 0;
    for (int b = 0; b < length; ++b)
        reversed |= ((code >> b) & 1u) << (length - 1 - b);
    return reversed;
}

// The order in which a dynamic block's header gives the code lengths' own code lengths.
constexpr uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Length symbols 257 to 285: the shortest length each stands for, and its extra bits.
constexpr int lengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A canonical Huffman code: codes of up to fastBits bits decoded by one table look-up,
// longer ones bit by bit.
class Huffman
{
public:
    static constexpr int fastBits = 10;

    // False for lengths that make no valid code (too many codes of some length).
    bool build(const uint8_t *lengths, int symbols)
    {
        m_counts.fill(0);
        for (int s = 0; s < symbols; ++s)
            ++m_counts[lengths[s]];
        m_counts[0] = 0;
        int left = 1;
        for (int length = 1; length <= 15; ++length) {
            left = left * 2 - m_counts[length];
            if (left < 0)
                return false;
        }
        std::array<uint16_t, 16> offsets{};
        for (int length = 1; length < 15; ++length)
            offsets[length + 1] = uint16_t(offsets[length] + m_counts[length]);
        for (int s = 0; s < symbols; ++s)
            if (lengths[s])
                m_symbols[offsets[lengths[s]]++] = uint16_t(s);
        // The table: each code reversed, as its bits arrive lowest first, at every index
        // whose low bits are that code.
        m_fast.fill(0);
        uint32_t code = 0;
        int index = 0;
        for (int length = 1; length <= 15; ++length) {
            for (int n = 0; n < m_counts[length]; ++n, ++code, ++index) {
                if (length > fastBits)
                    continue;
                for (uint32_t at = reversedCode(code, length); at < (1u << fastBits); at += 1u << length)
                    m_fast[at] = uint16_t(m_symbols[index] << 4 | length);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code the table does not hold.
    int decode(BitReader &bits) const
    {
        bits.refill();
        if (const uint16_t entry = m_fast[bits.peek(fastBits)]) {
            bits.drop(entry & 15);
            return entry >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= 15; ++length) {
            code |= int(bits.peek(1));
            bits.drop(1);
            const int count = m_counts[length];
            if (code - count < first)
                return m_symbols[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<uint16_t, 1 << fastBits> m_fast{};
    std::array<uint16_t, 16> m_counts{};
    std::array<uint16_t, 288> m_symbols{};
};

// Reads the code lengths of a dynamic block's header into two codes.
bool readDynamicCodes(BitReader &bits, Huffman &literals, Huffman &distances)
{
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int lengthCodes = int(bits.take(4)) + 4;
    uint8_t lengthLengths[19] = {};
    for (int i = 0; i < lengthCodes; ++i)
        lengthLengths[codeLengthOrder[i]] = uint8_t(bits.take(3));
    Huffman lengthCode;
    if (literalCount > 286 || distanceCount > 30 || !lengthCode.build(lengthLengths, 19))
        return false;
    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < literalCount + distanceCount;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(bits.take(2));
        } else {
            repeat = symbol == 17 ? 3 + int(bits.take(3)) : 11 + int(bits.take(7));
        }
        if (i + repeat > literalCount + distanceCount)
            return false;
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
    }
    return lengths[256] != 0 && literals.build(lengths, literalCount)
        && distances.build(lengths + literalCount, distanceCount);
}

// Reads a compressed block's symbols up to its end-of-block code.
bool skipSymbols(BitReader &bits, const Huffman &literals, const Huffman &distances)
{
    for (;;) {
        const int symbol = literals.decode(bits);
        if (symbol < 0 || bits.overrun())
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        if (symbol - 257 >= 29)
            return false;
        bits.drop(lengthExtra[symbol - 257]); // decode() left at least 42 bits
        const int distance = distances.decode(bits);
        if (distance < 0 || distance >= 30)
            return false;
        bits.drop(distanceExtra[distance]);
    }
}

} // namespace

bool findFinalBlock(const uchar *data, size_t length, size_t &header, size_t &end)
{
    BitReader bits(data, length);
    auto codes = std::make_unique<std::array<Huffman, 2>>();
    Huffman &literals = (*codes)[0];
    Huffman &distances = (*codes)[1];
    for (;;) {
        header = bits.position();
        const bool final = bits.take(1);
        const uint32_t type = bits.take(2);
        if (type == 0) {
            bits.skipBytes(0);
            const uint32_t stored = bits.take(16);
            if ((bits.take(16) ^ stored) != 0xffff)
                return false;
            bits.skipBytes(stored);
        } else if (type == 1) {
            uint8_t lengths[288 + 30];
            std::fill_n(lengths, 144, 8);
            std::fill_n(lengths + 144, 112, 9);
            std::fill_n(lengths + 256, 24, 7);
            std::fill_n(lengths + 280, 8, 8);
            std::fill_n(lengths + 288, 30, 5);
            if (!literals.build(lengths, 288) || !distances.build(lengths + 288, 30)
                || !skipSymbols(bits, literals, distances))
                return false;
        } else if (type == 2) {
            if (!readDynamicCodes(bits, literals, distances) || !skipSymbols(bits, literals, distances))
                return false;
        } else {
            return false;
        }
        if (bits.overrun())
            return false;
        if (final) {
            end = bits.position();
            return (end + 7) / 8 == length;
        }
    }
}

QByteArray storedPiece(const uchar *data, size_t length, bool last)
{
    QByteArray piece;
    size_t at = 0;
    do {
        const size_t part = std::min<size_t>(length - at, 0xffff);
        const bool final = last && at + part == length;
        piece.append(char(final ? 1 : 0));
        piece.append(char(part & 0xff)).append(char(part >> 8));
        piece.append(char(~part & 0xff)).append(char((~part >> 8) & 0xff));
        piece.append(reinterpret_cast<const char *>(data + at), qsizetype(part));
        at += part;
    } while (at < length);
    if (!last)
        piece.append("\0\0\0\xff\xff", 5); // the sync flush's empty stored block
    return piece;
}

namespace {

// Writes deflate bits, lowest bit of each byte first.
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}

    void bits(uint32_t value, int count)
    {
        m_buffer |= uint64_t(value) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.append(char(m_buffer & 0xff));
            m_buffer >>= 8;
            m_count -= 8;
        }
    }

    void code(uint32_t value, int count) { bits(reversedCode(value, count), count); }

    void toByteBoundary()
    {
        if (m_count > 0)
            bits(0, 8 - m_count);
    }

private:
    QByteArray &m_out;
    uint64_t m_buffer = 0;
    int m_count = 0;
};

// Canonical Huffman codes for code lengths, as deflate assigns them.
template<size_t N>
std::array<uint32_t, N> canonicalCodes(const std::array<int, N> &lengths)
{
    std::array<int, 16> count{};
    for (const int length : lengths)
        ++count[size_t(length)];
    count[0] = 0;
    std::array<uint32_t, 16> next{};
    for (size_t bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + size_t(count[bits - 1])) << 1;
        next[bits] = uint32_t(code);
    }
    std::array<uint32_t, N> codes{};
    for (size_t symbol = 0; symbol < N; ++symbol)
        if (lengths[symbol] != 0)
            codes[symbol] = next[size_t(lengths[symbol])]++;
    return codes;
}

// `length` zero bytes as one block: a zero, then matches of the byte before. libdeflate's
// matchfinder puts every position of a long run into its hash chains, which made most of the
// cost of a sparse tileset's bands; this writes the 2 bits a match of 258 bytes takes with
// codes made for it.
QByteArray zeroRunPiece(size_t length, bool last)
{
    constexpr int literalZero = 0, endOfBlock = 256, longest = 285;
    const size_t matches = (length - 1) / 258;
    const int rest = int((length - 1) % 258); // one shorter match, or one or two zeros more
    const int restCode = rest >= 3 ? int(std::upper_bound(std::begin(lengthBase), std::end(lengthBase), rest) - lengthBase) - 1 : 0;

    std::array<int, 286> lengths{}; // the literal/length code: complete, one symbol unused at worst
    lengths[literalZero] = 2;
    lengths[endOfBlock] = 3;
    lengths[size_t(257 + restCode)] = 3;
    lengths[longest] = 1;
    const auto codes = canonicalCodes(lengths);
    // The code lengths, run-length coded: symbols 0 to 3, 17 (3 to 10 zeros), 18 (11 to 138).
    std::array<int, 19> lengthLengths{};
    lengthLengths[18] = 2, lengthLengths[3] = 2;
    lengthLengths[17] = 3, lengthLengths[0] = 3, lengthLengths[1] = 3, lengthLengths[2] = 3;
    const auto lengthCodes = canonicalCodes(lengthLengths);

    QByteArray piece;
    piece.reserve(qsizetype(matches / 4 + 64));
    BitWriter out(piece);
    out.bits(last ? 1 : 0, 1);
    out.bits(2, 2);  // dynamic Huffman codes
    out.bits(29, 5); // 286 literal/length codes
    out.bits(1, 5);  // 2 distance codes
    out.bits(14, 4); // 18 code length codes
    for (size_t i = 0; i < 18; ++i)
        out.bits(uint32_t(lengthLengths[codeLengthOrder[i]]), 3);
    auto lengthSymbol = [&](int symbol) { out.code(lengthCodes[size_t(symbol)], lengthLengths[size_t(symbol)]); };
    auto zeros = [&](int count) {
        for (; count >= 11; count -= std::min(count, 138)) {
            lengthSymbol(18);
            out.bits(uint32_t(std::min(count, 138) - 11), 7);
        }
        if (count >= 3) {
            lengthSymbol(17);
            out.bits(uint32_t(count - 3), 3);
        } else {
            for (; count > 0; --count)
                lengthSymbol(0);
        }
    };
    int unused = 0;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] == 0) {
            ++unused;
            continue;
        }
        zeros(unused);
        unused = 0;
        lengthSymbol(lengths[symbol]);
    }
    lengthSymbol(1); // the distance codes: 0 (distance 1), and 1 (distance 2) unused
    lengthSymbol(1);

    auto symbol = [&](int value) { out.code(codes[size_t(value)], lengths[size_t(value)]); };
    symbol(literalZero);
    for (size_t i = 0; i < matches; ++i) {
        symbol(longest);
        out.bits(0, 1); // distance 1
    }
    if (rest >= 3) {
        symbol(257 + restCode);
        out.bits(uint32_t(rest - lengthBase[restCode]), lengthExtra[restCode]);
        out.bits(0, 1);
    } else {
        for (int i = 0; i < rest; ++i)
            symbol(literalZero);
    }
    symbol(endOfBlock);
    if (!last)
        out.bits(0, 3); // the sync flush's empty stored block
    out.toByteBoundary();
    if (!last)
        piece.append("\0\0\xff\xff", 4);
    return piece;
}

QByteArray compressedPiece(const uchar *data, size_t length, int level, bool last)
{
    struct Free
    {
        void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
    };
    // One compressor a thread: making one costs more than compressing a band.
    thread_local std::unique_ptr<libdeflate_compressor, Free> compressor;
    thread_local int compressorLevel = 0;
    if (!compressor || compressorLevel != level) {
        compressor.reset(libdeflate_alloc_compressor(level));
        compressorLevel = level;
    }
    if (!compressor)
        throw std::bad_alloc();
    QByteArray piece(qsizetype(libdeflate_deflate_compress_bound(compressor.get(), length)) + 8, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(piece.data());
    const size_t written = libdeflate_deflate_compress(compressor.get(), data, length, out, size_t(piece.size()) - 8);
    size_t header = 0, end = 0;
    if (written == 0 || !findFinalBlock(out, written, header, end))
        return storedPiece(data, length, last); // not seen: libdeflate writes valid streams
    if (last) {
        piece.resize(qsizetype(written));
        return piece;
    }
    // The last block goes on, then the empty stored block of a sync flush: three zero
    // header bits, zero bits to the byte boundary, and the lengths 0000 and FFFF.
    out[header / 8] &= uchar(~(1u << (header % 8)));
    if (end % 8)
        out[end / 8] &= uchar((1u << (end % 8)) - 1);
    size_t bytes = (end + 3 + 7) / 8;
    if (bytes > written)
        out[written] = 0;
    memcpy(out + bytes, "\0\0\xff\xff", 4);
    piece.resize(qsizetype(bytes + 4));
    return piece;
}

} // namespace

QByteArray deflatePiece(const uchar *data, size_t length, int level, bool last)
{
    // Long runs of zeros, as the clear parts of a tileset give, become pieces of their own.
    // Shorter ones stay with the data around them, which compresses better in one piece.
    // Every long run holds one of the probes, so the rest of the data is hardly read.
    constexpr size_t longRun = 24 * 1024, probe = longRun / 2;
    if (level <= 0 || length < longRun)
        return compressedPiece(data, length, level, last);
    QByteArray result;
    size_t start = 0; // of what is not yet in the result
    for (size_t at = probe; at < length; at += probe) {
        if (data[at] != 0)
            continue;
        size_t runStart = at, runEnd = at + 1;
        while (runStart > start && data[runStart - 1] == 0)
            --runStart;
        for (uint64_t word = 0; runEnd + 8 <= length && (memcpy(&word, data + runEnd, 8), word == 0);)
            runEnd += 8;
        while (runEnd < length && data[runEnd] == 0)
            ++runEnd;
        if (runEnd - runStart >= longRun) {
            if (runStart > start)
                result += compressedPiece(data + start, runStart - start, level, false);
            result += zeroRunPiece(runEnd - runStart, last && runEnd == length);
            start = runEnd;
        }
        at = runEnd / probe * probe; // the next probe lies past the run
    }
    if (start < length)
        result += compressedPiece(data + start, length - start, level, last);
    return result;
}

} // namespace codec
