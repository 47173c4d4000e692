// Tests that run once per scan kernel: derive the fixture from ScanPaths and instantiate it
// with KernelsOfTheScan() and ScanName. A kernel this CPU lacks is reported as skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cleaning/scan/scan.h"

namespace varnholt::testing {

class ScanPaths : public ::testing::TestWithParam<const ScanKernel*> {
 protected:
  void SetUp() override {
    if (!GetParam()->supported()) GTEST_SKIP() << "this CPU lacks the " << GetParam()->name;
  }
};

inline auto KernelsOfTheScan() {
  return ::testing::ValuesIn(ScanKernels().begin(), ScanKernels().end());
}

inline std::string ScanName(const ::testing::TestParamInfo<const ScanKernel*>& param) {
  return param.param->name;
}

}  // namespace varnholt::testing
