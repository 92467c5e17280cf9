#pragma once

namespace kn {

// The window height that shows the whole control panel body: the body plus
// everything around it in the window, kept within the window's bounds.
struct AutoFit {
    static constexpr double kMinHeight = 320.0;
    static constexpr double kMaxHeight = 1400.0;
    // Smaller changes are not applied: they would only make the window twitch.
    static constexpr double kThreshold = 1.0;

    // `windowHeight` and `viewHeight` are measured together; their difference is
    // the part of the window that is not the body's view.
    static double desiredHeight(double bodyHeight, double windowHeight, double viewHeight) {
        const double desired = bodyHeight + (windowHeight - viewHeight);
        if (desired < kMinHeight)
            return kMinHeight;
        if (desired > kMaxHeight)
            return kMaxHeight;
        return desired;
    }
    static bool shouldApply(double desired, double lastApplied) {
        const double difference = desired - lastApplied;
        return difference >= kThreshold || difference <= -kThreshold;
    }
};

} // namespace kn
