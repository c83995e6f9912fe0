#pragma once

#include <QByteArray>

#include <cstddef>

namespace codec {

// Raw deflate data for `length` bytes at `data`, compressed by libdeflate at `level`, as one
// piece of a longer stream: unless `last`, the piece ends as a sync flush does (its last
// block no longer final, then an empty stored block, so it ends on a byte boundary with
// 00 00 FF FF) and the next piece can follow it. Pieces never refer to data before them.
// libdeflate compresses faster than zlib and smaller, but only writes whole streams. Runs of
// 24 KiB of zeros and more (clear parts of a tileset) get blocks of their own, written here:
// libdeflate spends long on them.
QByteArray deflatePiece(const uchar *data, size_t length, int level, bool last);

// The same piece as stored blocks, uncompressed: what deflatePiece() falls back to.
QByteArray storedPiece(const uchar *data, size_t length, bool last);

// For a whole raw deflate stream: the bit position (bits counted from the first byte's
// lowest) of its final block's header, and the bit position just after that block's end.
// False when the data is not one valid deflate stream.
bool findFinalBlock(const uchar *data, size_t length, size_t &header, size_t &end);

} // namespace codec
