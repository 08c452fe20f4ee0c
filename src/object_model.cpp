// Reading the model object: its ELF header and the sections copied from it.
#include "object_model.h"

#include <algorithm>
#include <string_view>

#include "failure.h"
#include "file_access.h"

namespace {

// The sections linkers compare between objects, or whose absence they
// warn of: copied into the object as they are.
constexpr std::string_view kCopied[] = {
    ".ARM.attributes", ".riscv.attributes", ".gnu.attributes",
    ".MIPS.abiflags",  ".note.GNU-stack",   ".note.gnu.property",
};

// The most a model may hold: a small file's object is a few KiB.
constexpr std::size_t kMostModel = std::size_t{64} << 20;

std::string wholeFile(const std::string& path) {
  const int file = openForReading(path);
  std::string bytes;
  try {
    char buffer[65536];
    for (std::size_t got; (got = readSome(file, buffer, sizeof buffer, path)) != 0;) {
      bytes.append(buffer, got);
      if (bytes.size() > kMostModel) {
        throw Failure(path, "larger than " + std::to_string(kMostModel >> 20) +
                                " MiB, no object a small file compiles to (--object-like)");
      }
    }
  } catch (...) {
    closeFile(file);
    throw;
  }
  closeFile(file);
  return bytes;
}

// The model's bytes, read in its byte order; every read past the end is
// the file's truncation.
struct Reader {
  const std::string& bytes;
  const std::string& path;
  bool bigEndian = false;

  std::uint64_t at(std::uint64_t offset, unsigned size) const {
    if (offset > bytes.size() || bytes.size() - offset < size) {
      throw Failure(path, "a truncated ELF file (" + std::to_string(bytes.size()) +
                              " bytes, cut before byte " + std::to_string(offset + size) +
                              "), no object for --object-like");
    }
    std::uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k) {
      const auto byte = static_cast<unsigned char>(
          bytes[static_cast<std::size_t>(offset + (bigEndian ? k : size - 1 - k))]);
      value = value << 8 | byte;
    }
    return value;
  }
  std::string span(std::uint64_t offset, std::uint64_t size) const {
    if (size > bytes.size() || offset > bytes.size() - size) at(bytes.size(), 1);
    // Within the file, which is held whole: each fits a size_t.
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
};

// One section header's fields.
struct SectionHeader {
  std::uint32_t name, type;
  std::uint64_t flags, offset, size, link, align, entrySize;
};

// The reason `bytes`, which holds no ELF header, is no model, for a
// message: what it is where that is known.
std::string notElf(std::string_view bytes) {
  if (bytes.substr(0, 4) == std::string_view("BC\xC0\xDE", 4) ||
      bytes.substr(0, 4) == std::string_view("\xDE\xC0\x17\x0B", 4)) {
    return "LLVM bitcode (the compiler's -flto), no object for --object-like; build the model "
           "with -fno-lto";
  }
  for (const char* magic :
       {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE"}) {
    if (bytes.substr(0, 4) == std::string_view(magic, 4)) {
      return "a Mach-O object, which --format=object does not write (ELF and COFF); convert "
             "with --format=incbin";
    }
  }
  if (bytes.substr(0, 8) == "!<arch>\n" || bytes.substr(0, 8) == "!<thin>\n") {
    return "an archive (ar), not one object for --object-like; give the object a small file "
           "compiles to (cc -c)";
  }
  return "no ELF or COFF object for --object-like; give the object a small file compiles to "
         "(cc -c) with the target's flags";
}

constexpr std::uint16_t kCoffMachines[] = {0x8664, 0x14C, 0xAA64};

// The model of a COFF object: its machine, and its @feat.00.
ObjectModel coffModel(const std::string& bytes, const std::string& path) {
  const Reader in{bytes, path, false};
  ObjectModel model;
  model.format = ObjectModel::Format::kCoff;
  model.machine = static_cast<std::uint16_t>(in.at(0, 2));
  const std::uint64_t symbolsAt = in.at(8, 4), symbolCount = in.at(12, 4);
  if (in.at(16, 2) != 0) {
    throw Failure(path,
                  "a COFF image (it has an optional header), not an object for --object-like; "
                  "give the object a small file compiles to (cc -c, cl /c)");
  }
  for (std::uint64_t k = 0; k < symbolCount; ++k) {
    const std::uint64_t at = symbolsAt + 18 * k;
    if (in.span(at, 8) == "@feat.00") {
      model.hasFeatures = true;
      model.features = static_cast<std::uint32_t>(in.at(at + 8, 4));
    }
    k += in.at(at + 17, 1);
  }
  return model;
}

// The section headers of an ELF object, read where its header says.
struct ElfSections {
  const Reader& in;
  bool wide;
  std::uint64_t at, entrySize;

  SectionHeader header(std::uint64_t k) const {
    const std::uint64_t from = at + k * entrySize;
    if (wide) {
      return SectionHeader{static_cast<std::uint32_t>(in.at(from, 4)),
                           static_cast<std::uint32_t>(in.at(from + 4, 4)),
                           in.at(from + 8, 8),
                           in.at(from + 24, 8),
                           in.at(from + 32, 8),
                           in.at(from + 40, 4),
                           in.at(from + 48, 8),
                           in.at(from + 56, 8)};
    }
    return SectionHeader{static_cast<std::uint32_t>(in.at(from, 4)),
                         static_cast<std::uint32_t>(in.at(from + 4, 4)),
                         in.at(from + 8, 4),
                         in.at(from + 16, 4),
                         in.at(from + 20, 4),
                         in.at(from + 24, 4),
                         in.at(from + 32, 4),
                         in.at(from + 36, 4)};
  }
};

// Copies into `model` the sections of the object it keeps, and refuses an
// object of LTO bytecode alone.
void copyElfSections(ObjectModel& model, const ElfSections& sections, std::uint64_t count,
                     const std::string& nameTable, const std::string& path) {
  const Reader& in = sections.in;
  bool ltoOnly = false, slimMark = false;
  for (std::uint64_t k = 1; k < count; ++k) {
    const SectionHeader section = sections.header(k);
    const std::string name = section.name >= nameTable.size()
                                 ? std::string()
                                 : std::string(nameTable.c_str() + section.name);
    if (name.rfind(".gnu.lto_", 0) == 0) ltoOnly = true;
    // GCC marks an object of LTO bytecode alone with a symbol of this name.
    if (section.type == 2 && section.link < count) {
      const SectionHeader strings = sections.header(section.link);
      if (strings.type != 8 &&
          in.span(strings.offset, strings.size).find(std::string_view("\0__gnu_lto_slim\0", 16)) !=
              std::string::npos) {
        slimMark = true;
      }
    }
    for (std::string_view copied : kCopied) {
      if (name != copied) continue;
      model.sections.push_back(
          {name, section.type, section.flags, section.align, section.entrySize,
           section.type == 8 ? std::string() : in.span(section.offset, section.size)});
    }
  }
  if (ltoOnly && slimMark) {
    throw Failure(path,
                  "GCC's LTO bytecode alone (the compiler's -flto), no object for --object-like; "
                  "build the model with -fno-lto");
  }
}

// The model of `bytes`, which begin with an ELF header.
ObjectModel elfModel(const std::string& bytes, const std::string& path) {
  ObjectModel model;
  const auto elfClass = static_cast<unsigned char>(bytes[4]),
             data = static_cast<unsigned char>(bytes[5]);
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) {
    throw Failure(path, "an ELF file of class " + std::to_string(elfClass) + " and byte order " +
                            std::to_string(data) + ", none this tool writes (--object-like)");
  }
  model.wide = elfClass == 2;
  model.bigEndian = data == 2;
  model.osAbi = static_cast<unsigned char>(bytes[7]);
  model.abiVersion = static_cast<unsigned char>(bytes[8]);
  const Reader in{bytes, path, model.bigEndian};
  const unsigned word = model.wide ? 8 : 4;
  const std::uint64_t type = in.at(16, 2);
  model.machine = static_cast<std::uint16_t>(in.at(18, 2));
  const std::uint64_t sectionsAt = in.at(model.wide ? 40 : 32, word);
  model.flags = static_cast<std::uint32_t>(in.at(model.wide ? 48 : 36, 4));
  const ElfSections sections{in, model.wide, sectionsAt, in.at(model.wide ? 58 : 46, 2)};
  std::uint64_t count = in.at(model.wide ? 60 : 48, 2);
  std::uint64_t namesIndex = in.at(model.wide ? 62 : 50, 2);
  if (type != 1) {
    throw Failure(path, "an ELF file of type " + std::to_string(type) +
                            " (an executable or shared object), not a relocatable object for "
                            "--object-like; give the object a small file compiles to (cc -c)");
  }
  if (sections.at == 0 || sections.entrySize < static_cast<std::uint64_t>(model.wide ? 64 : 40)) {
    throw Failure(path, "an ELF object without section headers, no object for --object-like");
  }
  // Past 0xFF00 sections, section 0 holds the count and the names' index.
  if (count == 0) count = sections.header(0).size;
  if (namesIndex == 0xFFFF) namesIndex = sections.header(0).link;
  // The last header read first: a file cut short fails there, before a
  // count it cannot hold is walked.
  if (count != 0) sections.header(count - 1);
  if (namesIndex >= count) {
    throw Failure(path, "a damaged ELF file (its section names in section " +
                            std::to_string(namesIndex) + " of " + std::to_string(count) +
                            "), no object for --object-like");
  }
  const SectionHeader names = sections.header(namesIndex);
  const std::string nameTable = names.type == 8 ? "" : in.span(names.offset, names.size);
  copyElfSections(model, sections, count, nameTable, path);
  return model;
}

}  // namespace

ObjectModel readObjectModel(const std::string& path) {
  const std::string bytes = wholeFile(path);
  const std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 4));
  if (head == std::string_view("\0\0\xFF\xFF", 4)) {
    throw Failure(path,
                  "an MSVC object of /GL (link-time code generation) or /bigobj, no object for "
                  "--object-like; build the model without /GL");
  }
  const bool elf = bytes.size() >= 16 && head ==
                                             "\x7F"
                                             "ELF";
  if (!elf && bytes.size() >= 20) {
    const auto machine = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                                    static_cast<unsigned char>(bytes[1]) << 8);
    for (const std::uint16_t known : kCoffMachines) {
      if (machine == known) return coffModel(bytes, path);
    }
  }
  if (!elf) throw Failure(path, notElf(bytes));
  return elfModel(bytes, path);
}
