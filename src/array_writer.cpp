// C array writer: twelve values a line under an address comment, made a
// piece at a time.
#include "array_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "failure.h"
#include "header_writer.h"
#include "outputs.h"
#include "text.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kPerLine = 12;
// A full line: twelve "0xHHU, " and CR LF.
constexpr std::size_t kLineWidth = 7 * kPerLine + 2;
// The most one line and the address comment after it take.
constexpr std::size_t kLineBound = kLineWidth + 32;

// "0xHHU, " for every byte value, padded to eight bytes for a fixed-size copy.
constexpr std::array<std::array<char, 8>, 256> valueTable() {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    table[v] = {'0', 'x', kDigits[v >> 4], kDigits[v & 0xF], 'U', ',', ' ', '\0'};
  }
  return table;
}
constexpr auto kValues = valueTable();

char* putText(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// "/*HHHHHH:*/ ": six digits at least, more past 0xFFFFFF.
char* putAddress(char* out, std::size_t index) {
  out = putText(out, "/*");
  int digits = 6;
  if (index >= 0x1000000) {
    while (digits < 16 && (index >> (4 * digits)) != 0) ++digits;
  }
  for (int k = digits - 1; k >= 0; --k, index >>= 4) out[k] = kDigits[index & 0xF];
  return putText(out + digits, ":*/ ");
}

// Writes the twelve bytes at `values`, each with its separator, and the
// line end: every value has one width, so each goes to its place at once.
char* putFullLine(char* out, const unsigned char* values) {
  for (std::size_t k = 0; k < kPerLine; ++k) std::memcpy(out + 7 * k, kValues[values[k]].data(), 8);
  std::memcpy(out + 7 * kPerLine, "\r\n", 2);
  return out + kLineWidth;
}

// The lines ahead of the values.
std::string headOf(std::size_t n, const std::string& arrayName) {
  return "/* Automatically generated array containing the image of the program */\r\n"
         "const unsigned int " +
         arrayName + "Size = " + std::to_string(n) + ";\r\n" + "const unsigned char " + arrayName +
         "[] = {  \r\n";
}

// Makes the values' lines into `buffer` (kArrayPiece and a line's room),
// handing each full piece to `sink`.
bool makeValues(std::string_view bytes, char* buffer, const PieceSink& sink) {
  const auto* values = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  char* out = putAddress(buffer, 0);
  // Full lines that more values follow end in the separator; a piece
  // takes as many as fit.
  constexpr std::size_t kLinesPerPiece = (kArrayPiece - kLineBound) / kLineBound;
  std::size_t i = 0;
  while (n - i > kPerLine) {
    const std::size_t last = std::min(n - 1 - kPerLine, i + kLinesPerPiece * kPerLine);
    for (; i <= last; i += kPerLine) out = putAddress(putFullLine(out, values + i), i + kPerLine);
    if (n - i > kPerLine) {
      if (!sink({buffer, static_cast<std::size_t>(out - buffer)})) return false;
      out = buffer;
    }
  }
  for (; i < n; ++i) {
    std::memcpy(out, kValues[values[i]].data(), 8);
    out += i + 1 < n ? 7 : 5;
  }
  out = putText(out, "\r\n};\r\n");
  return sink({buffer, static_cast<std::size_t>(out - buffer)});
}

// The words of `bytes` as `word` makes them, "0xHHHHU, " (eight a line) or
// "0xHHHHHHHHU, " (six), into `buffer` as makeValues does; each line's
// comment gives its first word's index.
bool makeWords(std::string_view bytes, const WordForm& word, char* buffer, const PieceSink& sink) {
  const auto* values = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = static_cast<std::size_t>(word.bits / 8);
  const std::size_t perLine = size == 2 ? 8 : 6;
  const std::size_t n = bytes.size() / size;
  char* out = putAddress(buffer, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0 && i % perLine == 0) {
      out = putText(out, "\r\n");
      if (static_cast<std::size_t>(out - buffer) > kArrayPiece - kLineBound) {
        if (!sink({buffer, static_cast<std::size_t>(out - buffer)})) return false;
        out = buffer;
      }
      out = putAddress(out, i);
    }
    const unsigned char* at = values + i * size;
    out = putText(out, "0x");
    for (std::size_t k = 0; k < size; ++k) {
      const unsigned char byte = at[word.bigEndian ? k : size - 1 - k];
      *out++ = kDigits[byte >> 4];
      *out++ = kDigits[byte & 0xF];
    }
    out = putText(out, i + 1 < n ? "U, " : "U");
  }
  out = putText(out, "\r\n};\r\n");
  return sink({buffer, static_cast<std::size_t>(out - buffer)});
}

// The values of `bytes` as `word` asks: bytes, or words.
bool makeElements(std::string_view bytes, const WordForm& word, char* buffer,
                  const PieceSink& sink) {
  return word.bits == 0 ? makeValues(bytes, buffer, sink) : makeWords(bytes, word, buffer, sink);
}

// The C file's include of the words' types, ahead of everything.
std::string wordInclude(const WordForm& word) {
  return word.bits == 0 ? "" : "#include <stdint.h>\r\n";
}

}  // namespace

OutputText arrayText(std::string_view bytes, const std::string& arrayName, const WordForm& word) {
  if (word.bits != 0) {
    return [bytes, &arrayName, word](const PieceSink& sink) {
      const std::size_t words = bytes.size() / static_cast<std::size_t>(word.bits / 8);
      if (!sink(wordInclude(word) +
                "/* Automatically generated array containing the image of the program */\r\n"
                "const unsigned int " +
                arrayName + "Size = " + std::to_string(words) + ";\r\nconst " + elementType(word) +
                " " + arrayName + "[] = {  \r\n")) {
        return false;
      }
      const std::unique_ptr<char[]> buffer(new char[kArrayPiece + kLineBound]);
      return makeWords(bytes, word, buffer.get(), sink);
    };
  }
  return [bytes, &arrayName](const PieceSink& sink) {
    if (!sink(headOf(bytes.size(), arrayName))) return false;
    // Not a std::string, which would first fill the buffer with zeros.
    const std::unique_ptr<char[]> buffer(new char[kArrayPiece + kLineBound]);
    return makeValues(bytes, buffer.get(), sink);
  };
}

OutputText regionsText(std::string_view bytes, const std::vector<Region>& regions,
                       const std::string& arrayName, bool packed, const WordForm& word) {
  return [bytes, &regions, &arrayName, packed, word](const PieceSink& sink) {
    // A region's text may be a line: many of them go out together.
    GatheredPieces out(sink);
    const PieceSink put = [&out](std::string_view piece) { return out.put(piece); };
    const std::size_t size = word.bits == 0 ? 1 : static_cast<std::size_t>(word.bits / 8);
    if (!out.put(wordInclude(word) +
                 "/* Automatically generated arrays containing the regions of the program's "
                 "image */\r\nconst unsigned int " +
                 arrayName + "Size = " + std::to_string(bytes.size() / size) + ";\r\n")) {
      return false;
    }
    const std::unique_ptr<char[]> buffer(new char[kArrayPiece + kLineBound]);
    for (std::size_t k = 0; k < regions.size(); ++k) {
      const std::string head = "const " + elementType(word) + " " + arrayName + "_region" +
                               std::to_string(k) + "[] = {  \r\n";
      if (!out.put(head) || !makeElements(bytes.substr(regions[k].offset, regions[k].length), word,
                                          buffer.get(), put)) {
        return false;
      }
    }
    return putRegionTable(out, regions, arrayName, packed, word) && out.flush();
  };
}

bool putRegionTable(GatheredPieces& out, const std::vector<Region>& regions,
                    const std::string& arrayName, bool packed, const WordForm& word) {
  if (!out.put("#ifndef KESTRABYNE_EMBED_" + arrayName + "_H\r\n" +
               regionStruct(arrayName, packed, word) + "\r\n#endif\r\nconst struct " + arrayName +
               "_region " + arrayName + "_regions[] = {\r\n")) {
    return false;
  }
  for (std::size_t k = 0; k < regions.size(); ++k) {
    if (!out.put("  {" + hexNumber(regions[k].start) + "UL, " + std::to_string(regions[k].length) +
                 "UL, " + (packed ? std::to_string(regions[k].imageLength) + "UL, " : "") +
                 arrayName + "_region" + std::to_string(k) + "},\r\n")) {
      return false;
    }
  }
  // C has no array of no elements: without regions, one that counts none.
  if (regions.empty() && !out.put(packed ? "  {0UL, 0UL, 0UL, 0},\r\n" : "  {0UL, 0UL, 0},\r\n")) {
    return false;
  }
  return out.put("};\r\nconst unsigned int " + arrayName +
                 "_regionCount = " + std::to_string(regions.size()) + ";\r\n");
}

void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName) {
  std::string bytes(program.size(), '\0');
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] > 0xFF) {
      throw Failure("element " + std::to_string(i) + " of the image holds " +
                    std::to_string(program[i]) + ", more than one byte can");
    }
    bytes[i] = static_cast<char>(program[i]);
  }
  program = {};
  writeOutputs({{outputFile, arrayText(bytes, arrayName)}});
}
