/*
 * Reads, writes and deletes the current user's generic Windows credentials, storing each secret as
 * UTF-8 bytes and turning them back into a wide string on read. The byte buffers that hold a
 * secret are wiped with SecureZeroMemory once used, and failures come back as the GetLastError
 * code.
 */
#include "platform/win32/credential_manager.h"

#include <vector>
#include <wincred.h>

namespace kn::win32 {

namespace {

std::string toUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    // A first call without an output buffer returns the needed byte count, e.g. 2 for L"é".
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    // A failed size query gives 0, so the result is then an empty string.
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring fromUtf8(const unsigned char* bytes, DWORD length) {
    if (length == 0)
        return {};
    const auto* text = reinterpret_cast<const char*>(bytes);
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, int(length), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, int(length), wide.data(), size);
    return wide;
}

} // namespace

CredentialRead readCredential(const std::wstring& target) {
    PCREDENTIALW credential = nullptr;
    // Nothing is allocated on failure; ERROR_NOT_FOUND here marks a missing credential.
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return {std::nullopt, GetLastError()};
    std::wstring secret = fromUtf8(credential->CredentialBlob, credential->CredentialBlobSize);
    // The blob is zeroed before CredFree so the secret bytes do not stay in freed memory.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return {std::move(secret), 0};
}

unsigned long writeCredential(const std::wstring& target, const std::wstring& userName,
                              const std::wstring& secret) {
    std::string blob = toUtf8(secret);
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        SecureZeroMemory(blob.data(), blob.size());
        return ERROR_BAD_LENGTH;
    }
    // Copies give mutable buffers for the non-const name fields of CREDENTIALW.
    std::wstring targetName = target;
    std::wstring user = userName;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = targetName.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    const unsigned long error = CredWriteW(&credential, 0) ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    return error;
}

unsigned long deleteCredential(const std::wstring& target) {
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
        return 0;
    const unsigned long error = GetLastError();
    return error == ERROR_NOT_FOUND ? 0 : error;
}

} // namespace kn::win32
