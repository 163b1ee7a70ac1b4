// The desktop chooser's rows, caption and loads, and the viewer sheet's header and controls.
#include "Ambrel/UIModels/Remote/RemoteDesktopViewModel.hpp"

#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Ambrel::UI;

namespace RemoteDesktopViewModelTests {

using AmbrelProtocol::ScreenTarget;
using Sheet = RemoteDesktopSheetViewModel;

namespace {

AmbrelProtocol::DisplayInfo display(std::uint32_t id, std::string name)
{
    AmbrelProtocol::DisplayInfo info;
    info.id = id;
    info.name = std::move(name);
    return info;
}

AmbrelProtocol::WindowInfo window(std::uint32_t id, std::string appName, std::string title)
{
    AmbrelProtocol::WindowInfo info;
    info.id = id;
    info.appName = std::move(appName);
    info.title = std::move(title);
    return info;
}

// Two displays and three windows, in an order that no sorting keeps.
AmbrelProtocol::ScreenListResult listing()
{
    return {{display(7, "Built-in"), display(3, "Studio")},
        {window(40, "XTerm", "sh"), window(12, "Editor", "notes.txt"), window(99, "Clock", "")}, "desk-1"};
}

// Returns an optional so that the case table can mix these records with an absent host. The two
// flags are optional as well, because an unreported binding is a case of its own.
std::optional<AmbrelProtocol::HostInfo> host(std::optional<bool> workspaceBound, std::optional<bool> vmBound)
{
    AmbrelProtocol::HostInfo info;
    info.executionWorkspaceBound = workspaceBound;
    info.executionVMBound = vmBound;
    return info;
}

} // namespace

TEST(RemoteDesktopViewModel, ListsDisplaysThenWindowsInAnswerOrder)
{
    RemoteDesktopState state;
    state.finishLoad(listing(), std::nullopt);
    const auto model = RemoteDesktopViewModel::make(std::nullopt, state);

    // The third column is the label in the list and the fourth is the title used after a pick. A
    // window's label puts the application before its title, and an empty title leaves the
    // separator at the end, as in "Clock · ". The ids 7, 3 and 40, 12, 99 show that nothing is
    // sorted.
    const std::vector<RemoteDesktopViewModel::Row> expected{
        {ScreenTarget::display(7), "display", "Built-in", "Built-in"},
        {ScreenTarget::display(3), "display", "Studio", "Studio"},
        {ScreenTarget::window(40), "macwindow", "XTerm · sh", "sh"},
        {ScreenTarget::window(12), "macwindow", "Editor · notes.txt", "notes.txt"},
        {ScreenTarget::window(99), "macwindow", "Clock · ", ""},
    };
    EXPECT_EQ(model.rows, expected);
    // Before an answer has arrived there is nothing to list, and building the model still works.
    EXPECT_TRUE(RemoteDesktopViewModel::make(std::nullopt, RemoteDesktopState{}).rows.empty());
}

TEST(RemoteDesktopViewModel, EveryPickIsANewChoiceTitledWithoutTheApplication)
{
    RemoteDesktopState state;
    state.finishLoad(listing(), std::nullopt);
    const auto model = RemoteDesktopViewModel::make(std::nullopt, state);

    // Index 3 comes after the two displays and the first window, so it is the window with id 12.
    const auto first = model.choose(model.rows[3]);
    const auto again = model.choose(model.rows[3]);
    EXPECT_EQ(first.target, ScreenTarget::window(12));
    EXPECT_EQ(first.title, "notes.txt");
    // The desktop id comes from the listing, so the choice stays tied to the desktop on which its
    // window was listed.
    EXPECT_EQ(first.desktopID, std::optional<std::string>("desk-1"));
    EXPECT_TRUE(Foundation::isUUIDText(first.id));
    // The same row picked twice gives two ids, so a repeated pick can be told from the one before
    // although target and title are equal.
    EXPECT_NE(first.id, again.id);
}

TEST(RemoteDesktopViewModel, SharedDesktopCaptionOnlyForAWorkspaceBindingWithoutAVM)
{
    struct Case {
        std::optional<AmbrelProtocol::HostInfo> remoteHost;
        bool shown;
    };
    // The caption needs a workspace binding reported as true. A VM binding of true hides it, while
    // an absent one counts like false, and without a host record there is no caption.
    const Case cases[] = {
        {std::nullopt, false},
        {host(true, std::nullopt), true},
        {host(true, false), true},
        {host(true, true), false},
        {host(false, false), false},
        {host(std::nullopt, std::nullopt), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteDesktopViewModel::make(c.remoteHost, {}).showsSharedDesktopCaption, c.shown);
}

TEST(RemoteDesktopViewModel, AFailedLoadKeepsTheRowsUntilTheNextAnswer)
{
    RemoteDesktopState state;
    state.finishLoad(listing(), std::nullopt);
    // No listing comes with the error, so the state keeps the earlier one. The rows stay at five,
    // two displays and three windows, with the error beside them.
    state.finishLoad(std::nullopt, std::string("Proxy is not connected. Local execution is disabled."));
    auto model = RemoteDesktopViewModel::make(std::nullopt, state);
    EXPECT_EQ(model.rows.size(), 5u);
    EXPECT_EQ(model.error, std::optional<std::string>("Proxy is not connected. Local execution is disabled."));

    auto shorter = listing();
    shorter.windows.clear();
    // An answer replaces the whole listing instead of being merged into it: the three windows are
    // gone and the two displays remain. It also clears the earlier error.
    state.finishLoad(shorter, std::nullopt);
    model = RemoteDesktopViewModel::make(std::nullopt, state);
    EXPECT_EQ(model.rows.size(), 2u);
    EXPECT_EQ(model.error, std::nullopt);
}

TEST(RemoteDesktopSheetViewModel, StatusAndButtonsFollowControlAndText)
{
    struct Case {
        bool controlling;
        std::string text;
        std::string status;
        bool sendText;
        bool focusWindow;
    };
    // Sending text needs both control and a text that is not empty. Two spaces are enough, because
    // they are input that can be typed on the remote side. Focusing the window depends on control
    // alone.
    const Case cases[] = {
        {true, "hello", Sheet::controllingStatus, true, true},
        {true, "", Sheet::controllingStatus, false, true},
        {true, "  ", Sheet::controllingStatus, true, true},
        {false, "hello", Sheet::viewOnlyStatus, false, false},
    };
    for (const auto& c : cases) {
        const auto model = Sheet::make("sh", c.controlling, false, std::nullopt, c.text);
        EXPECT_EQ(model.status, c.status) << c.text;
        EXPECT_EQ(model.sendTextEnabled, c.sendText) << c.controlling << " '" << c.text << "'";
        EXPECT_EQ(model.focusWindowEnabled, c.focusWindow);
    }
    // The connecting flag and the error are passed on independently, so both can be set at the
    // same time.
    const auto connecting = Sheet::make("sh", false, true, std::string("Screen stream failed."), "");
    EXPECT_TRUE(connecting.showsConnecting);
    EXPECT_EQ(connecting.error, std::optional<std::string>("Screen stream failed."));
    EXPECT_EQ(connecting.title, "sh");
}

} // namespace RemoteDesktopViewModelTests
