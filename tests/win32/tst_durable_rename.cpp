/*
 * Checks replaceFileDurably, which moves a temporary file over a target. On success, the target
 * holds exactly the source's bytes and the source is gone; with no target, it is a plain move. On
 * failure, it returns a nonzero error and leaves both files as they were.
 */
#include "platform/win32/durable_rename.h"
#include "win32_test.h"

using namespace kn::win32;
using namespace kn::win32test;

KN_TEST(replaceFileDurablyReplacesTheTargetWithTheWholeSource) {
    TempFolder folder;
    // The non-ASCII name checks that wide paths pass through unchanged.
    const std::wstring target = folder / L"queue \u00e9l\u00e8ve \u65e5.json";
    const std::wstring temporary = target + L".tmp";
    // The old contents are longer than the new ones, so any leftover tail would show in readFile.
    writeFile(target, "old contents that are longer");
    writeFile(temporary, "new");
    CHECK_EQ(replaceFileDurably(temporary, target), 0ul);
    CHECK_EQ(readFile(target), std::optional<std::string>("new"));
    CHECK(!exists(temporary));

    // No target yet: a plain move.
    writeFile(temporary, "first");
    CHECK_EQ(replaceFileDurably(temporary, folder / L"fresh.json"), 0ul);
    CHECK_EQ(readFile(folder / L"fresh.json"), std::optional<std::string>("first"));
}

KN_TEST(replaceFileDurablyFailsWithoutTouchingEitherFile) {
    TempFolder folder;
    const std::wstring target = folder / L"synced.txt";
    writeFile(target, "kept");

    // A missing source.
    const unsigned long missing = replaceFileDurably(folder / L"missing.tmp", target);
    CHECK(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND);
    CHECK_EQ(readFile(target), std::optional<std::string>("kept"));

    // A target held open without delete sharing (another program reading it).
    const std::wstring temporary = folder / L"synced.txt.tmp";
    writeFile(temporary, "new");
    // FILE_SHARE_READ without FILE_SHARE_DELETE means the target cannot be replaced while this
    // handle is open.
    const HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE);
    const unsigned long locked = replaceFileDurably(temporary, target);
    CloseHandle(reader);
    CHECK(locked != 0);
    CHECK_EQ(readFile(target), std::optional<std::string>("kept"));
    CHECK_EQ(readFile(temporary), std::optional<std::string>("new"));

    // A folder in the target's place.
    makeFolder(folder / L"a folder");
    // A folder at the target path must be refused, and the source must stay in place.
    CHECK(replaceFileDurably(temporary, folder / L"a folder") != 0);
    CHECK_EQ(readFile(temporary), std::optional<std::string>("new"));
}
