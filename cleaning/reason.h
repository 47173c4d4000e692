// The log's words for why a step failed.
#pragma once

#include <cstdint>
#include <string>

#include "cleaning/status.h"

namespace varnholt {

// "нет места на диске (код 28)", or the OS's own words where we have no better ones, as
// Windows-1251 bytes. held_section_mib: the run's bound, which a section held too large is
// told.
std::string Reason(const Status& s, std::uint32_t held_section_mib);

}  // namespace varnholt
