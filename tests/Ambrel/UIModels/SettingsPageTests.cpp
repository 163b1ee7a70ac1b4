// The settings window's pages: which are listed for a role and mode, and which one shows.
#include "Ambrel/UIModels/Settings/SettingsPage.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;

namespace {

// Comparing texts in place of enum values makes a failed check print readable page names. The
// order is kept, so the comparisons check the order of the pages as well as which ones are listed.
std::vector<std::string> rawValues(const std::vector<SettingsPage>& pages)
{
    std::vector<std::string> values;
    for (SettingsPage page : pages)
        values.push_back(rawValue(page));
    return values;
}

} // namespace

TEST(SettingsPage, VisiblePagesFollowTheRoleAndTheExecutionMode)
{
    struct Case {
        const char* name;
        ExecutionMode mode;
        std::vector<std::string> pages;
    };
    // Only the Client cases list "mode", whether or not a mode is chosen yet. The pages "project",
    // "agents", "screen" and "usage" go together: a Client in proxy mode loses all four and gets
    // "proxy" instead, and a Client with no mode gets neither.
    const Case cases[] = {
        {"proxy", {MacRole::Proxy, std::nullopt},
            {"account", "devices", "project", "agents", "screen", "usage", "prompts", "advanced", "updates"}},
        {"local client", {MacRole::Client, ClientExecutionMode::Local},
            {"mode", "account", "devices", "project", "agents", "screen", "usage", "prompts", "advanced", "updates"}},
        {"client in proxy mode", {MacRole::Client, ClientExecutionMode::Proxy},
            {"mode", "account", "devices", "proxy", "prompts", "advanced", "updates"}},
        {"client with no mode", {MacRole::Client, std::nullopt},
            {"mode", "account", "devices", "prompts", "advanced", "updates"}},
    };
    for (const auto& [name, mode, pages] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rawValues(visiblePages(mode)), pages);
    }
}

TEST(SettingsPage, RawValuesMatchExactlyAndTitlesAreTheTables)
{
    // The loop counts on the enumerators running from 0 without gaps and on Updates being the
    // last. A page declared after Updates would go unchecked here.
    for (int at = 0; at <= static_cast<int>(SettingsPage::Updates); ++at) {
        const auto page = static_cast<SettingsPage>(at);
        EXPECT_EQ(settingsPageFromRawValue(rawValue(page)), page);
    }
    // The lookup neither trims nor folds case, so " account" and "Account" name no page.
    for (const char* text : {"", "Account", "ACCOUNT", " account", "settings"})
        EXPECT_EQ(settingsPageFromRawValue(text), std::nullopt) << text;
    EXPECT_EQ(title(SettingsPage::Agents), "Coding Agent");
    EXPECT_EQ(title(SettingsPage::Project), "Project");
    EXPECT_EQ(title(SettingsPage::Devices), "Devices & Permissions");
}

TEST(SettingsPage, AStoredPageIsRewrittenOnlyWhenItNamesAPageThatIsNotListed)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        ExecutionMode mode;
        SettingsPage shown;
        // The text stored afterwards; absent when the key stays absent.
        std::optional<std::string> storedAfter;
    };
    const ExecutionMode proxy{MacRole::Proxy, std::nullopt};
    const ExecutionMode remoteClient{MacRole::Client, ClientExecutionMode::Proxy};
    // Account shows in all cases but the last, yet the stored text is treated in two ways.
    // "Account" names no page and stays as it is, while "mode" on a Proxy names a page that is not
    // listed there and becomes "account".
    const Case cases[] = {
        {"absent", std::nullopt, proxy, SettingsPage::Account, std::nullopt},
        {"a title in capitals", "Account", proxy, SettingsPage::Account, "Account"},
        {"an empty text", "", remoteClient, SettingsPage::Account, ""},
        {"mode on a Proxy", "mode", proxy, SettingsPage::Account, "account"},
        {"proxy on a Proxy", "proxy", proxy, SettingsPage::Account, "account"},
        {"agents on a Client in proxy mode", "agents", remoteClient, SettingsPage::Account, "account"},
        {"a listed page", "updates", remoteClient, SettingsPage::Updates, "updates"},
    };
    for (const auto& [name, stored, mode, shown, storedAfter] : cases) {
        SCOPED_TRACE(name);
        // Each case gets its own folder, so no stored text reaches the next case and the check for
        // a missing file starts from an empty place.
        TestSupport::TemporaryFolder folder;
        Platform::UserDefaults defaults(folder.path() / "defaults.json");
        if (stored)
            defaults.set(std::string(settingsSelectedPageKey), *stored);
        SettingsPageSelection selection(defaults);
        // This call comes first because it is the one that may rewrite the stored text. The two
        // reads below then see its result.
        EXPECT_EQ(selection.keepOnVisible(visiblePages(mode)), shown);
        EXPECT_EQ(selection.effective(), shown);
        EXPECT_EQ(selection.stored(), storedAfter);
        // Falling back to Account for a missing key must not store that choice.
        if (!stored) {
            EXPECT_FALSE(std::filesystem::exists(defaults.file())) << "nothing written";
        }
    }
}
