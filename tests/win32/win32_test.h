#pragma once

// A small test runner for the Win32 cores: they build without Qt (mingw-w64
// here, MSVC on Windows) and run under Wine on Linux, where Qt Test is not at hand.

#include "platform/win32/windows_api.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kn::win32test {

struct Case {
    const char* name;
    void (*run)();
};
std::vector<Case>& cases();

struct Registrar {
    Registrar(const char* name, void (*run)()) { cases().push_back({name, run}); }
};

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const char* file, int line, const std::string& message);
// A line in the test's output where Wine is known to differ from Windows.
void note(const std::string& message);

std::string utf8(const std::wstring& text);
// Wine, where a few things differ from Windows; the tests say where.
bool runningUnderWine();
inline std::string show(const std::wstring& text) {
    return "\"" + utf8(text) + "\"";
}
inline std::string show(const std::string& text) {
    return "\"" + text + "\"";
}
inline std::string show(const wchar_t* text) {
    return show(std::wstring(text));
}
inline std::string show(bool value) {
    return value ? "true" : "false";
}
template <typename T> std::string show(const std::optional<T>& value);
template <typename T> std::string show(const std::vector<T>& values);
template <typename T> std::string show(const T& value);
template <typename T> std::string show(const std::optional<T>& value) {
    return value ? show(*value) : std::string("absent");
}
template <typename T> std::string show(const std::vector<T>& values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + show(values[i]);
    return text + "}";
}
template <typename T> std::string show(const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return "enum " + std::to_string(static_cast<long long>(value));
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}

// A folder of its own below the temporary folder, deleted with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

void writeFile(const std::wstring& path, const std::string& bytes);
std::optional<std::string> readFile(const std::wstring& path);
bool exists(const std::wstring& path);
void makeFolder(const std::wstring& path);
void removeTree(const std::wstring& path);

// A registry key of its own below HKEY_CURRENT_USER that stands for
// HKEY_CURRENT_USER in a test, deleted with everything in it.
class ScratchKey {
public:
    ScratchKey();
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    HKEY key() const { return m_key; }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

// Collects what a worker thread reports, for a test to wait on.
template <typename Event> class Recorder {
public:
    void add(Event event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    // True once `done(events)` holds, false after `timeout`.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(m_events); });
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

} // namespace kn::win32test

#define KN_TEST(name)                                                                                        \
    static void name();                                                                                      \
    static const ::kn::win32test::Registrar name##Registrar(#name, &name);                                   \
    static void name()

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::kn::win32test::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                              \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                           \
    do {                                                                                                     \
        const auto& knActual = (actual);                                                                     \
        const auto& knExpected = (expected);                                                                 \
        if (!(knActual == knExpected))                                                                       \
            ::kn::win32test::fail(__FILE__, __LINE__,                                                        \
                                  #actual " is " + ::kn::win32test::show(knActual) + ", expected " +         \
                                      ::kn::win32test::show(knExpected));                                    \
    } while (0)

// CHECK with what the test saw so far in the failure message.
#define CHECK_SEEN(condition, seenText)                                                                      \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::kn::win32test::fail(__FILE__, __LINE__, "CHECK(" #condition "); seen:" + (seenText));          \
    } while (0)
