/*
 * Builds the plan usage view's model from a usage report, keeping the order of plans and limits
 * and formatting every time against the one `now` passed in.
 */
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"
#include "Ambrel/UIModels/Kit/UsageTexts.hpp"

namespace Ambrel::UI {

namespace {

PlanUsageViewModel::Limit limitModel(const AmbrelProtocol::UsageLimit& limit, Foundation::Date now)
{
    // The fraction is not clamped: 45 percent gives 0.45 and 120 gives 1.2.
    return {limit.id, limit.label, resetText(limit.resetsAt, now), percentText(limit.percent), limit.percent / 100,
            limit.detail};
}

PlanUsageViewModel::Section sectionModel(const AmbrelProtocol::PlanUsage& plan, Foundation::Date now)
{
    PlanUsageViewModel::Section section;
    section.id = plan.id();
    section.agentName = plan.agentName;
    // Without a plan name the text stays absent, so no lone dot shows.
    if (plan.plan)
        section.planText = "\u00B7 " + *plan.plan;
    section.updatedText = relativeTimeText(plan.updatedAt, now);
    for (const auto& limit : plan.limits)
        section.limits.push_back(limitModel(limit, now));
    section.note = plan.note;
    return section;
}

} // namespace

PlanUsageViewModel PlanUsageViewModel::make(const AmbrelProtocol::UsageReport& report, Foundation::Date now)
{
    PlanUsageViewModel model;
    for (const auto& plan : report.plans)
        model.sections.push_back(sectionModel(plan, now));
    return model;
}

} // namespace Ambrel::UI
