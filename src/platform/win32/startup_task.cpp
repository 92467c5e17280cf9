/*
 * Queries and switches the package's startup task through WinRT without the
 * Windows.ApplicationModel headers, using hand-declared interfaces whose method order must match
 * the vtables in the Windows metadata. runStartupTask checks for a package identity and hands over
 * to runStartupTaskUnchecked. That function loads the combase.dll entry points once, enters the
 * multithreaded apartment, gets the StartupTask activation factory, looks the task up by id and,
 * when asked, enables or disables it. waitFor waits on each asynchronous operation by polling its
 * IAsyncInfo status. The reported state comes from get_State through startupTaskStatusOf, and each
 * failure carries its HRESULT and the name of the step.
 */
#include "platform/win32/startup_task.h"

#include "platform/win32/package_identity.h"
#include "platform/win32/windows_api.h"

#include <hstring.h>
#include <inspectable.h>
#include <iterator>

namespace kn::win32 {

namespace {

// The toolchains do not all ship the Windows.ApplicationModel headers: the
// few interfaces used here, with the IIDs and method order of the Windows
// metadata.
enum : int {
    // The StartupTaskState numbering, which startupTaskStatusOf matches against.
    stateDisabled = 0,
    stateDisabledByUser = 1,
    stateEnabled = 2,
    stateDisabledByPolicy = 3,
    stateEnabledByPolicy = 4,
};

// Windows.Foundation.IAsyncInfo.
constexpr IID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Windows.ApplicationModel.IStartupTaskStatics.
constexpr IID kIidStartupTaskStatics = {
    0xee5b60bd, 0xa148, 0x41a7, {0xb2, 0x6e, 0xe8, 0xb8, 0x8a, 0x1e, 0x62, 0xf8}};

// The AsyncStatus numbering that waitFor compares against.
enum : int { asyncStarted = 0, asyncCompleted = 1, asyncCanceled = 2, asyncError = 3 };

// The declaration order after IInspectable is the vtable order: moving or inserting a method would
// make each call land on the wrong slot.
struct AsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* errorCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Foundation.IAsyncOperation<T>; only reached through the methods
// that return it, so its parameterised IID is not needed.
template <typename T> struct AsyncOperation : IInspectable {
    // The two Completed slots are never called but must stay, so that GetResults sits at its real
    // vtable position.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Windows.ApplicationModel.IStartupTask, the default interface of StartupTask.
struct StartupTask : IInspectable {
    // These four methods, in this order, fill the vtable slots after IInspectable.
    virtual HRESULT STDMETHODCALLTYPE RequestEnableAsync(AsyncOperation<int>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disable() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TaskId(HSTRING* taskId) = 0;
};

struct StartupTaskStatics : IInspectable {
    // GetForCurrentPackageAsync is never called; it is declared only to hold the first slot so
    // that GetAsync lands second, which is why a loose IInspectable type is enough for it.
    virtual HRESULT STDMETHODCALLTYPE GetForCurrentPackageAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAsync(HSTRING taskId, AsyncOperation<StartupTask*>** operation) = 0;
};

// Holds one reference and releases it.
template <typename T> class Ref {
public:
    Ref() = default;
    // Releases only a pointer that was actually filled in.
    ~Ref() {
        if (m_pointer)
            m_pointer->Release();
    }
    // Without copies, each reference is released exactly once.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // put hands out the slot for an out parameter and does not release what it holds, so each Ref
    // here is filled only once, while still empty.
    T** put() { return &m_pointer; }
    T* operator->() const { return m_pointer; }
    T* get() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

private:
    T* m_pointer = nullptr;
};

// The WinRT entry points of combase.dll, looked up at run time like the
// package identity call: no import library needed, and only System32 searched.
struct Combase {
    // Each entry stays null when its export is not found.
    HRESULT(WINAPI* roInitialize)(int type) = nullptr;
    void(WINAPI* roUninitialize)() = nullptr;
    HRESULT(WINAPI* roGetActivationFactory)(HSTRING classId, REFIID iid, void** factory) = nullptr;
    HRESULT(WINAPI* createStringReference)
    (PCWSTR text, UINT32 length, HSTRING_HEADER* header, HSTRING* string) = nullptr;
};

template <typename F> void lookUp(HMODULE module, const char* name, F& function) {
    // GetProcAddress returns FARPROC, so the pointer is cast through void* to the exact function
    // type.
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Combase* combase() {
    // The lookup runs once, on the first call; later calls reuse the stored result.
    static const Combase functions = [] {
        Combase found;
        // Stays loaded: the objects it hands out live in it.
        const HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // If the load fails, every pointer stays null, so every call to combase() answers nullptr.
        if (!module)
            return found;
        lookUp(module, "RoInitialize", found.roInitialize);
        lookUp(module, "RoUninitialize", found.roUninitialize);
        lookUp(module, "RoGetActivationFactory", found.roGetActivationFactory);
        lookUp(module, "WindowsCreateStringReference", found.createStringReference);
        return found;
    }();
    // All four entry points are required, and a partial set counts as none.
    const bool complete = functions.roInitialize && functions.roUninitialize &&
                          functions.roGetActivationFactory && functions.createStringReference;
    return complete ? &functions : nullptr;
}

// The calling thread in the multithreaded apartment for the scope; a thread
// that already has an apartment keeps it.
class Apartment {
public:
    explicit Apartment(const Combase& functions) : m_functions(functions) {
        m_result = functions.roInitialize(1 /* RO_INIT_MULTITHREADED */);
    }
    ~Apartment() {
        // Only a successful RoInitialize is balanced. RPC_E_CHANGED_MODE leaves the thread's
        // existing apartment untouched, so there is nothing to undo.
        if (SUCCEEDED(m_result))
            m_functions.roUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return m_result; }

private:
    const Combase& m_functions;
    HRESULT m_result = E_FAIL;
};

// The step is stored as a bare pointer, so callers pass string literals that outlive the result.
StartupTaskResult failure(HRESULT error, const char* step) {
    return {StartupTaskStatus::failed, long(error), step};
}

// Waits for an asynchronous operation by polling its status: a completion
// handler would need the operation's parameterised IID, and the caller is off
// the user interface thread anyway. S_OK once completed.
HRESULT waitFor(IInspectable* operation, std::chrono::milliseconds timeout) {
    Ref<AsyncInfo> info;
    // The status and error of any WinRT async operation are reached through IAsyncInfo.
    HRESULT result = operation->QueryInterface(kIidAsyncInfo, reinterpret_cast<void**>(info.put()));
    if (FAILED(result))
        return result;
    // The deadline is in GetTickCount64 milliseconds, so a 10'000 ms timeout ends about ten
    // seconds after this point.
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeout.count());
    DWORD pause = 1;
    for (;;) {
        int status = asyncStarted;
        result = info->get_Status(&status);
        if (FAILED(result))
            return result;
        if (status == asyncCompleted)
            return S_OK;
        if (status == asyncError) {
            HRESULT error = E_FAIL;
            // The return value of get_ErrorCode is ignored. A code that is not a failure is
            // replaced by E_FAIL, so the caller always sees a failed HRESULT.
            info->get_ErrorCode(&error);
            return FAILED(error) ? error : E_FAIL;
        }
        if (status == asyncCanceled)
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        // The deadline is checked after the status, so an operation that completes right at the
        // deadline still succeeds.
        if (GetTickCount64() >= deadline) {
            info->Cancel();
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        Sleep(pause);
        // The pauses run 1, 2, 4, 8 and 16 ms, then stay at 16 ms.
        pause = pause < 16 ? pause * 2 : 16;
    }
}

} // namespace

StartupTaskStatus startupTaskStatusOf(int startupTaskState) {
    switch (startupTaskState) {
    case stateDisabled:
        return StartupTaskStatus::disabled;
    case stateDisabledByUser:
        return StartupTaskStatus::disabledByUser;
    case stateEnabled:
        return StartupTaskStatus::enabled;
    case stateDisabledByPolicy:
    // Both policy states collapse into setByPolicy, because neither the user nor this program can
    // change them.
    case stateEnabledByPolicy:
        return StartupTaskStatus::setByPolicy;
    default:
        // A state outside 0 to 4 answers failed, and the caller turns that into E_UNEXPECTED.
        return StartupTaskStatus::failed;
    }
}

StartupTaskResult runStartupTask(const std::wstring& taskId, StartupTaskChange change,
                                 std::chrono::milliseconds timeout) {
    // Without a package identity the startup task does not exist; asking for
    // it would only produce an error deep inside WinRT.
    if (!currentPackageFamilyName())
        return failure(HRESULT_FROM_WIN32(15700 /* APPMODEL_ERROR_NO_PACKAGE */), "package identity");
    return runStartupTaskUnchecked(taskId, change, timeout);
}

StartupTaskResult runStartupTaskUnchecked(const std::wstring& taskId, StartupTaskChange change,
                                          std::chrono::milliseconds timeout) {
    const Combase* functions = combase();
    if (!functions)
        return failure(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "combase.dll");
    // The apartment is declared before every Ref below, so the Refs are destroyed first and
    // release their objects before RoUninitialize runs.
    Apartment apartment(*functions);
    if (!apartment.usable())
        return failure(apartment.result(), "RoInitialize");

    static constexpr wchar_t className[] = L"Windows.ApplicationModel.StartupTask";
    HSTRING_HEADER classHeader{};
    HSTRING classString = nullptr;
    // std::size counts the terminating null, which the HSTRING length excludes. The reference
    // string borrows the static array and needs no delete.
    HRESULT result = functions->createStringReference(className, UINT32(std::size(className) - 1),
                                                      &classHeader, &classString);
    if (FAILED(result))
        return failure(result, "WindowsCreateStringReference");
    Ref<StartupTaskStatics> statics;
    result = functions->roGetActivationFactory(classString, kIidStartupTaskStatics,
                                               reinterpret_cast<void**>(statics.put()));
    if (FAILED(result))
        return failure(result, "RoGetActivationFactory");

    HSTRING_HEADER idHeader{};
    HSTRING idString = nullptr;
    // The reference string borrows taskId's null-terminated buffer, which the caller keeps alive
    // for the whole call.
    result = functions->createStringReference(taskId.c_str(), UINT32(taskId.size()), &idHeader, &idString);
    if (FAILED(result))
        return failure(result, "WindowsCreateStringReference");
    Ref<AsyncOperation<StartupTask*>> lookup;
    result = statics->GetAsync(idString, lookup.put());
    // A success without an object is treated as E_POINTER, so the calls below never dereference
    // null.
    if (SUCCEEDED(result) && !lookup)
        result = E_POINTER;
    if (SUCCEEDED(result))
        result = waitFor(lookup.get(), timeout);
    Ref<StartupTask> task;
    if (SUCCEEDED(result))
        result = lookup->GetResults(task.put());
    if (SUCCEEDED(result) && !task)
        result = E_POINTER;
    if (FAILED(result))
        return failure(result, "StartupTask.GetAsync");

    // -1 is no valid state; every path that gets past here overwrites it from get_State.
    int state = -1;
    if (change == StartupTaskChange::enable) {
        Ref<AsyncOperation<int>> request;
        result = task->RequestEnableAsync(request.put());
        if (SUCCEEDED(result) && !request)
            result = E_POINTER;
        if (SUCCEEDED(result))
            result = waitFor(request.get(), timeout);
        if (SUCCEEDED(result))
            result = request->GetResults(&state);
        if (FAILED(result))
            return failure(result, "StartupTask.RequestEnableAsync");
        // The request answers the state it left; read it like the other paths.
    } else if (change == StartupTaskChange::disable) {
        // Disable is synchronous, so there is nothing to wait for.
        result = task->Disable();
        if (FAILED(result))
            return failure(result, "StartupTask.Disable");
    }
    // The none path only reads the state here; the other paths read it after their change.
    result = task->get_State(&state);
    if (FAILED(result))
        return failure(result, "StartupTask.State");
    const StartupTaskStatus status = startupTaskStatusOf(state);
    if (status == StartupTaskStatus::failed)
        return failure(E_UNEXPECTED, "StartupTask.State");
    // An empty step marks success.
    return {status, 0, ""};
}

} // namespace kn::win32
