// kestrabyne: converts an Intel HEX or S-record file into a C source file
// holding its image (or into the incbin form or raw binary).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "command_line.h"
#include "failure.h"
#include "file_access.h"
#include "forms.h"
#include "image_fields.h"
#include "image_merger.h"
#include "incbin_writer.h"
#include "outputs.h"
#include "text.h"

namespace {

constexpr std::size_t kFrameWidth = 77;

// The licence notice, one line each; every line is padded to the frame width.
constexpr std::string_view kNotice[] = {
    "Copyright (c) 2026 The Kestrabyne authors",
    "",
    "You may redistribute and use this program, in source or binary form, with",
    "or without changes, as long as all of the following conditions are met:",
    " - Copies of the source code keep the copyright line above, this list of",
    "   conditions and the warranty disclaimer below.",
    " - Copies in binary form repeat the copyright line above, this list of",
    "   conditions and the warranty disclaimer below in the documentation or",
    "   other material that comes with the copy.",
    " - Neither the name of the Kestrabyne authors nor the names of those who",
    "   helped them may be used to endorse or promote products built from this",
    "   program without their written consent beforehand.",
    "",
    "THIS PROGRAM IS PROVIDED BY THE KESTRABYNE AUTHORS \"AS IS\", AND ANY EXPRESS",
    "OR IMPLIED WARRANTIES, AMONG THEM THE IMPLIED WARRANTIES OF MERCHANTABILITY",
    "AND OF FITNESS FOR A PARTICULAR PURPOSE, ARE DISCLAIMED. IN NO EVENT SHALL",
    "THE AUTHORS OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,",
    "SPECIAL, EXEMPLARY OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO,",
    "THE COST OF SUBSTITUTE GOODS OR SERVICES, LOSS OF USE, DATA OR PROFITS, OR",
    "INTERRUPTION OF BUSINESS), HOWEVER CAUSED AND UNDER ANY THEORY OF LIABILITY,",
    "WHETHER IN CONTRACT, STRICT LIABILITY OR TORT (NEGLIGENCE INCLUDED OR NOT),",
    "ARISING IN ANY WAY OUT OF THE USE OF THIS PROGRAM, EVEN IF ADVISED OF THE",
    "POSSIBILITY OF SUCH DAMAGE. YOU USE THIS PROGRAM AND THE FILES IT WRITES",
    "ENTIRELY AT YOUR OWN RISK.",
};

constexpr bool fitsFrame() {
  for (std::string_view line : kNotice) {
    if (line.size() + 1 > kFrameWidth) return false;
  }
  return std::size(kNotice) == 24;
}
static_assert(fitsFrame(), "the notice block is 24 lines inside the frame");

std::string banner() {
  const std::string frame = " " + std::string(kFrameWidth - 1, '*') + "\n";
  std::string text = "Kestrabyne: Tool to convert iHex file to C Array\n\n" + frame;
  for (std::string_view line : kNotice) {
    std::string padded = " " + std::string(line);
    padded.resize(kFrameWidth, ' ');
    text += padded + "\n";
  }
  return text + frame;
}

// One line on the error stream; a Windows console is given UTF-16, so that
// names in any script show as they are.
void report(const std::string& message) {
  const std::string line = printable(message) + "\n";
#if defined(_WIN32)
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) {
    const std::u16string wide = utf16FromUtf8(line);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Writes what the run was asked to print to the standard output; throws
// Failure when it does not get there whole.
void printOrFail(const std::string& text) {
  std::clearerr(stdout);
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0 ||
      std::ferror(stdout)) {
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    throw Failure(std::string("cannot write to the standard output: ") + std::strerror(error));
  }
}

// The standard output is the console's, not the job's: a closed, broken or
// full one must not end the conversion.
void guardStandardStreams() {
#if defined(_WIN32)
  // Lines end in LF as on every other system, in the banner and the reports.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit, a write fails with EFBIG, which is reported.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// What the forms take of `line`: the plan of what the run writes, made once.
OutputPlan planOf(const CommandLine& line) {
  OutputPlan plan;
  plan.form = line.format;
  plan.outputFile = line.outputFile;
  plan.headerFile = line.headerFile;
  plan.factsFile = line.factsFile;
  plan.arrayName = line.arrayName;
  plan.attributes = line.attributes;
  plan.crc = line.crc;
  plan.fields = line.fields;
  plan.compression = line.compression;
  plan.windowBits = line.windowBits;
  plan.word = line.word;
  return plan;
}

// Converts `image` (flat, or its regions) as `line` asks, writing what
// `plan` says: every output written whole before any of them replaces a file.
template <typename Image>
void convertImage(const CommandLine& line, const OutputPlan& plan, Image image) {
  for (const std::string& warning : image.warnings) report("kestrabyne: " + warning);
  writeFields(image, plan.crc, plan.fields);
  // The start goes out before any file is replaced, so that a failure to
  // print it leaves every output as it was.
  const Image packed = plan.compression != Compression::kNone ? packedImage(plan, image) : Image{};
  const Image& written = plan.compression != Compression::kNone ? packed : image;
  for (const std::string& warning : packed.warnings) report("kestrabyne: " + warning);
  writeOutputs(formOutputs(plan, image, written), [&] {
    if (line.printStart) printOrFail("start=" + hexNumber(image.start) + "\n");
  });
}

void convert(const CommandLine& line, const OutputPlan& plan) {
  if (line.image.split) {
    convertImage(line, plan, loadMergedRegions(line.inputFiles(), line.image));
  } else {
    convertImage(line, plan, loadMergedImage(line.inputFiles(), line.image));
  }
}

// Why `later` may not be written beside `earlier`, which is the same file.
std::string sharedMessage(const WrittenFile& earlier, const WrittenFile& later) {
  const std::string name = "'" + printable(earlier.path) + "'";
  if (later.role == WrittenFile::Role::kBytes) {
    return "the output file " + name + " is its own bytes file '" + printable(later.path) +
           "' of --format=incbin; give the output a name that no link shares with that file";
  }
  // Every other file is named by an option of its own.
  return std::string(later.option) + " names " + earlier.what + " " + name +
         (earlier.role == WrittenFile::Role::kBytes ? " of --format=incbin" : " too") + "; give " +
         later.what + " a name of its own";
}

// Throws Failure, before anything is read or written, where a file the run
// writes is an input (which it would destroy), where two of them are one
// file by any spelling or link (which would keep only the one written
// last), or where the incbin form's bytes file would go beside something
// other than a file (/dev/null.bin, /dev/stdout.bin).
void refuseOutputs(const std::vector<std::string>& inputs, const OutputPlan& plan) {
  const std::vector<WrittenFile> files = writtenFiles(plan);
  for (const WrittenFile& file : files) {
    if (file.role != WrittenFile::Role::kBytes) continue;
    const std::string kind = whatOtherThanAFile(plan.outputFile);
    if (!kind.empty()) {
      throw Failure("--format=incbin writes its bytes file beside the output file, and '" +
                    printable(plan.outputFile) + "' is " + kind + ", not a regular file");
    }
  }
  for (const std::string& input : inputs) {
    for (const WrittenFile& file : files) refuseSameFile(input, file.path);
  }
  for (std::size_t i = 1; i < files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (sameFile(files[j].path, files[i].path)) throw Failure(sharedMessage(files[j], files[i]));
    }
  }
}

// `line` is a Failure's: the message, with its place and "error:".
int failed(const std::string& line) {
  report("kestrabyne: " + line);
  return 1;
}

int run(int argc, char* argv[]) {
  CommandLine line;
  try {
    // A bad option ends the run before anything is written.
    line = parseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  } catch (const Failure& e) {
    return failed(e.what());
  } catch (const std::exception& e) {
    return failed(Failure(e.what()).what());
  }
  // --quiet leaves out the banner, never what was asked for.
  if (!line.quiet) {
    const std::string text = banner();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // What was asked for must arrive: the usage line is no request.
  try {
    switch (line.action) {
      case CommandLine::Action::kUsage:
        std::fputs(kUsageLine, stdout);
        return 0;
      case CommandLine::Action::kHelp:
        printOrFail(helpText());
        return 0;
      case CommandLine::Action::kVersion:
        printOrFail("kestrabyne " KESTRABYNE_VERSION "\ncompression: " + compressionVersions() +
                    "\n");
        return 0;
      case CommandLine::Action::kConvert:
        break;
    }
  } catch (const Failure& e) {
    return failed(e.what());
  }
  // The banner goes out before any report on the error stream.
  std::fflush(stdout);
  try {
    const OutputPlan plan = planOf(line);
    refuseOutputs(line.inputFiles(), plan);
    convert(line, plan);
  } catch (const Failure& e) {
    return failed(e.what());
  } catch (const std::bad_alloc&) {
    return failed(Failure("out of memory").what());
  } catch (const std::exception& e) {
    return failed(Failure(e.what()).what());
  } catch (...) {
    return failed(Failure("unexpected failure").what());
  }
  return 0;
}

}  // namespace

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16; the tool works in UTF-8.
int wmain(int argc, wchar_t* argv[]) {
  guardStandardStreams();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(utf8FromUtf16(std::u16string(arg.begin(), arg.end())));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}
#else
int main(int argc, char* argv[]) {
  guardStandardStreams();
  return run(argc, argv);
}
#endif
