/*
 * Tests the file helpers: replacing a whole file by writing it under a temporary name and renaming
 * it, appending lines so each starts on its own line, bounded reads of regular files, and
 * conversion between QString and native paths. Each test works in a folder under one
 * QTemporaryDir, either a plain one or one with non-ASCII names, and the C locale is set before
 * any test runs. On Unix, further tests place links, FIFOs and device links where the helpers
 * write or read, and check that these are refused or replaced rather than used. Most tests remove
 * their folder at the end.
 */
#include "util/bounded_file_read.h"
#include "util/durable_file.h"
#include "util/errors.h"
#include "util/native_path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kn;

// Registers FollowLinks so it can be used as a QTest data column.
Q_DECLARE_METATYPE(kn::FollowLinks)

namespace {

// Returns the marker "(missing)" when the file cannot be opened, so a comparison fails visibly
// instead of matching an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A failed QVERIFY here returns only from this helper; the failure is recorded, but the calling
// test carries on.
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

    // Returns the same path for the same argument and creates it if needed, so tests that share a
    // folder kind must clear out what they leave there.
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

    // Each layout is tried with both folder kinds.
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
        // A folder with a file inside occupies the target name, so the final rename must fail and
        // throw.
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
            // The error must name the failed rename and must keep the temporary root's path out of
            // its message.
            QVERIFY2(e.message().startsWith(QLatin1String("cannot rename ")), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(m_root.path()), "the message names a redacted path");
        }
        QCOMPARE(fileError, targetIsFolder);
        // Whether the write succeeds or fails, the temporary file must not be left behind.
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
            // An absent or empty file gets no extra newline, and neither does one that ends in a
            // whole line.
            QTest::addRow("%s, no file", tag) << nonAscii << QByteArray("(none)") << QByteArray("a\nb\n");
            QTest::addRow("%s, empty file", tag) << nonAscii << QByteArray("") << QByteArray("a\nb\n");
            QTest::addRow("%s, whole lines", tag) << nonAscii << QByteArray("x\n") << QByteArray("x\na\nb\n");
            // A last line without a newline gets one before the new lines are added.
            QTest::addRow("%s, torn line", tag)
                << nonAscii << QByteArray("x\nlmu-12") << QByteArray("x\nlmu-12\na\nb\n");
        }
    }
    void appendLinesDurably() {
        QFETCH(bool, nonAscii);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString path = QDir(folder(nonAscii)).filePath(QStringLiteral("synced_guids.txt"));
        // folder() returns the same folder for every row, so the file left by the previous row is
        // removed first.
        QFile::remove(path);
        if (before != "(none)")
            writeFile(path, before);
        QVERIFY(kn::appendLinesDurably(path, "a\nb\n"));
        QCOMPARE(readAll(path), after);
    }

    void appendToUnwritablePathFails() {
        // The parent folder does not exist, and both append helpers must report this by returning
        // false.
        const QString path = QDir(folder(true)).filePath(QStringLiteral("missing/synced_guids.txt"));
        QVERIFY(!kn::appendLinesDurably(path, "a\n"));
        QVERIFY(!kn::appendDurably(path, "a\n"));
    }

#ifdef Q_OS_UNIX
    // Whatever sits at the temporary name (left there, or planted) is neither
    // written through nor waited on, and the entry ends as a regular file.
    void writeFileDurablyReplacesWhatSitsAtTheTemporaryName_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file elsewhere") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("left-over file") << "file";
    }
    void writeFileDurablyReplacesWhatSitsAtTheTemporaryName() {
        QFETCH(QString, kind);
        const QString dir = folder(false);
        const QString target = QDir(dir).filePath(QStringLiteral("entry.json"));
        const QString temporary = target + QStringLiteral(".tmp");
        // A file outside the folder, used as the target of the link; it must keep its content.
        const QString outside = m_root.filePath(QStringLiteral("outside.txt"));
        writeFile(outside, "precious");
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(outside, temporary));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(m_root.filePath(QStringLiteral("nowhere")), temporary));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(temporary).constData(), 0600), 0);
        else
            writeFile(temporary, "half a fil");

        // A FIFO at the temporary name would block an open for writing until a reader appeared, so
        // the helper must replace it rather than open it.
        kn::writeFileDurably(target, QByteArrayLiteral("{}"));
        QCOMPARE(readAll(target), QByteArrayLiteral("{}"));
        QVERIFY(!QFileInfo(target).isSymLink());
        // Afterwards nothing remains at the temporary name, not even a dangling link.
        QVERIFY(!QFileInfo::exists(temporary) && !QFileInfo(temporary).isSymLink());
        QCOMPARE(readAll(outside), QByteArrayLiteral("precious"));
        // Writing through the dangling link would have created this file.
        QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("nowhere"))));
        QVERIFY(QDir(dir).removeRecursively());
    }

    // Appending to a pipe would wait for a reader for ever; to a device, never end.
    void appendRefusesWhatIsNotAFile() {
        const QString dir = folder(false);
        const QString fifo = QDir(dir).filePath(QStringLiteral("synced_guids.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!kn::appendLinesDurably(fifo, "a\n"));
        QVERIFY(!kn::appendDurably(fifo, "a\n"));
        const QString device = QDir(dir).filePath(QStringLiteral("device.txt"));
        // A symbolic link to /dev/null checks that a device is refused even when it is reached
        // through a link.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), device));
        QVERIFY(!kn::appendLinesDurably(device, "a\n"));
        QVERIFY(QDir(dir).removeRecursively());
    }

    void boundedRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<FollowLinks>("follow");
        QTest::addColumn<int>("problem"); // -1: read
        QTest::addColumn<QByteArray>("bytes");
        const int none = -1;
        QTest::newRow("file") << "file" << FollowLinks::yes << none << QByteArray("12345678");
        QTest::newRow("empty file") << "empty" << FollowLinks::yes << none << QByteArray();
        // The test reads with a limit of 8 bytes, so a 9-byte file is one byte too many while the
        // 8-byte file just fits.
        QTest::newRow("one byte too many")
            << "large" << FollowLinks::yes << int(BoundedReadProblem::tooLarge) << QByteArray();
        QTest::newRow("missing") << "missing" << FollowLinks::yes << int(BoundedReadProblem::missing)
                                 << QByteArray();
        QTest::newRow("folder") << "folder" << FollowLinks::yes << int(BoundedReadProblem::notAFile)
                                << QByteArray();
        QTest::newRow("FIFO") << "fifo" << FollowLinks::yes << int(BoundedReadProblem::notAFile)
                              << QByteArray();
        // The link to an endless device is followed, and the read is then refused because the
        // target is not a regular file.
        QTest::newRow("link to /dev/zero")
            << "zero" << FollowLinks::yes << int(BoundedReadProblem::notAFile) << QByteArray();
        QTest::newRow("link followed") << "link" << FollowLinks::yes << none << QByteArray("12345678");
        // With FollowLinks::no the link itself is the problem, even though its target is a
        // readable 8-byte file.
        QTest::newRow("link not followed")
            << "link" << FollowLinks::no << int(BoundedReadProblem::symbolicLink) << QByteArray();
        QTest::newRow("unreadable") << "mode000" << FollowLinks::yes << int(BoundedReadProblem::unreadable)
                                    << QByteArray();
    }
    void boundedRead() {
        QFETCH(QString, kind);
        QFETCH(FollowLinks, follow);
        QFETCH(int, problem);
        QFETCH(QByteArray, bytes);
        // Permissions do not stop root, so the unreadable row cannot fail as expected and is
        // skipped.
        if (kind == QLatin1String("mode000") && ::geteuid() == 0)
            QSKIP("root reads any file");
        const QString dir = folder(false);
        const QString path = QDir(dir).filePath(QStringLiteral("file"));
        const QString real = QDir(dir).filePath(QStringLiteral("real"));
        if (kind == QLatin1String("file") || kind == QLatin1String("mode000"))
            writeFile(path, "12345678");
        else if (kind == QLatin1String("empty"))
            writeFile(path, "");
        else if (kind == QLatin1String("large"))
            writeFile(path, "123456789");
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == QLatin1String("link")) {
            writeFile(real, "12345678");
            QVERIFY(QFile::link(real, path));
        }
        // An empty permission set leaves the file unreadable even to its owner.
        if (kind == QLatin1String("mode000"))
            QVERIFY(QFile::setPermissions(path, {}));

        // The result holds either the bytes or a failure carrying a problem code.
        const BoundedRead read = readBoundedRegularFile(path, 8, follow);
        // Permissions are restored before the folder is removed and before any check, so a failing
        // check cannot leave a locked file behind.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QDir(dir).removeRecursively());
        if (problem < 0) {
            QVERIFY(std::holds_alternative<QByteArray>(read));
            QCOMPARE(std::get<QByteArray>(read), bytes);
        } else {
            QVERIFY(std::holds_alternative<BoundedReadFailure>(read));
            QCOMPARE(int(std::get<BoundedReadFailure>(read).problem), problem);
        }
    }
#endif

    void nativePathRoundTrip() {
        // The name combines a space with a character outside the Basic Multilingual Plane, inside
        // the non-ASCII folder.
        const QString path = QDir(folder(true)).filePath(QString::fromUtf8("Ergebnis 🏁.xml"));
        writeFile(path, "x");
        const std::filesystem::path native = toNativePath(path);
        QVERIFY(std::filesystem::exists(native));
        // Converting back must give the identical QString.
        QCOMPARE(fromNativePath(native), path);
        bool listed = false;
        // The entry as listed by the directory iterator must also convert back to the same path,
        // not only the path that was passed in.
        for (const auto& entry : std::filesystem::directory_iterator(native.parent_path()))
            listed = listed || fromNativePath(entry.path()) == path;
        QVERIFY(listed);
    }
};

// Runs the tests without a GUI application object; the moc include supplies the meta-object code
// for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
