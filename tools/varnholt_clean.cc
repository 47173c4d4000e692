// varnholt-clean PATH: the start button's run on PATH, for tests and benchmarks.
//
// The log goes to standard output as UTF-8, a line each; the error box to standard error
// as its caption and text. Exit status: 0 when the run finished, 1 for the error box (or a
// path the start button would refuse), 2 for a failure reported in the log.
#include <cstdio>
#include <string>
#include <string_view>

#include "cleaning/cp1251.h"
#include "cleaning/helpers.h"
#include "cleaning/run.h"

namespace {

class ConsoleWindow final : public varnholt::WindowOps {
 public:
  void Lock() override {}
  void Unlock() override {}
  void ClearLog() override {}
  void AppendLog(std::string_view line) override {
    const std::string utf8 = varnholt::Cp1251ToUtf8(line);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
  }
  void ErrorBox(std::string_view caption, std::string_view text) override {
    std::fprintf(stderr, "%s: %s\n", varnholt::Cp1251ToUtf8(caption).c_str(),
                 varnholt::Cp1251ToUtf8(text).c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnholt-clean PATH\n");
    return 1;
  }
  const std::string_view path = argv[1];
  // The run names its backup from the path's first dot on: a path the start button refuses
  // would aim the backup elsewhere, so it is refused here too, before anything is touched.
  if (!varnholt::StartAllowed(path)) {
    std::fprintf(stderr, "varnholt-clean: the path's extension (from its first dot) is not scp\n");
    return 1;
  }
  ConsoleWindow window;
  switch (varnholt::CleaningRun(path, varnholt::PlatformFileSystem(), window)) {
    case varnholt::RunOutcome::kDone:
      return 0;
    case varnholt::RunOutcome::kRefused:
      return 1;
    case varnholt::RunOutcome::kFailed:
      return 2;
    case varnholt::RunOutcome::kStopped:
      return 130;
  }
  return 2;
}
