#include "ui/unit1.h"

#include "cleaning/helpers.h"
#include "cleaning/texts.h"

namespace varnholt {

Tmain* main = nullptr;

Tmain::Tmain(MainView& view, FileSystem& fs) : view_(view), fs_(fs) {}

void Tmain::SharePath(std::string_view path, std::string& folder, std::string& base,
                      std::string& ext) {
  varnholt::SharePath(path, folder, base, ext);
}

std::string Tmain::UpCaseStr(std::string_view text) { return varnholt::UpCaseStr(text); }

bool Tmain::ExtractLine(std::string_view line, std::string& key, std::string& value, bool upcase) {
  return varnholt::ExtractLine(line, key, value, upcase);
}

void Tmain::FileNameChange() { view_.SetStartEnabled(StartAllowed(view_.FileNameText())); }

void Tmain::BrowseBClick() {
  std::optional<std::string> chosen = view_.AskOpenFileName(last_chosen_);
  if (!chosen) return;
  last_chosen_ = *chosen;
  view_.SetFileNameText(*chosen);
}

void Tmain::QuitBClick() { view_.CloseWindow(); }

void Tmain::StartBClick() {
  if (running_) return;  // the window takes no input during a run; this guards the rest
  running_ = true;
  view_.SetBusy(true);
  (void)CleaningRun(view_.FileNameText(), fs_, *this);
  view_.SetBusy(false);
  running_ = false;
}

// Locking never touches StartB's enabled state: only FileNameChange decides that.
void Tmain::Lock() {
  view_.SetFileNameEnabled(false);
  view_.SetBrowseEnabled(false);
  view_.SetStartCaption(texts::kStop);
}

void Tmain::Unlock() {
  view_.SetFileNameEnabled(true);
  view_.SetBrowseEnabled(true);
  view_.SetStartCaption(texts::kStart);
}

void Tmain::ClearLog() { view_.ClearLog(); }

void Tmain::AppendLog(std::string_view line) { view_.AppendLog(line); }

void Tmain::ErrorBox(std::string_view caption, std::string_view text) {
  // The box must take input even though the run holds the window busy.
  view_.SetBusy(false);
  view_.ShowErrorBox(caption, text);
  if (running_) view_.SetBusy(true);
}

}  // namespace varnholt
