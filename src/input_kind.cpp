// Input kinds: magic numbers, byte-order marks, and the first line.
#include "input_kind.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "failure.h"
#include "text.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

[[noreturn]] void refuse(const std::string& shownName, const std::string& what) {
  throw Failure(shownName, what);
}

// UTF-16 or UTF-32 code units to UTF-8, a block at a time.
class Decoder {
 public:
  Decoder(ReadSome raw, TextEncoding encoding) : raw_(std::move(raw)), encoding_(encoding) {}

  std::size_t read(char* into, std::size_t room) {
    std::size_t put = 0;
    while (put < room) {
      if (spilled_ < spill_.size()) {
        const std::size_t n = std::min(room - put, spill_.size() - spilled_);
        std::memcpy(into + put, spill_.data() + spilled_, n);
        put += n;
        spilled_ += n;
        continue;
      }
      if (at_ == units_.size() && !refill()) break;
      if (at_ == units_.size()) continue;
      // A character that does not fit waits for the next read.
      spill_.clear();
      appendUtf8(spill_, nextCharacter());
      spilled_ = 0;
    }
    return put;
  }

 private:
  bool wide() const {
    return encoding_ == TextEncoding::kUtf32Le || encoding_ == TextEncoding::kUtf32Be;
  }
  bool little() const {
    return encoding_ == TextEncoding::kUtf16Le || encoding_ == TextEncoding::kUtf32Le;
  }

  // Reads more code units; false at the end of the input.
  bool refill() {
    char block[16384];
    const std::size_t got = raw_(block, sizeof block);
    if (got == 0) {
      // A unit cut at the end is no character.
      if (!pending_.empty()) {
        pending_.clear();
        units_.assign(1, 0xFFFD);
        at_ = 0;
        return true;
      }
      return false;
    }
    pending_.append(block, got);
    const std::size_t size = wide() ? 4 : 2;
    units_.clear();
    at_ = 0;
    std::size_t k = 0;
    for (; k + size <= pending_.size(); k += size) {
      std::uint32_t unit = 0;
      for (std::size_t b = 0; b < size; ++b) {
        const auto byte = static_cast<unsigned char>(pending_[k + (little() ? size - 1 - b : b)]);
        unit = unit << 8 | byte;
      }
      units_.push_back(unit);
    }
    pending_.erase(0, k);
    return true;
  }

  std::uint32_t nextCharacter() {
    std::uint32_t unit = units_[at_++];
    if (wide()) return unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF) ? unit : 0xFFFD;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_ == units_.size() && !refillKeeping()) return 0xFFFD;
      const std::uint32_t low = units_[at_];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++at_;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      return 0xFFFD;
    }
    return unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit;
  }

  // Reads more units for the low half of a surrogate pair.
  bool refillKeeping() { return refill() && at_ < units_.size(); }

  ReadSome raw_;
  TextEncoding encoding_;
  std::string pending_;  // bytes of a unit not yet whole
  std::vector<std::uint32_t> units_;
  std::size_t at_ = 0;
  std::string spill_;  // the UTF-8 of a character not yet handed out whole
  std::size_t spilled_ = 0;
};

}  // namespace

std::string_view firstLine(std::string_view text) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    if (!isBlankLine(line)) return line;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return {};
}

std::string foreignTextKind(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const auto allHex = [](std::string_view digits) {
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), isHexDigit);
  };
  if (line.size() > 2 && allHex(line.substr(1))) {
    if (line[0] == ';') return "MOS Technology";
    if (line[0] == '/') return "Tektronix";
    if (line[0] == '%') return "extended Tektronix";
  }
  if (line.size() == 11 && line[6] == ':' && allHex(line.substr(0, 6)) && allHex(line.substr(7))) {
    return "Atmel generic";
  }
  if (line.size() % 2 == 0 && allHex(line)) return "plain hex dump";
  return "";
}

void refuseForeignText(const std::string& shownName, const std::string& kind) {
  if (kind == "plain hex dump") {
    refuse(shownName,
           "this is a plain hex dump, not Intel HEX or S-record (xxd -r -p turns it into its "
           "bytes)");
  }
  if (!kind.empty())
    refuse(shownName, "this is " + withArticle(kind) + " file, not Intel HEX or S-record");
  refuse(shownName, "no line begins with ':', so this is no Intel HEX file");
}

std::string readHead(ReadSome& readSome) {
  const std::string_view mark = "\xEF\xBB\xBF";
  std::string head;
  char block[kHeadBytes];
  bool markTold = false;    // whether the head is known to start with the mark or not
  std::size_t scanned = 0;  // bytes of the head looked at
  std::size_t blanks = 0;   // of the blank lines ahead of the first that is not
  bool pastBlanks = false;
  for (;;) {
    if (!markTold && (head.size() >= mark.size() || mark.substr(0, head.size()) != head)) {
      markTold = true;
      scanned = startsWith(head, mark) ? mark.size() : 0;
    }
    if (markTold && !pastBlanks) {
      const std::size_t first = std::min(head.find_first_not_of(" \t\r\n", scanned), head.size());
      blanks += first - scanned;
      scanned = first;
      pastBlanks = first < head.size();
    }
    if (pastBlanks) {
      // A line that is not blank, ended: enough for every test of the kind.
      const char* from = head.data() + scanned;
      const std::size_t count = head.size() - scanned;
      if (std::memchr(from, '\n', count) != nullptr || std::memchr(from, '\r', count) != nullptr) {
        return head;
      }
      scanned = head.size();
    }
    // Blank lines ahead of the first record do not count, up to a bound on
    // what is kept of them; the limit only grows as they arrive.
    const std::size_t limit = kHeadBytes + std::min(blanks, kHeadBlanks);
    if (head.size() >= limit) return head;
    const std::size_t got = readSome(block, std::min(sizeof block, limit - head.size()));
    if (got == 0) return head;
    head.append(block, got);
  }
}

TextEncoding encodingOf(std::string_view head) {
  if (startsWith(head, std::string_view("\xFF\xFE\0\0", 4))) return TextEncoding::kUtf32Le;
  if (startsWith(head, std::string_view("\0\0\xFE\xFF", 4))) return TextEncoding::kUtf32Be;
  if (startsWith(head, "\xFF\xFE")) return TextEncoding::kUtf16Le;
  if (startsWith(head, "\xFE\xFF")) return TextEncoding::kUtf16Be;
  return TextEncoding::kUtf8;
}

TextFormat formatOf(std::string_view rawHead, std::string_view head, const std::string& shownName) {
  const std::string notOurs = " file, not Intel HEX or S-record";
  if (startsWith(rawHead,
                 "\x7F"
                 "ELF")) {
    refuse(shownName, "this is an ELF" + notOurs + " (objcopy -O ihex makes one)");
  }
  // UF2's first magic number, 0x0A324655, little-endian, then the second.
  if (startsWith(rawHead, "UF2\n") && startsWith(rawHead.substr(4), "\x57\x51\x5D\x9E")) {
    refuse(shownName, "this is a UF2" + notOurs);
  }
  const std::string_view line = firstLine(head);
  if (encodingOf(rawHead) == TextEncoding::kUtf8 && line.find('\0') != std::string_view::npos) {
    // UTF-16 without its mark: every other byte of ASCII text is NUL.
    std::size_t evenNuls = 0, oddNuls = 0;
    for (std::size_t k = 0; k < line.size(); ++k) (k % 2 ? oddNuls : evenNuls) += line[k] == '\0';
    const std::size_t half = line.size() / 2;
    if (line.size() >= 4 && (evenNuls >= half || oddNuls >= half)) {
      refuse(shownName,
             "this looks like UTF-16 text without a byte-order mark; save it as UTF-8, or as "
             "UTF-16 with its mark");
    }
    refuse(shownName, "this is a binary" + notOurs + " (objcopy -I binary -O ihex makes one)");
  }
  // A TI-TXT section's address: an Intel HEX record under '@' has more digits.
  if (line.size() >= 2 && line.size() <= 9 && line[0] == '@') {
    bool digits = true;
    for (const char c : line.substr(1)) digits = digits && isHexDigit(c);
    if (digits) refuse(shownName, "this is a TI-TXT" + notOurs);
  }
  if (line.size() >= 2 && (line[0] == 'S' || line[0] == 's') && line[1] >= '0' && line[1] <= '9') {
    return TextFormat::kSRecord;
  }
  return TextFormat::kIntelHex;
}

ReadSome decodedToUtf8(ReadSome raw, TextEncoding encoding) {
  // Skip the mark: 2 or 4 bytes, then the units.
  const std::size_t mark =
      encoding == TextEncoding::kUtf32Le || encoding == TextEncoding::kUtf32Be ? 4 : 2;
  auto decoder = std::make_shared<Decoder>(
      [raw, skipped = std::size_t{0}, mark](char* into, std::size_t room) mutable {
        while (skipped < mark) {
          char drop[4];
          const std::size_t got = raw(drop, mark - skipped);
          if (got == 0) return std::size_t{0};
          skipped += got;
        }
        return raw(into, room);
      },
      encoding);
  return [decoder](char* into, std::size_t room) { return decoder->read(into, room); };
}
