#pragma once

#include "ACP/ContentBlock.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/WireTable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ACP {

enum class ToolKind { Read, Edit, Delete, Move, Search, Execute, Think, Fetch, SwitchMode, Other };
enum class ToolCallStatus { Pending, InProgress, Completed, Failed };

std::string rawValue(ToolKind kind);
std::string rawValue(ToolCallStatus status);
// Absent unless the text is one of the raw values exactly.
std::optional<ToolKind> toolKindFromRaw(std::string_view text);
std::optional<ToolCallStatus> toolCallStatusFromRaw(std::string_view text);

// One item of a tool call's content. Items of a type we do not model are kept whole as Other.
struct ToolCallContent {
    struct Content {
        ContentBlock content;
        bool operator==(const Content&) const = default;
    };
    struct Diff {
        std::string path;
        std::optional<std::string> oldText;
        std::string newText;
        bool operator==(const Diff&) const = default;
    };
    struct Terminal {
        std::string terminalId;
        bool operator==(const Terminal&) const = default;
    };
    struct Other {
        Foundation::JSONValue value;
        bool operator==(const Other&) const = default;
    };

    std::variant<Content, Diff, Terminal, Other> value;
    bool operator==(const ToolCallContent&) const = default;
};

struct ToolCallLocation {
    std::string path;
    std::optional<std::int64_t> line;
    bool operator==(const ToolCallLocation&) const = default;
};

// A tool call as first reported, or the members a later update carries.
struct ToolCallFields {
    std::string toolCallId;
    std::optional<std::string> title;
    std::optional<ToolKind> kind;
    std::optional<ToolCallStatus> status;
    std::optional<std::vector<ToolCallContent>> content;
    std::optional<std::vector<ToolCallLocation>> locations;
    std::optional<Foundation::JSONValue> rawInput;
    std::optional<Foundation::JSONValue> rawOutput;
    bool operator==(const ToolCallFields&) const = default;
};

Foundation::WireTableView<ToolKind> wireTable(ToolKind);
Foundation::WireTableView<ToolCallStatus> wireTable(ToolCallStatus);
// Reading never fails except on a "content" item whose block does not read; other items
// without a usable type become Other. A diff without "oldText" is written with "oldText": null.
void mapping(Foundation::FieldIO& io, ToolCallContent& item);
void mapping(Foundation::FieldIO& io, ToolCallLocation& location);
// Reading needs a string "toolCallId"; a mistyped member fails the record. A kind newer than
// ours reads as Other and an unknown status as absent, so that one new word does not lose the
// whole tool call.
void mapping(Foundation::FieldIO& io, ToolCallFields& fields);

} // namespace ACP
