// Command line: options, numbers, and the positional arguments.
#include "command_line.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "failure.h"
#include "rules.h"
#include "text.h"

const char kUsageLine[] = "usage: Kestrabyne <inputFilename> <outputFilename>[<arrayName]\n";

namespace {

// The most --max-size and --pad allow: 64 MiB.
constexpr std::uint64_t kWidestCap = rules::kMostLength;

// A number in decimal, or in hex after "0x" or "0X" (a leading 0 is no octal
// sign); false when the text is none or exceeds `most`.
bool readNumber(std::string_view text, std::uint64_t most, std::uint64_t& value) {
  unsigned radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    unsigned digit = 16;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (radix == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (radix == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= radix) return false;
    value = value * radix + digit;
    if (value > most) return false;
  }
  return true;
}

[[noreturn]] void refuse(const std::string& message) { throw Failure(message); }

// An option's value in a message: quoted, and cut after 64 characters.
std::string shownValue(std::string_view value) {
  constexpr std::size_t kShown = 64;
  std::size_t at = 0, characters = 0;
  while (at < value.size() && characters < kShown) {
    at += utf8Width(value, at);
    ++characters;
  }
  if (at >= value.size()) return quoted(value);
  return quoted(value.substr(0, at)) + "\xE2\x80\xA6";  // U+2026, an ellipsis
}

std::uint64_t numberFor(std::string_view option, std::string_view value, std::uint64_t most,
                        const std::string& what) {
  std::uint64_t number = 0;
  if (!readNumber(value, most, number)) {
    refuse("bad value for " + std::string(option) + ": " + shownValue(value) + " is no " + what);
  }
  return number;
}

const std::string kByte =
    "byte (0 to " + std::to_string(rules::kMostByte) + ", in decimal or as 0x and hex digits)";
const std::string kAddress =
    "address (0 to " + hexNumber(rules::kMostAddress) + ", in decimal or as 0x and hex digits)";
constexpr std::uint64_t kWidestAlignment = rules::kMostAlign;

std::string padRange(std::uint64_t cap) {
  return "length to pad to (1 to " + hexNumber(cap, 1) + ", in decimal or as 0x and hex digits)";
}

bool isIdentifier(std::string_view name) {
  return !name.empty() &&
         std::string_view(rules::kIdentifierFirst).find(name[0]) != std::string_view::npos &&
         name.find_first_not_of(rules::kIdentifierCharacters) == std::string_view::npos;
}

struct OptionRule {
  const char* name;
  const char* value;  // how its value is written in messages, or nullptr for a flag
};
constexpr OptionRule kOptions[] = {
    {"--fill", "BYTE"},
    {"--start", "lowest or =ADDRESS"},
    {"--end", "ADDRESS"},
    {"--pad", "BYTES"},
    {"--max-size", "BYTES"},
    {"--format", "array, =binary or =incbin"},
    {"--header", "FILE"},
    {"--facts", "FILE"},
    {"--crc", "ALGORITHM"},
    {"--section", "NAME"},
    {"--align", "BYTES"},
    {"--print-start", nullptr},
    {"--quiet", nullptr},
    {"--strict", nullptr},
    {"--warn", nullptr},
    {"--progmem", nullptr},
    {"--help", nullptr},
    {"--version", nullptr},
    {"--crc-at", "ADDRESS"},
    {"--length-at", "ADDRESS"},
    {"--field-order", "little or =big"},
    {"--merge", "FILE"},
    {"--split", "[=GAP]"},
    {"--compress", "lz4 or =deflate"},
    {"--window", "BITS"},
};

// Refuses an unknown option, and a value where there must be one or none.
void checkOptionForm(std::string_view name, bool hasValue) {
  const OptionRule* rule = nullptr;
  for (const OptionRule& known : kOptions) {
    if (name == known.name) rule = &known;
  }
  if (rule == nullptr) {
    refuse("unknown option " + shownValue(name) + " (kestrabyne --help lists the options)");
  }
  // --split takes a value or none.
  if (name == "--split") return;
  if (rule->value != nullptr && !hasValue) {
    refuse("option " + std::string(name) + " needs a value, given as " + std::string(name) + "=" +
           rule->value);
  }
  if (rule->value == nullptr && hasValue) refuse("option " + std::string(name) + " takes no value");
}

// Takes --fill, --start, --end, --pad and --max-size, numbers for the
// image, and the fields written into it.
void takeImageOption(std::string_view name, std::string_view value, CommandLine& line) {
  if (name == "--fill") {
    line.image.fill = static_cast<unsigned char>(numberFor(name, value, rules::kMostByte, kByte));
  } else if (name == "--start" && value == "lowest") {
    line.image.start = ImageOptions::Start::kLowest;
  } else if (name == "--start") {
    line.image.startAddress = numberFor(name, value, rules::kMostAddress, kAddress);
    line.image.start = ImageOptions::Start::kAddress;
  } else if (name == "--end") {
    line.image.end = numberFor(name, value, rules::kMostAddress, kAddress);
  } else if (name == "--pad") {
    // Checked against the cap once every option is read.
    line.image.pad = numberFor(name, value, kWidestCap, padRange(kWidestCap));
    if (line.image.pad == 0) refuse("bad value for --pad: \"0\" is no " + padRange(line.image.cap));
    line.padGiven = std::string(value);
  } else if (name == "--crc-at") {
    line.fields.crcAt = numberFor(name, value, rules::kMostAddress, kAddress);
  } else if (name == "--length-at") {
    line.fields.lengthAt = numberFor(name, value, rules::kMostAddress, kAddress);
  } else if (name == "--field-order") {
    if (value != "little" && value != "big") {
      refuse("bad value for --field-order: " + shownValue(value) + " is neither little nor big");
    }
    line.fields.bigEndian = value == "big";
  } else if (name == "--max-size") {
    line.image.cap = numberFor(name, value, kWidestCap,
                               "size (1 to 0x4000000, 64 MiB, in decimal or as 0x and hex digits)");
    if (line.image.cap == 0) {
      refuse(
          "bad value for --max-size: \"0\" is no size (1 to 0x4000000, 64 MiB, in decimal or "
          "as 0x and hex digits)");
    }
  }
}

// Takes --format, --header, --crc, --section and --align: what is written,
// and the array's attributes.
void takeOutputOption(std::string_view name, std::string_view value, CommandLine& line) {
  if (name == "--format") {
    if (value == "array") {
      line.format = CommandLine::Format::kArray;
    } else if (value == "binary") {
      line.format = CommandLine::Format::kBinary;
    } else if (value == "incbin") {
      line.format = CommandLine::Format::kIncbin;
    } else {
      refuse("bad value for --format: " + shownValue(value) + " is none of array, binary, incbin");
    }
  } else if (name == "--compress") {
    // In the order of the rules' list: none, then lz4, deflate.
    const auto* known =
        std::find(std::begin(rules::kCompressions), std::end(rules::kCompressions), value);
    if (known == std::end(rules::kCompressions)) {
      std::string names;
      for (const char* algorithm : rules::kCompressions)
        names += (names.empty() ? "" : ", ") + std::string(algorithm);
      refuse("bad value for --compress: " + shownValue(value) + " is none of " + names);
    }
    line.compression = static_cast<Compression>(1 + (known - std::begin(rules::kCompressions)));
  } else if (name == "--window") {
    const std::string what = "window (" + std::to_string(kNarrowestWindowBits) + " to " +
                             std::to_string(kDefaultWindowBits) +
                             " bits: a history of 2^BITS bytes)";
    std::uint64_t bits = numberFor(name, value, kDefaultWindowBits, what);
    if (bits < kNarrowestWindowBits)
      refuse("bad value for --window: " + shownValue(value) + " is no " + what);
    line.windowBits = static_cast<int>(bits);
    line.windowGiven = true;
  } else if (name == "--merge") {
    if (value.empty()) refuse("bad value for --merge: the file name is empty");
    line.mergeFiles.emplace_back(value);
  } else if (name == "--header" || name == "--facts") {
    if (value.empty()) refuse("bad value for " + std::string(name) + ": the file name is empty");
    (name == "--header" ? line.headerFile : line.factsFile) = std::string(value);
  } else if (name == "--crc") {
    if (!crcAlgorithmNamed(value, line.crc)) {
      refuse("bad value for --crc: " + shownValue(value) + " is none of " + crcAlgorithmNames());
    }
  } else if (name == "--section") {
    if (value.empty() ||
        value.find_first_not_of(rules::kSectionCharacters) != std::string_view::npos) {
      refuse("bad value for --section: " + shownValue(value) +
             " is no section name (letters, digits, '_', '.' and '$')");
    }
    line.attributes.section = std::string(value);
  } else if (name == "--align") {
    const std::string what =
        "power of two (1, 2, 4, ... up to " + std::to_string(kWidestAlignment) + ")";
    const std::uint64_t align = numberFor(name, value, kWidestAlignment, what);
    if (align == 0 || (align & (align - 1)) != 0) {
      refuse("bad value for --align: " + shownValue(value) + " is no " + what);
    }
    line.attributes.align = align;
  } else {
    takeImageOption(name, value, line);
  }
}

// Takes one option into `line`; --help and --version are taken by the caller.
void takeOption(std::string_view arg, CommandLine& line) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  checkOptionForm(name, hasValue);
  const std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view();
  if (name == "--print-start") {
    line.printStart = true;
  } else if (name == "--quiet") {
    line.quiet = true;
  } else if (name == "--strict") {
    line.image.strict = line.strictGiven = true;
  } else if (name == "--warn") {
    line.image.strict = line.image.warn = true;
  } else if (name == "--progmem") {
    line.attributes.progmem = true;
  } else if (name == "--split") {
    line.image.split = true;
    const std::string gap = "gap (1 to " + hexNumber(rules::kMostAddress) +
                            " bytes without data, in decimal or as 0x and hex digits)";
    line.image.gap = hasValue ? numberFor(name, value, rules::kMostAddress, gap) : 1;
    if (line.image.gap == 0) refuse("bad value for --split: \"0\" is no " + gap);
  } else {
    takeOutputOption(name, value, line);
  }
}

// What the options ask of each other and of the array's name.
void checkTogether(const CommandLine& line) {
  if (line.image.pad > line.image.cap) {
    refuse("bad value for --pad: " + shownValue(line.padGiven) + " is no " +
           padRange(line.image.cap));
  }
  // Checked before any file is read: such a range keeps no byte of any data.
  if (line.image.start == ImageOptions::Start::kAddress && line.image.end != kNoEnd &&
      line.image.startAddress >= line.image.end) {
    refuse("the range kept is empty: --start=" + hexNumber(line.image.startAddress) +
           (line.image.startAddress == line.image.end ? " lies at --end=" : " lies past --end=") +
           hexNumber(line.image.end) +
           (line.image.startAddress == line.image.end ? ", whose byte --end leaves out" : ""));
  }
  if (line.strictGiven && line.image.warn) {
    refuse("--strict refuses what --warn warns of: give one of them");
  }
  if (line.image.split && line.format == CommandLine::Format::kBinary) {
    refuse(
        "--split writes one array per region, and --format=binary has no room for their "
        "addresses: give --format=array or --format=incbin");
  }
  if (line.windowGiven && line.compression != Compression::kDeflate) {
    refuse("--window sets deflate's window: give --compress=deflate too");
  }
  if (line.compression != Compression::kNone && !compressionBuilt()) {
    refuse(
        "--compress: this kestrabyne was built without liblz4 and zlib "
        "(KESTRABYNE_COMPRESSION=OFF, or they were not found), and compresses nothing");
  }
  if (line.fields.crcAt && line.crc == CrcAlgorithm::kNone) {
    refuse("--crc-at writes the CRC that --crc names: give --crc=ALGORITHM too");
  }
  const HeaderAttributes& a = line.attributes;
  if (line.headerFile.empty()) {
    if (line.crc != CrcAlgorithm::kNone && !line.fields.crcAt) {
      refuse("--crc goes in the header, or into the image with --crc-at: give --header=FILE too");
    }
    if (a.progmem || !a.section.empty() || a.align != 0) {
      refuse("--progmem, --section and --align are the header's: give --header=FILE too");
    }
    return;
  }
  if (a.progmem && !a.section.empty()) {
    refuse("--progmem places the array in flash itself; give it no --section");
  }
  if (line.action == CommandLine::Action::kConvert && !isIdentifier(line.arrayName)) {
    refuse("the array name " + shownValue(line.arrayName) +
           " is no C identifier, which a header needs (--header)");
  }
  if (line.action == CommandLine::Action::kConvert && isKeyword(line.arrayName)) {
    refuse("the array name " + shownValue(line.arrayName) +
           " is a keyword of C or C++, which both include the header (--header); give another");
  }
}

}  // namespace

bool isKeyword(std::string_view name) {
  // C11, C23 and C++17 (one list with kestrabyne_embed's): a header is
  // included from C and C++.
  static constexpr std::string_view kKeywords[] = {
#include "c_keywords.inc"
  };
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords);
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::vector<std::string_view> options, positional;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.rfind("--", 0) == 0) {
      options.push_back(arg);
    } else {
      positional.push_back(arg);
    }
  }
  for (const std::string_view option : options) {
    if (option == "--help" || option == "--version") {
      line.action = option == "--help" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
      // The other options go unread then, but for the banner's.
      line.quiet = std::find(options.begin(), options.end(), "--quiet") != options.end();
      return line;
    }
  }
  for (const std::string_view option : options) takeOption(option, line);
  if (positional.size() >= 2) {
    line.action = CommandLine::Action::kConvert;
    line.inputFile = positional[0];
    line.outputFile = positional[1];
    if (positional.size() == 3) line.arrayName = positional[2];
  }
  checkTogether(line);
  return line;
}

std::string helpText() {
  return std::string(kUsageLine) +
         "kestrabyne [options] <inputFilename> <outputFilename> [<arrayName>]\n"
         "Options may stand anywhere; after -- every argument is a file or array name.\n"
         "  --fill=BYTE             fill every byte no record gives with BYTE (default 0)\n"
         "  --start=lowest|ADDRESS  start at the lowest address that holds a byte, or at ADDRESS\n"
         "  --end=ADDRESS           leave out the data at ADDRESS and past it\n"
         "  --split[=GAP]           one array per region instead of one image: a new region\n"
         "                          begins where at least GAP bytes (default 1) hold no data;\n"
         "                          --max-size counts the regions' bytes together\n"
         "  --compress=ALGORITHM    hold the image compressed: lz4 (one LZ4 block) or deflate\n"
         "                          (a raw deflate stream); the header adds NAME_IMAGE_LENGTH\n"
         "  --window=BITS           deflate's window, 9 to 15 (default 15): 2^BITS bytes\n"
         "  --merge=FILE            add the data of FILE (Intel HEX or S-records, read by\n"
         "                          its own rules) to the image; a byte two files give\n"
         "                          different values is refused (may be repeated)\n"
         "  --pad=BYTES             fill the image up to a multiple of BYTES\n"
         "  --max-size=BYTES        refuse images longer than BYTES (default 0x200000, 2 MiB;\n"
         "                          at most 0x4000000, 64 MiB)\n"
         "  --format=FORM           array: the C array (the default); binary: the image's bytes\n"
         "                          alone; incbin: C source for ELF, COFF and Mach-O targets\n"
         "                          (GCC, Clang) whose\n"
         "                          assembler takes the bytes from OUTPUT.bin, written too,\n"
         "                          which compiles large images in a blink\n"
         "  --strict                refuse a record with a wrong start code, checksum, type,\n"
         "                          count or length, a file without an end-of-file record or\n"
         "                          with one before its last record, and overlapping data\n"
         "  --warn                  read as by default, but warn of each point --strict\n"
         "                          would refuse (at most 20, then how many more)\n"
         "  --header=FILE           also write a C header: the declarations, NAME_LENGTH,\n"
         "                          NAME_START and, with --crc, the image's CRC\n"
         "  --crc=ALGORITHM         the CRC in the header: " +
         crcAlgorithmNames() +
         "\n"
         "  --crc-at=ADDRESS        write the CRC into the image at ADDRESS (over every\n"
         "                          byte but its own)\n"
         "  --length-at=ADDRESS     write the image's length, 32 bits, into it at ADDRESS\n"
         "  --field-order=ORDER     little (the default) or big: the fields' byte order\n"
         "  --progmem               declare the array PROGMEM (AVR) in the header\n"
         "  --section=NAME          declare it in section NAME in the header (GCC, Clang)\n"
         "  --align=BYTES           declare it aligned to BYTES, a power of two (GCC, Clang)\n"
         "  --print-start           after converting, print start=ADDRESS, element 0's address\n"
         "  --quiet                 print no banner\n"
         "  --help                  print this help and convert nothing\n"
         "  --version               print the version and convert nothing\n"
         "BYTE, BYTES and ADDRESS are decimal, or 0x and hex digits. The input is Intel HEX,\n"
         "or S-records when its first line that is not blank begins with S and a digit\n"
         "(every S-record is checked in full); UTF-16 and UTF-32 text with its byte-order\n"
         "mark is read too. The image starts by default at the lowest base address of the\n"
         "data (for S-records, their lowest address rounded down to 64 KiB). The output and\n"
         "the header replace their files only once they are written whole.\n";
}
