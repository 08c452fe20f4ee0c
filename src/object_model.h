// The model object of --format=object: an object the target's own compiler
// made, from which the tool learns what its linker takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A section the linker checks across objects (the ABI's attributes, the
// stack's and the CPU features' notes), copied as the model holds it.
struct CopiedSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t align = 0;
  std::uint64_t entrySize = 0;
  std::string contents;
};

// What an object of the target says of itself: an ELF object's header and
// copied sections, or a COFF object's machine and @feat.00.
struct ObjectModel {
  enum class Format { kElf, kCoff };
  Format format = Format::kElf;
  bool wide = false;       // ELFCLASS64
  bool bigEndian = false;  // ELFDATA2MSB
  unsigned char osAbi = 0;
  unsigned char abiVersion = 0;
  std::uint16_t machine = 0;
  std::uint32_t flags = 0;
  std::vector<CopiedSection> sections;
  // COFF: the value of the model's @feat.00 (what it was built for, such as
  // /safeseh), or none.
  bool hasFeatures = false;
  std::uint32_t features = 0;
};

// The model read from `path`: an ELF relocatable object, or a COFF object
// for x86-64, i386 or ARM64. Throws Failure naming `path` where it is no
// such object (text, a truncated or cut file, an archive, LLVM bitcode,
// GCC's LTO bytecode alone, MSVC's /GL object, an executable, a COFF
// machine not written), or where it cannot be read.
ObjectModel readObjectModel(const std::string& path);
