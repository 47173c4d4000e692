// How many CPUs the process may run on: what decides whether a save is cleaned in chunks on
// several threads (stream_chunks.h). One implementation for each OS, beside its file layer.
#pragma once

namespace varnholt {

// The CPUs in the process's affinity mask (a taskset, a container's cpuset, a job object),
// not the machine's: threads beyond them would only take turns. At least 1.
int CpusFreeToProcess();

}  // namespace varnholt
