// S-records: the fields of one line, all checked, as data and base records
// for the image stage.
#include "srec_record.h"

#include "failure.h"
#include "text.h"

namespace {

// The column, counted in characters from 1, of the byte at `at`.
std::size_t columnOf(std::string_view text, std::size_t at) {
  std::size_t column = 1;
  for (std::size_t k = 0; k < at && k < text.size(); k += utf8Width(text, k)) ++column;
  return column;
}

[[noreturn]] KESTRABYNE_COLD void refuse(const Line& line, std::size_t at,
                                         const std::string& shownName, const std::string& message) {
  throw Failure(shownName, line.number, columnOf(line.text, at), message);
}

// The bytes of each type's address.
constexpr int kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The first character of `text` from `at` on that is no hex digit.
std::size_t firstNonDigit(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) break;
    ++at;
  }
  return at;
}

// Why the characters after the byte count are not the hex digits of
// `count` bytes and then only blanks and tabs: the first that is no digit
// where digits go on, an odd number of digits, or a count that disagrees.
[[noreturn]] KESTRABYNE_COLD void refuseDigits(const Line& line, std::size_t count,
                                               const std::string& shownName) {
  const std::string_view text = line.text;
  const std::size_t end = firstNonDigit(text, 4);
  const std::size_t rest = text.find_first_not_of(" \t", end);
  if (end < text.size() &&
      (rest != std::string_view::npos || (text[end] != ' ' && text[end] != '\t'))) {
    refuse(line, end, shownName,
           "expected a hexadecimal digit, found " + quoted(text.substr(end, utf8Width(text, end))));
  }
  const std::size_t digits = end - 4;
  if (digits % 2 != 0) {
    refuse(line, end - 1, shownName,
           "odd number of hexadecimal digits after the byte count: " + std::to_string(digits));
  }
  refuse(line, 2, shownName,
         "byte count " + hexNumber(count, 2).substr(2) + " says " + std::to_string(count) +
             " bytes follow it, the line holds " + std::to_string(digits / 2));
}

}  // namespace

namespace {

// readSRecord off the usual path: a blank line, a record after the end, or
// a fault in the first four columns.
KESTRABYNE_COLD bool readUnusualStart(const Line& line, std::string_view text,
                                      const std::string& shownName, const SRecordFile& file) {
  if (text.empty()) return false;
  if (file.endLine != 0 && isPaddingLine(text)) return false;
  if (file.endLine != 0) {
    refuse(line, 0, shownName,
           "a record after the end record on line " + std::to_string(file.endLine));
  }
  if (text[0] != 'S' && text[0] != 's') {
    refuse(
        line, 0, shownName,
        "expected 'S' to start an S-record, found " + quoted(text.substr(0, utf8Width(text, 0))));
  }
  if (text.size() < 2 || text[1] < '0' || text[1] > '9') {
    refuse(line, 1, shownName,
           "expected a record type digit, found " +
               (text.size() < 2 ? std::string("the line's end")
                                : quoted(text.substr(1, utf8Width(text, 1)))));
  }
  if (text[1] == '4') refuse(line, 1, shownName, "S4 is no S-record type in use");
  if (text.size() < 4) {
    refuse(line, text.size(), shownName,
           "line too short: an S-record needs its byte count, has " + std::to_string(text.size()) +
               " characters");
  }
  refuse(line, firstNonDigit(text, 2), shownName,
         "expected 2 hexadecimal digits for the byte count, found " + quoted(text.substr(2, 2)));
}

}  // namespace

namespace {

// What a well-formed S-record of `type` at `address` does, with
// `dataCount` data bytes: data for the image (and a new upper half of the
// address, in `base`), the count of data records checked, or the end.
void takeSRecord(const Line& line, const std::string& shownName, int type, std::uint64_t address,
                 std::size_t dataCount, SRecordFile& file, Record& base, bool& baseChanged,
                 Record& record) {
  if (type >= 1 && type <= 3) {
    ++file.dataRecords;
    if (dataCount == 0) return;
    if (address + dataCount > 0x100000000) {
      refuse(line, 4, shownName,
             "data record runs past address 0xFFFFFFFF: " + std::to_string(dataCount) +
                 " bytes from " + hexNumber(address));
    }
    const auto high = static_cast<std::uint32_t>(address >> 16);
    if (high != file.high) {
      file.high = high;
      base.type = 0x04;
      base.value = high;
      baseChanged = true;
    }
    record.type = 0x00;
    record.address = static_cast<std::uint32_t>(address & 0xFFFF);
    record.count = static_cast<std::uint32_t>(dataCount);
    record.first = static_cast<std::uint32_t>(kAddressBytes[type]);
  } else if (type == 5 || type == 6) {
    const std::uint64_t modulus = type == 5 ? 0x10000 : 0x1000000;
    if (address != file.dataRecords % modulus) {
      refuse(line, 4, shownName,
             "S" + std::to_string(type) + " record counts " + std::to_string(address) +
                 " data records, the file has " + std::to_string(file.dataRecords) + " before it");
    }
  } else if (type >= 7) {
    file.endLine = line.number;
    file.high = SRecordFile::kNoHigh;
    // The start address, as Intel HEX's start linear address record gives
    // it; the 0 that a file without one must write is none.
    record.type = 0x05;
    record.value = static_cast<std::uint32_t>(address);
    record.started = address != 0;
  }
}

}  // namespace

bool readSRecord(Line line, const std::string& shownName, const LoaderKernels& kernels,
                 SRecordFile& file, Record& base, bool& baseChanged, Record& record) {
  baseChanged = false;
  record.type = 0xFF;  // nothing for the image
  std::string_view text = line.text;
  // Blanks and tabs may end a line; a line of nothing else is blank.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const char* at = text.data();
  const std::uint32_t countPair = text.size() >= 4 ? hexPair(at + 2) : 0;
  if (countPair == 0 || file.endLine != 0 || (at[0] != 'S' && at[0] != 's') || at[1] < '0' ||
      at[1] > '9' || at[1] == '4') {
    return readUnusualStart(line, text, shownName, file);
  }
  const int type = at[1] - '0';
  const std::size_t count = countPair & 0xFF;
  const auto addressBytes = static_cast<std::size_t>(kAddressBytes[type]);
  // The count, then its bytes as digits, the checksum the last of them,
  // decoded into the record: the data start after the address.
  unsigned char* bytes = record.bytes.data();
  unsigned sum = 0;
  if (text.size() != 4 + 2 * count || !line.singleBytes ||
      !kernels.decodeHexSum(at + 4, count, bytes, sum)) {
    refuseDigits(line, count, shownName);
  }
  if (count < addressBytes + 1) {
    refuse(line, 2, shownName,
           "byte count " + hexNumber(count, 2).substr(2) + " is too small for an S" +
               std::to_string(type) + " record's " + std::to_string(addressBytes) +
               " address bytes and checksum");
  }
  const unsigned checksum = bytes[count - 1];
  sum += static_cast<unsigned>(count) - checksum;
  if (((sum + checksum) & 0xFF) != 0xFF) {
    refuse(line, 2 + 2 * count, shownName,
           "checksum " + hexNumber(checksum, 2).substr(2) + " is wrong: the record's bytes give " +
               hexNumber(~sum & 0xFF, 2).substr(2));
  }
  std::uint64_t address = 0;
  for (std::size_t k = 0; k < addressBytes; ++k) address = address << 8 | bytes[k];
  takeSRecord(line, shownName, type, address, count - addressBytes - 1, file, base, baseChanged,
              record);
  return true;
}
