// Compression: liblz4's HC compressor and zlib's deflate, where the build
// has them.
#include "compression.h"

#include "failure.h"

#if defined(KESTRABYNE_HAS_COMPRESSION)
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#endif

namespace {

#if defined(KESTRABYNE_HAS_COMPRESSION)

std::string lz4Block(std::string_view bytes) {
  // Within the cap (64 MiB): an int, as the library counts.
  const int size = static_cast<int>(bytes.size());
  // LZ4_compressBound is the worst case, so even bytes that do not compress fit and a shortage of
  // room cannot be what fails.
  std::string out(static_cast<std::size_t>(LZ4_compressBound(size)), '\0');
  const int written = LZ4_compress_HC(bytes.data(), out.data(), size, static_cast<int>(out.size()),
                                      LZ4HC_CLEVEL_MAX);
  if (written <= 0) throw Failure("the LZ4 compressor failed");
  // The raw block records no length of its own, so the unused tail of the bound must go.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string deflateStream(std::string_view bytes, int windowBits) {
  // Zeroed, so that zlib finds null allocator hooks and uses its own.
  z_stream stream{};
  // A negative window: the raw stream, without zlib's header and check.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Failure("zlib's deflate cannot start");
  }
  // Asked after deflateInit2, since the bound depends on the window and memory level set there.
  // With this much room, one Z_FINISH call can end the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Frees zlib's state before the result is tested, so the throw below does not leak it.
  deflateEnd(&stream);
  // Z_OK here would mean a stream cut short, so only Z_STREAM_END counts as success.
  if (result != Z_STREAM_END) throw Failure("zlib's deflate failed");
  return out;
}

#endif

}  // namespace

bool compressionBuilt() {
#if defined(KESTRABYNE_HAS_COMPRESSION)
  return true;
#else
  return false;
#endif
}

std::string compressionVersions() {
#if defined(KESTRABYNE_HAS_COMPRESSION)
  return std::string("lz4 ") + LZ4_versionString() + ", zlib " + zlibVersion();
#else
  return "none";
#endif
}

std::string compressed(Compression compression, std::string_view bytes, int windowBits) {
#if defined(KESTRABYNE_HAS_COMPRESSION)
  if (compression == Compression::kLz4) return lz4Block(bytes);
  if (compression == Compression::kDeflate) return deflateStream(bytes, windowBits);
  return std::string(bytes);
#else
  (void)bytes;
  (void)windowBits;
  // Without the libraries kNone still copies the bytes through; only a real algorithm throws.
  if (compression == Compression::kNone) return std::string(bytes);
  throw Failure("this kestrabyne was built without liblz4 and zlib, and compresses nothing");
#endif
}
