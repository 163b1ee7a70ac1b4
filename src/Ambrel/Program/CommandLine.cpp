/*
 * Turns the start arguments into one action and words the help and the refusal. One table feeds
 * both the check for unknown options and the help text, but what an option does is decided
 * separately in readCommandLine.
 */
#include "Ambrel/Program/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Ambrel::Program {

namespace {

struct Option {
    std::string_view name;
    std::string_view description;
    // The short form that means the same, if any.
    std::string_view alias = {};
};

// An option added here is accepted and listed, but leads to Run, as "--headless" does, until
// readCommandLine tests for it.
constexpr std::array<Option, 5> options{{
    {"--headless", "run without windows, with the console of commands on standard input and output"},
    {"--console", "keep the console of commands; without windows it is always there"},
    {"--version", "print the version and quit"},
    {"--ambrel-mcp", "serve an agent's MCP tools on standard input and output (agents start this)"},
    {"--help", "print these options and quit", "-h"},
}};

bool isKnown(const std::string& argument)
{
    return std::ranges::any_of(options,
        [&](const Option& option) { return option.name == argument || (!option.alias.empty() && option.alias == argument); });
}

bool contains(const std::vector<std::string>& arguments, std::string_view option)
{
    return std::ranges::find(arguments, option) != arguments.end();
}

} // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments)
{
    // "--ambrel-mcp --foo" therefore starts the bridge, while "--help --foo" is refused over
    // "--foo".
    if (contains(arguments, "--ambrel-mcp"))
        return {CommandLine::Action::MCPBridge, {}};
    // A lone "-" counts as an unknown option too.
    const auto unknown = std::ranges::find_if(
        arguments, [](const std::string& argument) { return argument.starts_with("-") && !isKnown(argument); });
    if (unknown != arguments.end())
        return {CommandLine::Action::Refuse, *unknown};
    if (contains(arguments, "--help") || contains(arguments, "-h"))
        return {CommandLine::Action::Help, {}};
    if (contains(arguments, "--version"))
        return {CommandLine::Action::Version, {}};
    return {};
}

std::string optionsHelp()
{
    std::string text = "Usage: ambrel [option...] [ambrel: address...]\n";
    for (const auto& option : options) {
        std::string name(option.name);
        if (!option.alias.empty())
            name = std::string(option.alias) + ", " + name;
        // Pads without ever cutting: "--headless" has 10 characters and gets 5 blanks. A name of
        // 15 or more would run into its description.
        name.resize(std::max<std::size_t>(name.size(), 15), ' ');
        text += "  " + name + std::string(option.description) + "\n";
    }
    return text;
}

std::string unknownOptionLine(const std::string& option)
{
    return "ambrel: unknown option \"" + option + "\"; ambrel --help lists the options.";
}

} // namespace Ambrel::Program
