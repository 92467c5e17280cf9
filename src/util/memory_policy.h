#pragma once

namespace kn {

// Keeps memory that was freed for the next allocation instead of handing it
// back to the system at once. A backfill scan parses thousands of result files
// one after the other, each needing a few megabytes; with the C library's
// default policy (glibc) every file's buffers are returned to the system and
// faulted in again for the next one, which costs more than the parse itself.
// Freed memory stays with the process up to 256 MiB; single allocations of
// 32 MiB or more still go back at once. Process-wide: call it once at start-up.
// Does nothing where the C library has no such setting.
void keepFreedMemoryForReuse();

} // namespace kn
