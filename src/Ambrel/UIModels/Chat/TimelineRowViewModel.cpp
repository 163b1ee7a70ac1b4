/*
 * Maps the timeline's plan, question, file and notice items to the text, symbols and colours their
 * boxes draw. Each conversion is independent and keeps the order of its input.
 */
#include "Ambrel/UIModels/Chat/TimelineRowViewModel.hpp"

namespace Ambrel::UI {

using AmbrelProtocol::PlanStep;

PlanBoxViewModel PlanBoxViewModel::make(const std::vector<PlanStep>& steps)
{
    PlanBoxViewModel model;
    for (const auto& step : steps) {
        // Steps in progress and pending steps share the accent tint, so the symbol alone tells
        // them apart; only completed ones are struck through.
        switch (step.state) {
        case PlanStep::State::Completed:
            model.steps.push_back({step.text, "checkmark.circle.fill", Palette::success, true});
            break;
        case PlanStep::State::InProgress:
            model.steps.push_back({step.text, "circle.dotted", Palette::accent, false});
            break;
        case PlanStep::State::Pending:
            model.steps.push_back({step.text, "circle", Palette::accent, false});
            break;
        }
    }
    return model;
}

QuestionBoxViewModel QuestionBoxViewModel::make(const AmbrelProtocol::QuestionItem& question)
{
    // The options are copied whether or not the question is pending; only the last field changes
    // with its state.
    QuestionBoxViewModel model{question.questionId, question.question, {}, question.state.isPending()};
    for (const auto& option : question.options)
        model.options.push_back({option.id, option.name});
    return model;
}

FileListViewModel FileListViewModel::make(const AmbrelProtocol::TimelineBody::Files& files)
{
    FileListViewModel model{files.text, {}};
    for (std::size_t index = 0; index < files.attachments.size(); ++index)
        model.names += (index == 0 ? "" : "\u3001") + files.attachments[index].name;
    return model;
}

NoticeLineViewModel NoticeLineViewModel::make(const AmbrelProtocol::TimelineBody::Notice& notice)
{
    if (notice.level == "error")
        return {notice.text, "exclamationmark.triangle.fill", Palette::danger};
    return {notice.text, "info.circle", Palette::secondary};
}

} // namespace Ambrel::UI
