// Command line: options, numbers, and the positional arguments.
#include "command_line.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "failure.h"
#include "text.h"

const char kUsageLine[] = "usage: Kestrabyne <inputFilename> <outputFilename>[<arrayName]\n";

namespace {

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

std::uint64_t numberFor(std::string_view option, std::string_view value, std::uint64_t most,
                        const char* what) {
  std::uint64_t number = 0;
  if (!readNumber(value, most, number)) {
    refuse("bad value for " + std::string(option) + ": " + quoted(value) + " is no " + what);
  }
  return number;
}

constexpr const char* kByte = "byte (0 to 255, in decimal or as 0x and hex digits)";
constexpr const char* kAddress = "address (0 to 0xFFFFFFFF, in decimal or as 0x and hex digits)";

// Takes one option into `line`; --help and --version are taken by the caller.
void takeOption(std::string_view arg, CommandLine& line) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view();
  const bool takesValue = name == "--fill" || name == "--start" || name == "--end";
  const bool flag = name == "--print-start" || name == "--help" || name == "--version";
  if (!takesValue && !flag) {
    refuse("unknown option " + quoted(name) + " (kestrabyne --help lists the options)");
  }
  if (takesValue && !hasValue) {
    refuse("option " + std::string(name) + " needs a value, given as " + std::string(name) +
           (name == "--fill"    ? "=BYTE"
            : name == "--start" ? "=lowest or =ADDRESS"
                                : "=ADDRESS"));
  }
  if (flag && hasValue) refuse("option " + std::string(name) + " takes no value");
  if (name == "--fill") {
    line.image.fill = static_cast<unsigned char>(numberFor(name, value, 0xFF, kByte));
  } else if (name == "--start" && value == "lowest") {
    line.image.start = ImageOptions::Start::kLowest;
  } else if (name == "--start") {
    line.image.startAddress = numberFor(name, value, 0xFFFFFFFF, kAddress);
    line.image.start = ImageOptions::Start::kAddress;
  } else if (name == "--end") {
    line.image.end = numberFor(name, value, 0xFFFFFFFF, kAddress);
  } else if (name == "--print-start") {
    line.printStart = true;
  }
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t first = 0;
  std::vector<std::string_view> options;
  for (; first < args.size() && args[first].rfind("--", 0) == 0; ++first) {
    if (args[first] == "--") {
      ++first;
      break;
    }
    options.push_back(args[first]);
  }
  for (const std::string_view option : options) {
    if (option == "--help" || option == "--version") {
      line.action = option == "--help" ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
      return line;
    }
  }
  for (const std::string_view option : options) takeOption(option, line);
  const std::size_t positional = args.size() - first;
  if (positional < 2) return line;
  line.action = CommandLine::Action::kConvert;
  line.inputFile = args[first];
  line.outputFile = args[first + 1];
  if (positional == 3) line.arrayName = args[first + 2];
  return line;
}

std::string helpText() {
  return std::string(kUsageLine) +
         "  --fill=BYTE             fill every byte no record gives with BYTE (default 0)\n"
         "  --start=lowest|ADDRESS  start at the lowest address that holds a byte, or at ADDRESS\n"
         "  --end=ADDRESS           leave out the data at ADDRESS and past it\n"
         "  --print-start           after converting, print start=ADDRESS, element 0's address\n"
         "  --help                  print this help and convert nothing\n"
         "  --version               print the version and convert nothing\n"
         "BYTE and ADDRESS are decimal, or 0x and hex digits. The image starts by default at\n"
         "the lowest base address of the data records.\n";
}
