/*
 * Tests the registry helpers against a ScratchKey passed where the user's root key goes. The tests
 * cover Steam path reads, the sign-in launch state derived from the Run value and the
 * StartupApproved binary value, and the writes made by setSignInLaunch. setBinary and setDword
 * write raw values, including values of the wrong type, that the helpers must cope with. Each
 * table row gets its own ScratchKey, so no value carries over from one row to the next.
 */
#include "platform/win32/package_identity.h"
#include "platform/win32/registry_values.h"
#include "platform/win32/sign_in_launch.h"
#include "win32_test.h"

using namespace kn::win32;
using namespace kn::win32test;

namespace {

// The vector is taken by value, and its byte count is narrowed to the DWORD that RegSetKeyValueW
// takes.
void setBinary(HKEY root, const wchar_t* subKey, const wchar_t* name, std::vector<unsigned char> bytes) {
    CHECK_EQ(RegSetKeyValueW(root, subKey, name, REG_BINARY, bytes.data(), DWORD(bytes.size())),
             ERROR_SUCCESS);
}

void setDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD value) {
    // sizeof value gives the four bytes of a REG_DWORD.
    CHECK_EQ(RegSetKeyValueW(root, subKey, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

} // namespace

KN_TEST(steamPathIsReadBackExactlyAsUtf16) {
    ScratchKey user;
    // "Ü" is where reg.exe's OEM output read as ANSI went wrong; the others are
    // outside every single-byte code page.
    const std::wstring path = L"D:/Spiele/\u00dcber/\u65e5\u672c/\U0001F3C1 Steam";
    // The path is written and read back as UTF-16 and must come back unchanged, with no code page
    // conversion in between.
    CHECK_EQ(writeStringValue(user.key(), kSteamKey, kSteamPathValue, path), 0ul);
    const RegistryRead<std::wstring> read = readSteamPath(user.key());
    CHECK_EQ(read.error, 0ul);
    CHECK_EQ(read.value, std::optional<std::wstring>(path));
}

KN_TEST(steamPathAbsentOrOfAnotherType) {
    ScratchKey user;
    RegistryRead<std::wstring> read = readSteamPath(user.key());
    CHECK(!read.value);
    CHECK(read.missing());

    // A DWORD under the string's name must give ERROR_UNSUPPORTED_TYPE with missing() false, so a
    // value of the wrong type can be told apart from an absent one.
    setDword(user.key(), kSteamKey, kSteamPathValue, 7);
    read = readSteamPath(user.key());
    CHECK(!read.value);
    CHECK(!read.missing());
    CHECK_EQ(read.error, static_cast<unsigned long>(ERROR_UNSUPPORTED_TYPE));

    // REG_EXPAND_SZ is read with its variables expanded.
    SetEnvironmentVariableW(L"KN_TEST_DRIVE", L"E:");
    const std::wstring expandable = L"%KN_TEST_DRIVE%\\Steam";
    // The size is in bytes and includes the terminating null.
    CHECK_EQ(RegSetKeyValueW(user.key(), kSteamKey, kSteamPathValue, REG_EXPAND_SZ, expandable.c_str(),
                             DWORD((expandable.size() + 1) * sizeof(wchar_t))),
             ERROR_SUCCESS);
    // The expansion uses the environment variable set in this process above.
    CHECK_EQ(readSteamPath(user.key()).value, std::optional<std::wstring>(L"E:\\Steam"));
}

KN_TEST(signInLaunchStateFromRunAndStartupApproved) {
    const std::wstring exe =
        L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\Programs\\KerbNote Companion\\kerbnote-companion.exe";
    // The executable path is quoted, so its spaces survive, and --startup is appended after it.
    CHECK_EQ(signInLaunchCommand(exe), L"\"" + exe + L"\" --startup");

    struct Row {
        const char* name;
        std::optional<std::wstring> run;
        std::optional<std::vector<unsigned char>> approved;
        SignInLaunchState expected;
    };
    // Every StartupApproved value in the table is 11 bytes long, and only the first byte varies.
    const std::vector<unsigned char> zeros(11, 0);
    auto approvedWith = [&](unsigned char first) {
        std::vector<unsigned char> bytes = zeros;
        bytes.front() = first;
        return bytes;
    };
    // The rows fix these rules. A Run value counts only if it names this executable, compared
    // without regard to letter case. First bytes 2 and 6 leave it enabled, while 3 and 7 give
    // lockedDisabled even with no Run value. An empty StartupApproved value is ignored.
    const Row rows[] = {
        {"nothing", std::nullopt, std::nullopt, SignInLaunchState::disabled},
        {"run value", signInLaunchCommand(exe), std::nullopt, SignInLaunchState::enabled},
        {"run value, other letter case",
         L"\"C:\\USERS\\J\u00dcRGEN\\AppData\\Local\\Programs\\KerbNote "
         L"Companion\\KERBNOTE-COMPANION.EXE\" --startup",
         std::nullopt, SignInLaunchState::enabled},
        {"run value of an older install", L"\"D:\\Old\\kerbnote-companion.exe\" --startup", std::nullopt,
         SignInLaunchState::disabled},
        {"approved on (2)", signInLaunchCommand(exe), approvedWith(2), SignInLaunchState::enabled},
        {"approved on (6)", signInLaunchCommand(exe), approvedWith(6), SignInLaunchState::enabled},
        {"switched off (3)", signInLaunchCommand(exe), approvedWith(3), SignInLaunchState::lockedDisabled},
        {"switched off (7)", signInLaunchCommand(exe), approvedWith(7), SignInLaunchState::lockedDisabled},
        {"switched off, no run value", std::nullopt, approvedWith(3), SignInLaunchState::lockedDisabled},
        {"empty approved value", signInLaunchCommand(exe), std::vector<unsigned char>{},
         SignInLaunchState::enabled},
    };
    for (const Row& row : rows) {
        ScratchKey user;
        if (row.run)
            CHECK_EQ(writeStringValue(user.key(), kRunKey, kRunValueName, *row.run), 0ul);
        if (row.approved)
            setBinary(user.key(), kStartupApprovedRunKey, kRunValueName, *row.approved);
        // Only the state is compared. show formats it for the failure message.
        const SignInLaunch read = readSignInLaunch(user.key(), kRunValueName, exe);
        if (read.state != row.expected)
            fail(__FILE__, __LINE__, std::string(row.name) + ": state " + show(read.state));
    }
}

// Enabling writes only the Run value and creates no StartupApproved value; disabling deletes the
// Run value. When the user has switched the entry off, the Run value may only ever be removed.
KN_TEST(signInLaunchChangesTheRunValueOnlyAndNeverTheUsersSwitch) {
    const std::wstring exe = L"C:\\Programs\\KerbNote Companion\\kerbnote-companion.exe";
    {
        ScratchKey user;
        SignInLaunch result = setSignInLaunch(user.key(), kRunValueName, exe, true);
        CHECK_EQ(result.state, SignInLaunchState::enabled);
        CHECK_EQ(readStringValue(user.key(), kRunKey, kRunValueName).value,
                 std::optional<std::wstring>(signInLaunchCommand(exe)));
        CHECK(readBinaryValue(user.key(), kStartupApprovedRunKey, kRunValueName).missing());

        result = setSignInLaunch(user.key(), kRunValueName, exe, false);
        CHECK_EQ(result.state, SignInLaunchState::disabled);
        CHECK(readStringValue(user.key(), kRunKey, kRunValueName).missing());
        // Switching off what is off already is no error.
        CHECK_EQ(setSignInLaunch(user.key(), kRunValueName, exe, false).error, 0ul);
    }
    {
        // An older install's entry is replaced by one for this executable.
        ScratchKey user;
        CHECK_EQ(writeStringValue(user.key(), kRunKey, kRunValueName, L"\"D:\\Old\\kn.exe\" --startup"), 0ul);
        CHECK_EQ(setSignInLaunch(user.key(), kRunValueName, exe, true).state, SignInLaunchState::enabled);
    }
    {
        // Switched off by the user: enabling writes nothing and says so.
        ScratchKey user;
        // The value is compared byte for byte afterwards, to prove that neither call rewrote it.
        const std::vector<unsigned char> off = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
        setBinary(user.key(), kStartupApprovedRunKey, kRunValueName, off);
        CHECK_EQ(setSignInLaunch(user.key(), kRunValueName, exe, true).state,
                 SignInLaunchState::lockedDisabled);
        CHECK(readStringValue(user.key(), kRunKey, kRunValueName).missing());
        CHECK_EQ(readBinaryValue(user.key(), kStartupApprovedRunKey, kRunValueName).value,
                 std::optional<std::vector<unsigned char>>(off));
        // Disabling still removes a Run value and leaves the switch as the user set it.
        CHECK_EQ(writeStringValue(user.key(), kRunKey, kRunValueName, signInLaunchCommand(exe)), 0ul);
        CHECK_EQ(setSignInLaunch(user.key(), kRunValueName, exe, false).state,
                 SignInLaunchState::lockedDisabled);
        CHECK(readStringValue(user.key(), kRunKey, kRunValueName).missing());
        CHECK_EQ(readBinaryValue(user.key(), kStartupApprovedRunKey, kRunValueName).value,
                 std::optional<std::vector<unsigned char>>(off));
    }
}

// currentPackageFamilyName must give an empty optional for a process run outside an installed
// package.
KN_TEST(aProcessWithoutPackageIdentityHasNoFamilyName) {
    // Run from a plain folder, as a side-loaded install is; the identity of an
    // MSIX install can only be seen on Windows in an installed package.
    CHECK(!currentPackageFamilyName());
}
