// The command's platform on POSIX: stdio streams, isatty, the stop signals, and lstat.
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "command/console.h"
#include "command/exit_status.h"
#include "command/texts.h"

namespace varnholt::cli {
namespace {

class PosixStream final : public Stream {
 public:
  PosixStream(std::FILE* file, int fd) : file_(file), fd_(fd), terminal_(::isatty(fd) == 1) {}

  bool IsTerminal() override { return terminal_; }
  int Columns() override {
    winsize ws{};
    if (!terminal_ || ::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
  }
  void Write(std::string_view utf8) override {
    if (std::fwrite(utf8.data(), 1, utf8.size(), file_) != utf8.size()) Lost();
  }
  void Flush() override {
    if (std::fflush(file_) != 0) Lost();
  }
  bool Failed() const override { return failed_; }

 private:
  // A reader that went away (| head) is no failure of the log.
  void Lost() {
    if (errno != EPIPE) failed_ = true;
    std::clearerr(file_);
  }

  std::FILE* const file_;
  const int fd_;
  const bool terminal_;  // asked once: the log asks before each of its lines
  bool failed_ = false;
};

// Only a lock-free atomic may be touched from a signal handler.
std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};  // the first one's
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// In a save's own process (RunApart): the command's process, which passes each stop on to it.
std::atomic<pid_t> stop_relay{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The first signal asks the run to stop at its next block; a second one, of either kind,
// ends the program at once, which leaves the save as safe as any kill does. A stop that
// reached a save's own process with its group (Ctrl+C, a unit's stop) and is then passed on
// by the command's process is the same stop, not a second one.
extern "C" void OnStopSignal(int sig, siginfo_t* info, void*) {
  if (!stop_requested.load(std::memory_order_relaxed)) {
    stop_signal.store(sig, std::memory_order_relaxed);
    stop_requested.store(true, std::memory_order_relaxed);
    return;
  }
  const pid_t relay = stop_relay.load(std::memory_order_relaxed);
  if (relay != 0 && info != nullptr && info->si_code == SI_USER && info->si_pid == relay) return;
  // Both signals are held off while the handler runs: this one ends the program as soon as
  // it returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(sig, &dfl, nullptr);
  (void)::raise(sig);
}

}  // namespace

Stream& StandardOutput() {
  static PosixStream out(stdout, STDOUT_FILENO);
  return out;
}

Stream& StandardError() {
  static PosixStream err(stderr, STDERR_FILENO);
  return err;
}

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = OnStopSignal;
  // Each signal waits while the handler runs for the other, so that a second one finds the
  // first one's stop asked for.
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  (void)sigaction(SIGINT, &sa, nullptr);
  (void)sigaction(SIGTERM, &sa, nullptr);
  // A reader of the log that goes away (| head) must not kill a run halfway: the log's
  // writes then fail quietly and the run ends as it would have.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit (which the user a run becomes may set on it): the write that
  // would pass it fails instead, and the run says so and removes its copy.
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

std::thread StartHelperThread(std::function<void()> work) {
  // The handler holds one stop signal off while it handles the other only in its own
  // thread: in a second thread both would be handled, and neither end the program.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  (void)pthread_sigmask(SIG_BLOCK, &stops, &before);
  std::thread helper;
  try {
    helper = std::thread(std::move(work));  // with the mask of the thread that starts it
  } catch (const std::system_error&) {
    // None to be had: the caller goes on without.
  }
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return helper;
}

bool StopWasRequested() { return stop_requested.load(std::memory_order_relaxed); }

int StoppedExitStatus() {
  static_assert(128 + SIGINT == kExitInterrupted && 128 + SIGTERM == kExitTerminated);
  const int sig = stop_signal.load(std::memory_order_relaxed);
  return 128 + (sig != 0 ? sig : SIGINT);
}

std::string_view StopSignalName() {
  return stop_signal.load(std::memory_order_relaxed) == SIGTERM ? "SIGTERM" : "";
}

std::string FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool NothingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int RunApart(const std::function<int()>& work, std::string* why) {
  if (::geteuid() != 0) return work();
  // Written once, by the parent: a child would write what is still buffered again.
  StandardOutput().Flush();
  StandardError().Flush();
  const pid_t child = ::fork();
  if (child < 0) return work();  // the saves after it may then fail for want of rights
  if (child == 0) {
    // In the parent's process group: Ctrl+C and a unit's stop reach it as they reach the
    // parent, a second one included; the parent then passes the same stop on.
    stop_relay.store(::getppid(), std::memory_order_relaxed);
    const int status = work();
    StandardOutput().Flush();
    StandardError().Flush();
    ::_exit(status);
  }
  constexpr useconds_t kPollUs = 20'000;
  constexpr int kMostStoppedPolls = kMostStoppedSeconds * 1'000'000 / static_cast<int>(kPollUs);
  bool passed_on = false, stopped = false, ended = false;
  int stopped_polls = 0;  // in all: a child stopped and let go over and over counts each time
  for (;;) {
    int wstatus = 0;
    const pid_t done = ::waitpid(child, &wstatus, WNOHANG | WUNTRACED | WCONTINUED);
    if (done == child && WIFSTOPPED(wstatus)) {
      stopped = true;
    } else if (done == child && WIFCONTINUED(wstatus)) {
      stopped = false;
    } else if (done == child) {
      if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
      if (why != nullptr) {
        const int sig = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        *why = ended ? std::string(texts::kChildStopped) + std::to_string(kMostStoppedSeconds) +
                           std::string(texts::kChildStoppedAfter)
                     : std::string(texts::kChildKilled) + std::to_string(sig) + " (" +
                           (::strsignal(sig) != nullptr ? ::strsignal(sig) : "unknown") + ")";
        *why += ": its log is incomplete; the original is in the save, or in the backup";
      }
      return -1;
    } else if (done < 0 && errno != EINTR) {
      return -1;
    }
    // The user the child became may stop it (SIGSTOP), and keep it so for good.
    if (stopped && !ended && ++stopped_polls >= kMostStoppedPolls) {
      (void)::kill(child, SIGKILL);
      ended = true;
    }
    // A stop sent to this process alone (not to its group, as Ctrl+C and systemd do),
    // passed on as it came, so that the child's status tells the same signal.
    if (!passed_on && StopWasRequested()) {
      const int sig = stop_signal.load(std::memory_order_relaxed);
      (void)::kill(child, sig != 0 ? sig : SIGTERM);
      passed_on = true;
    }
    ::usleep(kPollUs);
  }
}

}  // namespace varnholt::cli
