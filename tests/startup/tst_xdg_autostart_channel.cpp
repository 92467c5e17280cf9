/*
 * Tests XdgAutostartChannel, which keeps one autostart desktop entry for one executable in a given
 * folder, together with the free helpers that quote, escape and split Desktop Entry values. Each
 * test builds a channel on a folder inside a QTemporaryDir, which init clears before every run. It
 * drives the channel through `call` and checks the answer text and often the bytes on disk.
 * Data-driven tests cover how existing entries are classified, Exec and string encoding in both
 * directions, entries that are not regular files, and how forProcess picks the folder and
 * executable from an environment. Captured logs check that failures are named with a shortened
 * path.
 */
#include "platform/linux/xdg_autostart_channel.h"
#include "startup/startup_service.h"
#include "support/async_support.h"
#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace kn;
using namespace kn::test;

namespace {

// The executable path most channels are built for. An existing entry counts as enabled only when
// its Exec starts this exact path.
const QString kExecutable = QStringLiteral("/opt/kerbnote/kerbnote-companion");

void writeBytes(const QString& path, const QByteArray& bytes) {
    // Missing parent folders are created first. A QVERIFY or QCOMPARE failure here returns only
    // from this helper, although QTest still records the test as failed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A missing or unopenable file reads as empty bytes rather than failing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the channel answers, or "error: <message>" when it reports a native error.
QString call(XdgAutostartChannel& channel, const QString& method, const QVariantMap& arguments = {}) {
    // The four outcomes are kept apart: no completion, a channel error, any other exception, or an
    // answer. An answer of nullopt becomes "(nothing)".
    const auto outcome = finish(channel.invokeMethod(method, arguments));
    if (!outcome->done)
        return QStringLiteral("(no answer)");
    if (outcome->errorIs<StartupChannelError>())
        return QStringLiteral("error: ") + outcome->errorText();
    if (outcome->error)
        return QStringLiteral("unexpected failure: ") + outcome->errorText();
    return outcome->value->value_or(QStringLiteral("(nothing)"));
}

QString setEnabled(XdgAutostartChannel& channel, bool enabled) {
    // The flag goes into the map as a bool QVariant. unknownCallsAnswerNothing shows that a text
    // "true" is not accepted.
    return call(channel, QStringLiteral("setEnabled"), {{QStringLiteral("enabled"), enabled}});
}

} // namespace

class TestXdgAutostartChannel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // This folder is absent at the start of each test, because init deletes the whole config tree
    // above it.
    QString autostartFolder() const { return m_dir.filePath(QStringLiteral("config/autostart")); }

private slots:
    // init runs before every test function and every data row, so entries, links and FIFOs left by
    // one row never reach the next.
    void init() { QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively(); }

    void enableThenDisableRoundTrip() {
        XdgAutostartChannel channel(autostartFolder(), kExecutable);
        // The entry's file name is fixed and does not depend on the executable path.
        QCOMPARE(channel.entryPath(), autostartFolder() + QStringLiteral("/app.kerbnote.Companion.desktop"));
        // A missing folder or entry reads as disabled, not as an error.
        QCOMPARE(call(channel, QStringLiteral("getState")), QStringLiteral("disabled"));

        // The autostart folder does not exist yet: enabling makes it.
        QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));
        QCOMPARE(call(channel, QStringLiteral("getState")), QStringLiteral("enabled"));
        // Exec is the executable followed by --startup, TryExec is the bare executable, and the
        // last two keys are desktop-specific extras.
        QCOMPARE(readBytes(channel.entryPath()),
                 QByteArray("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=KerbNote Companion\n"
                            "Comment=Uploads your Le Mans Ultimate races to KerbNote\n"
                            "Comment[de]=Lädt deine Le-Mans-Ultimate-Rennen zu "
                            "KerbNote hoch\n"
                            "Exec=/opt/kerbnote/kerbnote-companion --startup\n"
                            "TryExec=/opt/kerbnote/kerbnote-companion\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n"
                            "X-LXQt-Need-Tray=true\n"));
        // No temporary sibling is left beside the entry after writing.
        QVERIFY(!QFile::exists(channel.entryPath() + QStringLiteral(".tmp")));
        // Enabling again rewrites the same entry.
        QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));

        // Disabling deletes the file. Disabling again with nothing there still answers disabled.
        QCOMPARE(setEnabled(channel, false), QStringLiteral("disabled"));
        QVERIFY(!QFile::exists(channel.entryPath()));
        QCOMPARE(setEnabled(channel, false), QStringLiteral("disabled"));
    }

    void unknownCallsAnswerNothing() {
        XdgAutostartChannel channel(autostartFolder(), kExecutable);
        // A setEnabled without the key, a setEnabled whose value is text, and a method name in the
        // wrong case all answer nothing, and none of them creates the entry.
        QCOMPARE(call(channel, QStringLiteral("setEnabled")), QStringLiteral("(nothing)"));
        QCOMPARE(call(channel, QStringLiteral("setEnabled"),
                      {{QStringLiteral("enabled"), QStringLiteral("true")}}),
                 QStringLiteral("(nothing)"));
        QCOMPARE(call(channel, QStringLiteral("GetState")), QStringLiteral("(nothing)"));
        QVERIFY(!QFile::exists(channel.entryPath()));
    }

    // Entries as the desktops' settings, older copies or a stray editor leave them.
    void existingEntry_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("expected");
        // Rows combine these pieces. `expected` is what getState answers for the bytes written to
        // the entry path.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=KerbNote Companion\n";
        const QByteArray exec = "Exec=/opt/kerbnote/kerbnote-companion --startup\n";
        const auto row = [](const char* name, const QByteArray& contents, const char* expected) {
            QTest::newRow(name) << contents << QString::fromLatin1(expected);
        };
        row("ours", head + exec, "enabled");
        row("switched off: Hidden", head + exec + "Hidden=true\n", "disabled");
        row("switched off: GNOME", head + exec + "X-GNOME-Autostart-enabled=false\n", "disabled");
        row("switched off, spaced", head + exec + "Hidden = true \n", "disabled");
        // When a key repeats, the last value wins: here false then true gives enabled.
        row("switched on again",
            head + exec + "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", "enabled");
        row("Hidden=false", head + exec + "Hidden=false\n", "enabled");
        row("CRLF line ends", QByteArray(head + exec).replace("\n", "\r\n"), "enabled");
        row("quoted program", head + "Exec=\"/opt/kerbnote/kerbnote-companion\" --startup\n", "enabled");
        // Only Exec's first argument is compared, so a missing --startup still counts as this
        // program.
        row("without --startup", head + "Exec=/opt/kerbnote/kerbnote-companion\n", "enabled");
        // Keys under any group other than [Desktop Entry] are ignored, both for Hidden and for
        // Exec.
        row("key in another group", head + exec + "[Desktop Action x]\nHidden=true\n", "enabled");
        row("Exec in another group only", head + "[Desktop Action x]\n" + exec, "disabled");
        // The first argument must equal the channel's executable exactly: another path, a bare
        // program name, or an env wrapper in front all read as disabled.
        row("older copy", head + "Exec=/home/jane/Downloads/kerbnote-companion --startup\n", "disabled");
        row("program by name", head + "Exec=kerbnote-companion --startup\n", "disabled");
        row("program started through env", head + "Exec=env A=1 /opt/kerbnote/kerbnote-companion\n",
            "disabled");
        // An Exec value that cannot be split reads as disabled, not as an error.
        row("unbalanced quote", head + "Exec=\"/opt/kerbnote/kerbnote-companion --startup\n", "disabled");
        row("no Exec", head, "disabled");
        row("empty Exec", head + "Exec=\n", "disabled");
        row("empty file", "", "disabled");
        row("no group", exec, "disabled");
        static const char garbage[] = "\x00\xff\xfe[Desktop Entry\n\x01=\x02\n=\n[";
        // Unreadable bytes ahead of an otherwise valid Exec line still give disabled.
        row("binary garbage", QByteArray(garbage, sizeof garbage - 1) + exec, "disabled");
        row("invalid UTF-8 in Exec", head + "Exec=/opt/kerbnote/kerbnote-companion\xff\n", "disabled");
        // Padding pushes the file past kMaxEntryBytes, and such an entry reads as disabled.
        row("oversized", head + exec + QByteArray(XdgAutostartChannel::kMaxEntryBytes, '#'), "disabled");
    }

    void existingEntry() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, expected);
        XdgAutostartChannel channel(autostartFolder(), kExecutable);
        writeBytes(channel.entryPath(), contents);
        QCOMPARE(call(channel, QStringLiteral("getState")), expected);
        // Whatever stood there, enabling replaces it with this program's entry.
        QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));
        QCOMPARE(setEnabled(channel, false), QStringLiteral("disabled"));
    }

    void execArgumentEncoding_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        // As the Desktop Entry rules write them: a backslash inside quotes takes
        // four in the file, a dollar sign two backslashes, a percent sign two.
        QTest::newRow("plain") << QStringLiteral("/usr/bin/kn") << QStringLiteral("/usr/bin/kn");
        // Quotes are added only when needed, as for the space here. Percent signs are doubled even
        // without quotes, non-ASCII text passes unchanged, a line break becomes a backslash-n
        // escape inside quotes, and an empty argument becomes a pair of quotes.
        QTest::newRow("space") << QStringLiteral("/a b/kn") << QStringLiteral("\"/a b/kn\"");
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
        QTest::newRow("dollar") << QStringLiteral("/$x") << QStringLiteral("\"/\\\\$x\"");
        QTest::newRow("double quote") << QStringLiteral("/a\"b") << QStringLiteral("\"/a\\\\\"b\"");
        QTest::newRow("percent") << QStringLiteral("/100%/kn") << QStringLiteral("/100%%/kn");
        QTest::newRow("percent quoted") << QStringLiteral("/100% x") << QStringLiteral("\"/100%% x\"");
        QTest::newRow("non-ASCII") << QStringLiteral("/Jürgen/日本") << QStringLiteral("/Jürgen/日本");
        QTest::newRow("line break") << QStringLiteral("/a\nb") << QStringLiteral("\"/a\\nb\"");
        QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    }

    void execArgumentEncoding() {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        QCOMPARE(desktopExecArgument(argument), written);
    }

    void stringValueEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringLiteral("/opt/kn 100%") << QStringLiteral("/opt/kn 100%");
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("/a\\\\b");
        QTest::newRow("controls") << QStringLiteral("a\nb\tc\rd") << QStringLiteral("a\\nb\\tc\\rd");
        QTest::newRow("leading space") << QStringLiteral(" a ") << QStringLiteral("\\sa ");
        QTest::newRow("escape-like text") << QStringLiteral("\\s") << QStringLiteral("\\\\s");
    }

    void stringValueEncoding() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        // desktopStringText must invert desktopStringValue exactly. A leading space becomes \s
        // while a trailing one stays, and doubling the backslash keeps the text "\s" from reading
        // back as a space.
        QCOMPARE(desktopStringValue(text), written);
        QCOMPARE(desktopStringText(written), text);
    }

    // Every path survives the trip through the file and back.
    void execPathsRoundTrip_data() {
        QTest::addColumn<QString>("executable");
        const QString home = QStringLiteral("/home/jane/");
        // Each name becomes a row under a home folder. The names mix spaces, quotes, shell
        // characters, percent runs that look like field codes, tabs and line breaks, a trailing
        // backslash, escape-like text and non-ASCII letters.
        for (const QString& name :
             {QStringLiteral("Kerb Note/kerbnote-companion"), QStringLiteral("say \"hi\"/kn"),
              QStringLiteral("it's/kn"), QStringLiteral("back\\slash\\\\two/kn"),
              QStringLiteral("100%/%%u %U/kn"), QStringLiteral("$HOME `id` ~ * ? # ; & | < > ( )/kn"),
              QStringLiteral("Jürgen Müller/日本語/🏁/kn"), QStringLiteral("tab\there/line\nbreak/cr\rend/kn"),
              QStringLiteral("trailing backslash\\"), QStringLiteral("\\s\\n literal/kn"),
              QStringLiteral("  spaces  /kn")})
            QTest::newRow(qPrintable(name)) << home + name;
        QTest::newRow("AppImage") << QStringLiteral(
            "/home/jane/Apps/KerbNote_Companion-1.0.7-x86_64.AppImage");
    }

    void execPathsRoundTrip() {
        QFETCH(QString, executable);
        // The encoded executable plus " --startup" must split back into exactly those two
        // arguments.
        const QString exec = desktopExecArgument(executable) + QStringLiteral(" --startup");
        QCOMPARE(desktopExecArguments(exec),
                 std::optional<QStringList>({executable, QStringLiteral("--startup")}));

        XdgAutostartChannel channel(autostartFolder(), executable);
        QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));
        // TryExec holds the executable as a plain string value, not Exec-quoted, so
        // desktopStringText recovers it. mid(8) skips the 8 characters of "TryExec=".
        const QStringList lines = QString::fromUtf8(readBytes(channel.entryPath())).split(u'\n');
        const QStringList tryExec = lines.filter(QRegularExpression(QStringLiteral("^TryExec=")));
        QCOMPARE(tryExec.size(), 1);
        QCOMPARE(desktopStringText(tryExec.first().mid(8)), executable);
        // Another program's channel does not take the entry for its own.
        XdgAutostartChannel other(autostartFolder(), executable + QStringLiteral("x"));
        QCOMPARE(call(other, QStringLiteral("getState")), QStringLiteral("disabled"));
    }

    // Exec values written by other tools, read as the desktops read them.
    void execValuesOfOthers_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QStringList>>("arguments");
        const auto args = [](std::initializer_list<QString> list) {
            return std::optional<QStringList>(list);
        };
        // Field codes are kept as separate arguments and are not expanded.
        QTest::newRow("field code") << QStringLiteral("/usr/bin/kn %U") << args({"/usr/bin/kn", "%U"});
        // "\s" is a space before the quoting is read, so it separates like one.
        QTest::newRow("escaped space") << QStringLiteral("/a\\sb/kn --x") << args({"/a", "b/kn", "--x"});
        QTest::newRow("escaped space, quoted") << QStringLiteral("\"/a\\sb/kn\"") << args({"/a b/kn"});
        QTest::newRow("runs of spaces") << QStringLiteral("  kn   -a\t-b ") << args({"kn", "-a", "-b"});
        QTest::newRow("single quotes") << QStringLiteral("'/a b/kn' x") << args({"/a b/kn", "x"});
        // Quoting may start in the middle of a word, and the pieces join into one argument.
        QTest::newRow("joined quotes") << QStringLiteral("/a\" b\"/kn") << args({"/a b/kn"});
        // An unbalanced quote gives nullopt, meaning unparsable, while an empty value gives an
        // empty list.
        QTest::newRow("unbalanced double") << QStringLiteral("\"/a b") << std::optional<QStringList>();
        QTest::newRow("unbalanced single") << QStringLiteral("'/a b") << std::optional<QStringList>();
        QTest::newRow("empty") << QString() << args({});
    }

    void execValuesOfOthers() {
        QFETCH(QString, value);
        QFETCH(std::optional<QStringList>, arguments);
        QCOMPARE(desktopExecArguments(value), arguments);
    }

    // Entries that cannot be read, written or removed are errors with their
    // reason in the log, never a guessed state.
    void unusableEntries_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("reason");
        // `setup` shapes the folder, `method` is get, enable or disable, and `reason` must appear
        // both in the error answer and in the single log line.
        QTest::newRow("autostart is a file") << "autostart file"
                                             << "enable"
                                             << "cannot create";
        QTest::newRow("entry is a folder: read") << "entry folder"
                                                 << "get"
                                                 << "not a regular file";
        QTest::newRow("entry is a folder: remove") << "entry folder"
                                                   << "disable"
                                                   << "cannot remove";
        QTest::newRow("entry is a FIFO") << "entry fifo"
                                         << "get"
                                         << "not a regular file";
        QTest::newRow("entry is a link") << "entry link"
                                         << "get"
                                         << "symbolic link";
    }

    void unusableEntries() {
        QFETCH(QString, setup);
        QFETCH(QString, method);
        QFETCH(QString, reason);
        XdgAutostartChannel channel(autostartFolder(), kExecutable);
        const QString target = m_dir.filePath(QStringLiteral("config/elsewhere.desktop"));
        if (setup == QLatin1String("autostart file")) {
            // The autostart path is made a regular file, so the folder cannot be created.
            writeBytes(autostartFolder(), "not a folder");
        } else {
            QVERIFY(QDir().mkpath(autostartFolder()));
            if (setup == QLatin1String("entry folder")) {
                QVERIFY(QDir().mkpath(channel.entryPath() + QStringLiteral("/inside")));
            } else if (setup == QLatin1String("entry fifo")) {
                // Opening a FIFO for reading waits for a writer, so this row finishes only if the
                // file type is checked before the entry is read.
                QCOMPARE(::mkfifo(QFile::encodeName(channel.entryPath()).constData(), 0600), 0);
            } else {
                // The link's target looks like this program's entry, so the error shows the link
                // is refused rather than followed.
                writeBytes(target, "[Desktop Entry]\nExec=/opt/kerbnote/kerbnote-companion\n");
                QVERIFY(QFile::link(target, channel.entryPath()));
            }
        }

        LogCapture log;
        const QString answer = method == QLatin1String("get")
                                   ? call(channel, QStringLiteral("getState"))
                                   : setEnabled(channel, method == QLatin1String("enable"));
        QVERIFY2(answer.startsWith(QStringLiteral("error: ")) && answer.contains(reason), qPrintable(answer));
        const QStringList lines = log.lines("kerbnote_agent");
        // Exactly one line is logged under this category for each failure.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        // The path is shortened: the temporary folder's name never reaches the log.
        QVERIFY2(!lines.first().contains(m_dir.path()), qPrintable(lines.first()));

        // The service shows such a failure as unsupported.
        StartupService service(&channel);
        const auto shown =
            finish(method == QLatin1String("get") ? service.getState()
                                                  : service.setEnabled(method == QLatin1String("enable")));
        // Through the service, the same channel error becomes unsupported.
        QVERIFY(shown->value == CompanionAutostartState::unsupported);

        if (setup == QLatin1String("entry link")) {
            // The link is replaced by this program's own entry, never written through.
            QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));
            QVERIFY(!QFileInfo(channel.entryPath()).isSymLink());
            QCOMPARE(readBytes(target),
                     QByteArray("[Desktop Entry]\nExec=/opt/kerbnote/kerbnote-companion\n"));
            QCOMPARE(setEnabled(channel, false), QStringLiteral("disabled"));
            QVERIFY(QFile::exists(target));
        }
    }

    void readOnlyAutostartFolder() {
        // Root ignores permission bits, so the read-only folder would accept the write.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders; the other unusable entries cover this path");
        XdgAutostartChannel channel(autostartFolder(), kExecutable);
        QVERIFY(QDir().mkpath(autostartFolder()));
        // The owner can only read and enter the folder. Permissions are restored before the
        // assertion, so a failing check still leaves a folder that init and QTemporaryDir can
        // delete.
        QVERIFY(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::ExeOwner));
        const QString answer = setEnabled(channel, true);
        QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(answer.startsWith(QStringLiteral("error: cannot write")), qPrintable(answer));
    }

    void buildFolderIsNamedInTheLog() {
        const QString build = m_dir.filePath(QStringLiteral("src/build"));
        const QString executable = build + QStringLiteral("/src/kerbnote-companion");
        writeBytes(build + QStringLiteral("/CMakeCache.txt"), "");
        // CMakeCache.txt marks the build folder. It is found two folders above the executable, but
        // not six folders above.
        QCOMPARE(buildFolderAbove(executable), std::optional<QString>(build));
        QCOMPARE(buildFolderAbove(build + QStringLiteral("/a/b/c/d/e/kn")), std::nullopt);
        QCOMPARE(buildFolderAbove(kExecutable), std::nullopt);

        {
            XdgAutostartChannel channel(autostartFolder(), executable);
            LogCapture log;
            QCOMPARE(setEnabled(channel, true), QStringLiteral("enabled"));
            // The log names the build folder by its last two names only, behind an ellipsis.
            QVERIFY2(log.contains(QStringLiteral("points at a build folder (…\\src\\build)")),
                     qPrintable(log.lines().join(u'\n')));
        }

        XdgAutostartChannel installed(autostartFolder(), kExecutable);
        LogCapture quiet;
        QCOMPARE(setEnabled(installed, true), QStringLiteral("enabled"));
        // An installed path has no build folder above it, so enabling logs nothing.
        QVERIFY2(quiet.lines().isEmpty(), qPrintable(quiet.lines().join(u'\n')));
    }

    void processSettings_data() {
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("executable");
        const QString appImage = m_dir.filePath(QStringLiteral("KerbNote.AppImage"));
        const QString running = QStringLiteral("/tmp/.mount_KerbNoXYZ/usr/bin/kerbnote-companion");
        QTest::newRow("defaults") << QString() << QString() << "/home/jane/.config/autostart" << running;
        QTest::newRow("XDG_CONFIG_HOME") << "/cfg" << QString() << "/cfg/autostart" << running;
        // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config under the
        // home folder.
        QTest::newRow("relative XDG_CONFIG_HOME")
            << "cfg" << QString() << "/home/jane/.config/autostart" << running;
        // APPIMAGE replaces the running executable only when it is an absolute path to an existing
        // file. A missing file or a relative name keeps the running path.
        QTest::newRow("AppImage") << QString() << appImage << "/home/jane/.config/autostart" << appImage;
        QTest::newRow("APPIMAGE names no file")
            << QString() << m_dir.filePath(QStringLiteral("gone.AppImage")) << "/home/jane/.config/autostart"
            << running;
        QTest::newRow("relative APPIMAGE") << QString() << "KerbNote.AppImage"
                                           << "/home/jane/.config/autostart" << running;
    }

    void processSettings() {
        QFETCH(QString, configHome);
        QFETCH(QString, appImage);
        QFETCH(QString, folder);
        QFETCH(QString, executable);
        // The image file exists in every row, so only each row's APPIMAGE value decides the
        // outcome.
        writeBytes(m_dir.filePath(QStringLiteral("KerbNote.AppImage")), "image");
        FakeAppEnvironment environment;
        environment.home = QStringLiteral("/home/jane");
        environment.executable = QStringLiteral("/tmp/.mount_KerbNoXYZ/usr/bin/kerbnote-companion");
        if (!configHome.isEmpty())
            environment.variables.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        if (!appImage.isEmpty())
            environment.variables.insert(QStringLiteral("APPIMAGE"), appImage);
        // forProcess reads only what the fake environment provides: the home folder, the running
        // executable and the variables.
        const auto channel = XdgAutostartChannel::forProcess(environment);
        QCOMPARE(channel->entryPath(), folder + QStringLiteral("/app.kerbnote.Companion.desktop"));
        QCOMPARE(channel->executablePath(), executable);
    }
};

// Generates a main that runs this test object without a GUI application. The moc include supplies
// its meta-object.
QTEST_GUILESS_MAIN(TestXdgAutostartChannel)
#include "tst_xdg_autostart_channel.moc"
