/*
 * Checks the JSON documents behind vmToolDescriptors() and iosToolDescriptors(): the names and
 * their order, the shape of the input schemas, and the argument limits of single tools. The tests
 * share no state except the catalog itself, and two of them reach single descriptors through
 * tool(), which looks them up by name. The last test hands the same document to a Python script,
 * so the schemas are also judged by code outside this program.
 */
#include "Ambrel/Execution/ExecutionToolCatalog.hpp"

#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace ExecutionToolCatalogTests {

using Ambrel::Execution::iosToolDescriptors;
using Ambrel::Execution::vmToolDescriptors;

namespace {

// Searches by the name member and returns a reference into the catalog's document, valid only as
// long as that document is. An unknown name throws, so a renamed tool fails the test at the
// lookup.
const nlohmann::json& tool(const std::string& name)
{
    for (const auto& descriptor : vmToolDescriptors().document())
        if (descriptor.at("name") == name)
            return descriptor;
    throw std::out_of_range("no tool " + name);
}

} // namespace

TEST(ExecutionToolCatalog, ListsTheNineToolsInNameOrderEndingWithTheIOSTools)
{
    const auto& all = vmToolDescriptors().document();
    std::vector<std::string> names;
    for (const auto& descriptor : all)
        names.push_back(descriptor.at("name"));
    EXPECT_EQ(names, AmbrelProtocol::ExecutionVMTools::names());

    const auto& ios = iosToolDescriptors().document();
    ASSERT_EQ(ios.size(), 3u);
    EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(all.end() - 3, all.end())), ios);
    // Compares addresses, not contents: repeated calls must hand out one shared catalog.
    EXPECT_EQ(&vmToolDescriptors(), &vmToolDescriptors());
}

TEST(ExecutionToolCatalog, EverySchemaIsAClosedObjectWithItsMembersPresent)
{
    for (const auto& descriptor : vmToolDescriptors().document()) {
        SCOPED_TRACE(descriptor.at("name").get<std::string>());
        EXPECT_EQ(descriptor.size(), 3u);
        EXPECT_FALSE(descriptor.at("description").get<std::string>().empty());
        const auto& schema = descriptor.at("inputSchema");
        EXPECT_EQ(schema.at("type"), "object");
        EXPECT_EQ(schema.at("additionalProperties"), false);
        ASSERT_TRUE(schema.at("properties").is_object());
        ASSERT_TRUE(schema.at("required").is_array());
        // With additionalProperties false, a required name that properties does not define would
        // make a schema that no argument object can satisfy.
        for (const auto& required : schema.at("required"))
            EXPECT_TRUE(schema.at("properties").contains(required.get<std::string>())) << required;
        for (const auto& [name, property] : schema.at("properties").items())
            EXPECT_TRUE(property.at("type").is_string()) << name;
    }
    // A tool without arguments still spells out an empty object and an empty array.
    for (const char* name : {"vm_identity", "vm_toolchain"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tool(name).at("inputSchema").at("properties"), nlohmann::json::object());
        EXPECT_EQ(tool(name).at("inputSchema").at("required"), nlohmann::json::array());
    }
}

TEST(ExecutionToolCatalog, ArgumentRulesOfTheTools)
{
    // The whole property is compared, so an added keyword fails as well as a changed bound: 1 and
    // 60 are within the limits, 0 and 61 are not.
    EXPECT_EQ(tool("vm_exec").at("inputSchema").at("properties").at("timeoutSeconds"),
              nlohmann::json::parse(R"({"type":"integer","minimum":1,"maximum":60})"));
    EXPECT_EQ(tool("vm_exec").at("inputSchema").at("required"), nlohmann::json::parse(R"(["command"])"));
    EXPECT_EQ(tool("vm_write_file").at("inputSchema").at("required"), nlohmann::json::parse(R"(["path","content"])"));
    EXPECT_EQ(tool("vm_process").at("inputSchema").at("properties").at("action").at("enum"),
              nlohmann::json::parse(R"(["start","status","stop"])"));
    EXPECT_EQ(tool("ios_environment").at("inputSchema").at("properties").at("retry").at("type"), "boolean");
    EXPECT_EQ(tool("ios_automation").at("inputSchema").at("properties").at("action").at("enum"),
              nlohmann::json::parse(R"(["run","inspect"])"));
}

TEST(ExecutionToolCatalog, AnIndependentValidatorAcceptsTheSchemasAndAppliesTheirRules)
{
    // The script's exit status is the verdict, and its output is shown only on failure.
    const Platform::ProcessRunResult result = Platform::runProcessToCompletion({.executable = "/usr/bin/python3",
        .arguments = {TestSupport::fixturePath("execution/check-tool-schemas.py").string()},
        .standardInput = vmToolDescriptors().document().dump(),
        .timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(result.exit && result.exit->succeeded()) << result.standardOutput << result.standardError;
}

} // namespace ExecutionToolCatalogTests
