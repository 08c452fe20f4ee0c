// The ELF object: a header, the arrays' sections, the sections copied from
// the model, then the symbols, their names and the section headers.
#include "elf_object.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "failure.h"

namespace {

constexpr std::uint32_t kProgbits = 1, kSymtab = 2, kStrtab = 3;
constexpr std::uint64_t kAlloc = 2;
constexpr std::uint16_t kX86 = 3, kX86_64 = 62, kAvr = 83;
// Past this many sections, ELF takes a table of extended indexes, which
// these objects do without.
constexpr std::size_t kMostSections = 0xFF00;

// A section as the headers list it.
struct Placed {
  std::uint32_t name = 0;
  std::uint32_t type = kProgbits;
  std::uint64_t flags = 0, offset = 0, size = 0, link = 0, info = 0, align = 1, entrySize = 0;
};

// Numbers in the model's byte order and width.
struct Writer {
  std::string& out;
  bool bigEndian;
  void put(std::uint64_t value, unsigned size) {
    for (unsigned k = 0; k < size; ++k) {
      const unsigned shift = 8 * (bigEndian ? size - 1 - k : k);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  }
};

std::uint64_t alignedUp(std::uint64_t offset, std::uint64_t align) {
  return align <= 1 ? offset : (offset + align - 1) / align * align;
}

// `names` with `name` added; returns where it begins.
std::uint32_t added(std::string& names, const std::string& name) {
  const auto at = static_cast<std::uint32_t>(names.size());
  names += name;
  names += '\0';
  return at;
}

// The object's layout and every byte of it but the arrays'.
struct Layout {
  std::vector<ObjectArray> arrays;
  std::vector<std::uint64_t> arrayOffsets;
  std::string head;  // the ELF header
  std::string tail;  // from the copied sections to the end
  std::uint64_t tailOffset = 0;
};

}  // namespace

std::uint64_t defaultAlignment(const ObjectModel& model) {
  if (model.format == ObjectModel::Format::kCoff) return model.machine == 0xAA64 ? 16 : 32;
  if (model.machine == kX86 || model.machine == kX86_64) return 32;
  if (model.machine == kAvr) return 1;
  return model.wide ? 16 : 4;
}

namespace {

// The state of one object's writing: the sections placed so far, their
// names, and the file offset reached.
struct ElfBuilder {
  const ObjectModel& model;
  Layout& layout;
  bool wide = model.wide;
  unsigned word = wide ? 8 : 4;
  std::string sectionNames = std::string(1, '\0'), symbolNames = std::string(1, '\0');
  std::vector<Placed> sections = std::vector<Placed>(1);
  std::uint64_t offset = wide ? 64 : 52;
  Writer out{layout.tail, model.bigEndian};

  void padTo(std::uint64_t align) {
    offset = alignedUp(offset, align);
    layout.tail.resize(static_cast<std::size_t>(offset - layout.tailOffset), '\0');
  }

  void placeArrays(const std::vector<ObjectArray>& arrays) {
    sections[0].type = 0;
    sections[0].align = 0;
    for (const ObjectArray& array : arrays) {
      Placed section;
      section.name = added(sectionNames, array.section);
      section.flags = kAlloc;
      section.align = std::max<std::uint64_t>(array.align, 1);
      // The file's offsets need not follow a large alignment: the linker
      // places the section, not the file.
      offset = alignedUp(offset, std::min<std::uint64_t>(section.align, 64));
      section.offset = offset;
      section.size = array.bytes.size();
      layout.arrayOffsets.push_back(offset);
      offset += section.size;
      sections.push_back(section);
    }
    layout.tailOffset = offset;
  }

  void copySections() {
    for (const CopiedSection& copied : model.sections) {
      Placed section;
      section.name = added(sectionNames, copied.name);
      section.type = copied.type;
      section.flags = copied.flags;
      section.align = copied.align;
      section.entrySize = copied.entrySize;
      padTo(std::min<std::uint64_t>(std::max<std::uint64_t>(copied.align, 1), 64));
      section.offset = offset;
      section.size = copied.contents.size();
      layout.tail += copied.contents;
      offset += section.size;
      sections.push_back(section);
    }
  }

  // The symbols: the null one (the only local), then each array's.
  void writeSymbols(const std::vector<ObjectArray>& arrays) {
    padTo(word);
    Placed symbols;
    symbols.name = added(sectionNames, ".symtab");
    symbols.type = kSymtab;
    symbols.offset = offset;
    symbols.link = sections.size() + 1;
    symbols.info = 1;
    symbols.align = word;
    symbols.entrySize = wide ? 24 : 16;
    layout.tail.append(static_cast<std::size_t>(symbols.entrySize), '\0');
    for (std::size_t k = 0; k < arrays.size(); ++k) {
      const std::uint32_t name = added(symbolNames, arrays[k].name);
      const std::uint64_t info = 1 << 4 | 1;  // STB_GLOBAL, STT_OBJECT
      out.put(name, 4);
      if (wide) {
        out.put(info, 1);
        out.put(0, 1);
        out.put(k + 1, 2);
        out.put(0, 8);
        out.put(arrays[k].bytes.size(), 8);
      } else {
        out.put(0, 4);
        out.put(arrays[k].bytes.size(), 4);
        out.put(info, 1);
        out.put(0, 1);
        out.put(k + 1, 2);
      }
    }
    offset = layout.tailOffset + layout.tail.size();
    symbols.size = offset - symbols.offset;
    sections.push_back(symbols);
  }

  // A string table of `contents`, named `name`, placed next; `contents` may
  // be the sections' names themselves, which then hold `name` too.
  void addStrings(const char* name, const std::string& contents) {
    Placed strings;
    strings.name = added(sectionNames, name);
    strings.type = kStrtab;
    strings.offset = offset;
    strings.size = contents.size();
    layout.tail += contents;
    offset += strings.size;
    sections.push_back(strings);
  }

  // The string tables and the section headers; returns where the headers begin.
  std::uint64_t writeSectionHeaders() {
    addStrings(".strtab", symbolNames);
    // The sections' names, ".shstrtab" among them.
    addStrings(".shstrtab", sectionNames);
    padTo(word);
    const std::uint64_t headersAt = offset;
    for (const Placed& section : sections) {
      out.put(section.name, 4);
      out.put(section.type, 4);
      out.put(section.flags, word);
      out.put(0, word);  // address
      out.put(section.offset, word);
      out.put(section.size, word);
      out.put(section.link, 4);
      out.put(section.info, 4);
      out.put(section.align, word);
      out.put(section.entrySize, word);
    }
    return headersAt;
  }

  void writeElfHeader(std::uint64_t headersAt) {
    std::string& head = layout.head;
    Writer h{head, model.bigEndian};
    head = std::string(
        "\x7F"
        "ELF",
        4);
    head += static_cast<char>(wide ? 2 : 1);
    head += static_cast<char>(model.bigEndian ? 2 : 1);
    head += '\1';  // EV_CURRENT
    head += static_cast<char>(model.osAbi);
    head += static_cast<char>(model.abiVersion);
    head.resize(16, '\0');
    h.put(1, 2);  // ET_REL
    h.put(model.machine, 2);
    h.put(1, 4);
    h.put(0, word);  // entry
    h.put(0, word);  // program headers
    h.put(headersAt, word);
    h.put(model.flags, 4);
    h.put(wide ? 64 : 52, 2);
    h.put(0, 2);
    h.put(0, 2);
    h.put(wide ? 64 : 40, 2);
    h.put(sections.size(), 2);
    h.put(sections.size() - 1, 2);
  }
};

}  // namespace

OutputText elfObjectText(const ObjectModel& model, std::vector<ObjectArray> arrays) {
  // Sections: the null one, one for each array, the copied ones, then the
  // symbols, their names and the sections' names.
  const std::size_t sectionCount = 1 + arrays.size() + model.sections.size() + 3;
  if (sectionCount >= kMostSections) {
    throw Failure("--format=object holds at most " + std::to_string(kMostSections - 5) +
                  " arrays in one ELF object, and the image has " + std::to_string(arrays.size()) +
                  " regions; give --split a larger gap");
  }
  auto layout = std::make_shared<Layout>();
  ElfBuilder builder{model, *layout};
  builder.placeArrays(arrays);
  builder.copySections();
  builder.writeSymbols(arrays);
  builder.writeElfHeader(builder.writeSectionHeaders());
  layout->arrays = std::move(arrays);
  return [layout](const PieceSink& sink) {
    if (!sink(layout->head)) return false;
    std::uint64_t at = layout->head.size();
    for (std::size_t k = 0; k < layout->arrays.size(); ++k) {
      const std::string pad(static_cast<std::size_t>(layout->arrayOffsets[k] - at), '\0');
      if (!pad.empty() && !sink(pad)) return false;
      if (!layout->arrays[k].bytes.empty() && !sink(layout->arrays[k].bytes)) return false;
      at = layout->arrayOffsets[k] + layout->arrays[k].bytes.size();
    }
    const std::string pad(static_cast<std::size_t>(layout->tailOffset - at), '\0');
    return (pad.empty() || sink(pad)) && sink(layout->tail);
  };
}
