#pragma once

#include <string>
#include <vector>

namespace Ambrel::Program {

// What a start of the program asks for, read from its arguments (without the program name).
struct CommandLine {
    enum class Action {
        // The application, with the arguments as they are (options and "ambrel:" addresses).
        Run,
        // The stdio MCP bridge that agents start.
        MCPBridge,
        Help,
        Version,
        // An option this program does not know: `unknownOption` names it.
        Refuse,
    };
    Action action = Action::Run;
    std::string unknownOption;
};

// The bridge switch wins wherever it stands, as agents give it; then the first unknown option;
// then "--help" (or "-h"), then "--version". An option is an argument that begins with "-"; the others
// are addresses. Options compare whole and case-sensitive.
CommandLine readCommandLine(const std::vector<std::string>& arguments);

// The text of "--help": a usage line and one line per option.
std::string optionsHelp();

// The one line that refuses an unknown option.
std::string unknownOptionLine(const std::string& option);

} // namespace Ambrel::Program
