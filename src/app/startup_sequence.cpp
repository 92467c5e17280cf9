/*
 * Turns the command line into the hidden-start choice and applies that choice to the prepared
 * window.
 */
#include "app/startup_sequence.h"

#include "platform/window_manager.h"

namespace kn {

bool startHiddenFromArguments(const QStringList& arguments) {
    // Whole-element, case-sensitive match: "--Startup" or "--startup=1" do not count.
    return arguments.contains(QStringLiteral("--startup"), Qt::CaseSensitive);
}

void applyStartupWindowState(WindowManager& window, bool startHidden) {
    window.setResizable(false);
    if (startHidden) {
        window.setSkipTaskbar(true);
        window.hide();
    } else {
        window.show();
        window.focus();
    }
}

} // namespace kn
