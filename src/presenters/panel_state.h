#pragma once

#include "pairing/auth_state.h"
#include "sync/sync_outcome.h"
#include "watcher/lmu_player_locator.h"

#include <QString>
#include <optional>

namespace kn {

// The orchestrator's values the control panel shows, read afresh at every render.
struct PanelState {
    std::optional<QString> watchedFolder; // absent when no folder is watched
    AuthState authState = AuthState::unknown;
    std::optional<ScanProgress> scanProgress; // present while a scan runs
    std::optional<ScanReport> lastScanReport; // absent before the first finished scan
    std::optional<LmuPlayerFailure> playerFailure;
    qint64 queueDepth = 0;
    bool isScanning = false;
    bool linked = false; // the orchestrator's linkedUserId is present
};

} // namespace kn
