/*
 * Tests StartupService against a scripted channel. Each test sets a RecordingChannel's `answer`
 * callback to decide the native reply, then runs getState or setEnabled to completion through
 * `run` or `finish`. It compares the resulting CompanionAutostartState in its text form. The
 * recorded calls show which method names and argument maps the service sends, and thrown
 * exceptions show which failures become unsupported and which reach the caller. A final
 * data-driven test fixes each enumerator's text form and integer value.
 */
#include "platform/startup_channel.h"
#include "startup/startup_service.h"
#include "support/async_support.h"

#include <QTest>
#include <functional>

using namespace kn;
using namespace kn::test;

// Declaring these types lets QTest hold them in data columns, so addColumn and QFETCH work with
// the enumeration and with an optional answer.
Q_DECLARE_METATYPE(kn::CompanionAutostartState)

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Records every call and answers it through `answer`, which may also throw.
class RecordingChannel final : public StartupChannel {
public:
    // One invocation, with the method name and argument map exactly as the service passed them.
    struct Call {
        QString method;
        QVariantMap arguments;
    };
    // Tests set this before the service calls the channel; calling an empty std::function throws
    // std::bad_function_call.
    std::function<std::optional<QString>(const Call&)> answer;
    QList<Call> calls;

    // The call is recorded before `answer` runs, so a throwing answer still leaves its entry in
    // `calls`. The throw happens inside the coroutine body, so it reaches whoever awaits the task.
    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) override {
        calls.append({method, arguments});
        co_return answer(calls.last());
    }
};

// The state the task ends with, in its text form (which QCOMPARE can show).
QString run(QCoro::Task<CompanionAutostartState> task) {
    // A task that never finished, or ended in an exception, becomes "failed: " plus the error
    // text. QCOMPARE then shows the message instead of a state.
    const auto outcome = finish(std::move(task));
    if (!outcome->done || outcome->error)
        return QStringLiteral("failed: ") + outcome->errorText();
    return toString(*outcome->value);
}

} // namespace

class TestStartupService : public QObject {
    Q_OBJECT

private slots:
    // Only the three exact lowercase answers map to real states. A different letter case,
    // surrounding spaces, the enumerator's own spelling, an empty string and no answer at all each
    // give unsupported.
    void answersMapExactly_data() {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<CompanionAutostartState>("expected");
        const auto add = [](const char* name, std::optional<QString> answer, CompanionAutostartState state) {
            QTest::newRow(name) << answer << state;
        };
        add("enabled", QStringLiteral("enabled"), CompanionAutostartState::enabled);
        add("disabled", QStringLiteral("disabled"), CompanionAutostartState::disabled);
        add("locked_disabled", QStringLiteral("locked_disabled"), CompanionAutostartState::lockedDisabled);
        add("other letter case", QStringLiteral("Enabled"), CompanionAutostartState::unsupported);
        add("surrounding space", QStringLiteral(" enabled"), CompanionAutostartState::unsupported);
        add("value name, not answer", QStringLiteral("lockedDisabled"), CompanionAutostartState::unsupported);
        add("empty", QString(), CompanionAutostartState::unsupported);
        add("no answer", std::nullopt, CompanionAutostartState::unsupported);
    }

    // Both operations map the native answer the same way.
    void answersMapExactly() {
        QFETCH(std::optional<QString>, answer);
        QFETCH(CompanionAutostartState, expected);
        RecordingChannel channel;
        // Captured by reference, so every call gets the same fetched answer, whatever the method.
        channel.answer = [&](const RecordingChannel::Call&) { return answer; };
        StartupService service(&channel);
        // All three operations must give the same state for the same answer, so setEnabled's reply
        // is read as the resulting state, not as success or failure.
        QCOMPARE(run(service.getState()), toString(expected));
        QCOMPARE(run(service.setEnabled(true)), toString(expected));
        QCOMPARE(run(service.setEnabled(false)), toString(expected));
    }

    void sendsTheMethodsAndExactlyOneArgument() {
        RecordingChannel channel;
        channel.answer = [](const RecordingChannel::Call&) { return QStringLiteral("disabled"); };
        StartupService service(&channel);
        run(service.getState());
        run(service.setEnabled(true));
        run(service.setEnabled(false));
        // Each operation makes exactly one native call, in order: getState with an empty map, then
        // setEnabled twice with a single "enabled" key.
        QCOMPARE(channel.calls.size(), 3);
        QCOMPARE(channel.calls[0].method, QStringLiteral("getState"));
        QVERIFY(channel.calls[0].arguments.isEmpty());
        QCOMPARE(channel.calls[1].method, QStringLiteral("setEnabled"));
        QCOMPARE(channel.calls[1].arguments, (QVariantMap{{QStringLiteral("enabled"), true}}));
        // A real bool, not a text or a number the native side would have to guess at.
        QCOMPARE(channel.calls[1].arguments.value(QStringLiteral("enabled")).typeId(), QMetaType::Bool);
        QCOMPARE(channel.calls[2].method, QStringLiteral("setEnabled"));
        QCOMPARE(channel.calls[2].arguments, (QVariantMap{{QStringLiteral("enabled"), false}}));
    }

    // The user switched it off in the system settings: enabling answers with that.
    void enablingAnsweredLockedIsLocked() {
        RecordingChannel channel;
        // getState would answer disabled but setEnabled answers locked_disabled. Expecting
        // lockedDisabled shows that the service reports setEnabled's own reply.
        channel.answer = [](const RecordingChannel::Call& call) {
            return call.method == QLatin1String("setEnabled") ? QStringLiteral("locked_disabled")
                                                              : QStringLiteral("disabled");
        };
        StartupService service(&channel);
        QCOMPARE(run(service.setEnabled(true)), toString(CompanionAutostartState::lockedDisabled));
    }

    void withoutNativeSideBothOperationsAreUnsupported() {
        // A null channel is accepted, and every operation then gives unsupported.
        StartupService service(nullptr);
        QCOMPARE(run(service.getState()), toString(CompanionAutostartState::unsupported));
        QCOMPARE(run(service.setEnabled(true)), toString(CompanionAutostartState::unsupported));
        QCOMPARE(run(service.setEnabled(false)), toString(CompanionAutostartState::unsupported));
    }

    void nativeErrorIsUnsupported() {
        RecordingChannel channel;
        channel.answer = [](const RecordingChannel::Call&) -> std::optional<QString> {
            // StartupChannelError is the failure both operations turn into unsupported.
            throw StartupChannelError("the autostart folder is read-only");
        };
        StartupService service(&channel);
        QCOMPARE(run(service.getState()), toString(CompanionAutostartState::unsupported));
        QCOMPARE(run(service.setEnabled(true)), toString(CompanionAutostartState::unsupported));
    }

    // Only the native side's own error is absorbed; a fault elsewhere stays visible.
    void otherFailuresPropagate() {
        RecordingChannel channel;
        channel.answer = [](const RecordingChannel::Call&) -> std::optional<QString> {
            throw std::logic_error("programming error");
        };
        StartupService service(&channel);
        // The unary plus turns each captureless lambda into a plain function pointer, so both have
        // one type and fit a single initializer list.
        for (auto* task : {+[](StartupService& s) { return s.getState(); },
                           +[](StartupService& s) { return s.setEnabled(true); }}) {
            const auto outcome = finish(task(service));
            QVERIFY(outcome->done);
            // A logic_error reaches the caller unchanged, message included, instead of becoming
            // unsupported.
            QVERIFY(outcome->errorIs<std::logic_error>());
            QCOMPARE(outcome->errorText(), QStringLiteral("programming error"));
        }
    }

    // The text form, and the order that the enumeration's indices keep.
    void textForms_data() {
        QTest::addColumn<CompanionAutostartState>("state");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("enabled") << CompanionAutostartState::enabled << 0
                                 << QStringLiteral("CompanionAutostartState.enabled");
        QTest::newRow("disabled") << CompanionAutostartState::disabled << 1
                                  << QStringLiteral("CompanionAutostartState.disabled");
        QTest::newRow("lockedDisabled") << CompanionAutostartState::lockedDisabled << 2
                                        << QStringLiteral("CompanionAutostartState.lockedDisabled");
        QTest::newRow("unsupported") << CompanionAutostartState::unsupported << 3
                                     << QStringLiteral("CompanionAutostartState.unsupported");
    }

    void textForms() {
        QFETCH(CompanionAutostartState, state);
        QFETCH(int, index);
        QFETCH(QString, text);
        // The index check fixes each enumerator's integer value from 0 to 3, so reordering the
        // enumeration fails here.
        QCOMPARE(int(state), index);
        QCOMPARE(toString(state), text);
    }
};

// Generates a main that runs this test object without a GUI application. The moc include supplies
// the meta-object for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStartupService)
#include "tst_startup_service.moc"
