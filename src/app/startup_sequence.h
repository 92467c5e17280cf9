#pragma once

#include <QStringList>

namespace kn {

class WindowManager;

// True when the exact argument "--startup" is anywhere in the list.
bool startHiddenFromArguments(const QStringList& arguments);

// Runs once the window is prepared: not resizable, then hidden and off the
// taskbar for a start at sign-in, otherwise shown and focused.
void applyStartupWindowState(WindowManager& window, bool startHidden);

} // namespace kn
