/*
 * Unit tests for startup decisions: whether the command line asks for a hidden start, which window
 * calls follow a hidden or a shown start, and whether an executable path lies in a WindowsApps
 * folder. Each check takes its cases from a data table. A fake window manager records every call
 * as text, so a whole call sequence is compared as one list. A last test checks that the package
 * context is worked out once and then reused.
 */
#include "app/startup_sequence.h"
#include "platform/window_manager.h"
#include "update/package_context.h"

#include <QTest>

using namespace kn;

namespace {

// Records each window call as a string such as "resizable:0", in call order. Size and visibility
// queries return fixed empty values.
class FakeWindowManager final : public WindowManager {
public:
    QStringList calls;
    // Runs whenReady at once, so code that waits for the window to be ready carries on
    // synchronously inside the test.
    void prepare(const WindowOptions&, std::function<void()> whenReady) override {
        calls << "prepare";
        whenReady();
    }
    // arg(bool) writes 0 or 1, so setResizable(false) records "resizable:0".
    void setResizable(bool r) override { calls << QStringLiteral("resizable:%1").arg(r); }
    void setSkipTaskbar(bool s) override { calls << QStringLiteral("skipTaskbar:%1").arg(s); }
    void show() override { calls << "show"; }
    void hide() override { calls << "hide"; }
    void focus() override { calls << "focus"; }
    bool isVisible() const override { return false; }
    QSize size() const override { return {}; }
    void setSize(const QSize&) override {}
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Only the exact token "--startup" asks for a hidden start, and it may sit anywhere after the
    // program name. A different case or a "=1" suffix must not count.
    void startHidden_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{"kerbnote-companion"} << false;
        QTest::newRow("startup") << QStringList{"kerbnote-companion", "--startup"} << true;
        QTest::newRow("among others") << QStringList{"x", "--verbose", "--startup", "y"} << true;
        QTest::newRow("other case") << QStringList{"x", "--Startup"} << false;
        QTest::newRow("prefix only") << QStringList{"x", "--startup=1"} << false;
    }
    void startHidden() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, hidden);
        QCOMPARE(startHiddenFromArguments(arguments), hidden);
    }

    void windowCallback_data() {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("calls");
        // Both starts first make the window non-resizable. A hidden start then keeps the window
        // off the taskbar and hides it, while a shown start shows it and then focuses it.
        QTest::newRow("hidden") << true << QStringList{"resizable:0", "skipTaskbar:1", "hide"};
        QTest::newRow("shown") << false << QStringList{"resizable:0", "show", "focus"};
    }
    void windowCallback() {
        QFETCH(bool, hidden);
        QFETCH(QStringList, calls);
        FakeWindowManager window;
        applyStartupWindowState(window, hidden);
        QCOMPARE(window.calls, calls);
    }

    void msixDetection_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("msix");
        QTest::newRow("store")
            << R"(C:\Program Files\WindowsApps\KerbNote.Companion_1.0.7.0_x64__abc\kerbnote.exe)" << true;
        // Detection is expected to ignore case anywhere in the path.
        QTest::newRow("lower case") << R"(c:\program files\windowsapps\pkg\k.exe)" << true;
        QTest::newRow("side-loaded") << R"(C:\Users\jane\AppData\Local\Programs\KerbNote\kerbnote.exe)"
                                     << false;
        QTest::newRow("linux") << "/opt/kerbnote/kerbnote-companion" << false;
    }
    void msixDetection() {
        QFETCH(QString, path);
        QFETCH(bool, msix);
        QCOMPARE(PackageContext::_detectMsix(path), msix);
    }

    // detect keeps the first result. The second lookup, which would give a non-packaged path, must
    // never run, and both calls must return the same object.
    void detectIsComputedOnce() {
        int lookups = 0;
        const PackageContext& first = PackageContext::detect([&] {
            ++lookups;
            return QStringLiteral(R"(C:\Program Files\WindowsApps\pkg\k.exe)");
        });
        const PackageContext& second = PackageContext::detect([&] {
            ++lookups;
            return QStringLiteral("/elsewhere");
        });
        QCOMPARE(&first, &second);
        QCOMPARE(lookups, 1);
        QVERIFY(first.isMsix());
        QCOMPARE(first.channelName(), QStringLiteral("MSIX"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
