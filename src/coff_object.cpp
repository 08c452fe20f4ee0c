// The COFF object: the file header, the section headers, the arrays' bytes,
// then the symbols and the long names.
#include "coff_object.h"

#include <memory>
#include <string>
#include <utility>

#include "failure.h"

namespace {

constexpr std::uint16_t kI386 = 0x14C;
// Initialized data, read only.
constexpr std::uint32_t kReadOnlyData = 0x00000040 | 0x40000000;
// The numbers of a section and of symbols are 16 and 32 bits; MSVC's
// linker takes at most 65279 sections in an object that is no /bigobj.
constexpr std::size_t kMostSections = 65279;

void put(std::string& out, std::uint64_t value, unsigned size) {
  for (unsigned k = 0; k < size; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// `name` in an 8-byte name field: as it is when it fits, else "/" and its
// offset in the string table (a section's) or 0 and the offset (a
// symbol's).
void putName(std::string& out, std::string& strings, const std::string& name, bool section) {
  if (name.size() <= 8) {
    out += name;
    out.append(8 - name.size(), '\0');
    return;
  }
  const std::size_t at = strings.size();
  strings += name;
  strings += '\0';
  if (section) {
    std::string field = "/" + std::to_string(at);
    field.resize(8, '\0');
    out += field;
  } else {
    put(out, 0, 4);
    put(out, at, 4);
  }
}

struct Layout {
  std::vector<ObjectArray> arrays;
  std::vector<std::uint64_t> offsets;
  std::string head;  // the file header and the section headers
  std::string tail;  // the symbols and the string table
  std::uint64_t tailOffset = 0;
};

// The arrays' section headers, each naming where its bytes will be; puts
// the offsets in `layout`.
std::string sectionHeaders(const std::vector<ObjectArray>& arrays, std::string& strings,
                           Layout& layout) {
  std::uint64_t offset = 20 + 40 * arrays.size();
  std::string sections;
  for (const ObjectArray& array : arrays) {
    std::uint32_t code = 1;  // IMAGE_SCN_ALIGN_1BYTES, then each power of two
    while ((std::uint64_t{1} << (code - 1)) < array.align) ++code;
    if (array.align > kMostCoffAlignment) {
      throw Failure("--align=" + std::to_string(array.align) +
                    " is no alignment COFF objects hold (1, 2, 4, ... up to " +
                    std::to_string(kMostCoffAlignment) + "); convert with a smaller --align");
    }
    putName(sections, strings, array.section, true);
    put(sections, 0, 4);  // virtual size
    put(sections, 0, 4);  // virtual address
    put(sections, array.bytes.size(), 4);
    layout.offsets.push_back(offset);
    put(sections, array.bytes.empty() ? 0 : offset, 4);
    put(sections, 0, 4);  // relocations
    put(sections, 0, 4);  // line numbers
    put(sections, 0, 2);
    put(sections, 0, 2);
    put(sections, kReadOnlyData | code << 20, 4);
    offset += array.bytes.size();
  }
  layout.tailOffset = offset;
  return sections;
}

// The symbols, into `symbols`: @feat.00 where there is one to give, then
// each array's, spelt as C names are on the machine. Returns their count.
std::uint64_t putSymbols(std::string& symbols, std::string& strings, const ObjectModel& model,
                         const std::vector<ObjectArray>& arrays) {
  const bool i386 = model.machine == kI386;
  std::uint64_t count = 0;
  if (model.hasFeatures || i386) {
    putName(symbols, strings, "@feat.00", false);
    put(symbols, model.hasFeatures ? model.features : 1, 4);  // 1: safe for /safeseh
    put(symbols, 0xFFFF, 2);                                  // IMAGE_SYM_ABSOLUTE
    put(symbols, 0, 2);
    put(symbols, 3, 1);  // IMAGE_SYM_CLASS_STATIC
    put(symbols, 0, 1);
    ++count;
  }
  for (std::size_t k = 0; k < arrays.size(); ++k) {
    putName(symbols, strings, (i386 ? "_" : "") + arrays[k].name, false);
    put(symbols, 0, 4);
    put(symbols, k + 1, 2);
    put(symbols, 0, 2);
    put(symbols, 2, 1);  // IMAGE_SYM_CLASS_EXTERNAL
    put(symbols, 0, 1);
    ++count;
  }
  return count;
}

}  // namespace

OutputText coffObjectText(const ObjectModel& model, std::vector<ObjectArray> arrays) {
  if (arrays.size() > kMostSections) {
    throw Failure("--format=object holds at most " + std::to_string(kMostSections) +
                  " arrays in one COFF object, and the image has " + std::to_string(arrays.size()) +
                  " regions; give --split a larger gap");
  }
  auto layout = std::make_shared<Layout>();
  std::string strings(4, '\0');
  const std::string sections = sectionHeaders(arrays, strings, *layout);
  std::string& symbols = layout->tail;
  const std::uint64_t count = putSymbols(symbols, strings, model, arrays);
  std::string size;
  put(size, strings.size(), 4);
  strings.replace(0, 4, size);
  symbols += strings;
  std::string& head = layout->head;
  put(head, model.machine, 2);
  put(head, arrays.size(), 2);
  put(head, 0, 4);  // time stamp
  put(head, layout->tailOffset, 4);
  put(head, count, 4);
  put(head, 0, 2);  // optional header
  put(head, 0, 2);  // characteristics
  head += sections;
  layout->arrays = std::move(arrays);
  return [layout](const PieceSink& sink) {
    if (!sink(layout->head)) return false;
    for (const ObjectArray& array : layout->arrays) {
      if (!array.bytes.empty() && !sink(array.bytes)) return false;
    }
    return sink(layout->tail);
  };
}
