/*
 * Reads and writes two interface settings straight through the user defaults and tells observers
 * after each write. No value is cached here, so a getter reflects what the defaults hold at that
 * moment.
 */
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"

#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

namespace Ambrel::UI {

namespace {
constexpr const char* appearanceKey = "AmbrelAppearance";
constexpr const char* reduceMotionKey = "AmbrelReduceMotion";
} // namespace

UIPreferences::UIPreferences(Platform::UserDefaults& defaults)
    : defaults_(defaults)
{
}

AppearanceChoice UIPreferences::appearance() const
{
    return appearanceChoiceFromText(defaults_.string(appearanceKey).value_or(""));
}

void UIPreferences::setAppearance(AppearanceChoice choice)
{
    // Stored before changed() runs, so an observer that reads the setting back gets the new value.
    // Setting the same value again still notifies.
    defaults_.set(appearanceKey, appearanceChoiceText(choice));
    changed();
}

bool UIPreferences::reduceMotion() const { return defaults_.boolean(reduceMotionKey); }

void UIPreferences::setReduceMotion(bool reduce)
{
    defaults_.set(reduceMotionKey, reduce);
    changed();
}

void UIPreferences::observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

void UIPreferences::changed()
{
    // A copy: an observer may add another.
    auto observers = observers_;
    for (auto& observer : observers)
        observer();
}

} // namespace Ambrel::UI
