// Writing a run's outputs together, so that a failure leaves them in step.
#include "outputs.h"

#include "file_access.h"

void writeOutputs(const std::vector<Output>& outputs,
                  const std::function<void()>& beforeReplacing) {
  std::vector<StagedFile> staged;
  staged.reserve(outputs.size());
  try {
    for (const Output& out : outputs) staged.push_back(stageFile(out.path, out.text));
    if (beforeReplacing) beforeReplacing();
    std::vector<bool> inPlace(staged.size(), false);
    for (std::size_t i = 0; i < staged.size(); ++i) {
      inPlace[i] = staged[i].temp.empty() || !replaceFile(staged[i]);
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
      if (inPlace[i]) writeInPlace(staged[i], outputs[i].text);
    }
  } catch (...) {
    for (StagedFile& file : staged) {
      restoreFile(file);
      discardFile(file);
    }
    throw;
  }
  for (StagedFile& file : staged) dropBackup(file);
}
