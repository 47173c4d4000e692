// Writing and closing descriptors as the POSIX layer does: whole writes, retried where
// interrupted, and a close that is never retried. Not for use above the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cleaning/posix/fd.h"
#include "cleaning/status.h"

namespace varnholt::posix {

// Writes all n bytes: at the file's position, or where offset points (which then moves on
// with every byte written).
Status WriteAll(int fd, const std::string& path, const char* data, std::size_t n,
                std::uint64_t* offset = nullptr);

// Closes fd, which is released whatever the result.
Status CloseFd(Fd& fd, const std::string& path);

}  // namespace varnholt::posix
