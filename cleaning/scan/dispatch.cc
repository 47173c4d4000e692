// The one place that chooses how to scan, and the scan that runs the choice.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaning/scan/kernels.h"
#include "cleaning/scan/scan.h"

namespace varnholt {

// Each kernel the build has, defined in its own file (NAME.cc).
namespace scan_kernel {
#define VARNHOLT_DECLARE_SCAN(name) extern const ScanKernel name;
VARNHOLT_SCAN_KERNELS(VARNHOLT_DECLARE_SCAN)
#undef VARNHOLT_DECLARE_SCAN
}  // namespace scan_kernel

namespace {

// Blocks scanned at least per step of a lazy scan: 4 KiB, small enough that a caller
// that stops early wastes little, large enough that the step costs nothing.
constexpr std::size_t kScanStep = 64;

#define VARNHOLT_SCAN_ADDRESS(name) &scan_kernel::name,
constexpr const ScanKernel* kKernels[] = {VARNHOLT_SCAN_KERNELS(VARNHOLT_SCAN_ADDRESS)};
#undef VARNHOLT_SCAN_ADDRESS

std::atomic<const ScanKernel*> forced{nullptr};

std::string Names(std::span<const ScanKernel* const> kernels) {
  std::string names;
  for (const ScanKernel* k : kernels) names += std::string(names.empty() ? "" : ", ") + k->name;
  return names;
}

const ScanKernel& PickedAtFirstUse() {
  const char* asked = std::getenv("VARNHOLT_SCAN");
  ScanPick pick = PickScanKernel(asked);
  if (pick.kernel == nullptr) {
    std::fprintf(stderr, "varnholt: %s\n", pick.refusal.c_str());
    std::fflush(stderr);
    std::abort();
  }
  return *pick.kernel;
}

}  // namespace

std::span<const ScanKernel* const> ScanKernels() { return kKernels; }

ScanPick PickScanKernel(const char* asked, std::span<const ScanKernel* const> kernels) {
  if (asked == nullptr || *asked == '\0') {
    for (const ScanKernel* k : kernels) {
      if (k->supported()) return {k, {}};
    }
    return {nullptr, "no scan runs on this CPU"};  // the portable one runs on any
  }
  const std::string said = "VARNHOLT_SCAN=" + std::string(asked) + ": ";
  for (const ScanKernel* k : kernels) {
    if (std::strcmp(k->name, asked) != 0) continue;
    if (k->supported()) return {k, {}};
    return {nullptr, said + "this CPU lacks the instructions of the " + k->name + " scan"};
  }
  return {nullptr, said + "no such scan (the scans: " + Names(kernels) + ")"};
}

const ScanKernel& ActiveScanKernel() {
  if (const ScanKernel* k = forced.load(std::memory_order_acquire)) return *k;
  static const ScanKernel& picked = PickedAtFirstUse();
  return picked;
}

void ForceScanKernel(const ScanKernel* kernel) { forced.store(kernel, std::memory_order_release); }

void LineScan::Reset(std::string_view bytes, char lead, unsigned length) {
  data_ = bytes.data();
  size_ = bytes.size();
  lead_ = lead;
  length_ = length;
  scanned_ = 0;
  carry_ = ScanCarry{};  // the bytes begin a line
  if (block_count() > capacity_) {
    capacity_ = block_count();
    blocks_.reset(new ScanBlock[capacity_]);
  }
}

void LineScan::Extend(std::size_t index) {
  const std::size_t upto = std::min(block_count(), std::max(index + 1, scanned_ + kScanStep));
  kernel_.scan(data_ + scanned_ * 64, upto - scanned_, upto == block_count(), lead_, length_,
               carry_, blocks_.get() + scanned_);
  scanned_ = upto;
}

}  // namespace varnholt
