#pragma once

#include <string>

namespace kn::win32 {

// Moves `from` over `to` so that a power loss leaves either the old `to` or
// the complete new one: flushes the data of `from` to the disk, then renames
// it with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which returns
// only once the rename itself is on the disk. 0 or the error; on an error
// both files are left as they were.
unsigned long replaceFileDurably(const std::wstring& from, const std::wstring& to);

} // namespace kn::win32
