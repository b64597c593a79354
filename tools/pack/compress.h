// compress.h -- a file's zlib stream, made whole or in fixed chunks that several threads
// compress at once and that join into one ordinary zlib stream.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/pack/packtree.h"

// Files larger than this are compressed in chunks of this many bytes (the last one shorter).
// The boundaries depend only on the file's size, so the stream is the same for any thread count.
static const uint64_t PACK_CHUNK = 1u << 20;

// The number of pieces an item is compressed in: 1 for a folder, an item in memory or a file
// of at most PACK_CHUNK bytes; otherwise one per chunk of its size.
uint32_t PieceCount(const PackItem &item);

// One piece of a file's stream, made by CompressPiece.
struct PackedPiece {
    std::string error;                // set on failure, naming the file
    std::vector<unsigned char> data;  // a whole zlib stream, or deflate data of one chunk
    uint32_t size = 0;                // uncompressed bytes
    uint32_t crc = 0;                 // CRC-32 of them
    uint32_t adler = 1;               // Adler-32 of them
};

// Compresses piece k of the item at the default level. A single piece is a whole zlib stream
// (beginning 78 9C). A chunk is raw deflate data whose dictionary is the 32 KiB of the file
// before it, ended by a sync flush (or, for the last chunk, the final block), so that the
// chunks in order form one deflate stream. On failure (the file cannot be read, or it changed
// size while being read) sets piece->error and leaves data empty.
void CompressPiece(const PackItem &item, uint32_t k, PackedPiece *piece);

// Joins the pieces of one item into its zlib stream: a single piece as it is; chunks behind a
// zlib header and ahead of the combined Adler-32. Sets *size and *crc for the whole file.
// Returns 0, or -1 with *error set (a piece's error, a file over 4 GiB less 2 or a stream over
// 2 GiB); the pieces' data are consumed.
int JoinPieces(std::vector<PackedPiece> *pieces, const PackItem &item, std::vector<unsigned char> *stream,
               uint32_t *size, uint32_t *crc, std::string *error);
