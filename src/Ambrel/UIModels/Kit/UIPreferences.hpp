#pragma once

#include "Ambrel/UIModels/Kit/AppearanceChoice.hpp"

#include <functional>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// The windows' own settings in the user defaults: "AmbrelAppearance" and "AmbrelReduceMotion".
// Used on one thread (the GUI's); observers hear every change made through it.
class UIPreferences {
public:
    explicit UIPreferences(Platform::UserDefaults& defaults);

    AppearanceChoice appearance() const;
    void setAppearance(AppearanceChoice choice);

    // True when animations should stop.
    bool reduceMotion() const;
    void setReduceMotion(bool reduce);

    // Called after each change made through this object.
    void observe(std::function<void()> observer);

private:
    void changed();
    Platform::UserDefaults& defaults_;
    std::vector<std::function<void()>> observers_;
};

} // namespace Ambrel::UI
