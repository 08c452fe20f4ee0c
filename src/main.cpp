// kestrabyne: converts an Intel HEX file into a C source file holding its image.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "array_writer.h"
#include "ihex_loader.h"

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

// Writing the output over the input would destroy the input, so refuse any
// spelling of the same file, a hard link or a symbolic link included.
void refuseOutputOverInput(const std::string& inputFile, const std::string& outputFile) {
  std::error_code ec;
  if (std::filesystem::equivalent(inputFile, outputFile, ec)) {
    throw std::runtime_error("error: output file '" + outputFile + "' is the input file '" +
                             inputFile + "'");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string arrayName = "image";
  const std::string text = banner();
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (argc < 3) {
    std::fputs("usage: ", stdout);
    std::fputs("Kestrabyne", stdout);
    std::fputs(" <inputFilename>", stdout);
    std::fputs(" <outputFilename>", stdout);
    std::fputs("[<arrayName]\n", stdout);
    return 0;
  }
  // The banner goes out before any report on the error stream.
  std::fflush(stdout);

  const std::string inputFile = argv[1];
  const std::string outputFile = argv[2];
  if (argc == 4) arrayName = argv[3];
  try {
    refuseOutputOverInput(inputFile, outputFile);
    writeProgramData(parse_ihex(inputFile), outputFile, arrayName);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrabyne: %s\n", e.what());
    return 1;
  }
  return 0;
}
