#pragma once

#include "AmbrelProtocol/ToolCallItem.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The one-line status of a tool call: the application's own environment tools by name found
// anywhere in the title (letter case ignored; the first of the table wins), else a phrase for
// the category. The title itself never shows.
std::string toolStatusText(const AmbrelProtocol::ToolCallItem& tool);

// The extensions, lower-case, of the files a read step may preview.
inline constexpr std::array<std::string_view, 8> previewImageExtensions{
    "png", "jpg", "jpeg", "gif", "heic", "webp", "tiff", "bmp"};

// Where the image a read step names would be on this computer, before anyone looks: only for a
// read call with a subject whose last extension is an image's, previews allowed. A leading "~"
// means `home`; a relative subject lies in `root` and has no place without one. Touches no
// file: whether the file is there is for a worker to find out.
std::optional<std::filesystem::path> previewCandidate(const AmbrelProtocol::ToolCallItem& tool,
    const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home);

// What a work step's row shows.
struct WorkStepRowViewModel {
    enum class Mark { None, Working, Failed };
    struct Counts {
        std::string additions; // "+7"
        std::string deletions; // "−1", with the minus sign
        bool operator==(const Counts&) const = default;
    };

    std::string statusText;
    Mark mark = Mark::None;
    // Only when the call changed files.
    std::optional<Counts> counts;
    // Shown when open: the subject, else the raw title.
    std::string detail;
    // Only when there is output to show.
    std::optional<std::string> output;
    std::vector<AmbrelProtocol::FileDiff> diffs;
    std::optional<std::filesystem::path> previewCandidate;

    static WorkStepRowViewModel make(const AmbrelProtocol::ToolCallItem& tool, bool live,
        const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home);

    bool operator==(const WorkStepRowViewModel&) const = default;
};

} // namespace Ambrel::UI
