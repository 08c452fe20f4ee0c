// The plan of a run's outputs: which files it writes, and the facts file.
#include "forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Role = WrittenFile::Role;

// The whole text of `output`.
std::string textOf(const Output& output) {
  std::string text;
  EXPECT_TRUE(output.text([&](std::string_view piece) {
    text += piece;
    return true;
  }));
  return text;
}

OutputPlan planFor(OutputForm form, const std::string& header, const std::string& facts) {
  OutputPlan plan;
  plan.form = form;
  plan.outputFile = form == OutputForm::kBinary ? "fw.bin" : "fw.c";
  plan.headerFile = header;
  plan.factsFile = facts;
  plan.arrayName = "fw";
  return plan;
}

// Every file a run writes is in the one list, which the checks against the
// inputs and one another read, and formOutputs writes exactly those, in
// its order.
TEST(Forms, WriteTheFilesTheirListNames) {
  const struct {
    const char* name;
    OutputPlan plan;
    std::vector<WrittenFile> files;
  } cases[] = {
      {"array", planFor(OutputForm::kArray, "", ""), {{Role::kOutput, "fw.c"}}},
      {"binary", planFor(OutputForm::kBinary, "", ""), {{Role::kOutput, "fw.bin"}}},
      {"incbin",
       planFor(OutputForm::kIncbin, "", ""),
       {{Role::kOutput, "fw.c"}, {Role::kBytes, "fw.c.bin"}}},
      {"array, header",
       planFor(OutputForm::kArray, "fw.h", ""),
       {{Role::kOutput, "fw.c"}, {Role::kHeader, "fw.h"}}},
      {"binary, facts",
       planFor(OutputForm::kBinary, "", "fw.facts"),
       {{Role::kOutput, "fw.bin"}, {Role::kFacts, "fw.facts"}}},
      {"incbin, header, facts",
       planFor(OutputForm::kIncbin, "fw.h", "fw.facts"),
       {{Role::kOutput, "fw.c"},
        {Role::kBytes, "fw.c.bin"},
        {Role::kHeader, "fw.h"},
        {Role::kFacts, "fw.facts"}}},
  };
  FlatImage image;
  image.bytes = "abcd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WrittenFile> files = writtenFiles(c.plan);
    ASSERT_EQ(files.size(), c.files.size());
    const std::vector<Output> outputs = formOutputs(c.plan, image, image);
    ASSERT_EQ(outputs.size(), c.files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(files[k].role, c.files[k].role) << k;
      EXPECT_EQ(files[k].path, c.files[k].path) << k;
      EXPECT_EQ(outputs[k].path, c.files[k].path) << k;
    }
  }
}

// The facts file says what the arrays hold (the payload, with --compress)
// and what the image is, of each region too, as the header does.
TEST(Forms, FactsFileTellsTheLengthsWritten) {
  const std::string head = "# What kestrabyne wrote, for the build that ran it: key=value lines\n";
  FlatImage flat;
  flat.bytes = std::string(40, 'x');
  flat.start = 0x08000000;
  FlatImage payload;
  payload.bytes = std::string(9, 'p');
  payload.start = flat.start;
  RegionSet split;
  split.bytes = std::string(12, 'r');
  split.start = 0x100;
  split.regions = {{0x100, 0, 4, 4}, {0x8000, 4, 8, 8}};
  RegionSet packedRegions = split;
  packedRegions.bytes = "ppp";
  packedRegions.regions = {{0x100, 0, 1, 4}, {0x8000, 1, 2, 8}};
  // The outputs of an image and what its arrays hold, flat or regions.
  using Outputs = std::function<std::vector<Output>(const OutputPlan&)>;
  const auto of = [](const auto& image, const auto& written) -> Outputs {
    return [&image, &written](const OutputPlan& plan) { return formOutputs(plan, image, written); };
  };
  const struct {
    const char* name;
    Compression compression;
    Outputs outputs;
    std::string facts;
  } cases[] = {
      {"flat", Compression::kNone, of(flat, flat),
       "compression=none\nlength=40\nimage_length=40\nstart=134217728\n"},
      {"compressed", Compression::kLz4, of(flat, payload),
       "compression=lz4\nlength=9\nimage_length=40\nstart=134217728\n"},
      {"split", Compression::kNone, of(split, split),
       "compression=none\nlength=12\nimage_length=12\nstart=256\nregions=2\n"
       "region0_start=256\nregion0_length=4\nregion0_image_length=4\n"
       "region1_start=32768\nregion1_length=8\nregion1_image_length=8\n"},
      {"split, compressed", Compression::kDeflate, of(split, packedRegions),
       "compression=deflate\nlength=3\nimage_length=12\nstart=256\nregions=2\n"
       "region0_start=256\nregion0_length=1\nregion0_image_length=4\n"
       "region1_start=32768\nregion1_length=2\nregion1_image_length=8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputPlan plan = planFor(OutputForm::kArray, "", "fw.facts");
    plan.compression = c.compression;
    const std::vector<Output> outputs = c.outputs(plan);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(textOf(outputs[1]), head + c.facts);
  }
}

}  // namespace
