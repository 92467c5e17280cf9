#pragma once

#include "platform/startup_channel.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace kn {

class AppEnvironment;

// Launch at sign-in on Linux desktops: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/app.kerbnote.Companion.desktop that starts the
// program with "--startup". The desktop's own settings switch such an entry off
// by writing Hidden=true or X-GNOME-Autostart-enabled=false into it; this
// program may switch it back on, so there is no locked state here.
class XdgAutostartChannel final : public StartupChannel {
public:
    // The entry's file name without ".desktop": a stable reverse-DNS id.
    static constexpr char kEntryId[] = "app.kerbnote.Companion";
    // A real entry is a few hundred bytes; anything beyond this is not ours.
    static constexpr qint64 kMaxEntryBytes = 64 * 1024;
    // How long reading or writing the entry may take (a hung network home
    // folder) before the call counts as failed.
    static constexpr std::chrono::milliseconds kFileTimeout{30'000};

    // `autostartFolder` holds the entry; `executablePath` is what it starts.
    XdgAutostartChannel(QString autostartFolder, QString executablePath);

    // For the running process: the folder below XDG_CONFIG_HOME (~/.config when
    // unset or not absolute), and the AppImage file when the program runs from
    // one (the running executable lies in a mount that vanishes when it ends).
    static std::unique_ptr<XdgAutostartChannel> forProcess(const AppEnvironment& environment);

    QString entryPath() const;
    const QString& executablePath() const { return m_executablePath; }

    // "getState" and "setEnabled" answer "enabled" or "disabled"; any other
    // method, or "setEnabled" without a boolean "enabled", answers nothing.
    // An entry that cannot be read, written or removed is a StartupChannelError.
    // The file work runs on a worker thread.
    QCoro::Task<std::optional<QString>> invokeMethod(QString method, QVariantMap arguments) override;

    // The state without the channel's encoding, on the calling thread; throws
    // StartupChannelError.
    bool isEnabled() const;
    bool setEnabled(bool enabled) const;

    // The entry's bytes for this executable.
    QByteArray entryContents() const;

private:
    QString m_autostartFolder;
    QString m_executablePath;
};

// One argument as written in a desktop entry's Exec value: quoted where the
// Desktop Entry rules reserve a character, percent signs doubled, and the
// string escapes (backslash, line breaks, tabs) applied on top.
QString desktopExecArgument(const QString& argument);

// A text as a desktop entry's string value: backslashes, line breaks, tabs
// and a leading space escaped.
QString desktopStringValue(const QString& text);
// The text of a desktop entry's string value, escapes undone; an unknown
// escape stays as it stands.
QString desktopStringText(const QString& value);

// The arguments of an Exec value as a desktop would run them, with the string
// escapes, the quoting and "%%" undone; other field codes are left as they
// stand. Absent when the quoting is unbalanced.
std::optional<QStringList> desktopExecArguments(const QString& value);

// The nearest folder at or up to `levels` folders above the one holding
// `executablePath` that holds a CMakeCache.txt: a build folder, which may
// vanish with the next clean build. Absent when there is none.
std::optional<QString> buildFolderAbove(const QString& executablePath, int levels = 4);

} // namespace kn
