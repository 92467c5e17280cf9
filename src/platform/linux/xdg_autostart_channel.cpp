#include "platform/linux/xdg_autostart_channel.h"

#include "platform/app_environment.h"
#include "util/bounded_file_read.h"
#include "util/durable_file.h"
#include "util/errors.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/worker_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kn {

namespace {

const QString kExecEscapedInQuotes = QStringLiteral("\"`$\\");

bool isSeparator(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

// Characters that an argument may only hold inside double quotes; "\r" is
// added because shells differ on it.
bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

[[noreturn]] void fail(const QString& message) {
    logLine(lcAgent, QStringLiteral("autostart: %1").arg(message));
    throw StartupChannelError(message.toStdString());
}

struct EntryFile {
    bool exists = false;
    bool oversized = false;
    QByteArray bytes;
};

// The entry's bytes, read without following a symbolic link and without
// blocking on something that is not a regular file (a FIFO put there would
// otherwise hang the caller). Throws StartupChannelError.
EntryFile readEntryFile(const QString& path) {
    BoundedRead read = readBoundedRegularFile(path, XdgAutostartChannel::kMaxEntryBytes, FollowLinks::no);
    if (auto* bytes = std::get_if<QByteArray>(&read))
        return EntryFile{true, false, std::move(*bytes)};
    const auto& failure = std::get<BoundedReadFailure>(read);
    switch (failure.problem) {
    case BoundedReadProblem::missing:
        return {};
    case BoundedReadProblem::tooLarge:
        return EntryFile{true, true, {}};
    case BoundedReadProblem::notAFile:
        fail(QStringLiteral("cannot read %1: it is not a regular file").arg(redactPath(path)));
    case BoundedReadProblem::symbolicLink:
    case BoundedReadProblem::unreadable:
        break;
    }
    fail(
        QStringLiteral("cannot read %1: %2")
            .arg(redactPath(path), describeBoundedReadFailure(failure, XdgAutostartChannel::kMaxEntryBytes)));
}

// The keys of the [Desktop Entry] group that decide the state; the last of a
// repeated key wins, as in the desktops' own readers.
struct EntryKeys {
    std::optional<QString> exec;
    std::optional<QString> hidden;
    std::optional<QString> gnomeEnabled;
};

EntryKeys parseEntry(const QByteArray& bytes) {
    EntryKeys keys;
    bool inMainGroup = false;
    const QString text = QString::fromUtf8(bytes);
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || equals < 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        QStringView value = line.mid(equals + 1);
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
            value = value.mid(1);
        if (key == QLatin1String("Exec"))
            keys.exec = value.toString();
        else if (key == QLatin1String("Hidden"))
            keys.hidden = value.trimmed().toString();
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            keys.gnomeEnabled = value.trimmed().toString();
    }
    return keys;
}

bool isTrue(const std::optional<QString>& value) {
    return value && (*value == QLatin1String("true") || *value == QLatin1String("1"));
}

bool isFalse(const std::optional<QString>& value) {
    return value && (*value == QLatin1String("false") || *value == QLatin1String("0"));
}

} // namespace

QString desktopExecArgument(const QString& argument) {
    const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    QString quoted;
    if (quote)
        quoted += u'"';
    for (const QChar c : argument) {
        if (quote && kExecEscapedInQuotes.contains(c))
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    if (quote)
        quoted += u'"';
    // The string escapes of every desktop entry value come on top of the quoting.
    return desktopStringValue(quoted);
}

QString desktopStringValue(const QString& text) {
    QString value;
    for (const QChar c : text) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    // Leading spaces of a value are dropped unless escaped.
    if (value.startsWith(u' '))
        value.replace(0, 1, QStringLiteral("\\s"));
    return value;
}

QString desktopStringText(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == u's')
            text += u' ';
        else if (next == u'n')
            text += u'\n';
        else if (next == u't')
            text += u'\t';
        else if (next == u'r')
            text += u'\r';
        else if (next == u'\\')
            text += u'\\';
        else
            text += QString{u'\\', next};
    }
    return text;
}

std::optional<QStringList> desktopExecArguments(const QString& value) {
    // The string escapes first, then the field code "%%", then the quoting:
    // the order in which the desktops read an Exec value.
    const QString text = desktopStringText(value);
    QString command;
    for (qsizetype i = 0; i < text.size(); ++i) {
        command += text[i];
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'%')
            ++i;
    }

    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (isSeparator(c)) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            for (++i; i < command.size() && command[i] != u'"'; ++i) {
                if (command[i] == u'\\' && i + 1 < command.size() &&
                    kExecEscapedInQuotes.contains(command[i + 1]))
                    ++i;
                current += command[i];
            }
            if (i == command.size())
                return std::nullopt;
        } else if (c == u'\'') {
            // Not in the rules, but the desktops' shell-style parsers take it.
            const qsizetype end = command.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            current += QStringView(command).mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'\\' && i + 1 < command.size()) {
            current += command[++i];
        } else {
            current += c;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

std::optional<QString> buildFolderAbove(const QString& executablePath, int levels) {
    QDir folder = QFileInfo(executablePath).absoluteDir();
    for (int level = 0; level <= levels; ++level) {
        if (QFileInfo(folder.filePath(QStringLiteral("CMakeCache.txt"))).isFile())
            return folder.absolutePath();
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}

XdgAutostartChannel::XdgAutostartChannel(QString autostartFolder, QString executablePath)
    : m_autostartFolder(std::move(autostartFolder)), m_executablePath(std::move(executablePath)) {}

std::unique_ptr<XdgAutostartChannel> XdgAutostartChannel::forProcess(const AppEnvironment& environment) {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    QString configHome = environment.environmentValue(QStringLiteral("XDG_CONFIG_HOME")).value_or(QString());
    if (!QDir::isAbsolutePath(configHome))
        configHome = QDir(environment.homeFolder()).filePath(QStringLiteral(".config"));
    QString executable = environment.executablePath();
    // The AppImage runtime names the image it mounted; an inherited or stray
    // value that names no file is not trusted.
    const QString appImage = environment.environmentValue(QStringLiteral("APPIMAGE")).value_or(QString());
    if (!appImage.isEmpty()) {
        if (QDir::isAbsolutePath(appImage) && QFileInfo(appImage).isFile())
            executable = QDir::cleanPath(appImage);
        else
            logLine(lcAgent, QStringLiteral("autostart: APPIMAGE names no file (%1); the entry starts %2")
                                 .arg(redactPath(appImage), redactPath(executable)));
    }
    return std::make_unique<XdgAutostartChannel>(QDir(configHome).filePath(QStringLiteral("autostart")),
                                                 executable);
}

QString XdgAutostartChannel::entryPath() const {
    return QDir(m_autostartFolder).filePath(QLatin1String(kEntryId) + QLatin1String(".desktop"));
}

QByteArray XdgAutostartChannel::entryContents() const {
    const QString exec = desktopExecArgument(m_executablePath) + QStringLiteral(" --startup");
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=KerbNote Companion\n"
                          "Comment=Uploads your Le Mans Ultimate races to KerbNote\n"
                          "Comment[de]=Lädt deine Le-Mans-Ultimate-Rennen zu KerbNote hoch\n"
                          "Exec=%1\n"
                          // A desktop skips the entry once the program is gone
                          // (a deleted AppImage or build folder) instead of
                          // reporting a failed start at every sign-in.
                          "TryExec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          // LXQt starts it only once the tray is there to hold its icon.
                          "X-LXQt-Need-Tray=true\n")
        .arg(exec, desktopStringValue(m_executablePath))
        .toUtf8();
}

bool XdgAutostartChannel::isEnabled() const {
    const QString path = entryPath();
    const EntryFile file = readEntryFile(path);
    if (!file.exists)
        return false;
    if (file.oversized) {
        logLine(lcAgent, QStringLiteral("autostart: %1 is larger than %2 bytes; not an entry of this program")
                             .arg(redactPath(path))
                             .arg(kMaxEntryBytes));
        return false;
    }
    const EntryKeys keys = parseEntry(file.bytes);
    if (isTrue(keys.hidden) || isFalse(keys.gnomeEnabled))
        return false;
    const std::optional<QStringList> arguments = keys.exec ? desktopExecArguments(*keys.exec) : std::nullopt;
    if (!arguments || arguments->isEmpty() || arguments->first() != m_executablePath) {
        // An older copy's entry, or one edited by hand: it does not start this program.
        logLine(lcAgent, QStringLiteral("autostart: %1 does not start this program").arg(redactPath(path)));
        return false;
    }
    return true;
}

bool XdgAutostartChannel::setEnabled(bool enabled) const {
    const QString path = entryPath();
    if (enabled) {
        if (!QDir().mkpath(m_autostartFolder))
            fail(QStringLiteral("cannot create %1").arg(redactPath(m_autostartFolder)));
        try {
            writeFileDurably(path, entryContents());
        } catch (const FileError& error) {
            fail(error.message());
        }
        if (const std::optional<QString> buildFolder = buildFolderAbove(m_executablePath))
            logLine(lcAgent, QStringLiteral("autostart: the entry points at a build folder (%1), which a "
                                            "clean build may remove")
                                 .arg(redactPath(*buildFolder)));
    } else {
        QFile entry(path);
        // exists() would follow a symbolic link; the link itself is what goes.
        if (QFileInfo(path).isSymLink() || entry.exists()) {
            if (!entry.remove())
                fail(QStringLiteral("cannot remove %1: %2").arg(redactPath(path), entry.errorString()));
        }
    }
    return isEnabled();
}

QCoro::Task<std::optional<QString>> XdgAutostartChannel::invokeMethod(QString method, QVariantMap arguments) {
    std::optional<bool> enable;
    if (method == QLatin1String("setEnabled")) {
        const QVariant enabled = arguments.value(QStringLiteral("enabled"));
        if (enabled.typeId() != QMetaType::Bool)
            co_return std::nullopt;
        enable = enabled.toBool();
    } else if (method != QLatin1String("getState")) {
        co_return std::nullopt;
    }
    // The entry is flushed to the disk, which may take a while on a busy one:
    // off the caller's thread, with a copy of this channel's settings.
    auto work = [channel = XdgAutostartChannel(m_autostartFolder, m_executablePath), enable] {
        return enable ? channel.setEnabled(*enable) : channel.isEnabled();
    };
    // Made apart from the co_await: GCC 12 mishandles temporaries with
    // non-trivial members inside a co_await expression.
    QCoro::Task<std::optional<bool>> task = runOnWorkerThread(std::move(work), kFileTimeout);
    const std::optional<bool> enabled = co_await std::move(task);
    if (!enabled)
        fail(QStringLiteral("%1 did not answer within %2 seconds")
                 .arg(redactPath(entryPath()))
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(kFileTimeout).count()));
    co_return *enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
}

} // namespace kn
