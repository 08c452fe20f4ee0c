// Records: what the rules do off the usual path. A line of characters of
// several bytes is read through a copy with one byte per character, and a
// fault is told in characters.
#include "ihex_record.h"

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

void reportRecordFault(const RecordFault& fault, Line line, const std::string& shownName) {
  const Characters chars = charactersOf(line.text);
  std::string message;
  const std::size_t count = chars.starts.size() - 1;
  if (fault.kind == RecordFault::kBlank) {
    message = "blank line before the end-of-file record";
    // What an editor shows as one line end can read as two: CR CR LF.
    if (line.afterLoneCr) message += " (a CR followed by another line end)";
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
  throw Failure(shownName, line.number, fault.column + 1, message);
}

void readRecordOfCharacters(Line line, const std::string& shownName, const LoaderKernels& kernels,
                            Record& record) {
  const Characters chars = charactersOf(line.text);
  RecordFault fault;
  if (!readRecordFields(chars.columns(), kernels, record, fault)) {
    reportRecordFault(fault, line, shownName);
  }
}
