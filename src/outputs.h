// A run's outputs written together: every one of them replaced, or none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "output_text.h"

struct Output {
  std::string path;
  OutputText text;
};

// Writes each of `outputs` whole, but for those that hold their text
// already, which stay as they are. All are staged first; then
// `beforeReplacing` runs (what the run must say before any file changes);
// then the outputs replaced by a rename go in, and last the ones written in
// place, which cannot be put back. Where any step fails, the outputs already
// replaced are put back as they were, and the failure is thrown. The whole
// runs under the outputs' locks (lockOutputs): another run over any of
// them waits for this one, or this one for it.
void writeOutputs(const std::vector<Output>& outputs,
                  const std::function<void()>& beforeReplacing = nullptr);
