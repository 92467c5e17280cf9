#include "platform/win32/credential_manager.h"
#include "win32_test.h"

using namespace kn::win32;
using namespace kn::win32test;

namespace {

// A target of the test's own, removed again whatever happens.
struct ScratchCredential {
    std::wstring target = L"KerbNote Companion test/" + std::to_wstring(GetCurrentProcessId());
    ScratchCredential() { deleteCredential(target); }
    ~ScratchCredential() { deleteCredential(target); }
};

} // namespace

KN_TEST(credentialWrittenReplacedAndDeleted) {
    ScratchCredential scratch;
    CredentialRead read = readCredential(scratch.target);
    CHECK(!read.secret);
    CHECK(read.missing());

    // Outside every single-byte code page. (Wine keeps to the old 512-byte limit
    // of a blob; Windows takes 2,560.)
    const std::wstring secret = L"r\u00e9fresh-\u65e5\u672c-\U0001F3C1-" + std::wstring(200, L'x');
    CHECK_EQ(writeCredential(scratch.target, L"refresh_token", secret), 0ul);
    CHECK_EQ(readCredential(scratch.target).secret, std::optional<std::wstring>(secret));

    CHECK_EQ(writeCredential(scratch.target, L"refresh_token", L"second"), 0ul);
    CHECK_EQ(readCredential(scratch.target).secret, std::optional<std::wstring>(L"second"));

    CHECK_EQ(deleteCredential(scratch.target), 0ul);
    CHECK(readCredential(scratch.target).missing());
    // Deleting what is gone succeeds.
    CHECK_EQ(deleteCredential(scratch.target), 0ul);
}

KN_TEST(credentialTooLongIsRefusedAndKeepsTheOldOne) {
    ScratchCredential scratch;
    CHECK_EQ(writeCredential(scratch.target, L"refresh_token", L"old"), 0ul);
    CHECK_EQ(writeCredential(scratch.target, L"refresh_token", std::wstring(2561, L'x')),
             static_cast<unsigned long>(ERROR_BAD_LENGTH));
    CHECK_EQ(readCredential(scratch.target).secret, std::optional<std::wstring>(L"old"));
}
