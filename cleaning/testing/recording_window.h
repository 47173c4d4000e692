// A window that records what the run asks of it, with texts turned into UTF-8, so tests
// can compare a run's whole conversation with the window in one assertion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cleaning/cp1251.h"
#include "cleaning/log_name.h"
#include "cleaning/run.h"

namespace varnholt::testing {

class RecordingWindow final : public WindowOps {
 public:
  void Lock() override { calls.push_back("lock"); }
  void Unlock() override { calls.push_back("unlock"); }
  void ClearLog() override {
    calls.push_back("clear");
    log.clear();
  }
  void AppendLog(std::string_view line) override {
    log.push_back(LogLineToUtf8(line));
    calls.push_back("log");
  }
  void ErrorBox(std::string_view caption, std::string_view text) override {
    calls.push_back("box " + Cp1251ToUtf8(caption) + ": " + Cp1251ToUtf8(text));
  }

  std::vector<std::string> calls;
  std::vector<std::string> log;  // the log's lines as the window would show them
};

}  // namespace varnholt::testing
