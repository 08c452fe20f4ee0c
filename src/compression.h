// Compression (--compress): the payload as one LZ4 block or a raw deflate
// stream, from the reference libraries, which a small decoder on the chip
// unpacks.
#pragma once

#include <string>
#include <string_view>

enum class Compression { kNone, kLz4, kDeflate };

// The window deflate takes by default, and the narrowest zlib writes a raw
// stream with: a history of 2^bits bytes.
constexpr int kDefaultWindowBits = 15;
constexpr int kNarrowestWindowBits = 9;

// Whether this build holds the compressors (liblz4 and zlib).
bool compressionBuilt();

// `bytes` as one LZ4 block (the raw block format, no frame) from the high
// compression level of LZ4's HC compressor, or as a raw deflate stream (RFC
// 1951, no zlib or gzip wrapper) from zlib at level 9, memory level 8 and
// the default strategy, with a window of 2^windowBits bytes. Throws
// Failure when the build has no compressors or a compressor fails.
std::string compressed(Compression compression, std::string_view bytes, int windowBits);
