#pragma once

#include "Ambrel/UIModels/Settings/SettingsPage.hpp"

#include <functional>
#include <map>

class QWidget;

namespace Ambrel::UI {

struct UIContext;

// Makes a page's content when the page is shown; the window deletes it when the page is left.
using SettingsPageFactory = std::function<QWidget*(UIContext&)>;
using SettingsPageFactories = std::map<SettingsPage, SettingsPageFactory>;

// The content of every page that has one, one entry a page. A page without one shows its title.
const SettingsPageFactories& settingsPageFactories();

} // namespace Ambrel::UI
