// The facts file: the lengths and addresses of what a run wrote.
#include "facts_writer.h"

#include <cstdint>

#include "rules.h"

namespace {

void addFact(std::string& text, const std::string& key, std::uint64_t value) {
  text += key + "=" + std::to_string(value) + "\n";
}

}  // namespace

std::string factsText(const HeaderFacts& facts) {
  std::string text = "# What kestrabyne wrote, for the build that ran it: key=value lines\n";
  text += "compression=";
  text += facts.compression == Compression::kNone
              ? "none"
              : rules::kCompressions[static_cast<int>(facts.compression) - 1];
  text += "\n";
  addFact(text, "length", facts.length);
  addFact(text, "image_length", facts.imageLength);
  addFact(text, "start", facts.start);
  if (facts.word.bits != 0) addFact(text, "word_bits", static_cast<std::uint64_t>(facts.word.bits));
  if (!facts.split) return text;
  addFact(text, "regions", facts.regions.size());
  for (std::size_t k = 0; k < facts.regions.size(); ++k) {
    const std::string region = "region" + std::to_string(k);
    addFact(text, region + "_start", facts.regions[k].start);
    addFact(text, region + "_length", facts.regions[k].length);
    addFact(text, region + "_image_length", facts.regions[k].imageLength);
  }
  return text;
}
