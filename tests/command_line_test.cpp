// The command line read in-process: each option's values from the shared
// table of cases, the options' forms, what they ask of each other, --help.
#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "compression.h"
#include "failure.h"
#include "rules.h"
#include "test_support.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The message parseCommandLine throws for `args`, or "" when it takes them.
std::string refusal(const Args& args) {
  // Only a Failure becomes text here, so another kind of exception escapes and fails the calling
  // test. An empty return means the arguments were taken, which is why the tests compare against
  // "" for acceptance.
  try {
    parseCommandLine(args);
  } catch (const Failure& e) {
    return e.what();
  }
  return "";
}

// One row of the table. `line` is its line in the file, kept for traces. `verdict` is "ok" or
// "refused", and `what` depends on it: for "ok" the value in the form taken() writes, for
// "refused" the words that follow " is " in the message.
struct OptionCase {
  int line;
  std::string option, value, verdict, what;
};

// The cases of tests/option_cases.txt, which kestrabyne_embed's tests read too.
std::vector<OptionCase> optionCases() {
  // The path is built on the source directory fixed at compile time, so the test finds the table
  // from whatever directory it is run in.
  std::istringstream text(
      testing_support::readFile(fs::path(KESTRABYNE_SOURCE_DIR) / "tests" / "option_cases.txt"));
  std::vector<OptionCase> cases;
  int number = 0;
  for (std::string line; std::getline(text, line);) {
    // Counted before comments and blank lines are skipped, so the number in a trace is the line's
    // place in the file and not its place among the cases.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CR LF
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    // Splits at each tab and keeps empty fields, which an empty value in the table needs. For
    // "--fill", "1", "ok", "1" the tabs lie at 6, 8 and 11, giving four fields. After the last tab
    // find() returns npos, substr() then takes the rest of the line, and the loop leaves before
    // npos + 1 could wrap `at` to 0.
    for (std::size_t at = 0, tab;; at = tab + 1) {
      tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
    }
    // EXPECT and not ASSERT, because an ASSERT returns void and this function returns a vector.
    // The test goes on after a malformed line, so the next line has to keep it from being indexed.
    EXPECT_EQ(fields.size(), 4u) << "option_cases.txt:" << number;
    if (fields.size() == 4) cases.push_back({number, fields[0], fields[1], fields[2], fields[3]});
  }
  return cases;
}

// What each option leaves in the command line, as the cases write a value
// read: a number in decimal, else the text.
std::string taken(const std::string& option, const CommandLine& l) {
  const auto number = [](std::uint64_t n) { return std::to_string(n); };
  // The readers are stored as functions so that only the one asked for runs. Some are valid only
  // when their option was given: those of --compress and --crc subtract 1 from an enum, and a
  // value of 0 would index before the table's start.
  const std::map<std::string, std::function<std::string()>> of = {
      {"--fill", [&] { return number(l.image.fill); }},
      {"--start",
       [&] {
         // The start is either the word or an address, so startAddress is read only when the start
         // is not kLowest.
         return l.image.start == ImageOptions::Start::kLowest ? "lowest"
                                                              : number(l.image.startAddress);
       }},
      {"--end", [&] { return number(l.image.end); }},
      {"--crc-at", [&] { return number(l.fields.crcAt.value_or(~0ull)); }},
      {"--crc-over",
       [&] {
         // An absent range reads as two numbers of 64 one bits, 18446744073709551615, so an option
         // that was parsed but not stored shows as a mismatch instead of passing for a range of
         // zeros.
         const CrcRange range = l.fields.crcOver.value_or(CrcRange{~0ull, ~0ull});
         return number(range.from) + ".." + number(range.to);
       }},
      {"--length-at", [&] { return number(l.fields.lengthAt.value_or(~0ull)); }},
      {"--split", [&] { return l.image.split ? number(l.image.gap) : "no split"; }},
      {"--pad", [&] { return number(l.image.pad); }},
      {"--max-size", [&] { return number(l.image.cap); }},
      {"--window", [&] { return number(static_cast<std::uint64_t>(l.windowBits)); }},
      {"--align", [&] { return number(l.attributes.align); }},
      {"--compress", [&] { return rules::kCompressions[static_cast<int>(l.compression) - 1]; }},
      {"--format",
       [&] {
         // Indexed by the enum's number, so the names must stand in the order of the format enum's
         // values. A format added in the middle of one has to be added at the same place in the
         // other.
         const char* const forms[] = {"array", "binary", "incbin", "object", "ihex", "srec"};
         return forms[static_cast<int>(l.format)];
       }},
      {"--record-bytes", [&] { return number(l.recordBytes); }},
      {"--entry", [&] { return l.entryGiven ? number(l.entry) : "no entry"; }},
      {"--field-order", [&] { return l.fields.bigEndian ? "big" : "little"; }},
      {"--word", [&] { return number(static_cast<std::uint64_t>(l.word.bits)); }},
      {"--word-order", [&] { return l.word.bigEndian ? "big" : "little"; }},
      {"--crc", [&] { return rules::kCrcNames[static_cast<int>(l.crc) - 1]; }},
      {"--section", [&] { return l.attributes.section; }},
      // A raw file as FILE@ADDRESS, the address in decimal.
      {"--merge",
       [&] {
         // --merge collects files, and the last is the one under test. A raw file x.bin at 0x10 is
         // written "x.bin@16". The empty result is spelled std::string() because both returns of
         // the lambda must have one type.
         if (l.mergeFiles.empty()) return std::string();
         const InputFile& file = l.mergeFiles.back();
         return file.raw ? file.name + "@" + number(file.address) : file.name;
       }},
      {"--header", [&] { return l.headerFile; }},
      {"--facts", [&] { return l.factsFile; }},
      {"--object-like", [&] { return l.objectLike; }},
  };
  // An option without a reader gives a text that matches no sensible expectation, so a new option
  // in the table fails its case with its name in the output instead of throwing.
  const auto found = of.find(option);
  return found == of.end() ? "no reader for " + option : found->second();
}

// What an option needs beside it to be read alone.
Args companions(const std::string& option) {
  // Without these the parser would refuse the line for the missing partner, and the case would say
  // nothing about the value itself. A new rule that makes an option need another calls for an
  // entry here if the table has cases for that option.
  if (option == "--align" || option == "--section" || option == "--crc") return {"--header=x.h"};
  if (option == "--crc-at") return {"--crc=crc32"};
  // --format=object reads its model only when it converts.
  if (option == "--format") return {"--object-like=m.o"};
  // Two are needed because the needs chain: the range needs a --crc, and a --crc needs a place to
  // go, here the header.
  if (option == "--crc-over") return {"--crc=crc32", "--header=x.h"};
  if (option == "--window") return {"--compress=deflate"};
  if (option == "--word-order") return {"--word=16"};
  if (option == "--record-bytes" || option == "--entry") return {"--format=ihex"};
  return {};
}

// Every value of the shared cases: the verdict, the value read, and the
// words after the value in the message, which kestrabyne_embed's agree with.
TEST(CommandLine, ReadsTheSharedOptionCases) {
  const std::vector<OptionCase> cases = optionCases();
  // Keeps the test from passing with nothing checked when the table is empty or cut short, since
  // the loop below would then run few times or not at all.
  ASSERT_GT(cases.size(), 100u);
  for (const OptionCase& c : cases) {
    SCOPED_TRACE("option_cases.txt:" + std::to_string(c.line) + ": " + c.option + "=" + c.value);
    Args args = companions(c.option);
    args.insert(args.end(), {c.option + "=" + c.value, "in.hex", "out.c"});
    const bool needsCompression = c.option == "--compress" || c.option == "--window";
    // A value that is good in itself is still refused by a build without the libraries, so only
    // the build's message can be checked. Refused cases skip this branch: a bad value must give
    // its own message in either build.
    if (c.verdict == "ok" && needsCompression && !compressionBuilt()) {
      EXPECT_NE(refusal(args).find("built without liblz4 and zlib"), std::string::npos);
    } else if (c.verdict == "ok") {
      EXPECT_EQ(refusal(args), "");
      // The second parse throws when the arguments are refused, and that would end the test.
      // Testing again lets the EXPECT above report the failure and the loop go on to the next
      // case.
      if (refusal(args).empty()) {
        EXPECT_EQ(taken(c.option, parseCommandLine(args)), c.what);
      }
    } else {
      // A verdict that is neither "ok" nor "refused", such as a misspelt one, ends the test here
      // instead of being taken for a refusal.
      ASSERT_EQ(c.verdict, "refused");
      // The whole message is compared, not a part of it. The leading :: in front of quoted turns
      // off argument-dependent lookup, which for a std::string could also find std::quoted.
      EXPECT_EQ(refusal(args),
                "error: bad value for " + c.option + ": " + ::quoted(c.value) + " is " + c.what);
    }
  }
}

// The cases hold every option that takes a value, each taken and refused.
TEST(CommandLine, SharedCasesCoverEveryValue) {
  const std::vector<OptionCase> cases = optionCases();
  for (const rules::Option& row : rules::kOptions) {
    // Flags take no value, so the table can hold no value of theirs to take or refuse.
    if (row.kind == rules::OptionKind::kFlag) continue;
    SCOPED_TRACE(row.name);
    // Looks for a case of this row with the given verdict. "*" stands for whatever value the case
    // has, while "" asks for a case whose value is really empty.
    const auto has = [&](const std::string& value, const char* verdict) {
      return std::any_of(cases.begin(), cases.end(), [&](const OptionCase& c) {
        return c.option == row.name && c.verdict == verdict && (value == "*" || c.value == value);
      });
    };
    EXPECT_TRUE(has("*", "ok"));
    EXPECT_TRUE(has("*", "refused"));
    EXPECT_TRUE(has("", "refused")) << "an empty value";
    // A number's limits are taken, as the row writes them (a raw file's
    // address after "x.bin@"; a range's from the least to the most).
    if (row.kind == rules::OptionKind::kRange) {
      // One case covers both ends of a range: it must run from 0 to the row's most and be taken.
      EXPECT_TRUE(has(std::string("0..") + row.mostText, "ok"));
    } else if (*row.mostText != '\0') {
      const std::string file = row.kind == rules::OptionKind::kPlaced ? "x.bin@" : "";
      EXPECT_TRUE(has(file + row.mostText, "ok")) << row.mostText;
      // A row that writes no least falls back on its kind: "1" for a power, as 0 is no power of
      // two, and "0" for the other kinds. For a placed file the address gets its file in front, as
      // in "x.bin@0".
      const std::string least = *row.leastText != '\0'                  ? row.leastText
                                : row.kind == rules::OptionKind::kPower ? "1"
                                                                        : "0";
      EXPECT_TRUE(has(file + least, "ok")) << least;
    }
  }
}

// The options' forms: where they stand, a value or none, the last of one
// given twice, and --help and --version over everything else.
TEST(CommandLine, OptionForms) {
  const struct {
    const char* name;
    Args args;
    std::string refusal;  // "" when taken
  } cases[] = {
      {"an unknown option",
       {"--bogus", "a", "b"},
       "error: unknown option \"--bogus\" (kestrabyne --help lists the options)"},
      {"a prefix of an option",
       {"--fil=1", "a", "b"},
       "error: unknown option \"--fil\" (kestrabyne --help lists the options)"},
      {"no value",
       {"--fill", "0xFF", "a", "b"},
       "error: option --fill needs a value, given as --fill=BYTE"},
      {"no value of a choice",
       {"--format", "a", "b"},
       "error: option --format needs a value, given as --format=array, =binary, =incbin, =object, "
       "=ihex or =srec"},
      {"no value of two choices",
       {"--field-order", "a", "b"},
       "error: option --field-order needs a value, given as --field-order=little or =big"},
      {"a value for a flag",
       {"--print-start=1", "a", "b"},
       "error: option --print-start takes no value"},
      {"an empty value for a flag", {"--quiet=", "a", "b"}, "error: option --quiet takes no value"},
      {"a long value is cut",
       {"--fill=" + std::string(100, '7'), "a", "b"},
       "error: bad value for --fill: \"" + std::string(64, '7') +
           "\"\xE2\x80\xA6 is past the most, 255 (a byte from 0 to 255, in decimal or as 0x "
           "and hex digits)"},
      {"--split without a gap", {"--split", "a", "b"}, ""},
      {"after -- an option is a name", {"a", "--", "b", "--bogus"}, ""},
      {"--help over a bad option", {"--bogus", "--fill=256", "--help"}, ""},
      {"--version over a bad option", {"--version", "--strict", "--warn"}, ""},
  };
  // The messages are compared in full, so a changed word in one has to be changed here too. The
  // long value shows the cut: of 100 sevens 64 are quoted, and the ellipsis, three bytes in UTF-8,
  // follows the closing quote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.args), c.refusal);
  }
  // Options may stand before and after the names. A repeated --fill keeps the last value, 2, while
  // --merge adds up: the inputs are "a", then m1 and m2 in the order given. "b" is the output and
  // is not among them.
  CommandLine line =
      parseCommandLine({"--fill=1", "--merge=m1", "a", "b", "--fill=2", "--merge=m2"});
  EXPECT_EQ(line.image.fill, 2);
  EXPECT_EQ(line.inputNames(), (Args{"a", "m1", "m2"}));
  line = parseCommandLine({"--split", "a", "b"});
  EXPECT_TRUE(line.image.split);
  // A bare --split is not the same as no --split: it sets the flag and a gap of 1.
  EXPECT_EQ(line.image.gap, 1u);
  // Everything after -- is a name even if it starts with dashes, so the third name, the array's,
  // becomes "--bogus" and the action is still to convert.
  line = parseCommandLine({"a", "--", "b", "--bogus"});
  EXPECT_EQ(line.action, CommandLine::Action::kConvert);
  EXPECT_EQ(line.arrayName, "--bogus");
  // --help wins over the unknown option ahead of it, and the --quiet given before both is still
  // recorded.
  line = parseCommandLine({"--quiet", "--bogus", "--help"});
  EXPECT_EQ(line.action, CommandLine::Action::kHelp);
  EXPECT_TRUE(line.quiet);
  // Too few names is no Failure: the parse returns with the action kUsage, so a caller has to look
  // at the action before it uses the names.
  EXPECT_EQ(parseCommandLine({"--fill=1", "a"}).action, CommandLine::Action::kUsage);
  // With four names the third is not taken for the array's name, which stays "image".
  EXPECT_EQ(parseCommandLine({"a", "b", "c", "d"}).arrayName, "image");
}

// What the options ask of each other and of the array's name.
const char kHeader[] = "--header=x.h";
// The order of `args` counts, since some cases test which option comes first. The list may not be
// empty, because the test looks at its last element to tell whether an array name was given.
struct TogetherCase {
  const char* name;
  Args args;            // ahead of the file names, but for the array's name
  std::string refusal;  // "" when taken
};
// A parse throws a single message, so each case pins one text. Where a line breaks more than one
// rule, the expected text also fixes which of them is reported.
const TogetherCase kTogetherCases[] = {
    {"--strict with --warn",
     {"--strict", "--warn"},
     "error: --strict refuses what --warn warns of: give one of them"},
    {"--split with --format=binary",
     {"--split", "--format=binary"},
     "error: --split writes one array per region, and --format=binary has no room for their "
     "addresses: give --format=array or --format=incbin or --format=object or --format=ihex or "
     "--format=srec"},
    {"--format=object without its model",
     {"--format=object"},
     "error: --format=object writes an object for the target of a model object: give "
     "--object-like=FILE, an object the target's compiler made (cc -c) with the build's flags"},
    {"--format=object with its model", {"--format=object", "--object-like=m.o", "--split"}, ""},
    {"--window without deflate",
     {"--window=10"},
     "error: --window is deflate's window: give --compress=deflate too"},
    {"--word-order without --word",
     {"--word-order=big"},
     "error: --word-order orders the bytes of --word's words: give --word=BITS too"},
    {"--word with --format=binary",
     {"--word=16", "--format=binary"},
     "error: --word writes the array form's values as words, and --format=binary has no array: "
     "give --format=array"},
    {"--word with --format=incbin",
     {"--word=32", "--format=incbin"},
     "error: --word writes the array form's values as words, and --format=incbin has no array: "
     "give --format=array"},
    {"--word with --compress",
     {"--word=16", "--compress=lz4"},
     "error: --word writes the image's own bytes as words, and --compress a payload of bytes; "
     "give it no --compress"},
    {"--word with --split and --format=array", {"--word=16", "--word-order=big", "--split"}, ""},
    {"--crc-at without --crc",
     {"--crc-at=0"},
     "error: --crc-at writes the CRC that --crc names: give --crc=ALGORITHM too"},
    {"--crc without a place",
     {"--crc=crc32"},
     "error: --crc goes in the header, or into the image with --crc-at: give --header=FILE too"},
    {"--crc into the image", {"--crc=crc32", "--crc-at=4"}, ""},
    {"--crc-over without --crc",
     {kHeader, "--crc-over=0..4", "--length-at=4"},
     "error: --crc-over sets the range of the CRC that --crc names: give --crc=ALGORITHM too"},
    {"--crc-over with a place",
     {"--crc=crc32", "--crc-over=0..4"},
     "error: --crc goes in the header, or into the image with --crc-at: give --header=FILE too"},
    {"--crc over a range into the image", {"--crc=crc32", "--crc-over=8..16", "--crc-at=4"}, ""},
    {"--align without --header",
     {"--align=4"},
     "error: --align is the header's: give --header=FILE too"},
    {"--progmem with --section",
     {kHeader, "--progmem", "--section=.fw"},
     "error: --progmem places the array in flash itself; give it no --section"},
    {"a name that is no identifier",
     {kHeader, "my-fw"},
     "error: the array name \"my-fw\" is no C identifier, which a header needs (--header)"},
    {"a keyword of C++",
     {kHeader, "class"},
     "error: the array name \"class\" is a keyword of C or C++, which both include the header "
     "(--header); give another"},
    {"a keyword of C",
     {kHeader, "_Bool"},
     "error: the array name \"_Bool\" is a keyword of C or C++, which both include the header "
     "(--header); give another"},
    {"a keyword without a header", {"int"}, ""},
    {"a start past the end",
     {"--start=0x20", "--end=0x10"},
     "error: the range kept is empty: --start=0x00000020 lies past --end=0x00000010"},
    {"a start at the end",
     {"--end=2", "--start=2"},
     "error: the range kept is empty: --start=0x00000002 lies at --end=0x00000002, whose byte "
     "--end leaves out"},
    {"a start under the end", {"--end=3", "--start=2"}, ""},
    // The padding's most is the cap, whichever comes first.
    {"--pad up to a cap given after it", {"--pad=0x400000", "--max-size=0x400000"}, ""},
    {"--pad past a cap given after it",
     {"--pad=0x400001", "--max-size=0x400000"},
     "error: bad value for --pad: \"0x400001\" is past the most, 0x400000 (a length from 1 to "
     "0x400000, in decimal or as 0x and hex digits)"},
    // The flash files' options, and what a flash file cannot hold.
    {"--record-bytes without a flash file",
     {"--record-bytes=32"},
     "error: --record-bytes is of the records that --format=ihex and --format=srec write: give "
     "one of them"},
    {"--entry without a flash file",
     {"--format=binary", "--entry=0x100"},
     "error: --entry is of the records that --format=ihex and --format=srec write: give one of "
     "them"},
    {"--record-bytes and --entry with one",
     {"--format=srec", "--record-bytes=250", "--entry=1"},
     ""},
    {"--crc-at without --fill",
     {"--format=ihex", "--crc=crc32", "--crc-at=0x100"},
     "error: --crc-at counts every byte of the image, and --format=ihex without --fill leaves the "
     "gaps unwritten, which hold erased flash once flashed, not 0x00: give --fill=BYTE, the "
     "erased value (0xFF for most flash)"},
    {"--length-at without --fill",
     {"--format=srec", "--length-at=0x100"},
     "error: --length-at counts every byte of the image, and --format=srec without --fill leaves "
     "the gaps unwritten, which hold erased flash once flashed, not 0x00: give --fill=BYTE, the "
     "erased value (0xFF for most flash)"},
    {"the header's CRC without --fill",
     {"--format=ihex", kHeader, "--crc=crc16-xmodem"},
     "error: --crc counts every byte of the image, and --format=ihex without --fill leaves the "
     "gaps unwritten, which hold erased flash once flashed, not 0x00: give --fill=BYTE, the "
     "erased value (0xFF for most flash)"},
    {"a CRC and a length with --fill",
     {"--format=ihex", "--fill=0xFF", kHeader, "--crc=crc32", "--crc-at=0", "--length-at=4"},
     ""},
    {"the header without a CRC", {"--format=srec", kHeader, "--split"}, ""},
    {"--progmem with a flash file",
     {"--format=ihex", kHeader, "--progmem"},
     "error: --progmem, --section and --align place an array, and --format=ihex writes none (its "
     "header gives the macros alone)"},
    {"--pad past a cap given before it",
     {"--max-size=4096", "--pad=8192"},
     "error: bad value for --pad: \"8192\" is past the most, 0x1000 (a length from 1 to "
     "0x1000, in decimal or as 0x and hex digits)"},
};

TEST(CommandLine, OptionsTogether) {
  for (const auto& c : kTogetherCases) {
    SCOPED_TRACE(c.name);
    // The options, the files, and the array's name (an argument that is no option).
    Args args = c.args;
    // The last argument is the array's name unless it starts with "--". So {"--header=x.h",
    // "my-fw"} becomes --header=x.h in.hex out.c my-fw, with the files put in before the name, and
    // {"--align=4"} gets them at its end.
    const bool named = args.back().rfind("--", 0) != 0;
    args.insert(args.end() - (named ? 1 : 0), {"in.hex", "out.c"});
    EXPECT_EQ(refusal(args), c.refusal);
  }
  const std::string unbuilt =
      compressionBuilt()
          ? ""
          : "error: --compress: this kestrabyne was built without liblz4 and zlib "
            "(KESTRABYNE_COMPRESSION=OFF, or they were not found), and compresses nothing";
  EXPECT_EQ(refusal({"--compress=lz4", "in.hex", "out.c"}), unbuilt);
  // In a build without the libraries the build's message comes ahead of the rule between the two
  // options, so the same text is expected as for --compress alone.
  EXPECT_EQ(refusal({"--compress=lz4", "--format=srec", "in.hex", "out.s19"}),
            compressionBuilt() ? "error: --compress packs the image into a C array, and "
                                 "--format=srec writes it as records to flash: give one of them"
                               : unbuilt);
  // Without --fill a flash file keeps which bytes records gave, and only then.
  EXPECT_TRUE(parseCommandLine({"--format=ihex", "in.hex", "out.hex"}).image.keepGiven);
  // --fill=0 counts as given even though it is zero: what clears keepGiven is the option's
  // presence, not its value.
  EXPECT_FALSE(
      parseCommandLine({"--format=ihex", "--fill=0", "in.hex", "out.hex"}).image.keepGiven);
  EXPECT_FALSE(parseCommandLine({"in.hex", "out.c"}).image.keepGiven);
}

// An option as a rule of the rows names it, given with a value it takes.
std::string givenForm(std::string_view other) {
  // A rule may name an option together with its value, as in "--format=ihex". That is already a
  // complete argument and is returned as it stands; only bare names go on to the lookup.
  if (other.find('=') != std::string_view::npos) return std::string(other);
  // The name must be one of the rows, because the row found is used without a check for the end of
  // the table.
  const auto row = std::find_if(std::begin(rules::kOptions), std::end(rules::kOptions),
                                [&](const rules::Option& o) { return other == o.name; });
  const std::string name(other);
  std::string choices = row->choices;
  // Each value has to be one the parser takes for that kind, or the rule tests would see a refusal
  // of the value and not of the rule. A new kind with a form of its own needs a case here, as the
  // default gives a plain number.
  switch (row->kind) {
    case rules::OptionKind::kFlag:
    case rules::OptionKind::kGap:
      return name;
    case rules::OptionKind::kChoice:
      // Takes the text up to the first ", ", so "a, b" gives "a". A list of one choice has no
      // separator, and substr() up to npos then returns it whole.
      return name + "=" + choices.substr(0, choices.find(", "));
    case rules::OptionKind::kCrc:
      return name + "=" + rules::kCrcNames[0];
    case rules::OptionKind::kStart:
      return name + "=lowest";
    case rules::OptionKind::kName:
      return name + "=.fw";
    case rules::OptionKind::kFile:
      return name + "=x.h";
    case rules::OptionKind::kPower:
      return name + "=1";
    case rules::OptionKind::kRange:
      return name + "=0..1";
    case rules::OptionKind::kPlaced:
      return name + "=x.bin@0";
    default:
      return name + "=" + (*row->leastText != '\0' ? row->leastText : "0");
  }
}

// Whether `args` give one of `others` (a rule's, between |).
bool givesOneOf(const Args& args, std::string_view others, std::string* first = nullptr) {
  bool gives = false;
  // Walks the names between the bars. In "--a|--b" the first runs from 0 to 3 and the second from
  // 4 to 7; `at` then becomes 8, past the size of 7, and the loop ends. `first` is set on the
  // first round whether or not an argument matches, so a caller can pass no arguments just to get
  // it.
  for (std::size_t at = 0; at <= others.size();) {
    const std::size_t end = std::min(others.find('|', at), others.size());
    const std::string other(others.substr(at, end - at));
    if (first != nullptr && at == 0) *first = other;
    for (const std::string& arg : args) {
      // A bare name matches alone or with some value, and the "=" added for the comparison keeps
      // "--crc" from matching "--crc-at=4". A name with a value has to match the whole argument.
      const bool bare = other.find('=') == std::string::npos;
      gives = gives || arg == other || (bare && arg.rfind(other + "=", 0) == 0);
    }
    at = end + 1;
  }
  return gives;
}

// `args` with the first of each NEEDS they break given too, but `skipped`'s.
Args withNeedsMet(Args args, const rules::Together* skipped) {
  // Repeats until a pass adds nothing, since an added option can have needs of its own: --crc-over
  // brings in --crc, which then needs a place. It ends because arguments are only added, so a rule
  // once met stays met.
  for (bool added = true; added;) {
    added = false;
    for (const rules::Together& rule : rules::kTogether) {
      std::string first;
      // The skipped rule is known by its address, so the caller must pass a row of kTogether
      // itself and not a copy. The last test both asks whether the need is met and fills `first`,
      // and it must stay last so that `first` is set whenever the code below is reached.
      if (&rule == skipped || rule.rule != rules::Together::kNeeds ||
          !givesOneOf(args, rules::kOptions[rule.option].name) || givesOneOf(args, rule.others, &first)) {
        continue;
      }
      args.push_back(givenForm(first));
      added = true;
    }
  }
  args.insert(args.end(), {"in.hex", "out.c"});
  return args;
}

// Every NEEDS and REFUSES of the rows, broken and kept: broken, the rule's
// own reason refuses the options; kept, they are taken.
TEST(CommandLine, EveryRuleOfTheRows) {
  for (const rules::Together& rule : rules::kTogether) {
    const std::string option = givenForm(rules::kOptions[rule.option].name);
    std::string first;
    // Called without arguments only to learn the rule's first alternative; the result is of no
    // interest.
    givesOneOf({}, rule.others, &first);
    SCOPED_TRACE(option + (rule.rule == rules::Together::kNeeds ? " needs " : " refuses ") + first);
    // A NEEDS is broken by the option alone and kept by both, and a REFUSES the other way round.
    // The choice between the two lists below follows from this.
    const Args alone = {option}, both = {option, givenForm(first)};
    const bool needs = rule.rule == rules::Together::kNeeds;
    // The other needs are met so that this rule's reason is the one thrown. The rule itself is
    // passed as skipped, or the helper would supply the missing option and nothing would be
    // broken.
    const std::string broken = refusal(withNeedsMet(needs ? alone : both, &rule));
    EXPECT_EQ(broken.rfind("error: " + std::string(rule.reason), 0), 0u) << broken;
    // The message must also name the way out or the culprit: the first option to give for a NEEDS,
    // the refusing option itself for a REFUSES.
    EXPECT_NE(broken.find(needs ? first : std::string(rules::kOptions[rule.option].name)),
              std::string::npos);
    const Args kept = withNeedsMet(needs ? both : alone, nullptr);
    const bool unbuilt = !compressionBuilt() && givesOneOf(kept, "--compress");
    // Holds in both directions: the kept options are taken, except that a build without the
    // libraries must refuse any set that has --compress in it.
    EXPECT_EQ(refusal(kept).empty(), !unbuilt) << refusal(kept);
  }
}

// --help: one entry for each row of the options, its value and its help,
// and no line of 80 columns or more; what the build lacks is marked.
TEST(CommandLine, HelpComesFromTheRows) {
  const std::string help = helpText();
  EXPECT_EQ(help.rfind(kUsageLine, 0), 0u);
  std::istringstream lines(help);
  std::string flat;  // the help on one line, each run of blanks one space
  // The words are joined again with single spaces, so the checks on `flat` hold wherever the help
  // breaks its lines. The width is checked on the raw line, and size() counts bytes, so a
  // character of several bytes counts more than once.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LT(line.size(), 80u) << line;
    std::istringstream words(line);
    for (std::string word; words >> word;) flat += word + " ";
  }
  for (const rules::Option& row : rules::kOptions) {
    SCOPED_TRACE(row.name);
    std::string form = row.name;
    if (row.kind != rules::OptionKind::kFlag) {
      form += row.optional ? "[=" + std::string(row.value) + "]" : "=" + std::string(row.value);
    }
    // The line break and two spaces tie the form to the start of an entry, and the space after it
    // keeps --crc-at from passing for a shorter name.
    EXPECT_NE(help.find("\n  " + form + " "), std::string::npos);
    std::string text = row.help;
    // The names of the algorithms are added to this row's help when it is printed, so they are not
    // in row.help. The first two are enough to see that the list follows.
    if (row.kind == rules::OptionKind::kCrc) text += ": crc32, crc32c";
    const bool marked =
        std::string(row.name) == "--compress" || std::string(row.name) == "--window";
    if (marked && !compressionBuilt()) text = "(not in this build) " + text;
    EXPECT_NE(flat.find(form + " " + text), std::string::npos) << text;
    // This reads the row's own text and not the printed help, so no row's help may contain an @.
    // The value's form is outside it and may have one.
    EXPECT_EQ(text.find('@'), std::string::npos) << "a figure left unfilled";
  }
  // The mark must be somewhere in the help when the libraries are lacking and nowhere when they
  // are built in, which also catches a mark on a row the loop does not expect it on in a full
  // build.
  EXPECT_EQ(flat.find("(not in this build)") != std::string::npos, !compressionBuilt());
  EXPECT_NE(
      flat.find("BYTE, ADDRESS, GAP, BITS, BYTES, FROM and TO are numbers: decimal, or 0x and hex "
                "digits (a leading 0 is no octal sign)."),
      std::string::npos);
}

}  // namespace
