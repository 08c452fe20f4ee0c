// Fuzz target: any bytes, read as a HEX or S-record file's content with options chosen
// by its length, must give either the image and start address an
// independent, slow model of the rules computes, written out as a
// well-formed array that reads back to the same bytes, or a one-line error on
// the line where the model finds the first fault. Built with libFuzzer it
// explores; built without, it replays the files and folders it is given.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "array_writer.h"
#include "entry_support.h"
#include "ihex_loader.h"
#include "line_reader.h"
#include "rules.h"
#include "rules_model.h"

namespace {

using Image = std::vector<unsigned int>;

[[noreturn]] void failCheck(const std::string& what) {
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::abort();
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 1 when
// there is none (a stray byte counts as a character of its own).
std::size_t sequenceLength(std::string_view s) {
  const auto at = [&](std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  const unsigned b0 = at(0);
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  if (in(b0, 0xC2, 0xDF) && in(at(1), 0x80, 0xBF)) return 2;
  if (b0 == 0xE0 && in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF)) return 3;
  if ((in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) && in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF))
    return 3;
  if (b0 == 0xED && in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF)) return 3;
  if (b0 == 0xF0 && in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF))
    return 4;
  if (in(b0, 0xF1, 0xF3) && in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF))
    return 4;
  if (b0 == 0xF4 && in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF))
    return 4;
  return 1;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct Outcome {
  std::optional<Image> image;  // empty when the file is refused
  std::uint64_t start = 0;     // the address of the image's element 0
  std::size_t faultLine = 0;   // 0 for a fault of the whole file
};

// A smaller cap than the tool's keeps every input quick, however far apart
// its data.
constexpr std::uint64_t kFuzzCap = 0x20000;

// The options an input is loaded with, chosen by its length.
ImageOptions optionsFor(std::size_t size) {
  ImageOptions options;
  options.cap = kFuzzCap;
  switch (size % 5) {
    case 1:
      options.fill = 0xFF;
      break;
    case 2:
      options.start = ImageOptions::Start::kLowest;
      break;
    case 3:
      options.start = ImageOptions::Start::kAddress;
      options.startAddress = 0x8;
      options.end = 0x30;
      break;
    case 4:
      options.end = 0x10000;
      break;
  }
  return options;
}

// A data record at its absolute address.
struct Placed {
  std::uint64_t from;
  std::uint64_t base;
  Image bytes;
};

// Where the image of the records kept so far starts and ends: at the lowest
// start the records that give bytes set (while none does, those without), up
// to the furthest end, cut by the range.
struct Extent {
  std::uint64_t start = UINT64_MAX, end = 0;
  bool fromBytes = false;
  void take(const Placed& p, const ImageOptions& options) {
    const bool gives = !p.bytes.empty();
    std::uint64_t candidate = p.from;
    if (options.start == ImageOptions::Start::kOrigin) candidate = p.base;
    if (options.start == ImageOptions::Start::kAddress) candidate = options.startAddress;
    if (gives && !fromBytes) start = candidate;
    if (gives == fromBytes) start = std::min(start, candidate);
    fromBytes = fromBytes || gives;
    end = std::max(end, std::min<std::uint64_t>(p.from + p.bytes.size(), options.end));
  }
  std::uint64_t length() const { return end > start ? end - start : 0; }
};

// The image the kept records give, from `start` to `end`.
Outcome assemble(const std::vector<Placed>& kept, const ImageOptions& options, std::uint64_t start,
                 std::uint64_t end) {
  // From the lowest byte: a record without bytes, even one far below,
  // places nothing.
  std::uint64_t reference = UINT64_MAX;
  for (const Placed& p : kept) {
    if (!p.bytes.empty()) reference = std::min(reference, p.from);
  }
  std::vector<testing_support::Record> relative;
  for (const Placed& p : kept) {
    if (!p.bytes.empty()) relative.emplace_back(static_cast<unsigned>(p.from - reference), p.bytes);
  }
  const Image placed = testing_support::imageByTheRules(relative, options.fill);
  Image image;
  for (std::uint64_t address = start; address < end; ++address) {
    const bool inside = address >= reference && address - reference < placed.size();
    image.push_back(inside ? placed[static_cast<std::size_t>(address - reference)] : options.fill);
  }
  return {image, start, 0};
}

// The rules, written for clarity: records kept whole, then assembled.
Outcome intelHexModel(std::string_view text, const ImageOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<std::string> lines = splitLines(text);
  std::vector<Placed> kept;
  std::uint64_t base = 0;
  bool segment = false;
  std::optional<std::uint64_t> firstBase, firstDataBase;
  bool severalBases = false, wrapped = false;
  // Records of no bytes count only when every data record, of any length,
  // lies under one base; they are judged once the file is read.
  bool dataUnderSeveralBases = false;
  std::vector<std::pair<Placed, std::size_t>> noBytes;
  std::size_t wrapLine = 0;
  bool anyBytes = false;
  Extent extent;
  const bool fixedStart = options.start == ImageOptions::Start::kAddress;
  const std::uint64_t low = fixedStart ? options.startAddress : 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::vector<std::string> chars;
    for (std::string_view rest = lines[n]; !rest.empty();) {
      const std::size_t len = sequenceLength(rest);
      chars.emplace_back(rest.substr(0, len));
      rest.remove_prefix(len);
    }
    bool bad = false;
    const auto hex = [&](std::size_t from, std::size_t width) {
      unsigned long value = 0;
      for (std::size_t i = from; i < from + width; ++i) {
        if (i >= chars.size() || chars[i].size() != 1 ||
            !std::isxdigit(static_cast<unsigned char>(chars[i][0]))) {
          bad = true;
          return 0ul;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(chars[i][0])));
        value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      return value;
    };
    const Outcome refused{std::nullopt, 0, n + 1};
    if (chars.size() < 9) return refused;
    const unsigned long type = hex(7, 2);
    if (bad) return refused;
    if (type == 0x01) break;
    if (type == 0x02 || type == 0x04) {
      const unsigned long value = hex(9, 4);
      if (bad) return refused;
      base = type == 0x02 ? value * 16 : value * 65536;
      segment = type == 0x02;
    } else if (type == 0x00) {
      const unsigned long count = hex(1, 2), address = hex(3, 4);
      if (bad || chars.size() < 9 + 2 * count) return refused;
      Image bytes;
      for (unsigned long k = 0; k < count; ++k)
        bytes.push_back(static_cast<unsigned>(hex(9 + 2 * k, 2)));
      if (bad) return refused;
      if (!firstDataBase) firstDataBase = base;
      dataUnderSeveralBases = dataUnderSeveralBases || *firstDataBase != base;
      if (count == 0) {
        noBytes.push_back({{base + address, base, {}}, n + 1});
        continue;
      }
      // A segment's record past offset 0xFFFF, with data under two bases.
      if (!firstBase) firstBase = base;
      severalBases = severalBases || *firstBase != base;
      if (!wrapped && segment && address + count > 0x10000) {
        wrapped = true;
        wrapLine = n + 1;
      }
      if (wrapped && severalBases) return {std::nullopt, 0, wrapLine};
      const std::uint64_t from = base + address, to = from + count;
      anyBytes = anyBytes || count > 0;
      if (std::max(from, low) >= std::min(to, options.end)) continue;
      kept.push_back({from, base, bytes});
      // The image so far, and the cap on it.
      extent.take(kept.back(), options);
      if (extent.length() > options.cap) return refused;
    }
  }
  for (const auto& [p, line] : noBytes) {
    if (dataUnderSeveralBases) break;
    if (p.from < low || p.from > options.end) continue;
    kept.push_back(p);
    extent.take(kept.back(), options);
    if (extent.length() > options.cap) return {std::nullopt, 0, line};
  }
  if (anyBytes && !extent.fromBytes && (fixedStart || options.end != kNoEnd)) {
    return {std::nullopt, 0, 0};  // the range keeps no byte
  }
  if (kept.empty()) return {Image{}, fixedStart ? low : 0, 0};
  return assemble(kept, options, extent.start, extent.start + extent.length());
}

// The S-record rules, written for clarity: every record checked, the data
// placed by their addresses under the 64 KiB that holds them.
Outcome sRecordModel(std::string_view text, const ImageOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  static const int kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const std::vector<std::string> lines = splitLines(text);
  const bool fixedStart = options.start == ImageOptions::Start::kAddress;
  const std::uint64_t low = fixedStart ? options.startAddress : 0;
  std::vector<Placed> kept;
  Extent extent;
  std::uint64_t dataRecords = 0;
  bool ended = false, anyBytes = false;
  const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto value = [](char c) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return static_cast<unsigned>(l <= '9' ? l - '0' : l - 'a' + 10);
  };
  for (std::size_t n = 0; n < lines.size(); ++n) {
    // The line stage keeps a line's first kLineKeep bytes.
    const std::string line = lines[n].substr(0, kLineKeep);
    const Outcome refused{std::nullopt, 0, n + 1};
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Padding after the end record: Ctrl-Z and NUL bytes.
    if (ended && line.find_first_not_of(std::string_view(" \t\x1A\0", 4)) == std::string::npos) {
      continue;
    }
    if (ended) return refused;
    if (line.size() < 4 || (line[0] != 'S' && line[0] != 's') ||
        !std::isdigit(static_cast<unsigned char>(line[1])))
      return refused;
    const int type = line[1] - '0';
    if (type == 4 || !digit(line[2]) || !digit(line[3])) return refused;
    const unsigned count = value(line[2]) * 16 + value(line[3]);
    std::size_t end = 4;
    while (end < line.size() && digit(line[end])) ++end;
    if (line.find_first_not_of(" \t", end) != std::string::npos) return refused;
    if (end - 4 != 2 * std::size_t{count}) return refused;
    std::vector<unsigned> bytes;
    for (std::size_t k = 4; k < end; k += 2)
      bytes.push_back(value(line[k]) * 16 + value(line[k + 1]));
    const auto width = static_cast<unsigned>(kAddressBytes[type]);
    if (count < width + 1) return refused;
    unsigned sum = count;
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k) sum += bytes[k];
    if (bytes.back() != (~sum & 0xFF)) return refused;
    std::uint64_t address = 0;
    for (unsigned k = 0; k < width; ++k) address = address << 8 | bytes[k];
    if (type >= 1 && type <= 3) {
      ++dataRecords;
      const Image data(bytes.begin() + width, bytes.end() - 1);
      if (data.empty()) continue;
      if (address + data.size() > 0x100000000) return refused;
      anyBytes = true;
      const std::uint64_t to = address + data.size();
      if (std::max(address, low) >= std::min(to, options.end)) continue;
      kept.push_back({address, address & ~std::uint64_t{0xFFFF}, data});
      extent.take(kept.back(), options);
      if (extent.length() > options.cap) return refused;
    } else if (type == 5 || type == 6) {
      if (address != dataRecords % (type == 5 ? 0x10000u : 0x1000000u)) return refused;
    } else if (type >= 7) {
      ended = true;
    }
  }
  if (anyBytes && !extent.fromBytes && (fixedStart || options.end != kNoEnd)) {
    return {std::nullopt, 0, 0};  // the range keeps no byte
  }
  if (kept.empty()) return {Image{}, fixedStart ? low : 0, 0};
  return assemble(kept, options, extent.start, extent.start + extent.length());
}

// UTF-16 or UTF-32 code units after their mark, as UTF-8; a unit that is no
// character, or one cut short at the end, is U+FFFD.
std::string decodeUnits(std::string_view raw, int width, bool little) {
  std::vector<std::uint32_t> units;
  std::size_t at = static_cast<std::size_t>(width);
  for (; at + static_cast<std::size_t>(width) <= raw.size();
       at += static_cast<std::size_t>(width)) {
    std::uint32_t unit = 0;
    for (int k = 0; k < width; ++k) {
      const int index = little ? width - 1 - k : k;
      unit = unit << 8 | static_cast<unsigned char>(raw[at + static_cast<std::size_t>(index)]);
    }
    units.push_back(unit);
  }
  if (at < raw.size()) units.push_back(0xFFFD);
  std::string out;
  const auto put = [&](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t k = 0; k < units.size(); ++k) {
    const std::uint32_t u = units[k];
    if (width == 4) {
      put(u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF) ? u : 0xFFFD);
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
               units[k + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00));
    } else {
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

// The kind of file: marks and magic numbers, then the first line that is not
// blank in the first 4096 bytes of the text, decide; files of another kind
// are refused as a whole.
Outcome model(std::string_view raw, const ImageOptions& options) {
  const auto starts = [&](std::string_view prefix) {
    return raw.substr(0, prefix.size()) == prefix;
  };
  std::string text(raw);
  bool utf8 = true;
  if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4))) {
    text = decodeUnits(raw, 4, raw[0] == '\xFF');
    utf8 = false;
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    text = decodeUnits(raw, 2, raw[0] == '\xFF');
    utf8 = false;
  }
  const Outcome wholeFile{std::nullopt, 0, 0};
  if (starts("\x7F"
             "ELF") ||
      (starts("UF2\n") && raw.substr(4, 4) == "\x57\x51\x5D\x9E"))
    return wholeFile;
  // The first line that is not blank, within 4 KiB past the blank lines
  // ahead of it.
  std::string_view head = text;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  head = std::string_view(text).substr(
      0, 4096 + std::min(head.find_first_not_of(" \t\r\n"), head.size()));
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  std::string_view first;
  while (!head.empty()) {
    const std::size_t end = std::min(head.find_first_of("\r\n"), head.size());
    if (head.substr(0, end).find_first_not_of(" \t") != std::string_view::npos) {
      first = head.substr(0, end);
      break;
    }
    head.remove_prefix(std::min(end + 1, head.size()));
  }
  if (utf8 && first.find('\0') != std::string_view::npos) return wholeFile;
  if (first.size() >= 2 && first.size() <= 9 && first[0] == '@' &&
      first.substr(1).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return wholeFile;
  }
  if (first.size() >= 2 && (first[0] == 'S' || first[0] == 's') &&
      std::isdigit(static_cast<unsigned char>(first[1]))) {
    return sRecordModel(text, options);
  }
  // Intel HEX whose first record does not begin with ':' is another
  // loader's format unless some line of the file does.
  if (!first.empty() && first.find_first_not_of(" \t") != std::string_view::npos &&
      first[first.find_first_not_of(" \t")] != ':') {
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    bool colon = false;
    for (std::size_t at = 0; at <= rest.size() && !colon;) {
      colon = at < rest.size() && rest[at] == ':';
      const std::size_t end = rest.find_first_of("\r\n", at);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    if (!colon) return wholeFile;
  }
  return intelHexModel(text, options);
}

// The loader's bytes as the model's values.
Image valuesOf(const std::string& bytes) {
  Image values;
  for (const char b : bytes) values.push_back(static_cast<unsigned char>(b));
  return values;
}

// Reads the generated text back, checking its layout line by line.
void checkArray(const std::string& text, const Image& image) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) failCheck("text does not end in CR LF");
    lines.push_back(text.substr(at, end - at));
    if (lines.back().find_first_of("\r\n") != std::string::npos) failCheck("stray line end");
    at = end + 2;
  }
  const std::size_t valueLines = image.empty() ? 1 : (image.size() + 11) / 12;
  if (lines.size() != 4 + valueLines) failCheck("wrong number of lines");
  if (lines[1] != "const unsigned int imageSize = " + std::to_string(image.size()) + ";")
    failCheck("size line");
  if (lines[2] != "const unsigned char image[] = {  " || lines.back() != "};")
    failCheck("opening or closing line");
  Image read;
  for (std::size_t k = 0; k < valueLines; ++k) {
    char address[32];
    std::snprintf(address, sizeof address, "/*%06zX:*/ ", 12 * k);
    const std::string& line = lines[3 + k];
    if (line.compare(0, 12, address) != 0) failCheck("address comment");
    const bool last = k + 1 == valueLines;
    std::size_t at = 12;
    while (at < line.size()) {
      unsigned value = 0;
      char u = 0;
      if (std::sscanf(line.c_str() + at, "0x%2X%c", &value, &u) != 2 || u != 'U')
        failCheck("value");
      read.push_back(value);
      at += 5;
      if (at < line.size()) {
        if (line.compare(at, 2, ", ") != 0) failCheck("separator");
        at += 2;
      }
    }
    const bool endsInSeparator = line.size() >= 2 && line.compare(line.size() - 2, 2, ", ") == 0;
    if (endsInSeparator == (last || image.empty())) failCheck("separator at the end of a line");
  }
  if (read != image) failCheck("values read back differ from the image");
}

// Checks what one set of the loader's inner loops makes of `text`.
void checkLoad(const std::string& text, const ImageOptions& options, const Outcome& expected,
               const LoaderKernels& kernels) {
  std::string bytes;
  std::uint64_t start = 0;
  try {
    FlatImage loaded = loadImageText(text, "fuzz.hex", options, kernels);
    bytes = std::move(loaded.bytes);
    start = loaded.start;
  } catch (const std::runtime_error& e) {
    const std::string message = std::string(kernels.name) + ": " + e.what();
    if (expected.image) failCheck("refused a file the rules accept: " + message);
    if (message.find('\n') != std::string::npos || message.find(": error: ") == std::string::npos) {
      failCheck("malformed message: " + message);
    }
    const std::string where = expected.faultLine == 0
                                  ? "fuzz.hex: error: "
                                  : "fuzz.hex:" + std::to_string(expected.faultLine) + ":";
    if (std::string(e.what()).rfind(where, 0) != 0) {
      failCheck("fault reported on the wrong line: " + message);
    }
    return;
  }
  if (!expected.image) {
    failCheck(std::string(kernels.name) + ": accepted a file the rules refuse at line " +
              std::to_string(expected.faultLine));
  }
  const Image image = valuesOf(bytes);
  if (image != *expected.image)
    failCheck(std::string(kernels.name) + ": image differs from the rules");
  if (start != expected.start)
    failCheck(std::string(kernels.name) + ": start differs from the rules");
  if (image.size() > options.cap) failCheck("image too large");
  checkArray(formatProgramData(bytes, "image"), image);
}

}  // namespace

// --strict refuses more, and changes nothing of what it takes: a file it
// converts gives the default reading's image, and every refusal is one line.
void checkStrictLoad(const std::string& text, const ImageOptions& options,
                     const Outcome& expected) {
  ImageOptions strict = options;
  strict.strict = true;
  try {
    const FlatImage loaded = loadImageText(text, "fuzz.hex", strict);
    if (!expected.image) failCheck("--strict accepted a file the rules refuse");
    if (valuesOf(loaded.bytes) != *expected.image) failCheck("--strict read another image");
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    if (message.find('\n') != std::string::npos || message.rfind("fuzz.hex", 0) != 0 ||
        message.find(": error: ") == std::string::npos) {
      failCheck("malformed --strict message: " + message);
    }
  }
}

// A file the rules accept splits into regions that hold the flat image's
// bytes where its records gave them, and only the fill between them: with
// a gap of 1, the runs apart; with the widest gap, one region at most.
void checkSplit(const std::string& text, const ImageOptions& options, const Outcome& expected) {
  if (!expected.image) return;
  const std::string flat(expected.image->begin(), expected.image->end());
  for (const std::uint64_t gap : {std::uint64_t{1}, std::uint64_t{rules::kMostAddress}}) {
    ImageOptions split = options;
    split.split = true;
    split.gap = gap;
    RegionSet loaded;
    try {
      loaded = loadRegionsText(text, "fuzz.hex", split);
    } catch (const std::runtime_error& e) {
      failCheck(std::string("--split refused a file the rules accept: ") + e.what());
    }
    if (gap > 1 && loaded.regions.size() > 1) failCheck("the widest gap left regions apart");
    std::string covered(flat.size(), '\0');
    std::uint64_t past = 0;
    for (const Region& region : loaded.regions) {
      if (region.start < expected.start || region.stop() - expected.start > flat.size() ||
          (past != 0 && region.start <= past)) {
        failCheck("a region outside the flat image, or meeting the one before");
      }
      const auto at = static_cast<std::size_t>(region.start - expected.start);
      if (loaded.bytes.compare(region.offset, region.length, flat, at, region.length) != 0) {
        failCheck("a region's bytes are not the flat image's");
      }
      covered.replace(at, region.length, region.length, '\1');
      past = region.stop();
    }
    for (std::size_t k = 0; k < flat.size(); ++k) {
      if (covered[k] == 0 && static_cast<unsigned char>(flat[k]) != options.fill) {
        failCheck("a byte the records gave lies in no region");
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<LoaderKernels> kernelSets = kernelsOnThisMachine();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ImageOptions options = optionsFor(size);
  const Outcome expected = model(text, options);
  for (const LoaderKernels& kernels : kernelSets) checkLoad(text, options, expected, kernels);
  checkStrictLoad(text, options, expected);
  checkSplit(text, options, expected);
  return 0;
}

#if !defined(KESTRABYNE_LIBFUZZER)
// Replays every file named, and every file in every folder named.
int main(int argc, char* argv[]) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        inputs.push_back(entry.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
#endif
