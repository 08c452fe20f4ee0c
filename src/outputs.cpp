// Writing a run's outputs together, so that a failure leaves them in step.
#include "outputs.h"

#include "file_access.h"

namespace {

// The outputs' locks, let go of however the writing ends.
struct HeldLocks {
  std::vector<OutputLock> locks;
  ~HeldLocks() { unlockOutputs(locks); }
};

}  // namespace

void writeOutputs(const std::vector<Output>& outputs,
                  const std::function<void()>& beforeReplacing) {
  // From the first look at what the outputs hold to the last backup
  // dropped, no other run changes them.
  std::vector<std::string> paths;
  for (const Output& out : outputs) paths.push_back(out.path);
  const HeldLocks held{lockOutputs(paths)};
  std::vector<StagedFile> staged;
  staged.reserve(outputs.size());
  std::vector<Output> changed;
  // An output that holds its text already stays as it is, with its time,
  // so that a build that tracks it compiles nothing again.
  for (const Output& out : outputs) {
    if (!holdsExactly(out.path, out.text)) changed.push_back(out);
  }
  try {
    for (const Output& out : changed) staged.push_back(stageFile(out.path, out.text));
    if (beforeReplacing) beforeReplacing();
    std::vector<bool> inPlace(staged.size(), false);
    for (std::size_t i = 0; i < staged.size(); ++i) {
      inPlace[i] = staged[i].temp.empty() || !replaceFile(staged[i]);
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
      if (inPlace[i]) writeInPlace(staged[i], changed[i].text);
    }
  } catch (...) {
    for (StagedFile& file : staged) {
      restoreFile(file);
      discardFile(file);
    }
    throw;
  }
  dropBackups(staged);
}
