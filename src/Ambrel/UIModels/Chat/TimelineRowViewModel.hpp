#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The boxes a timeline row draws itself: a plan, a question, a list of sent files, a notice.
struct PlanBoxViewModel {
    struct Step {
        std::string text;
        std::string symbol;
        AdaptiveColor tint;
        bool struck = false;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps;

    static PlanBoxViewModel make(const std::vector<AmbrelProtocol::PlanStep>& steps);
    bool operator==(const PlanBoxViewModel&) const = default;
};

struct QuestionBoxViewModel {
    struct Option {
        std::string id;
        std::string name;
        bool operator==(const Option&) const = default;
    };
    std::string questionId;
    std::string question;
    std::vector<Option> options;
    // Only an open question takes an answer; an answered one keeps its buttons, inactive.
    bool enabled = false;

    static QuestionBoxViewModel make(const AmbrelProtocol::QuestionItem& question);
    bool operator==(const QuestionBoxViewModel&) const = default;
};

struct FileListViewModel {
    std::optional<std::string> text;
    // The names joined by the ideographic comma, with no spaces.
    std::string names;

    static FileListViewModel make(const AmbrelProtocol::TimelineBody::Files& files);
    bool operator==(const FileListViewModel&) const = default;
};

struct NoticeLineViewModel {
    std::string text;
    std::string symbol;
    AdaptiveColor tint;

    // Only the level "error", exactly, reads as an error.
    static NoticeLineViewModel make(const AmbrelProtocol::TimelineBody::Notice& notice);
    bool operator==(const NoticeLineViewModel&) const = default;
};

} // namespace Ambrel::UI
