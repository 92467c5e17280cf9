#pragma once

#include "platform/win32/windows_api.h"

#include <optional>
#include <string>

namespace kn::win32 {

// Generic credentials of the current user in the Windows Credential Manager,
// kept on this machine (not roamed) and protected by Windows for that user.
// The secret is stored as UTF-8, so that a credential holds up to 2,560 bytes of it.

struct CredentialRead {
    std::optional<std::wstring> secret;
    unsigned long error = 0; // ERROR_NOT_FOUND when there is no such credential
    bool missing() const { return error == ERROR_NOT_FOUND; }
};

CredentialRead readCredential(const std::wstring& target);

// Replaces any earlier credential of that target. 0 or the error; a secret too
// long for one credential gives ERROR_BAD_LENGTH and leaves the old one.
unsigned long writeCredential(const std::wstring& target, const std::wstring& userName,
                              const std::wstring& secret);

// A credential that does not exist counts as deleted. 0 or the error.
unsigned long deleteCredential(const std::wstring& target);

} // namespace kn::win32
