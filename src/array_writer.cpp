// C array writer: formats the whole file in memory, then writes it at once.
#include "array_writer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

// Writes `value` in capital hexadecimal with at least `minDigits` digits.
char* putHex(char* out, unsigned long long value, int minDigits) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (; n < minDigits; --minDigits) *out++ = '0';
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
  out = putHex(out, index, 6);
  return putText(out, ":*/ ");
}

// Writes one value and, when `separator`, the ", " after it.
char* putValue(char* out, unsigned int value, bool separator) {
  if (value < 256) {
    std::memcpy(out, kValues[value].data(), 8);
    return out + (separator ? 7 : 5);
  }
  out = putHex(putText(out, "0x"), value, 2);
  return putText(out, separator ? "U, " : "U");
}

}  // namespace

std::string formatProgramData(const std::vector<unsigned int>& program,
                              const std::string& arrayName) {
  const std::size_t n = program.size();
  std::array<char, 24> count{};
  const auto countEnd = std::to_chars(count.data(), count.data() + count.size(), n).ptr;

  // Room for the widest value and address, trimmed at the end.
  std::string text(256 + 2 * arrayName.size() + 16 * n, '\0');
  char* out = text.data();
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
  for (std::size_t i = 0; i < n; ++i) {
    const bool more = i + 1 < n;
    out = putValue(out, program[i], more);
    if (more && (i + 1) % kPerLine == 0) {
      out = putText(out, "\r\n");
      out = putAddress(out, i + 1);
    }
  }
  out = putText(out, "\r\n};\r\n");
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName) {
  const std::string text = formatProgramData(program, arrayName);
  std::FILE* file = std::fopen(outputFile.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("error: cannot open '" + outputFile +
                             "' for writing: " + std::strerror(errno));
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = written ? 0 : errno;
  // Buffered bytes reach the disk only now, so a full disk may show here.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written && error == 0) error = EIO;
  if (error != 0) {
    throw std::runtime_error("error: cannot write '" + outputFile + "': " + std::strerror(error));
  }
}
