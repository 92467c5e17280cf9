#include "util/durable_file.h"
#include "util/errors.h"
#include "util/native_path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>

using namespace kn;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Durable writes under the folders users really have: a home folder such as
// "/home/jürgen", with the process in the "C" locale as services and tests run.
class TestDurableFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    QString folder(bool nonAscii) const {
        const QString name =
            nonAscii ? QString::fromUtf8("jürgen/Données/レース") : QStringLiteral("plain/folder");
        const QString path = m_root.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase() {
        // The application object adopted the environment's locale; the fault shows under "C".
        std::setlocale(LC_ALL, "C");
        QVERIFY(m_root.isValid());
    }

    void writeFileDurably_data() {
        QTest::addColumn<bool>("nonAscii");
        QTest::addColumn<bool>("targetIsFolder"); // the rename cannot replace a folder
        QTest::newRow("ascii") << false << false;
        QTest::newRow("non-ascii") << true << false;
        QTest::newRow("ascii, rename fails") << false << true;
        QTest::newRow("non-ascii, rename fails") << true << true;
    }
    void writeFileDurably() {
        QFETCH(bool, nonAscii);
        QFETCH(bool, targetIsFolder);
        const QString dir = folder(nonAscii);
        const QString target = QDir(dir).filePath(targetIsFolder ? QStringLiteral("busy.json")
                                                                 : QString::fromUtf8("1700-ö.json"));
        if (targetIsFolder) {
            QVERIFY(QDir().mkpath(target));
            writeFile(QDir(target).filePath(QStringLiteral("inside")), "x");
        }
        writeFile(target + QStringLiteral(".old"), ""); // unrelated files stay

        bool fileError = false;
        try {
            kn::writeFileDurably(target, QByteArrayLiteral("{\"a\":1}"));
        } catch (const FileError& e) {
            fileError = true;
            QVERIFY2(e.message().startsWith(QLatin1String("cannot rename ")), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(m_root.path()), "the message names a redacted path");
        }
        QCOMPARE(fileError, targetIsFolder);
        QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));
        if (targetIsFolder) {
            QVERIFY(QFileInfo(target).isDir());
        } else {
            QCOMPARE(readAll(target), QByteArrayLiteral("{\"a\":1}"));
            // A second write replaces the first whole.
            kn::writeFileDurably(target, QByteArrayLiteral("[]"));
            QCOMPARE(readAll(target), QByteArrayLiteral("[]"));
        }
        QVERIFY(QDir(dir).removeRecursively());
    }

    // Lines appended after a crash cut the last one short start on a line of their own.
    void appendLinesDurably_data() {
        QTest::addColumn<bool>("nonAscii");
        QTest::addColumn<QByteArray>("before"); // "(none)": no file yet
        QTest::addColumn<QByteArray>("after");
        for (const bool nonAscii : {false, true}) {
            const char* tag = nonAscii ? "non-ascii" : "ascii";
            QTest::addRow("%s, no file", tag) << nonAscii << QByteArray("(none)") << QByteArray("a\nb\n");
            QTest::addRow("%s, empty file", tag) << nonAscii << QByteArray("") << QByteArray("a\nb\n");
            QTest::addRow("%s, whole lines", tag) << nonAscii << QByteArray("x\n") << QByteArray("x\na\nb\n");
            QTest::addRow("%s, torn line", tag)
                << nonAscii << QByteArray("x\nlmu-12") << QByteArray("x\nlmu-12\na\nb\n");
        }
    }
    void appendLinesDurably() {
        QFETCH(bool, nonAscii);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString path = QDir(folder(nonAscii)).filePath(QStringLiteral("synced_guids.txt"));
        QFile::remove(path);
        if (before != "(none)")
            writeFile(path, before);
        QVERIFY(kn::appendLinesDurably(path, "a\nb\n"));
        QCOMPARE(readAll(path), after);
    }

    void appendToUnwritablePathFails() {
        const QString path = QDir(folder(true)).filePath(QStringLiteral("missing/synced_guids.txt"));
        QVERIFY(!kn::appendLinesDurably(path, "a\n"));
        QVERIFY(!kn::appendDurably(path, "a\n"));
    }

    void nativePathRoundTrip() {
        const QString path = QDir(folder(true)).filePath(QString::fromUtf8("Ergebnis 🏁.xml"));
        writeFile(path, "x");
        const std::filesystem::path native = toNativePath(path);
        QVERIFY(std::filesystem::exists(native));
        QCOMPARE(fromNativePath(native), path);
        bool listed = false;
        for (const auto& entry : std::filesystem::directory_iterator(native.parent_path()))
            listed = listed || fromNativePath(entry.path()) == path;
        QVERIFY(listed);
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
