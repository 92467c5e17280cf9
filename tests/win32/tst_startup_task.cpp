#include "platform/win32/package_identity.h"
#include "platform/win32/sign_in_launch.h"
#include "platform/win32/startup_task.h"
#include "win32_test.h"

#include <cstdio>
#include <objbase.h>
#include <thread>

using namespace kn::win32;
using namespace kn::win32test;

KN_TEST(startupTaskStatesMapToTheThreeAnswersOrFailure) {
    struct Row {
        int state;
        StartupTaskStatus expected;
    };
    const Row rows[] = {
        {0, StartupTaskStatus::disabled},    {1, StartupTaskStatus::disabledByUser},
        {2, StartupTaskStatus::enabled},     {3, StartupTaskStatus::setByPolicy},
        {4, StartupTaskStatus::setByPolicy}, {5, StartupTaskStatus::failed},
        {-1, StartupTaskStatus::failed},
    };
    for (const Row& row : rows) {
        if (startupTaskStatusOf(row.state) != row.expected)
            fail(__FILE__, __LINE__,
                 "state " + std::to_string(row.state) + ": " + show(startupTaskStatusOf(row.state)));
    }
}

// A side-loaded run (and Wine) has no package identity: every call answers
// failed at once, whatever it was asked to change.
KN_TEST(startupTaskWithoutPackageIdentityFailsCleanly) {
    if (currentPackageFamilyName()) {
        note("running with a package identity; the identity-less path is not exercised");
        return;
    }
    for (const StartupTaskChange change :
         {StartupTaskChange::none, StartupTaskChange::enable, StartupTaskChange::disable}) {
        const StartupTaskResult result = runStartupTask(kStartupTaskId, change);
        CHECK_EQ(result.status, StartupTaskStatus::failed);
        CHECK_EQ(result.error, long(HRESULT_FROM_WIN32(15700)));
        CHECK_EQ(std::string(result.step), std::string("package identity"));
    }
}

// The WinRT plumbing itself (combase, the apartment, the activation factory)
// fails into an answer, never a crash, on a system without the startup task,
// also from a thread that already lives in another apartment.
KN_TEST(startupTaskPlumbingWithoutSupportAnswersFailed) {
    if (currentPackageFamilyName()) {
        note("running with a package identity; the unsupported path is not exercised");
        return;
    }
    const auto check = [] {
        const StartupTaskResult result =
            runStartupTaskUnchecked(kStartupTaskId, StartupTaskChange::enable, std::chrono::seconds(5));
        CHECK_EQ(result.status, StartupTaskStatus::failed);
        CHECK(result.error != 0);
        char error[16];
        std::snprintf(error, sizeof error, "0x%08lx", static_cast<unsigned long>(result.error));
        note(std::string("without support: ") + result.step + " failed with " + error);
    };
    check();
    std::string failure;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        try {
            check();
        } catch (const Failure& caught) {
            failure = caught.message;
        }
        CoUninitialize();
    });
    worker.join();
    CHECK_EQ(failure, std::string());
}
