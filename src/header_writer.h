// Writes the C header that declares an image's array: its length, the
// address of its element 0, its CRC, and the attributes of its placement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compression.h"
#include "crc.h"
#include "output_text.h"

// Where the array goes: PROGMEM (AVR), a named section, an alignment.
struct HeaderAttributes {
  bool progmem = false;
  std::string section;      // "" for none
  std::uint64_t align = 0;  // 0 for none
};

// The array's values (--word, --word-order): bytes, or 16- or 32-bit words
// each made of that many bytes of the image, little or big end first.
struct WordForm {
  int bits = 0;  // 0 for bytes
  bool bigEndian = false;
};

// The C type of the array's values: "unsigned char", "uint16_t" or "uint32_t".
std::string elementType(const WordForm& word);

// With --split, what the header says of one region.
struct RegionFacts {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t imageLength = 0;
  std::uint32_t crcValue = 0;
};

// The C definition of the region struct of the arrays `arrayName`, with the
// member imageLength when `packed` (--compress); with `word`'s words, its
// member `words` points to them instead of `bytes`.
std::string regionStruct(const std::string& arrayName, bool packed, const WordForm& word = {});

// What the header says of the image.
struct HeaderFacts {
  std::string arrayName;
  std::uint64_t length = 0;
  std::uint64_t start = 0;
  CrcAlgorithm crc = CrcAlgorithm::kNone;
  std::uint32_t crcValue = 0;
  HeaderAttributes attributes;
  bool split = false;  // the image as regions, each an array of its own
  std::vector<RegionFacts> regions;
  // --compress: the arrays hold the payload; `length` is its length and
  // `imageLength` the image's (each region's in theirs).
  Compression compression = Compression::kNone;
  int windowBits = kDefaultWindowBits;
  std::uint64_t imageLength = 0;
  // --word: the arrays hold words; every length stays in bytes.
  WordForm word;
};

// The header's text: an include guard, <avr/pgmspace.h> for PROGMEM,
// NAME_LENGTH, NAME_START, the CRC's macro, and the declarations of the
// array (with the attributes, which the definition inherits when the
// header is included ahead of it) and of its size constant, in extern "C"
// for C++; with split, NAME_REGION_COUNT, each region's start, length
// and CRC, and the declarations of the regions' arrays and of their table
// instead; with words, <stdint.h>, NAME_WORDS, NAME_WORD_BITS and the
// order's macro, the arrays declared of the words' type. LF line ends. Made
// piece by piece as it is written.
OutputText headerText(HeaderFacts facts);
