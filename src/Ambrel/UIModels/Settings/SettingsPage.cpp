/*
 * Keeps the fixed texts of each settings page in one table, decides which pages a computer lists,
 * and stores the chosen page in the user defaults. Lookups by page index the table, while lookups
 * by stored text search it. The selection reads the stored text through effectivePage, so a
 * missing or unknown text ends at Account, and writes it back as a raw value.
 */
#include "Ambrel/UIModels/Settings/SettingsPage.hpp"

#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace Ambrel::UI {

namespace {

struct PageRow {
    SettingsPage page;
    std::string_view rawValue;
    std::string_view title;
    std::string_view icon;
};

// Rows must stand in the order of the SettingsPage enumerators, because rowOf uses the
// enumerator's value as the index: Account is 1 and so finds the second row. A page added to the
// enum needs its row at the same place and a larger array size. The raw values are what the user
// defaults hold, so changing one makes a stored choice fall back to Account.
constexpr std::array<PageRow, 11> pageRows{{
    {SettingsPage::Mode, "mode", "Mode", "switch.2"},
    {SettingsPage::Account, "account", "Account", "person.crop.circle"},
    {SettingsPage::Devices, "devices", "Devices & Permissions", "iphone"},
    {SettingsPage::Project, "project", "Project", "folder"},
    {SettingsPage::Agents, "agents", "Coding Agent", "terminal"},
    {SettingsPage::Screen, "screen", "Screen & Control", "display"},
    {SettingsPage::Usage, "usage", "Usage", "gauge.with.dots.needle.33percent"},
    {SettingsPage::Proxy, "proxy", "Proxy Connection", "network"},
    {SettingsPage::Prompts, "prompts", "Prompt Templates", "text.alignleft"},
    {SettingsPage::Advanced, "advanced", "Advanced", "gearshape.2"},
    {SettingsPage::Updates, "updates", "Updates", "arrow.down.circle"},
}};

const PageRow& rowOf(SettingsPage page)
{
    return pageRows[static_cast<std::size_t>(page)];
}

} // namespace

std::string rawValue(SettingsPage page)
{
    return std::string(rowOf(page).rawValue);
}

std::optional<SettingsPage> settingsPageFromRawValue(std::string_view text)
{
    const auto found = std::find_if(pageRows.begin(), pageRows.end(), [text](const PageRow& row) {
        return row.rawValue == text;
    });
    if (found == pageRows.end())
        return std::nullopt;
    return found->page;
}

std::string title(SettingsPage page)
{
    return std::string(rowOf(page).title);
}

std::string icon(SettingsPage page)
{
    return std::string(rowOf(page).icon);
}

std::vector<SettingsPage> visiblePages(const Host::ExecutionMode& mode)
{
    std::vector<SettingsPage> pages;
    if (mode.role() != AmbrelProtocol::MacRole::Proxy)
        pages.push_back(SettingsPage::Mode);
    pages.insert(pages.end(), {SettingsPage::Account, SettingsPage::Devices});
    // Local execution is tested first, so the Proxy page is listed only when it is not allowed. A
    // computer that is not a Proxy and may execute locally gets ten pages, all but Proxy.
    if (mode.localExecutionAllowed())
        pages.insert(pages.end(), {SettingsPage::Project, SettingsPage::Agents, SettingsPage::Screen, SettingsPage::Usage});
    else if (mode.clientUsesProxy())
        pages.push_back(SettingsPage::Proxy);
    pages.insert(pages.end(), {SettingsPage::Prompts, SettingsPage::Advanced, SettingsPage::Updates});
    return pages;
}

SettingsPage effectivePage(const std::optional<std::string>& stored)
{
    return settingsPageFromRawValue(stored.value_or("account")).value_or(SettingsPage::Account);
}

SettingsPageSelection::SettingsPageSelection(Platform::UserDefaults& defaults)
    : defaults_(defaults)
{
}

std::optional<std::string> SettingsPageSelection::stored() const
{
    return defaults_.string(settingsSelectedPageKey);
}

void SettingsPageSelection::select(SettingsPage page)
{
    defaults_.set(std::string(settingsSelectedPageKey), rawValue(page));
}

SettingsPage SettingsPageSelection::keepOnVisible(const std::vector<SettingsPage>& visible)
{
    const SettingsPage page = effective();
    if (std::find(visible.begin(), visible.end(), page) != visible.end())
        return page;
    // Account is listed in every mode, so the fallback can be shown. With "proxy" stored and that
    // page no longer listed, "account" replaces it.
    select(SettingsPage::Account);
    return SettingsPage::Account;
}

} // namespace Ambrel::UI
