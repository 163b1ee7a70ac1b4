/*
 * Checks that the tray menu's status line joins the role's title and the connection text with a
 * middle dot.
 */
#include "Ambrel/UIModels/Shell/TrayMenuModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelClient::ConnectionState;
using AmbrelProtocol::MacRole;

TEST(TrayMenuModel, StatusLineNamesTheRoleAndTheConnection)
{
    struct Case {
        MacRole role;
        ConnectionState connection;
        const char* status;
    };
    const Case cases[] = {
        {MacRole::Client, {ConnectionState::Disconnected{}}, "Ambrel Client · Offline"},
        {MacRole::Proxy, {ConnectionState::Connected{}}, "Ambrel Proxy · Online"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        // Only the mode and the connection are set; the line is expected without a sign-in. Each
        // case starts from a fresh state.
        ModelState state;
        state.mode = Ambrel::Host::ExecutionMode(testCase.role, std::nullopt);
        state.connection = testCase.connection;
        EXPECT_EQ(TrayMenuModel::make(state).status, testCase.status);
    }
}
