#pragma once

#include "Platform/ProcessRun.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

struct GitOutput {
    int status = -1;
    std::string output;
    std::string error;
};

// Runs the system's git in the folder with a fixed author, as a user would at the command line.
inline GitOutput runGitIn(const std::filesystem::path& folder, std::vector<std::string> arguments,
    std::optional<std::string> input = {}, std::optional<std::map<std::string, std::string>> environment = {})
{
    arguments.insert(arguments.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    const auto result = Platform::runProcessToCompletion({.executable = "/usr/bin/git", .arguments = std::move(arguments),
        .workingFolder = folder, .environment = std::move(environment), .standardInput = std::move(input),
        .timeout = std::chrono::seconds(60)});
    return {result.exit ? result.exit->number : -1, result.standardOutput, result.standardError};
}

// Git's standard output without its final line breaks; the run must succeed.
inline std::string gitText(const std::filesystem::path& folder, std::vector<std::string> arguments,
    std::optional<std::string> input = {})
{
    GitOutput result = runGitIn(folder, std::move(arguments), std::move(input));
    EXPECT_EQ(result.status, 0) << result.error;
    while (!result.output.empty() && result.output.back() == '\n')
        result.output.pop_back();
    return result.output;
}

} // namespace TestSupport
