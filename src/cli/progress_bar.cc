/*
 * Both factories ignore their arguments and return a bar that draws nothing and whose Add and
 * Finish succeed, so callers need no special case for silence.
 */
#include "cli/progress_bar.h"

namespace vorlets {
namespace {
class NullBar : public ProgressBar {
 public:
  Result<void> Add(int64_t) override { return {}; }
  void Set(int64_t) override {}
  Result<void> Finish() override { return {}; }
  void Abandon() override {}
};
}  // namespace

std::unique_ptr<ProgressBar> NewDownloadBar(int64_t, const std::string&) {
  return std::make_unique<NullBar>();
}
std::unique_ptr<ProgressBar> NewInstallBar(int64_t, const std::string&) {
  return std::make_unique<NullBar>();
}

}  // namespace vorlets
