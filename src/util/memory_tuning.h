#pragma once

namespace kn {

// A scan parses thousands of result files one after the other, each needing a
// few megabytes. glibc hands freed memory back to the system at once, and
// faulting it in again for the next file costs more than parsing it: keep it.
void keepFreedMemoryForReuse();

// Gives memory kept by keepFreedMemoryForReuse() back to the system, for a
// long-running process once a scan is over.
void releaseFreedMemory();

} // namespace kn
