// C array writer: formats the whole file in memory, then writes it whole.
#include "array_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "outputs.h"
#include "text.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kPerLine = 12;

// "0xHHU, " for every byte value, padded to eight bytes for a fixed-size copy.
constexpr std::array<std::array<char, 8>, 256> valueTable() {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    table[v] = {'0', 'x', kDigits[v >> 4], kDigits[v & 0xF], 'U', ',', ' ', '\0'};
  }
  return table;
}
constexpr auto kValues = valueTable();

// Writes `value` in capital hexadecimal, no zeros ahead. The values that
// come here (above 255, or indexes past 0xFFFFFF) have more digits than the
// templates' least, so none is padded.
char* putHex(char* out, unsigned long long value) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* putText(char* out, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

char* putAddress(char* out, std::size_t index) {
  out = putText(out, "/*");
  if (index < 0x1000000) {
    for (int k = 5; k >= 0; --k, index >>= 4) out[k] = kDigits[index & 0xF];
    out += 6;
  } else {
    out = putHex(out, index);
  }
  return putText(out, ":*/ ");
}

// Writes one value and, when `separator`, the ", " after it.
char* putValue(char* out, unsigned int value, bool separator) {
  if (value < 256) {
    std::memcpy(out, kValues[value].data(), 8);
    return out + (separator ? 7 : 5);
  }
  out = putHex(putText(out, "0x"), value);
  return putText(out, separator ? "U, " : "U");
}

// Writes the twelve values at `values`, each with its separator, and the
// line end. Values of one byte, as an image's are, have a fixed width, so
// each goes to its place in the line at once.
char* putFullLine(char* out, const unsigned int* values) {
  unsigned int any = 0;
  for (std::size_t k = 0; k < kPerLine; ++k) any |= values[k];
  if (any > 0xFF) {
    for (std::size_t k = 0; k < kPerLine; ++k) out = putValue(out, values[k], true);
    return putText(out, "\r\n");
  }
  for (std::size_t k = 0; k < kPerLine; ++k) std::memcpy(out + 7 * k, kValues[values[k]].data(), 8);
  std::memcpy(out + 7 * kPerLine, "\r\n", 2);
  return out + 7 * kPerLine + 2;
}

// The widest the text for `n` values can be: every value and address at its
// widest, plus the fixed lines.
std::size_t textBound(std::size_t n, const std::string& arrayName) {
  return 256 + 2 * arrayName.size() + 16 * n;
}

// Writes the whole text for `program` at `out`; returns its end.
char* putProgram(char* out, const std::vector<unsigned int>& program,
                 const std::string& arrayName) {
  const std::size_t n = program.size();
  std::array<char, 24> count{};
  const auto countEnd = std::to_chars(count.data(), count.data() + count.size(), n).ptr;

  out = putText(out, "/* Automatically generated array containing the image of the program */\r\n");
  out = putText(out, "const unsigned int ");
  out = std::copy(arrayName.begin(), arrayName.end(), out);
  out = putText(out, "Size = ");
  out = std::copy(count.data(), countEnd, out);
  out = putText(out, ";\r\n");
  out = putText(out, "const unsigned char ");
  out = std::copy(arrayName.begin(), arrayName.end(), out);
  out = putText(out, "[] = {  \r\n");
  out = putAddress(out, 0);
  // Full lines that more values follow end in the separator.
  const unsigned int* values = program.data();
  std::size_t i = 0;
  for (; n - i > kPerLine; i += kPerLine) {
    out = putFullLine(out, values + i);
    out = putAddress(out, i + kPerLine);
  }
  for (; i < n; ++i) out = putValue(out, values[i], i + 1 < n);
  return putText(out, "\r\n};\r\n");
}

}  // namespace

ProgramText programText(const std::vector<unsigned int>& program, const std::string& arrayName) {
  // Not a std::string, which would first fill the whole bound with zeros.
  ProgramText text{std::unique_ptr<char[]>(new char[textBound(program.size(), arrayName)]), 0};
  text.size =
      static_cast<std::size_t>(putProgram(text.data.get(), program, arrayName) - text.data.get());
  return text;
}

std::string formatProgramData(const std::vector<unsigned int>& program,
                              const std::string& arrayName) {
  return std::string(programText(program, arrayName).view());
}

void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName) {
  // Formatted in full before the file is opened, so that running out of
  // memory cannot leave an emptied file behind.
  writeOutputs({{outputFile, programText(program, arrayName).view()}});
}
