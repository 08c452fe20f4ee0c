// Compression (--compress): the payload as one LZ4 block or a raw deflate
// stream, from the reference libraries, which a small decoder on the chip
// unpacks.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include "rules.h"

// After kNone, in the order of the rules' names (rules::kCompressions).
enum class Compression { kNone, kLz4, kDeflate };
static_assert(std::size(rules::kCompressions) == 2, "an algorithm for each name");

// The window deflate takes by default (the widest), and the narrowest zlib
// writes a raw stream with: a history of 2^bits bytes.
constexpr int kDefaultWindowBits = rules::kMostWindow;
constexpr int kNarrowestWindowBits = rules::kLeastWindow;

// Whether this build holds the compressors (liblz4 and zlib).
bool compressionBuilt();

// What --version names of the compressors: "lz4 1.9.4, zlib 1.2.13", the
// versions the linked libraries give, or "none" in a build without them.
std::string compressionVersions();

// `bytes` as one LZ4 block (the raw block format, no frame) from the high
// compression level of LZ4's HC compressor, or as a raw deflate stream (RFC
// 1951, no zlib or gzip wrapper) from zlib at level 9, memory level 8 and
// the default strategy, with a window of 2^windowBits bytes. Throws
// Failure when the build has no compressors or a compressor fails.
std::string compressed(Compression compression, std::string_view bytes, int windowBits);
