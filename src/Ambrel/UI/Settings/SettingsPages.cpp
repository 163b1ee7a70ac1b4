/*
 * Maps settings pages to functions that build their widgets, so the user of the table needs none
 * of the widget classes. The table is made once and shared by reference, while each call of an
 * entry makes a new widget. The widgets come without a parent, so the caller has to place or
 * delete them.
 */
#include "Ambrel/UI/Settings/SettingsPages.hpp"

#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSettingsView.hpp"
#include "Ambrel/UI/Settings/AccountSettings.hpp"
#include "Ambrel/UI/Settings/AdvancedSettings.hpp"
#include "Ambrel/UI/Settings/AgentsSettings.hpp"
#include "Ambrel/UI/Settings/DevicesSettings.hpp"
#include "Ambrel/UI/Settings/ProjectsSettings.hpp"
#include "Ambrel/UI/Settings/PromptTemplatesSettings.hpp"
#include "Ambrel/UI/Settings/ScreenSettings.hpp"
#include "Ambrel/UI/Settings/UpdateSettings.hpp"
#include "Ambrel/UI/Settings/UsageSettings.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"

namespace Ambrel::UI {

const SettingsPageFactories& settingsPageFactories()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The map holds one entry a page; a second one for the same page would not be kept. The
    // Updates entry reads the role when it is called, not when the table is built.
    static const SettingsPageFactories factories{
        {SettingsPage::Mode, [](UIContext& context) { return new ClientModeSettingsView(context); }},
        {SettingsPage::Account, [](UIContext& context) { return new AccountSettings(context); }},
        {SettingsPage::Devices, [](UIContext& context) { return new DevicesSettings(context); }},
        {SettingsPage::Project, [](UIContext& context) { return new ProjectsSettings(context); }},
        {SettingsPage::Agents, [](UIContext& context) { return new AgentsSettings(context); }},
        {SettingsPage::Screen, [](UIContext& context) { return new ScreenSettings(context); }},
        {SettingsPage::Usage, [](UIContext& context) { return new UsageSettings(context); }},
        {SettingsPage::Prompts, [](UIContext&) { return new PromptTemplatesSettings(Support::userDefaults()); }},
        {SettingsPage::Advanced, [](UIContext& context) { return new AdvancedSettings(context); }},
        {SettingsPage::Proxy, [](UIContext& context) { return new ProxyConnectionView(context); }},
        {SettingsPage::Updates, [](UIContext& context) { return new UpdateSettings(context.mirror.state().mode.role()); }},
    };
    return factories;
}

} // namespace Ambrel::UI
