// The remote request console: what it sends, what it shows and its busy guard.
#include "Ambrel/UIModels/Workspace/RemoteToolsModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;
using AmbrelProtocol::RPCMethod;
using Foundation::JSONValue;

TEST(RemoteToolsModel, OffersTheFixedMethodsByWireName)
{
    std::vector<std::string> names;
    for (const auto method : RemoteToolsModel::methods)
        names.push_back(AmbrelProtocol::toWire(method));
    // The comparison fixes spelling and order, so a method added to the console needs its wire
    // name here at the same place.
    EXPECT_EQ(names, (std::vector<std::string>{"ports.list", "preview.start", "preview.stop", "preview.logs",
                         "cron.list", "cron.save", "cron.delete", "memoryFiles.list", "memoryFile.write",
                         "session.commands", "session.rewind", "group.create", "session.setGroup"}));
}

TEST(RemoteToolsModel, AFreshPageSendsPortsListWithAnEmptyObjectAndShowsSortedCompactJSON)
{
    RemoteToolsModel tools;
    // A successful run sets busy and returns the request; the caller answers with finish or fail,
    // which release it.
    const auto request = tools.run();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, RPCMethod::PortsList);
    EXPECT_EQ(request->params, JSONValue::object({}));
    EXPECT_TRUE(tools.busy);
    EXPECT_EQ(tools.buttonTitle(), "Running…");
    EXPECT_FALSE(tools.editable());
    // The keys arrive as b, a and are shown as a, b, with no spaces and the slash left unescaped.
    tools.finish(JSONValue::parse(R"({"b":1,"a":"x/y"})"));
    EXPECT_EQ(tools.result, R"({"a":"x/y","b":1})");
    EXPECT_FALSE(tools.busy);
    EXPECT_EQ(tools.buttonTitle(), "Run on Proxy");
}

TEST(RemoteToolsModel, SendsAnArrayAsItIsAndShowsNullForNoResult)
{
    RemoteToolsModel tools;
    tools.method = RPCMethod::CronList;
    tools.params = "[1,2]";
    const auto request = tools.run();
    ASSERT_TRUE(request);
    // The parameters need to be valid JSON but not an object: the array goes out unwrapped.
    EXPECT_EQ(request->params, JSONValue::array({1, 2}));
    tools.finish(std::nullopt);
    EXPECT_EQ(tools.result, "null");
}

TEST(RemoteToolsModel, TextThatIsNotJSONIsToldInWordsAndSendsNothing)
{
    struct Case {
        std::string text;
        std::string result;
    };
    const std::string example
        = ". Write an object such as {\"name\": \"value\"} with double quotes, or {} when the request takes none.";
    // Blank text, even a lone space and newline, gets the short request. The other two fail at
    // column 2: after the single brace the text ends there, and in the last row the single quote
    // stands there.
    const Case cases[] = {
        {"", "Write the parameters as JSON, or {} when the request takes none."},
        {" \n", "Write the parameters as JSON, or {} when the request takes none."},
        {"{", "The parameters are not valid JSON (line 1, column 2)" + example},
        {"{'a':1}", "The parameters are not valid JSON (line 1, column 2)" + example},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RemoteToolsModel tools;
        tools.params = c.text;
        EXPECT_FALSE(tools.run());
        EXPECT_FALSE(tools.busy);
        EXPECT_EQ(tools.result, c.result);
        // The JSON library's exception text carries this prefix, so finding it would mean a raw
        // message reached the user.
        EXPECT_EQ(tools.result.find("json.exception"), std::string::npos);
    }
}

TEST(RemoteToolsModel, WhileBusyASecondRunDoesNothingAndTheOldResultStays)
{
    RemoteToolsModel tools;
    tools.result = "earlier";
    ASSERT_TRUE(tools.run());
    // The refused run must leave the first one's state alone, and the earlier result is not
    // cleared.
    EXPECT_FALSE(tools.run());
    EXPECT_EQ(tools.result, "earlier");
    // fail shows its text as the result and releases the guard just as finish does.
    tools.fail("Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(tools.result, "Proxy is not connected. Local execution is disabled.");
    EXPECT_FALSE(tools.busy);
}
