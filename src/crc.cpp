// CRCs: one table-driven loop for every algorithm of the catalogue that
// bootloaders use, each given by its width, polynomial, initial value,
// bit order and final XOR.
#include "crc.h"

#include <array>
#include <iterator>

#include "rules.h"

namespace {

struct CrcModel {
  const char* suffix;  // of the header's macro
  const char* title;   // in the header's comment
  int width;           // 16 or 32
  std::uint32_t poly;
  std::uint32_t init;
  bool reflected;  // input and output alike
  std::uint32_t xorOut;
};

// In the order of --crc's names (rules::kCrcNames).
constexpr CrcModel kModels[] = {
    {"CRC32", "CRC-32/ISO-HDLC (zlib's crc32)", 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF},
    {"CRC32C", "CRC-32/ISCSI (CRC-32C)", 32, 0x1EDC6F41, 0xFFFFFFFF, true, 0xFFFFFFFF},
    {"CRC32_MPEG2", "CRC-32/MPEG-2 (an STM32 CRC unit fed bytes)", 32, 0x04C11DB7, 0xFFFFFFFF,
     false, 0},
    {"CRC32_STM32", "CRC-32/MPEG-2 of the little-endian 32-bit words (an STM32 CRC unit fed words)",
     32, 0x04C11DB7, 0xFFFFFFFF, false, 0},
    {"CRC16_XMODEM", "CRC-16/XMODEM", 16, 0x1021, 0x0000, false, 0},
    {"CRC16_IBM3740", "CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, false, 0},
};

static_assert(std::size(kModels) == std::size(rules::kCrcNames), "a model for each --crc name");

// The model of each algorithm, in the order of the enumeration after kNone.
const CrcModel& modelOf(CrcAlgorithm algorithm) { return kModels[static_cast<int>(algorithm) - 1]; }

std::uint32_t mask(int width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

std::uint32_t reflect(std::uint32_t value, int width) {
  std::uint32_t out = 0;
  for (int k = 0; k < width; ++k, value >>= 1) out = out << 1 | (value & 1);
  return out;
}

// One step of a table-driven CRC over a byte at a time.
class Crc {
 public:
  explicit Crc(const CrcModel& model) : model_(model), value_(model.init) {
    const std::uint32_t top = 1u << (model.width - 1);
    const std::uint32_t poly = reflect(model.poly, model.width);
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t r = model.reflected ? b : b << (model.width - 8);
      for (int k = 0; k < 8; ++k) {
        if (model.reflected) {
          r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
        } else {
          r = (r & top) ? (r << 1) ^ model.poly : r << 1;
        }
      }
      table_[b] = r & mask(model.width);
    }
  }
  void add(unsigned char byte) {
    if (model_.reflected) {
      value_ = table_[(value_ ^ byte) & 0xFF] ^ (value_ >> 8);
    } else {
      value_ = (table_[((value_ >> (model_.width - 8)) ^ byte) & 0xFF] ^ (value_ << 8)) &
               mask(model_.width);
    }
  }
  std::uint32_t value() const { return (value_ ^ model_.xorOut) & mask(model_.width); }

 private:
  const CrcModel& model_;
  std::uint32_t value_;
  std::array<std::uint32_t, 256> table_{};
};

// Adds `bytes` to `crc`: a byte at a time, or for kCrc32Stm32 a 32-bit
// word at a time, its most significant byte first, the words being the
// image's in little-endian order (as the unit takes them).
void addBytes(Crc& crc, CrcAlgorithm algorithm, std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (algorithm == CrcAlgorithm::kCrc32Stm32) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
      for (std::size_t k = 4; k-- > 0;) crc.add(static_cast<unsigned char>(bytes[i + k]));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) crc.add(static_cast<unsigned char>(bytes[i]));
  }
}

}  // namespace

std::uint32_t crcOf(CrcAlgorithm algorithm, std::string_view bytes, std::string_view more) {
  Crc crc(modelOf(algorithm));
  addBytes(crc, algorithm, bytes);
  addBytes(crc, algorithm, more);
  return crc.value();
}

bool crcAlgorithmNamed(std::string_view name, CrcAlgorithm& algorithm) {
  for (std::size_t k = 0; k < std::size(kModels); ++k) {
    if (name == rules::kCrcNames[k]) {
      algorithm = static_cast<CrcAlgorithm>(k + 1);
      return true;
    }
  }
  return false;
}

std::string crcAlgorithmNames() {
  std::string names;
  for (const char* name : rules::kCrcNames)
    names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

std::string crcMacroSuffix(CrcAlgorithm algorithm) { return modelOf(algorithm).suffix; }

std::string crcTitle(CrcAlgorithm algorithm) { return modelOf(algorithm).title; }

int crcDigits(CrcAlgorithm algorithm) { return modelOf(algorithm).width / 4; }
