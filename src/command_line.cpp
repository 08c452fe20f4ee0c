// Command line: options, numbers, and the positional arguments. Each
// option is a row of rules::kOptions (cmake/KestrabyneRules.cmake), which
// gives its form, the checks of its value, its line of --help and what it
// needs and refuses of the others (rules::kTogether); only where a value
// goes, and what no row can say (the range, the build, the array's name),
// is code here.
#include "command_line.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "failure.h"
#include "rules.h"
#include "text.h"

// Turns the program's arguments into one CommandLine, or throws Failure with a message at the
// first thing it refuses. parseCommandLine sorts options from positional arguments, answers --help
// and --version before it reads the rest, then hands each option to takeOption. That checks the
// option's form against kOptions, takes the flags and --split, and passes the others to
// takeOutputOption, which leaves what it does not know to takeImageOption. All of them write into
// the same CommandLine, so a repeated option replaces its earlier value, while --merge collects
// its files. Rules between options wait for checkTogether, after everything is read.
const char kUsageLine[] = "usage: Kestrabyne <inputFilename> <outputFilename>[<arrayName]\n";

namespace {

using rules::OptionKind;
using Row = rules::Option;

// Being noreturn, it lets the code after a check rely on what was checked, with no return of its
// own.
[[noreturn]] void refuse(const std::string& message) { throw Failure(message); }

// An option's value in a message: quoted, and cut after 64 characters.
std::string shownValue(std::string_view value) {
  constexpr std::size_t kShown = 64;
  std::size_t at = 0, characters = 0;
  // `at` counts bytes and `characters` counts UTF-8 characters, so the cut never splits a
  // character of several bytes.
  while (at < value.size() && characters < kShown) {
    at += utf8Width(value, at);
    ++characters;
  }
  // A value of exactly 64 characters ends here too, and is shown without the ellipsis.
  if (at >= value.size()) return quoted(value);
  return quoted(value.substr(0, at)) + "\xE2\x80\xA6";  // U+2026, an ellipsis
}

[[noreturn]] void refuseValue(const Row& row, std::string_view text, const std::string& why) {
  refuse("bad value for " + std::string(row.name) + ": " + shownValue(text) + " is " + why);
}

// A value as its row's kind reads it: the text, the number (a range's
// FROM, with its TO), and which of the choices (for --start, 1 for `lowest`).
struct Value {
  std::string_view text;
  std::uint64_t number = 0;
  std::size_t choice = 0;
  std::uint64_t to = 0;
};

enum class Reading { kNumber, kNoNumber, kPast };

// A number in decimal, or in hex after "0x" or "0X" (a leading 0 is no octal
// sign), into `value` while it is no more than `most`.
Reading readNumber(std::string_view text, std::uint64_t most, std::uint64_t& value) {
  unsigned radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return Reading::kNoNumber;
  bool past = false;
  value = 0;
  for (const char c : text) {
    unsigned digit = 16;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (radix == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (radix == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= radix) return Reading::kNoNumber;
    // Past `most` the digits are only checked: the value could overflow.
    if (!past) value = value * radix + digit;
    past = past || value > most;
  }
  return past ? Reading::kPast : Reading::kNumber;
}

// What a number of `kind` is, as the messages name it.
const char* nounOf(OptionKind kind) {
  switch (kind) {
    case OptionKind::kByte:
      return "a byte";
    case OptionKind::kAddress:
    case OptionKind::kPlaced:
      return "an address";
    case OptionKind::kLength:
      return "a length";
    case OptionKind::kPower:
      return "a power of two";
    case OptionKind::kBits:
      return "a number of bits";
    case OptionKind::kStart:
      return "lowest or an address";
    case OptionKind::kGap:
      return "a gap";
    default:
      return "a number";
  }
}

// The least number of `row` (a power of two's is 1), and as its row writes it.
std::uint64_t leastOf(const Row& row) { return row.kind == OptionKind::kPower ? 1 : row.least; }
std::string leastTextOf(const Row& row) {
  if (*row.leastText != '\0') return row.leastText;
  return row.kind == OptionKind::kPower ? "1" : "0";
}

// A number of `row`'s kind from its least to `most`, which messages write
// as `mostText`; refuses other text, saying what is wrong.
// `shown` is the value as given, where the number is a part of it.
std::uint64_t numberOf(const Row& row, std::string_view text, std::uint64_t most,
                       const std::string& mostText, std::string_view shown = {}) {
  const std::string range = std::string("(") + nounOf(row.kind) + " from " + leastTextOf(row) +
                            " to " + mostText + ", in decimal or as 0x and hex digits)";
  if (shown.empty()) shown = text;
  std::uint64_t value = 0;
  const Reading reading = readNumber(text, most, value);
  if (reading == Reading::kNoNumber) refuseValue(row, shown, "no number " + range);
  if (reading == Reading::kPast)
    refuseValue(row, shown, "past the most, " + mostText + " " + range);
  if (row.kind == OptionKind::kPower && (value == 0 || (value & (value - 1)) != 0)) {
    refuseValue(row, text, "no power of two " + range);
  }
  if (value < leastOf(row)) {
    refuseValue(row, text, "under the least, " + leastTextOf(row) + " " + range);
  }
  return value;
}

// The checkers of the values, one for each kind.
using Checker = Value (*)(const Row& row, std::string_view text);

Value noValue(const Row&, std::string_view text) { return {text}; }

Value numberValue(const Row& row, std::string_view text) {
  return {text, numberOf(row, text, row.most, row.mostText)};
}

Value startValue(const Row& row, std::string_view text) {
  if (text == "lowest") return {text, 0, 1};
  return numberValue(row, text);
}

// FROM..TO: two addresses up to the row's most, FROM below TO.
Value rangeValue(const Row& row, std::string_view text) {
  const std::string what = std::string("(a range FROM..TO of addresses from 0 to ") + row.mostText +
                           ", FROM below TO, each in decimal or as 0x and hex digits)";
  const std::size_t dots = text.find("..");
  Value value{text};
  const Reading from = dots == std::string_view::npos
                           ? Reading::kNoNumber
                           : readNumber(text.substr(0, dots), row.most, value.number);
  const Reading to = dots == std::string_view::npos
                         ? Reading::kNoNumber
                         : readNumber(text.substr(dots + 2), row.most, value.to);
  if (from == Reading::kNoNumber || to == Reading::kNoNumber) {
    refuseValue(row, text, "no range " + what);
  }
  if (from == Reading::kPast || to == Reading::kPast) {
    refuseValue(row, text, "past the most, " + std::string(row.mostText) + " " + what);
  }
  if (value.number >= value.to) refuseValue(row, text, "an empty range " + what);
  return value;
}

Value choiceValue(const Row& row, std::string_view text) {
  const std::string_view choices = row.choices;
  std::size_t index = 0;
  for (std::size_t at = 0; at <= choices.size(); ++index) {
    const std::size_t end = std::min(choices.find(", ", at), choices.size());
    if (choices.substr(at, end - at) == text) return {text, 0, index};
    at = end + 2;
  }
  refuseValue(row, text, "none of " + std::string(choices));
}

Value crcValue(const Row& row, std::string_view text) {
  for (std::size_t k = 0; k < std::size(rules::kCrcNames); ++k) {
    if (text == rules::kCrcNames[k]) return {text, 0, k};
  }
  refuseValue(row, text, "none of " + crcAlgorithmNames());
}

Value nameValue(const Row& row, std::string_view text) {
  if (text.empty() || text.find_first_not_of(rules::kSectionCharacters) != std::string_view::npos) {
    refuseValue(row, text, "no section name (letters, digits, '_', '.' and '$')");
  }
  return {text};
}

Value fileValue(const Row& row, std::string_view text) {
  if (text.empty()) refuseValue(row, text, "no file name");
  return {text};
}

// FILE, or FILE@ADDRESS: the last '@' followed by a number places a raw
// file (choice 1) at it; any other '@' is part of the name.
Value placedValue(const Row& row, std::string_view text) {
  const std::size_t at = text.rfind('@');
  std::uint64_t address = 0;
  if (at == std::string_view::npos ||
      readNumber(text.substr(at + 1), row.most, address) == Reading::kNoNumber) {
    return fileValue(row, text);
  }
  if (at == 0) refuseValue(row, text, "no file name before @ADDRESS");
  return {text.substr(0, at), numberOf(row, text.substr(at + 1), row.most, row.mostText, text), 1};
}

Checker checkerOf(OptionKind kind) {
  switch (kind) {
    case OptionKind::kFlag:
      return noValue;
    case OptionKind::kStart:
      return startValue;
    case OptionKind::kChoice:
      return choiceValue;
    case OptionKind::kCrc:
      return crcValue;
    case OptionKind::kName:
      return nameValue;
    case OptionKind::kFile:
      return fileValue;
    case OptionKind::kPlaced:
      return placedValue;
    case OptionKind::kRange:
      return rangeValue;
    default:
      return numberValue;  // byte, address, length, power, bits, gap
  }
}

// What is particular to each option, in the rows' order: where its value
// goes; for a number whose most depends on other options, that most (read
// once every option is); and whether it needs the compressors.
struct Taker {
  const char* name;
  void (*take)(CommandLine& line, const Value& value);
  std::uint64_t (*mostOf)(const CommandLine& line) = nullptr;
  bool compression = false;
};
using L = CommandLine;
using V = Value;
constexpr Taker kTakers[] = {
    {"--fill",
     [](L& l, const V& v) {
       l.image.fill = static_cast<unsigned char>(v.number);
       l.fillGiven = true;
     }},
    {"--start",
     [](L& l, const V& v) {
       l.image.start = v.choice == 1 ? ImageOptions::Start::kLowest : ImageOptions::Start::kAddress;
       if (v.choice == 0) l.image.startAddress = v.number;
     }},
    {"--end", [](L& l, const V& v) { l.image.end = v.number; }},
    {"--split",
     [](L& l, const V& v) {
       l.image.split = true;
       l.image.gap = v.number;
     }},
    {"--compress", [](L& l, const V& v) { l.compression = static_cast<Compression>(v.choice + 1); },
     nullptr, true},
    {"--window",
     [](L& l, const V& v) {
       l.windowBits = static_cast<int>(v.number);
       l.windowGiven = true;
     },
     nullptr, true},
    {"--merge",
     [](L& l, const V& v) {
       const std::string file(v.text);
       l.mergeFiles.push_back(v.choice == 1 ? InputFile(file, v.number) : InputFile(file));
     }},
    // The padding is no more than the cap, which --max-size may give after it.
    {"--pad",
     [](L& l, const V& v) {
       l.image.pad = v.number;
       l.padGiven = std::string(v.text);
     },
     [](const L& l) { return l.image.cap; }},
    {"--max-size", [](L& l, const V& v) { l.image.cap = v.number; }},
    {"--format", [](L& l, const V& v) { l.format = static_cast<CommandLine::Format>(v.choice); }},
    {"--record-bytes",
     [](L& l, const V& v) {
       l.recordBytes = static_cast<unsigned>(v.number);
       l.recordBytesGiven = true;
     }},
    {"--entry",
     [](L& l, const V& v) {
       l.entry = static_cast<std::uint32_t>(v.number);
       l.entryGiven = true;
     }},
    {"--word", [](L& l, const V& v) { l.word.bits = v.choice == 0 ? 16 : 32; }},
    {"--word-order",
     [](L& l, const V& v) {
       l.word.bigEndian = v.choice == 1;
       l.wordOrderGiven = true;
     }},
    {"--object-like", [](L& l, const V& v) { l.objectLike = std::string(v.text); }},
    {"--strict", [](L& l, const V&) { l.image.strict = l.strictGiven = true; }},
    {"--warn", [](L& l, const V&) { l.image.strict = l.image.warn = true; }},
    {"--header", [](L& l, const V& v) { l.headerFile = std::string(v.text); }},
    {"--facts", [](L& l, const V& v) { l.factsFile = std::string(v.text); }},
    {"--crc", [](L& l, const V& v) { l.crc = static_cast<CrcAlgorithm>(v.choice + 1); }},
    {"--crc-at", [](L& l, const V& v) { l.fields.crcAt = v.number; }},
    {"--crc-over",
     [](L& l, const V& v) {
       l.fields.crcOver = CrcRange{v.number, v.to};
     }},
    {"--length-at", [](L& l, const V& v) { l.fields.lengthAt = v.number; }},
    {"--field-order", [](L& l, const V& v) { l.fields.bigEndian = v.choice == 1; }},
    {"--progmem", [](L& l, const V&) { l.attributes.progmem = true; }},
    {"--section", [](L& l, const V& v) { l.attributes.section = std::string(v.text); }},
    {"--align", [](L& l, const V& v) { l.attributes.align = v.number; }},
    {"--print-start", [](L& l, const V&) { l.printStart = true; }},
    {"--quiet", [](L& l, const V&) { l.quiet = true; }},
    // Taken by parseCommandLine before any other.
    {"--help", [](L&, const V&) {}},
    {"--version", [](L&, const V&) {}},
};
constexpr bool takersInRowsOrder() {
  if (std::size(kTakers) != std::size(rules::kOptions)) return false;
  for (std::size_t k = 0; k < std::size(kTakers); ++k) {
    if (std::string_view(kTakers[k].name) != rules::kOptions[k].name) return false;
  }
  return true;
}
static_assert(takersInRowsOrder(), "a taker for each option, in the rows' order");
static_assert(static_cast<int>(CommandLine::Format::kIncbin) == 2 &&
                  static_cast<int>(CommandLine::Format::kObject) == 3 &&
                  static_cast<int>(CommandLine::Format::kSrec) == 5,
              "--format's choices in order");

// The index of the option `name`, in the rows and the takers alike.
std::size_t indexOf(std::string_view name) {
  for (std::size_t k = 0; k < std::size(rules::kOptions); ++k) {
    if (name == rules::kOptions[k].name) return k;
  }
  refuse("unknown option " + shownValue(name) + " (kestrabyne --help lists the options)");
}

// How an option's value is written: its choices, or the row's VALUE.
std::string valueForm(const Row& row) {
  if (row.kind != OptionKind::kChoice) return row.value;
  std::string choices = row.choices;
  const std::size_t last = choices.rfind(", ");
  if (last != std::string::npos) choices.replace(last, 2, " or =");
  for (std::size_t at = choices.find(", "); at != std::string::npos;
       at = choices.find(", ", at + 3))
    choices.replace(at, 2, ", =");
  return choices;
}

// Refuses a value where there must be none, and none where there must be one.
void checkForm(const Row& row, bool hasValue) {
  const std::string name = row.name;
  if (row.kind == OptionKind::kFlag && hasValue) refuse("option " + name + " takes no value");
  if (row.kind != OptionKind::kFlag && !row.optional && !hasValue) {
    refuse("option " + name + " needs a value, given as " + name + "=" + valueForm(row));
  }
}

// The options given, by their index in rules::kOptions, each with its last
// value (an optional one left out: its default).
struct Given {
  bool given = false;
  std::string_view text;
};

// An option whose value is checked once every option is read.
struct Later {
  std::size_t index;
  std::string_view text;
};

// Takes one option into `line`, or into `later`; --help and --version are
// taken by the caller.
void takeOption(std::string_view arg, CommandLine& line, std::vector<Later>& later,
                std::vector<Given>& given) {
  const std::size_t equals = arg.find('=');
  const std::size_t index = indexOf(arg.substr(0, equals));
  const Row& row = rules::kOptions[index];
  const bool hasValue = equals != std::string_view::npos;
  checkForm(row, hasValue);
  // An optional value, left out, is the row's default.
  const std::string_view text = hasValue ? arg.substr(equals + 1) : row.defaultText;
  given[index] = {true, text};
  if (kTakers[index].mostOf != nullptr) {
    later.push_back({index, text});
  } else {
    kTakers[index].take(line, checkerOf(row.kind)(row, text));
  }
}

// Takes the options whose most depends on the others.
void takeLater(const std::vector<Later>& later, CommandLine& line) {
  for (const Later& option : later) {
    const Row& row = rules::kOptions[option.index];
    const std::uint64_t most = kTakers[option.index].mostOf(line);
    const std::string mostText = most == row.most ? row.mostText : hexNumber(most, 1);
    kTakers[option.index].take(line, {option.text, numberOf(row, option.text, most, mostText)});
  }
}

bool isIdentifier(std::string_view name) {
  // The empty test must come first, as name[0] needs a character. The first character has its own
  // set, and then the whole name is checked against the full one.
  return !name.empty() &&
         std::string_view(rules::kIdentifierFirst).find(name[0]) != std::string_view::npos &&
         name.find_first_not_of(rules::kIdentifierCharacters) == std::string_view::npos;
}

// What the options ask of the array's name, which a header declares.
void checkArrayName(const CommandLine& line) {
  if (line.action == CommandLine::Action::kConvert && !isIdentifier(line.arrayName)) {
    refuse("the array name " + shownValue(line.arrayName) +
           " is no C identifier, which a header needs (--header)");
  }
  if (line.action == CommandLine::Action::kConvert && isKeyword(line.arrayName)) {
    refuse("the array name " + shownValue(line.arrayName) +
           " is a keyword of C or C++, which both include the header (--header); give another");
  }
}

// The name --format gives `form`, from its row's choices.
std::string formName(CommandLine::Format form) {
  std::string_view choices = rules::kOptions[indexOf("--format")].choices;
  for (int k = 0; k < static_cast<int>(form); ++k) choices.remove_prefix(choices.find(", ") + 2);
  return std::string(choices.substr(0, choices.find(", ")));
}

// What the flash files' forms ask of the other options.
void checkFlashFile(const CommandLine& line) {
  if ((line.recordBytesGiven || line.entryGiven) && !line.flashFile()) {
    refuse(std::string(line.recordBytesGiven ? "--record-bytes" : "--entry") +
           " is of the records that --format=ihex and --format=srec write: give one of them");
  }
  if (!line.flashFile()) return;
  const std::string form =
      line.format == CommandLine::Format::kIhex ? "--format=ihex" : "--format=srec";
  if (line.compression != Compression::kNone) {
    refuse("--compress packs the image into a C array, and " + form +
           " writes it as records to flash: give one of them");
  }
  const char* counted = line.fields.crcAt                 ? "--crc-at"
                        : line.fields.lengthAt            ? "--length-at"
                        : line.fields.crcOver             ? "--crc-over"
                        : line.crc != CrcAlgorithm::kNone ? "--crc"
                                                          : nullptr;
  if (counted != nullptr && !line.fillGiven) {
    refuse(std::string(counted) + " counts every byte of the image, and " + form +
           " without --fill leaves the gaps unwritten, which hold erased flash once flashed, "
           "not 0x00: give --fill=BYTE, the erased value (0xFF for most flash)");
  }
  if (line.attributes.progmem || !line.attributes.section.empty() || line.attributes.align != 0) {
    refuse("--progmem, --section and --align place an array, and " + form +
           " writes none (its header gives the macros alone)");
  }
}

// Which of `others`, options or option=choice between | (a row's NEEDS or
// REFUSES), is given: its index and its text in `others`, or none.
struct Named {
  bool given = false;
  std::size_t index = 0;
  std::string_view text;
};
Named givenOf(std::string_view others, const std::vector<Given>& given) {
  Named first;  // the first of them, given or not
  for (std::size_t at = 0; at <= others.size();) {
    const std::size_t end = std::min(others.find('|', at), others.size());
    const std::string_view other = others.substr(at, end - at);
    const std::size_t equals = other.find('=');
    const std::size_t index = indexOf(other.substr(0, equals));
    const bool chosen = equals == std::string_view::npos || given[index].text == other.substr(equals + 1);
    const Named named{given[index].given && chosen, index, other};
    if (named.given) return named;
    if (at == 0) first = named;
    at = end + 1;
  }
  return first;
}

// What to do of a broken rule, after its reason.
std::string remedy(const rules::Together& rule, const Named& other) {
  const Row& row = rules::kOptions[other.index];
  if (rule.rule == rules::Together::kNeeds) {
    const bool bare = other.text.find('=') == std::string_view::npos && row.kind != OptionKind::kFlag &&
                      !row.optional;
    return ": give " + std::string(other.text) + (bare ? "=" + std::string(row.value) : "") + " too";
  }
  const std::size_t equals = other.text.find('=');
  if (equals == std::string_view::npos) {
    return row.kind == OptionKind::kFlag ? ": give one of them" : "; give it no " + std::string(row.name);
  }
  // A choice refused: the others.
  std::string give;
  const std::string_view choices = row.choices;
  for (std::size_t at = 0; at <= choices.size();) {
    const std::size_t end = std::min(choices.find(", ", at), choices.size());
    const std::string_view choice = choices.substr(at, end - at);
    if (choice != other.text.substr(equals + 1)) {
      give += (give.empty() ? ": give " : " or ") + std::string(row.name) + "=" + std::string(choice);
    }
    at = end + 2;
  }
  return give;
}

// What the options ask of each other and of the array's name: the rows'
// NEEDS and REFUSES, and what no row can say.
void checkTogether(const CommandLine& line, const std::vector<Given>& given) {
  // Checked before any file is read: such a range keeps no byte of any data.
  if (line.image.start == ImageOptions::Start::kAddress && line.image.end != kNoEnd &&
      line.image.startAddress >= line.image.end) {
    refuse("the range kept is empty: --start=" + hexNumber(line.image.startAddress) +
           (line.image.startAddress == line.image.end ? " lies at --end=" : " lies past --end=") +
           hexNumber(line.image.end) +
           (line.image.startAddress == line.image.end ? ", whose byte --end leaves out" : ""));
  }
  for (const rules::Together& rule : rules::kTogether) {
    if (!given[rule.option].given) continue;
    const Named other = givenOf(rule.others, given);
    if (other.given == (rule.rule == rules::Together::kRefuses)) {
      refuse(std::string(rule.reason) + remedy(rule, other));
    }
  }
  if (line.word.bits != 0 && line.format != CommandLine::Format::kArray) {
    refuse("--word writes the array form's values as words, and --format=" +
           formName(line.format) + " has no array: give --format=array");
  }
  if (line.format == CommandLine::Format::kObject && line.objectLike.empty()) {
    refuse(
        "--format=object writes an object for the target of a model object: give "
        "--object-like=FILE, an object the target's compiler made (cc -c) with the build's flags");
  }
  if (line.compression != Compression::kNone && !compressionBuilt()) {
    refuse(
        "--compress: this kestrabyne was built without liblz4 and zlib "
        "(KESTRABYNE_COMPRESSION=OFF, or they were not found), and compresses nothing");
  }
  checkFlashFile(line);
  if (!line.headerFile.empty()) checkArrayName(line);
}

// The help's text column, and the most a line of it holds: under 80.
constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kHelpWidth = 79;

// Appends `text` to `out`, whose last line holds `used` characters, wrapped
// at spaces so that no line passes kHelpWidth; each further line begins
// with `indent` spaces.
void appendWrapped(std::string& out, std::size_t used, std::string_view text, std::size_t indent) {
  bool lineEmpty = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (!lineEmpty && used + 1 + (end - at) > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      used = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++used;
    }
    out.append(text.substr(at, end - at));
    used += end - at;
    lineEmpty = false;
    at = end + 1;
  }
  out += '\n';
}

// The line of --help for `row`, wrapped.
void appendOptionHelp(std::string& out, const Row& row, bool needsCompression) {
  std::string form = std::string("  ") + row.name;
  if (row.kind != OptionKind::kFlag) {
    form += row.optional ? "[=" + std::string(row.value) + "]" : "=" + std::string(row.value);
  }
  std::string help = row.help;
  if (row.kind == OptionKind::kCrc) help += ": " + crcAlgorithmNames();
  if (needsCompression && !compressionBuilt()) help = "(not in this build) " + help;
  if (form.size() + 2 > kHelpColumn) form += "\n";
  const std::size_t used = form.back() == '\n' ? 0 : form.size();
  out += form + std::string(kHelpColumn - used, ' ');
  appendWrapped(out, kHelpColumn, help, kHelpColumn);
}

}  // namespace

// The match is exact and minds case, so "Int" is no keyword. The include puts the list straight
// between the braces, so that file may hold only what can stand in an initializer of strings.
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
  std::vector<Later> later;
  std::vector<Given> given(std::size(rules::kOptions));
  for (const std::string_view option : options) takeOption(option, line, later, given);
  takeLater(later, line);
  if (positional.size() >= 2) {
    line.action = CommandLine::Action::kConvert;
    line.inputFile = positional[0];
    line.outputFile = positional[1];
    if (positional.size() == 3) line.arrayName = positional[2];
  }
  checkTogether(line, given);
  // Without --fill a flash file writes only the bytes records gave.
  line.image.keepGiven = line.flashFile() && !line.fillGiven;
  return line;
}

std::string helpText() {
  std::string text = std::string(kUsageLine) +
                     "kestrabyne [options] <inputFilename> <outputFilename> [<arrayName>]\n"
                     "Options may stand anywhere; after -- every argument is a file or array "
                     "name.\n";
  std::vector<std::string> numbers;  // the values that are numbers, each once
  for (std::size_t k = 0; k < std::size(rules::kOptions); ++k) {
    const Row& row = rules::kOptions[k];
    appendOptionHelp(text, row, kTakers[k].compression);
    std::vector<std::string> values = {row.kind == OptionKind::kStart ? "ADDRESS" : row.value};
    if (row.kind == OptionKind::kRange) values = {"FROM", "TO"};
    const bool number = checkerOf(row.kind) == numberValue || row.kind == OptionKind::kStart ||
                        row.kind == OptionKind::kRange;
    for (const std::string& value : values) {
      if (number && std::find(numbers.begin(), numbers.end(), value) == numbers.end()) {
        numbers.push_back(value);
      }
    }
  }
  std::string named;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    named += (k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ") + numbers[k];
  }
  appendWrapped(text, 0,
                named +
                    " are numbers: decimal, or 0x and hex digits (a leading 0 is no octal sign). "
                    "The input is Intel HEX, or S-records when its first line that is not blank "
                    "begins with S and a digit (every S-record is checked in full); UTF-16 and "
                    "UTF-32 text with its byte-order mark is read too. The image starts by "
                    "default at the lowest base address of the data (for S-records, their lowest "
                    "address rounded down to 64 KiB). The output and the header replace their "
                    "files only once they are written whole.",
                0);
  return text;
}
