// Records: one set of rules that reads a line's fields column by column.
// They run on a text with one byte per column: the line itself when its
// columns are single bytes, else a copy of it with one byte per character.
#include "ihex_record.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "failure.h"
#include "hex_digits.h"
#include "text.h"

namespace {

struct Fault {
  enum Kind { kNone, kBlank, kTooShort, kNotHex } kind;
  std::size_t column;  // where the field starts
  std::size_t width;   // of the field, for kNotHex
  std::size_t need;    // characters the line needs, for kTooShort
  const char* what;    // the field, or for kTooShort the record
  std::size_t byte;    // for a data byte, its number from 1
};

bool tooShort(Fault& fault, std::size_t column, std::size_t need, const char* what) {
  fault = {Fault::kTooShort, column, 0, need, what, 0};
  return false;
}
bool notHex(Fault& fault, std::size_t column, std::size_t width, const char* what,
            std::size_t byte = 0) {
  fault = {Fault::kNotHex, column, width, 0, what, byte};
  return false;
}

// The hexadecimal field of `width` (2 or 4) columns at `column`, which the
// caller has checked to lie inside `columns`; false when a column holds no
// digit.
bool hexField(std::string_view columns, std::size_t column, std::size_t width,
              std::uint32_t& value) {
  value = hexPair(columns.data() + column);
  if (width == 4) value = value << 8 | hexPair(columns.data() + column + 2);
  return value < (std::uint32_t{1} << (4 * width));
}

bool readData(std::string_view columns, const LoaderKernels& kernels, Record& record,
              Fault& fault) {
  if (!hexField(columns, 1, 2, record.count)) return notHex(fault, 1, 2, "byte count");
  if (!hexField(columns, 3, 4, record.address)) return notHex(fault, 3, 4, "address");
  const std::size_t need = 9 + 2 * std::size_t{record.count};
  if (columns.size() >= need &&
      kernels.decodeHex(columns.data() + 9, record.count, record.bytes.data())) {
    return true;
  }
  // The same rules a byte at a time, to find the first fault.
  for (std::size_t k = 0; k < record.count; ++k) {
    const std::size_t column = 9 + 2 * k;
    std::uint32_t value = 0;
    if (columns.size() < column + 2) return tooShort(fault, column, need, "data record");
    if (!hexField(columns, column, 2, value)) return notHex(fault, column, 2, "data byte", k + 1);
    record.bytes[k] = static_cast<unsigned char>(value);
  }
  return true;
}

// Reads the fields; false, with `fault` set, at the first fault.
bool readFields(std::string_view columns, const LoaderKernels& kernels, Record& record,
                Fault& fault) {
  if (columns.empty()) {
    fault = {Fault::kBlank, 0, 0, 0, "", 0};
    return false;
  }
  if (columns.size() < 9) return tooShort(fault, 7, 9, "record");
  if (!hexField(columns, 7, 2, record.type)) return notHex(fault, 7, 2, "record type");
  if (record.type == 0x00) return readData(columns, kernels, record, fault);
  if (record.type == 0x02 || record.type == 0x04) {
    const bool segment = record.type == 0x02;
    if (columns.size() < 13) {
      return tooShort(
          fault, 9, 13,
          segment ? "extended segment address record" : "extended linear address record");
    }
    if (!hexField(columns, 9, 4, record.value)) {
      return notHex(fault, 9, 4, segment ? "extended segment address" : "extended linear address");
    }
  }
  return true;
}

// The line with one byte per character, then kLinePad bytes for the kernels
// to read past it; `starts` holds where each character begins in the line,
// then the line's length.
struct Characters {
  std::string text;
  std::vector<std::size_t> starts;
  std::string_view columns() const { return {text.data(), starts.size() - 1}; }
};

Characters charactersOf(std::string_view line) {
  Characters chars;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t width = utf8Width(line, at);
    chars.starts.push_back(at);
    // A character of several bytes is no digit wherever it stands.
    chars.text += width == 1 ? line[at] : '\x80';
    at += width;
  }
  chars.starts.push_back(line.size());
  chars.text.append(kLinePad, '\0');
  return chars;
}

[[noreturn]] KESTRABYNE_COLD void report(const Fault& fault, const Line& line,
                                         const Characters& chars, const std::string& shownName) {
  std::string message;
  const std::size_t count = chars.starts.size() - 1;
  if (fault.kind == Fault::kBlank) {
    message = "blank line before the end-of-file record";
    // What an editor shows as one line end can read as two: CR CR LF.
    if (line.afterLoneCr) message += " (a CR followed by another line end)";
  } else if (fault.kind == Fault::kTooShort) {
    message = "line too short: " + std::string(fault.what) + " needs " +
              std::to_string(fault.need) + " characters, has " + std::to_string(count);
  } else {
    const std::size_t from = chars.starts[fault.column];
    const std::size_t to = chars.starts[fault.column + fault.width];
    message = "expected " + std::to_string(fault.width) + " hexadecimal digits for " + fault.what +
              (fault.byte != 0 ? " " + std::to_string(fault.byte) : std::string()) + ", found " +
              quoted(line.text.substr(from, to - from));
  }
  throw Failure(shownName, line.number, fault.column + 1, message);
}

// The line with one byte per character, when its columns are no single
// bytes.
KESTRABYNE_COLD void readCharacters(const Line& line, const std::string& shownName,
                                    const LoaderKernels& kernels, Record& record) {
  const Characters chars = charactersOf(line.text);
  Fault fault;
  if (!readFields(chars.columns(), kernels, record, fault)) report(fault, line, chars, shownName);
}

}  // namespace

void readRecord(const Line& line, const std::string& shownName, const LoaderKernels& kernels,
                Record& record) {
  // The line is its own columns when each of its characters is one byte, as
  // the line stage has told; else a copy with one byte per character.
  if (!line.singleBytes) return readCharacters(line, shownName, kernels, record);
  Fault fault;
  if (!readFields(line.text, kernels, record, fault)) {
    report(fault, line, charactersOf(line.text), shownName);
  }
}
