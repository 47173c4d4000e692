// A file layer that fails chosen calls of a wrapped one: the Nth call of one kind, once or
// from then on, with a chosen error or a short write. Tests use it to walk a run through
// every failure it can meet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cleaning/file_layer.h"

namespace varnholt::testing {

enum class Op : std::uint8_t {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSync,
  kClose,
  kDelete,
  kBackup,
  kReplace,
  kSyncFolder,
  kStamp,
  kLock,
  kOpenFolder,
  kRename,
  kList,
  kCount,
};

const char* OpName(Op op);

struct Fault {
  Op op = Op::kCount;        // kCount: no fault
  int nth = 1;               // the 1-based call of that kind that fails
  bool persistent = false;   // every later call of that kind fails too
  bool short_write = false;  // a failing write first puts half of its bytes into the file
  ErrorKind kind = ErrorKind::kIo;
  int native_code = 5;
};

class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem(FileSystem& base, Fault fault) : base_(base), fault_(fault) {}

  bool fired() const { return fired_; }

  // Counts a call of kind op; the fault's Status if this call must fail.
  Status Check(Op op, const std::string& path);

  Result<std::unique_ptr<Folder>> OpenFolder(const std::string& folder, Acting acting) override;

  const Fault& fault() const { return fault_; }

 private:
  FileSystem& base_;
  Fault fault_;
  std::array<int, static_cast<int>(Op::kCount)> calls_{};
  bool fired_ = false;
};

}  // namespace varnholt::testing
