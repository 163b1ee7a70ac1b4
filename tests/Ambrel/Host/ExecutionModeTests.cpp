/*
 * Runs a table of role, stored setting and client host file through ExecutionMode::settle, then
 * checks the resulting mode, what it permits and what is left in the defaults file. Each row works
 * in a temporary folder of its own, so a value stored by one row cannot reach the next.
 */
#include "Ambrel/Host/ExecutionMode.hpp"

#include "CommandOutput.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace ExecutionModeTests {

using namespace Ambrel::Host;
using AmbrelProtocol::MacRole;

namespace {

// Reads the file with jq instead of the code under test. Error output is dropped, so a missing
// file gives an empty string. Filter and path stand in single quotes for the shell and must not
// contain one themselves.
std::string jqOutput(const std::string& filter, const std::filesystem::path& file)
{
    return TestSupport::commandOutput("jq -r '" + filter + "' '" + file.string() + "' 2>/dev/null");
}

} // namespace

TEST(ExecutionMode, RoleStoredModeAndTheClientsHostFileSettleTheMode)
{
    using Mode = std::optional<ClientExecutionMode>;
    // An empty stored value means that the key is not set, and an empty hostFile that the file
    // does not exist. storesProxy tells whether settling itself writes "proxy" to the defaults.
    struct Case {
        MacRole role;
        std::optional<std::string> stored;
        std::optional<std::string> hostFile;
        Mode mode;
        bool local;
        bool usesProxy;
        bool storesProxy;
    };
    const auto none = std::nullopt;
    const Mode local = ClientExecutionMode::Local;
    const Mode proxy = ClientExecutionMode::Proxy;
    // The Proxy role ignores both sources and runs locally. For a client an exact "local" or
    // "proxy" wins over the host file; otherwise a non-empty string under upstreamProxyID in a
    // top-level object selects Proxy. "LOCAL" is not recognised, so it counts as no choice. A
    // client with no choice may neither run locally nor use the proxy.
    for (const auto& row : std::vector<Case>{
             {MacRole::Proxy, "proxy", R"({"upstreamProxyID":"abc"})", none, true, false, false},
             {MacRole::Proxy, none, none, none, true, false, false},
             {MacRole::Client, "local", R"({"upstreamProxyID":"abc"})", local, true, false, false},
             {MacRole::Client, "proxy", none, proxy, false, true, false},
             {MacRole::Client, none, none, none, false, false, false},
             {MacRole::Client, none, R"({"upstreamProxyID":"abc"})", proxy, false, true, true},
             {MacRole::Client, "LOCAL", R"({"upstreamProxyID":"abc"})", proxy, false, true, true},
             {MacRole::Client, "LOCAL", none, none, false, false, false},
             {MacRole::Client, none, R"({"upstreamProxyID":""})", none, false, false, false},
             {MacRole::Client, none, R"({"upstreamProxyID":5})", none, false, false, false},
             {MacRole::Client, none, R"([{"upstreamProxyID":"abc"}])", none, false, false, false},
             {MacRole::Client, none, "{", none, false, false, false},
         }) {
        SCOPED_TRACE(AmbrelProtocol::toWire(row.role) + " " + row.stored.value_or("-") + " " + row.hostFile.value_or("-"));
        TestSupport::TemporaryFolder folder;
        const auto defaultsFile = folder.path() / "defaults.json";
        const auto hostFile = folder.path() / "AmbrelClient" / "host.json";
        if (row.hostFile) {
            std::filesystem::create_directories(hostFile.parent_path());
            std::ofstream(hostFile) << *row.hostFile;
        }
        {
            // The defaults object lives in this inner scope and is gone before jq reads its file
            // below.
            Platform::UserDefaults defaults(defaultsFile);
            if (row.stored)
                defaults.set(std::string(executionModeDefaultsKey), nlohmann::json(*row.stored));
            const auto mode = ExecutionMode::settle(row.role, defaults, hostFile);
            EXPECT_EQ(mode.storedMode(), row.mode);
            EXPECT_EQ(mode.localExecutionAllowed(), row.local);
            EXPECT_EQ(mode.clientUsesProxy(), row.usesProxy);
            if (row.local) {
                EXPECT_NO_THROW(mode.requireLocalExecution());
            } else {
                // Caught by hand because both the code and the exact message matter, which
                // EXPECT_THROW would not show.
                try {
                    mode.requireLocalExecution();
                    ADD_FAILURE() << "local execution was allowed";
                } catch (const AmbrelProtocol::RPCErrorInfo& error) {
                    EXPECT_EQ(error.code, AmbrelProtocol::RPCErrorInfo::Code::Unavailable);
                    EXPECT_EQ(error.message, "Local execution is disabled. Select Local Agents explicitly to use this "
                                             "Mac, or connect in Proxy mode.");
                }
            }
        }
        // The "// empty" makes jq print nothing for a missing key, where it would otherwise print
        // null.
        const std::string written = jqOutput(".AmbrelClientExecutionMode // empty", defaultsFile);
        // When settling stores nothing, the old value must stay as it was, even the unrecognised
        // "LOCAL". The line feed is the one jq adds after a value.
        const std::string expected = row.storesProxy ? "proxy\n" : row.stored ? *row.stored + "\n" : "";
        EXPECT_EQ(written, expected);
    }
}

} // namespace ExecutionModeTests
