// The web preview pane: the custom port rule, the empty state and the rows' labels.
#include "Ambrel/UIModels/Remote/RemoteWebViewModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace {

// Without a label the port row takes its title from the process, so a test that leaves out the
// third argument exercises that fallback.
AmbrelProtocol::PortInfo port(std::int64_t number, std::string process, std::optional<std::string> label = {})
{
    AmbrelProtocol::PortInfo info;
    info.port = number;
    info.process = std::move(process);
    info.label = std::move(label);
    return info;
}

// The project id is fixed at "p-1". Site forwards and the opening site are looked up by project
// id, a colon and the path, so site("docs/index.html") answers to "p-1:docs/index.html".
AmbrelProtocol::StaticSiteInfo site(std::string path)
{
    return {"p-1", "One", std::move(path)};
}

} // namespace

TEST(CustomPort, AcceptsOnlyWholeDecimalTextInThePortRange)
{
    // A leading plus and leading zeros are allowed, and both ends of the range, 1 and 65535, count
    // as valid.
    for (const std::string text : {"3000", "+3000", "03000", "1", "65535"})
        EXPECT_TRUE(isValidCustomPort(text)) << text;
    // The entries fail for different reasons: 0, -1 and 65536 are whole numbers outside the range,
    // the twenty-digit text does not fit 64 bits, and the rest hold a separator, a space, a
    // letter, no digit at all or digits that are not ASCII.
    for (const std::string text : {"0", "-1", "65536", "3,000", "3000abc", " 3000", "3000 ", "+", "-", "",
             "12345678901234567890", "३०००", "0x10"})
        EXPECT_FALSE(isValidCustomPort(text)) << text;
    EXPECT_EQ(parseCustomPort("+3000"), 3000);
    EXPECT_EQ(parseCustomPort("03000"), 3000);
}

TEST(CustomPort, ParsesTheWholeSigned64BitRange)
{
    // Parsing and the port rule are separate steps: the parser takes any signed 64-bit value, and
    // the range is checked elsewhere. That is why "-1" parses here although isValidCustomPort
    // refuses it.
    EXPECT_EQ(parseCustomPort("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseCustomPort("-9223372036854775808"), INT64_MIN);
    // One past either end gives no value, neither a wrapped nor a clamped number.
    EXPECT_FALSE(parseCustomPort("9223372036854775808"));
    EXPECT_FALSE(parseCustomPort("-9223372036854775809"));
    EXPECT_EQ(parseCustomPort("-1"), -1);
}

TEST(RemoteWebEmptyState, ShowsOnlyWithoutRowsLoadingOrError)
{
    struct Case {
        bool ports, sites, loading, error, shown;
    };
    // The first row is the only one that shows the empty state. The next four switch on one flag
    // each, so each is proved to hide it alone, and the last combines loading with an error.
    for (const auto& c : std::vector<Case>{{false, false, false, false, true}, {true, false, false, false, false},
             {false, true, false, false, false}, {false, false, true, false, false},
             {false, false, false, true, false}, {false, false, true, true, false}}) {
        RemoteWebState state;
        if (c.ports)
            state.ports = {port(3000, "node")};
        if (c.sites)
            state.sites = {site("index.html")};
        state.loading = c.loading;
        if (c.error)
            state.error = "Proxy disconnected. Local forwarding is unavailable.";
        EXPECT_EQ(showsWebEmptyState(state), c.shown);
        // The view model must agree with the free function, so a change to one rule has to reach
        // the other.
        EXPECT_EQ(RemoteWebViewModel::make(state, "").showsEmptyState, c.shown);
    }
}

TEST(RemoteWebViewModel, WithoutAControllerShowsOnlyTheHeaderWithRefreshEnabled)
{
    // A missing state means there is no controller, which is different from a state with no rows:
    // the empty state stays hidden. The open button depends on the typed text alone here, and
    // "3000" is a valid port.
    const auto vm = RemoteWebViewModel::make(std::nullopt, "3000");
    EXPECT_FALSE(vm.hasController);
    EXPECT_TRUE(vm.refreshEnabled);
    EXPECT_FALSE(vm.showsEmptyState);
    EXPECT_TRUE(vm.openPortEnabled);
}

TEST(RemoteWebViewModel, PortRowsNameTheLabelOverTheProcessAndOnlyTheOpeningPortReadsOpening)
{
    RemoteWebState state;
    state.ports = {port(3000, "node", "Vite"), port(8080, "python3")};
    state.mappings = {{8080, 49152}};
    auto vm = RemoteWebViewModel::make(state, "");
    ASSERT_EQ(vm.ports.size(), 2u);
    EXPECT_EQ(vm.ports[0].title, "Vite");
    EXPECT_EQ(vm.ports[0].subtitle, "Proxy port 3000");
    EXPECT_FALSE(vm.ports[0].forward);
    EXPECT_EQ(vm.ports[1].title, "python3");
    EXPECT_EQ(vm.ports[1].forward, "127.0.0.1:49152");
    for (const auto& row : vm.ports) {
        EXPECT_EQ(row.openTitle, "Open");
        EXPECT_TRUE(row.openEnabled);
    }
    EXPECT_FALSE(vm.showsSitesSection);

    // While one port opens, each row's button is disabled but only the matching row changes its
    // text. The button for the typed port stays enabled, even though the text names the very port
    // being opened.
    state.opening = 3000;
    vm = RemoteWebViewModel::make(state, "3000");
    EXPECT_EQ(vm.ports[0].openTitle, "Opening…");
    EXPECT_EQ(vm.ports[1].openTitle, "Open");
    EXPECT_FALSE(vm.ports[0].openEnabled);
    EXPECT_FALSE(vm.ports[1].openEnabled);
    EXPECT_TRUE(vm.openPortEnabled);

    // A custom port without a row: every Open disabled, none reads "Opening…".
    state.opening = 5173;
    vm = RemoteWebViewModel::make(state, "");
    for (const auto& row : vm.ports) {
        EXPECT_EQ(row.openTitle, "Open");
        EXPECT_FALSE(row.openEnabled);
    }
}

TEST(RemoteWebViewModel, SiteRowsShowTheirForwardAndOnlyTheOpeningSiteOpens)
{
    RemoteWebState state;
    state.sites = {site("index.html"), site("docs/index.html")};
    // The key must match the project id and path of the site exactly. The value holds the remote
    // port and the local URL, and both end up on the row of index.html.
    state.siteForwards = {{"p-1:index.html", {4000, "http://127.0.0.1:50000/index.html"}}};
    state.openingSite = "p-1:docs/index.html";
    state.loading = true;
    const auto vm = RemoteWebViewModel::make(state, "");
    EXPECT_TRUE(vm.showsSitesSection);
    EXPECT_TRUE(vm.showsProgress);
    EXPECT_FALSE(vm.refreshEnabled);
    ASSERT_EQ(vm.sites.size(), 2u);
    EXPECT_EQ(vm.sites[0].url, "http://127.0.0.1:50000/index.html");
    EXPECT_EQ(vm.sites[0].forwardedRemotePort, 4000);
    EXPECT_FALSE(vm.sites[0].opening);
    EXPECT_FALSE(vm.sites[1].url);
    EXPECT_TRUE(vm.sites[1].opening);
    // The row that is already forwarded is disabled too, not just the one being opened.
    EXPECT_FALSE(vm.sites[0].openEnabled);
    EXPECT_FALSE(vm.sites[1].openEnabled);
}
