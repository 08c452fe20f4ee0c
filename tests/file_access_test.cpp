// Windows path rules, which every host checks: device names and long paths.
#include "file_access.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileAccess, NamesWindowsDevices) {
  const struct {
    std::string path, device;
    bool bare;
  } cases[] = {
      {"aux.c", "AUX", false},
      {"AUX", "AUX", true},
      {"src\\Con.h", "CON", false},
      {"src/prn", "PRN", true},
      {"nul.hex", "NUL", false},
      {"NUL", "NUL", true},
      {"NUL:", "NUL", true},
      {"dir\\nul", "NUL", true},
      {"C:nul", "NUL", true},
      {"com1", "COM1", true},
      {"Com0.txt", "COM0", false},
      {"lpt9.tar.gz", "LPT9", false},
      {"COM\xC2\xB9", "COM\xC2\xB9", true},  // superscript digits
      {"lpt\xC2\xB2.c", "LPT\xC2\xB2", false},
      {"lpt\xC2\xB3", "LPT\xC2\xB3", true},
      {"conin$", "CONIN$", true},
      {"CONOUT$.log", "CONOUT$", false},
      {"aux .c", "AUX", false},  // blanks before the extension
      {"aux..", "AUX", true},    // trailing dots and blanks
      {"con  ", "CON", true},
      {"con . ", "CON", true},
      // Files.
      {"auxx.c", "", false},
      {"com10", "", false},
      {"com", "", false},
      {"lpt\xC2\xB4", "", false},  // an acute accent, no digit
      {"xaux", "", false},
      {" aux", "", false},
      {"aux\\x.c", "", false},  // only the last component counts
      {"", "", false},
      {"dir/", "", false},
      {"con$", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DeviceName name = windowsDeviceName(c.path);
    EXPECT_EQ(name.device, c.device);
    EXPECT_EQ(name.bare, c.bare);
  }
}

TEST(FileAccess, LongPathForms) {
  const struct {
    std::u16string full, extended;
  } cases[] = {
      {u"C:\\fw\\app.hex", u"\\\\?\\C:\\fw\\app.hex"},
      {u"z:\\a", u"\\\\?\\z:\\a"},
      {u"\\\\server\\share\\fw.hex", u"\\\\?\\UNC\\server\\share\\fw.hex"},
      // Already in a device form, or no full path: as they are.
      {u"\\\\?\\C:\\fw\\app.hex", u"\\\\?\\C:\\fw\\app.hex"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\.\\pipe\\fw", u"\\\\.\\pipe\\fw"},
      {u"fw\\app.hex", u"fw\\app.hex"},
      {u"C:app.hex", u"C:app.hex"},
      {u"1:\\x", u"1:\\x"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.full), c.extended);
  }
}

// A relative name made full: the current folder, '/', the name, and not a
// byte more (the assembler and the same-file checks take it as it is).
TEST(FileAccess, FullPathOfARelativeName) {
  std::string folder = std::filesystem::current_path().generic_u8string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const std::string name : {"fw.c", "./fw.c", "sub/fw.c"}) {
    SCOPED_TRACE(name);
    const std::string full = fullPath(name);
    EXPECT_EQ(full, folder + (name.rfind("./", 0) == 0 ? name.substr(2) : name));
    EXPECT_EQ(full.find('\0'), std::string::npos);
  }
}

}  // namespace
