// Records: what the rules do off the usual path. A line of characters of
// several bytes is read through a copy with one byte per character, and a
// fault is told in characters.
#include "ihex_record.h"

#include <algorithm>
#include <vector>

#include "failure.h"
#include "text.h"

namespace {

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

}  // namespace

bool findDataFault(std::string_view columns, Record& record, RecordFault& fault) {
  const std::size_t need = 9 + 2 * std::size_t{record.count};
  for (std::size_t k = 0; k < record.count; ++k) {
    const std::size_t column = 9 + 2 * k;
    if (columns.size() < column + 2) {
      fault = {RecordFault::kTooShort, column, 0, need, "data record", 0};
      return false;
    }
    const std::uint32_t value = hexPair(columns.data() + column);
    if (value == 0) {
      fault = {RecordFault::kNotHex, column, 2, 0, "data byte", k + 1};
      return false;
    }
    record.bytes[k] = static_cast<unsigned char>(value);
  }
  return true;
}

bool readAddressFields(std::string_view columns, Record& record, RecordFault& fault) {
  const char* at = columns.data();
  if (record.type == 0x02 || record.type == 0x04) {
    const bool segment = record.type == 0x02;
    if (columns.size() < 13) {
      fault = {RecordFault::kTooShort,
               9,
               0,
               13,
               segment ? "extended segment address record" : "extended linear address record",
               0};
      return false;
    }
    const std::uint32_t high = hexPair(at + 9), low = hexPair(at + 11);
    if ((high & low) == 0) {
      fault = {RecordFault::kNotHex,
               9,
               4,
               0,
               segment ? "extended segment address" : "extended linear address",
               0};
      return false;
    }
    record.value = (high & 0xFF) << 8 | (low & 0xFF);
  } else if (record.type == 0x03 || record.type == 0x05) {
    // The program's start, kept where its eight digits are digits; the
    // default reading asks no more of a start record, --strict all the rest.
    std::uint32_t value = 0, digits = columns.size() >= 17 ? 0x100 : 0;
    for (std::size_t k = 0; k < 4 && digits != 0; ++k) {
      digits = hexPair(at + 9 + 2 * k);
      value = value << 8 | (digits & 0xFF);
    }
    record.started = digits != 0;
    record.value = value;
  }
  return true;
}

void reportRecordFault(const RecordFault& fault, Line line, const std::string& shownName) {
  const Characters chars = charactersOf(line.text);
  std::string message;
  const std::size_t count = chars.starts.size() - 1;
  std::size_t column = fault.column + 1;
  // A blank line never comes here: readRecord hands it back, and
  // refuseBlankLine words it.
  if (fault.kind == RecordFault::kTooShort && isPaddingLine(line.text)) {
    // DOS and XMODEM pad a file with these after its end record only.
    message = "padding (a Ctrl-Z, 0x1A, or NUL bytes) before the end-of-file record";
    column = 1;
  } else if (fault.kind == RecordFault::kTooShort) {
    message = "line too short: " + std::string(fault.what) + " needs " +
              std::to_string(fault.need) + " characters, has " + std::to_string(count);
  } else {
    const std::size_t from = chars.starts[fault.column];
    const std::size_t to = chars.starts[fault.column + fault.width];
    message = "expected " + std::to_string(fault.width) + " hexadecimal digits for " + fault.what +
              (fault.byte != 0 ? " " + std::to_string(fault.byte) : std::string()) + ", found " +
              quoted(line.text.substr(from, to - from));
  }
  throw Failure(shownName, line.number, column, message);
}

void readRecordOfCharacters(Line line, const std::string& shownName, const LoaderKernels& kernels,
                            Record& record) {
  const Characters chars = charactersOf(line.text);
  RecordFault fault;
  if (!readRecordFields(chars.columns(), kernels, record, fault)) {
    reportRecordFault(fault, line, shownName);
  }
}

void refuseBlankLine(Line line, bool restIsBlank, const std::string& shownName) {
  std::string message = restIsBlank ? "blank line at the end of a file with no end-of-file record"
                                    : "blank line before the end-of-file record";
  // What an editor shows as one line end can read as two: CR CR LF.
  if (line.afterLoneCr) message += " (a CR followed by another line end)";
  throw Failure(shownName, line.number, 1, message);
}

namespace {

const char* recordName(std::uint32_t type) {
  switch (type) {
    case 0x00:
      return "data record";
    case 0x01:
      return "end-of-file record";
    case 0x02:
      return "extended segment address record";
    case 0x03:
      return "start segment address record";
    case 0x04:
      return "extended linear address record";
    default:
      return "start linear address record";
  }
}

// recordName(`type`) after "a" or "an", as English has it.
std::string aRecordOf(std::uint32_t type) {
  const std::string name = recordName(type);
  return (name[0] == 'e' ? "an " : "a ") + name;
}

// The data bytes each type has, but for data records.
constexpr int kCountOfType[] = {-1, 0, 2, 4, 2, 4};

}  // namespace

namespace {

// A line as the strict checks read it: by columns of one character each,
// each refusal naming its column and what stands there.
struct StrictLine {
  const Line& line;
  const std::string& shownName;
  Characters chars;
  std::string_view columns;

  std::string found(std::size_t column, std::size_t width) const {
    const std::size_t from = chars.starts[column];
    const std::size_t to = chars.starts[std::min(column + width, columns.size())];
    return quoted(line.text.substr(from, to - from));
  }
  [[noreturn]] void refuse(std::size_t column, const std::string& message) const {
    throw Failure(shownName, line.number, column + 1, message + " (a --strict check)");
  }
  void digits(std::size_t column, std::size_t width, const std::string& what) const {
    for (std::size_t k = 0; k < width; k += 2) {
      if (hexPair(columns.data() + column + k) == 0) {
        refuse(column, "expected " + std::to_string(width) + " hexadecimal digits for " + what +
                           ", found " + found(column, width));
      }
    }
  }
};

// The fields ahead of the data: the start code, the byte count and the
// address, and what the record's type asks of them. Returns the count.
std::uint32_t checkHeaderStrictly(const StrictLine& at, std::uint32_t type) {
  if (at.columns[0] != ':') at.refuse(0, "start code " + at.found(0, 1) + " is not \":\"");
  at.digits(1, 2, "byte count");
  at.digits(3, 4, "address");
  const std::uint32_t count = hexPair(at.columns.data() + 1) & 0xFF;
  const std::uint32_t address =
      (hexPair(at.columns.data() + 3) & 0xFF) << 8 | (hexPair(at.columns.data() + 5) & 0xFF);
  if (type > 0x05) at.refuse(7, "record type " + at.found(7, 2) + " is none of 00 to 05");
  if (type != 0x00 && static_cast<int>(count) != kCountOfType[type]) {
    at.refuse(1, "byte count " + at.found(1, 2) + " does not fit " + aRecordOf(type) +
                     ", which has " + std::to_string(kCountOfType[type]) + " data bytes");
  }
  if (type != 0x00 && address != 0) {
    at.refuse(3, "address " + at.found(3, 4) + " of " + aRecordOf(type) +
                     " is not 0000");
  }
  return count;
}

}  // namespace

void checkRecordStrictly(Line line, const Record& record, const std::string& shownName) {
  StrictLine at{line, shownName, charactersOf(line.text), {}};
  // Taken from the copy the checks keep, which a short text moves with.
  at.columns = at.chars.columns();
  const std::string_view columns = at.columns;
  const std::uint32_t count = checkHeaderStrictly(at, record.type);
  const std::size_t checksumAt = 9 + 2 * std::size_t{count};
  if (columns.size() < checksumAt + 2) {
    at.refuse(columns.size(), "line too short: " + std::string(recordName(record.type)) +
                                  " needs " + std::to_string(checksumAt + 2) + " characters, has " +
                                  std::to_string(columns.size()));
  }
  for (std::size_t k = 0; k < count; ++k) {
    at.digits(9 + 2 * k, 2, "data byte " + std::to_string(k + 1));
  }
  at.digits(checksumAt, 2, "checksum");
  unsigned sum = 0;
  for (std::size_t k = 1; k < checksumAt; k += 2) sum += hexPair(columns.data() + k) & 0xFF;
  const unsigned checksum = hexPair(columns.data() + checksumAt) & 0xFF;
  const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
  if (checksum != expected) {
    at.refuse(checksumAt, "checksum " + hexNumber(checksum, 2).substr(2) +
                              " is wrong: the record's bytes give " +
                              hexNumber(expected, 2).substr(2));
  }
  const std::size_t extra = columns.find_first_not_of(" \t", checksumAt + 2);
  if (extra != std::string_view::npos) {
    at.refuse(extra, "characters after the checksum: " + at.found(extra, 16));
  }
}
