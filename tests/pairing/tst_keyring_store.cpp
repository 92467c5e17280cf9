// The refresh token through the production secure store: on Windows the
// Credential Manager; elsewhere a real Secret Service, which
// scripts/with-test-session provides (a private D-Bus session with an unlocked
// gnome-keyring, HOME in a temporary folder), setting KN_TEST_SECRET_SERVICE.
#include "pairing/session_store.h"
#include "platform/credential_store.h"
#include "support/async_support.h"

#include <QStandardPaths>
#include <QTest>

using namespace kn;
using namespace kn::test;

class TestKeyringStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
#ifndef Q_OS_WIN
        if (qEnvironmentVariableIsEmpty("KN_TEST_SECRET_SERVICE"))
            QSKIP(
                "needs a private Secret Service: run through scripts/with-test-session (scripts/test does)");
#endif
    }

    void writeReadDelete() {
        const std::unique_ptr<CredentialStore> keychain = createCredentialStore();
        const SessionStore store(*keychain);

        // Start from nothing, also if an earlier run stopped half-way.
        const auto cleared = finish(store.clear());
        QVERIFY2(!cleared->error, qPrintable(cleared->errorText()));
        const auto empty = finish(store.readRefreshToken());
        QVERIFY2(!empty->error, qPrintable(empty->errorText()));
        QVERIFY(!empty->value->has_value());

        const QString token = QStringLiteral("rt_keyring_%1_ünïcødé").arg(QCoreApplication::applicationPid());
        const auto written = finish(store.writeRefreshToken(token));
        QVERIFY2(!written->error, qPrintable(written->errorText()));
        const auto read = finish(store.readRefreshToken());
        QVERIFY2(!read->error, qPrintable(read->errorText()));
        QCOMPARE(read->value->value_or(QString()), token);

        // A second store object (as after a restart) sees the same value; a write replaces it.
        const std::unique_ptr<CredentialStore> again = createCredentialStore();
        const SessionStore reopened(*again);
        QVERIFY(!finish(reopened.writeRefreshToken(token + QStringLiteral("_next")))->error);
        QCOMPARE(finish(store.readRefreshToken())->value->value_or(QString()),
                 token + QStringLiteral("_next"));

        QVERIFY(!finish(store.clear())->error);
        QVERIFY(!finish(reopened.readRefreshToken())->value->has_value());
        QVERIFY(!finish(store.clear())->error); // deleting what is gone succeeds
    }
};

QTEST_GUILESS_MAIN(TestKeyringStore)
#include "tst_keyring_store.moc"
