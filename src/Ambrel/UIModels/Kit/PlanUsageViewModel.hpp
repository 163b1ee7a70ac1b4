#pragma once

#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the plan usage view shows: a section per agent plan with a card per limit.
struct PlanUsageViewModel {
    struct Limit {
        std::string id;
        std::string label;
        std::optional<std::string> resetText;
        std::string percentText;
        // The bar's share, percent / 100; not a number when the percent is none.
        double fraction = 0;
        std::optional<std::string> detail;
        bool operator==(const Limit&) const = default;
    };
    struct Section {
        std::string id; // the agent's
        std::string agentName;
        std::optional<std::string> planText; // "· Pro"
        std::string updatedText;
        std::vector<Limit> limits;
        std::optional<std::string> note;
        bool operator==(const Section&) const = default;
    };
    std::vector<Section> sections;

    static PlanUsageViewModel make(const AmbrelProtocol::UsageReport& report, Foundation::Date now);
    bool operator==(const PlanUsageViewModel&) const = default;
};

} // namespace Ambrel::UI
