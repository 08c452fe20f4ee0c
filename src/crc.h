// CRCs of an image, as bootloaders check them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class CrcAlgorithm {
  kNone,
  kCrc32,         // CRC-32/ISO-HDLC (zlib, Ethernet)
  kCrc32c,        // CRC-32/ISCSI
  kCrc32Mpeg2,    // CRC-32/MPEG-2, bytes in order
  kCrc32Stm32,    // CRC-32/MPEG-2 over little-endian 32-bit words
  kCrc16Xmodem,   // CRC-16/XMODEM
  kCrc16Ibm3740,  // CRC-16/IBM-3740 ("CCITT-FALSE")
};

// The algorithm --crc=`name` names; false for none.
bool crcAlgorithmNamed(std::string_view name, CrcAlgorithm& algorithm);

// The names --crc takes, separated by ", ".
std::string crcAlgorithmNames();

// The suffix of the header's macro: "CRC32", "CRC32_MPEG2", ...
std::string crcMacroSuffix(CrcAlgorithm algorithm);

// The catalogue's name of the algorithm, for the header's comment.
std::string crcTitle(CrcAlgorithm algorithm);

// The CRC of `bytes` by `algorithm`. For kCrc32Stm32 the length must be a
// multiple of 4.
std::uint32_t crcOf(CrcAlgorithm algorithm, std::string_view bytes, std::string_view more = {});

// The digits the macro's value has: 4 for a 16-bit CRC, 8 for a 32-bit one.
int crcDigits(CrcAlgorithm algorithm);
