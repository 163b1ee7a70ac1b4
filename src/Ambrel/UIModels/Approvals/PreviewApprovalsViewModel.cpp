#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>

namespace Ambrel::UI {

namespace {

std::string folderName(const std::filesystem::path& folder)
{
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name.empty() ? folder.string() : name.string();
}

std::string escape(const char* format, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string escapedCharacter(UChar32 character)
{
    switch (character) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    default: break;
    }
    return escape(character > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(character));
}

bool hides(UChar32 character)
{
    const auto type = u_charType(character);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR
        || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

PreviewApprovalsViewModel PreviewApprovalsViewModel::make(const std::vector<Tunnels::PendingPreviewApproval>& pending)
{
    PreviewApprovalsViewModel model;
    for (const auto& approval : pending)
        model.cards.push_back({approval.folder.string(), std::string(cardTitle), visibleText(folderName(approval.folder)),
            "Review\u2026"});
    return model;
}

PreviewApprovalsViewModel::Review PreviewApprovalsViewModel::review(const Tunnels::PendingPreviewApproval& approval)
{
    Review review{visibleText(approval.folder.string()), approval.digest, {},
        "These commands run in your login shell with your account's rights."};
    for (const auto& command : approval.commands)
        review.commands.push_back({visibleText(command.command), visibleText(command.folder.string())});
    return review;
}

const Tunnels::PendingPreviewApproval* PreviewApprovalsViewModel::find(
    const std::vector<Tunnels::PendingPreviewApproval>& pending, const std::string& folder)
{
    const auto found = std::find_if(pending.begin(), pending.end(),
        [&](const Tunnels::PendingPreviewApproval& approval) { return approval.folder.string() == folder; });
    return found == pending.end() ? nullptr : &*found;
}

std::vector<Tunnels::PendingPreviewApproval> PreviewApprovalsViewModel::arrivals(
    const std::vector<Tunnels::PendingPreviewApproval>& previous,
    const std::vector<Tunnels::PendingPreviewApproval>& current)
{
    std::vector<Tunnels::PendingPreviewApproval> arrived;
    for (const auto& approval : current) {
        const auto* before = find(previous, approval.folder.string());
        if (!before || before->digest != approval.digest)
            arrived.push_back(approval);
    }
    return arrived;
}

std::string PreviewApprovalsViewModel::visibleText(std::string_view text)
{
    std::string shown;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 character = 0;
        U8_NEXT(bytes, at, length, character);
        if (character < 0) {
            // U8_NEXT skips a whole broken sequence; each of its bytes shows.
            for (int32_t index = start; index < at; ++index)
                shown += escape("\\x%02X", bytes[index]);
        } else if (hides(character)) {
            shown += escapedCharacter(character);
        } else if (character == '\\') {
            // Else a literal "\n" would read as the line break that an escape stands for.
            shown += "\\\\";
        } else {
            shown.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return shown;
}

} // namespace Ambrel::UI
