// The same outputs on every machine: a conversion writes the same bytes
// wherever its files are, and a form's C file compiles where only its
// preprocessed text goes (as distcc sends it to another machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

const std::string kTool = KESTRABYNE_EXE;
// Two regions, so that --split has something to split.
const std::string kHex = ":0400000001020304F2\n:04200000AABBCCDDCE\n:00000001FF\n";

// A form: its --format and further arguments, whether it writes a C file
// and takes --split, and the file besides that its C file's compile reads
// (found by the name the C file gives, in the folder the compile runs in).
// A form added to the tool is a row here.
struct Form {
  const char* name;
  std::vector<std::string> arguments;
  bool writesC, splits;
  const char* readByCompile;
};
const Form kForms[] = {
    {"array", {"--format=array"}, true, true, ""},
    {"incbin", {"--format=incbin"}, true, true, "fw.c.bin"},
    {"binary", {"--format=binary"}, false, false, ""},
};

// What `folder` holds, each file's name under it and its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

// Where `bytes` first differs from `other`, with the next bytes of each;
// "" when they are the same.
std::string firstDifference(const std::string& bytes, const std::string& other) {
  if (bytes == other) return "";
  std::size_t at = 0;
  while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
  return "at byte " + std::to_string(at) + ": '" + bytes.substr(at, 60) + "' against '" +
         other.substr(at, 60) + "'";
}

class Reproducible : public testing_support::TempDirTest {
 protected:
  // Converts in one folder and compiles the C file there with `compiler`,
  // preprocesses it with the header's -I, and compiles the preprocessed
  // text alone in an empty folder of another tree, the first folder gone.
  void compileElsewhere(const std::string& compiler, const Form& form) {
    const fs::path local = dir_ / "local", remote = dir_ / "remote" / "job";
    fs::remove_all(dir_ / "remote");
    fs::create_directories(local);
    fs::create_directories(remote);
    writeFile(local / "fw.hex", kHex);
    const std::string folder = testing_support::utf8Path(local);
    std::vector<std::string> convert = {kTool, "--quiet", "--header=" + folder + "/fw.h"};
    convert.insert(convert.end(), form.arguments.begin(), form.arguments.end());
    convert.insert(convert.end(), {folder + "/fw.hex", folder + "/fw.c", "fw"});
    testing_support::RunResult r = run(convert);
    ASSERT_EQ(r.status, 0) << r.err;
    // As a user compiles it on the command line, in the folder of its files.
    r = run({"sh", "-c", "cd \"$0\" && \"$1\" -c fw.c -o fw.o", folder, compiler});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(local / "main.c", "#include \"fw.h\"\n#include \"fw.c\"\n");
    r = run({compiler, "-I", folder, "-E", folder + "/main.c", "-o",
             testing_support::utf8Path(remote / "main.i")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string needed;
    if (*form.readByCompile != '\0') needed = readFile(local / form.readByCompile);
    fs::remove_all(local);
    // In the remote folder, by the file's name there, as distcc's server runs it.
    const auto compile = [&] {
      return run({"sh", "-c", "cd \"$0\" && \"$1\" -c main.i -o main.o",
                  testing_support::utf8Path(remote), compiler});
    };
    if (*form.readByCompile != '\0') {
      r = compile();
      EXPECT_NE(r.status, 0) << "compiled without " << form.readByCompile;
      writeFile(remote / form.readByCompile, needed);
    }
    r = compile();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(remote / "main.o"));
  }
};

// Every form, alone and with the header, the facts, --split and --compress,
// run on the same input in two folders of other names and depths, gives the
// same files, byte for byte, and none names a folder of this machine.
TEST_F(Reproducible, SameOutputsWhereverTheFilesAre) {
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--header=@DIR@/fw.h", "--facts=@DIR@/fw.facts", "--crc=crc32"},
      {"--split", "--header=@DIR@/fw.h"},
#if defined(KESTRABYNE_HAS_COMPRESSION)
      {"--compress=lz4", "--split", "--header=@DIR@/fw.h"},
      {"--compress=deflate", "--header=@DIR@/fw.h"},
#endif
  };
  const fs::path checkouts[] = {dir_ / "one", dir_ / "other checkout" / "deeper"};
  for (const Form& form : kForms) {
    for (const std::vector<std::string>& options : optionSets) {
      std::string shown = form.name;
      for (const std::string& option : options) shown += " " + option;
      SCOPED_TRACE(shown);
      if (!form.splits && std::find(options.begin(), options.end(), "--split") != options.end()) {
        continue;
      }
      std::vector<std::map<std::string, std::string>> written;
      for (const fs::path& checkout : checkouts) {
        fs::remove_all(checkout);
        fs::create_directories(checkout / "out");
        writeFile(checkout / "fw.hex", kHex);
        // Full paths, as the build layer gives them.
        const std::string folder = testing_support::utf8Path(checkout / "out");
        std::vector<std::string> command = {kTool, "--quiet"};
        for (std::vector<std::string> part : {form.arguments, options}) {
          for (std::string& argument : part) {
            const std::size_t at = argument.find("@DIR@");
            if (at != std::string::npos) argument.replace(at, 5, folder);
            command.push_back(argument);
          }
        }
        command.insert(command.end(), {testing_support::utf8Path(checkout / "fw.hex"),
                                       folder + (form.writesC ? "/fw.c" : "/fw.bin"), "fw"});
        const testing_support::RunResult r = run(command);
        ASSERT_EQ(r.status, 0) << r.err;
        written.push_back(filesIn(checkout / "out"));
        for (const auto& [name, bytes] : written.back()) {
          const std::size_t at = bytes.find(testing_support::utf8Path(dir_));
          EXPECT_EQ(at, std::string::npos)
              << name << " names the folder: '" << bytes.substr(at == std::string::npos ? 0 : at, 80)
              << "'";
        }
      }
      ASSERT_FALSE(written[0].empty());
      ASSERT_EQ(written[0].size(), written[1].size());
      for (const auto& [name, bytes] : written[0]) {
        ASSERT_EQ(written[1].count(name), 1u) << name;
        EXPECT_EQ(firstDifference(bytes, written[1].at(name)), "") << name;
      }
    }
  }
}

// The C file of each form preprocessed in its folder with the header's -I,
// then compiled from the preprocessed text alone in an empty folder of
// another tree, its own folder gone (another machine), by gcc, clang and
// MinGW's gcc where they are: the array form's builds there as it is; a
// form whose compile reads a further file builds once that file is in the
// folder the compile runs in, named as the C file names it, and not
// without it.
TEST_F(Reproducible, PreprocessedCFileCompilesElsewhere) {
  if (testing_support::onWindows() || testing_support::crossBuild() ||
      !testing_support::onPath("cc") || !testing_support::onPath("sh")) {
    GTEST_SKIP() << "no cc and sh for the host here";
  }
  for (const std::string compiler : {"cc", "clang", "x86_64-w64-mingw32-gcc"}) {
    if (!testing_support::onPath(compiler)) continue;
    for (const Form& form : kForms) {
      if (!form.writesC) continue;
      SCOPED_TRACE(compiler + " " + form.name);
      compileElsewhere(compiler, form);
    }
  }
}

}  // namespace
