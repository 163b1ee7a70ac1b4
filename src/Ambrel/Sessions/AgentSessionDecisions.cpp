// The user's answers to the approvals and questions that wait in a session.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <cassert>

namespace Ambrel::Sessions {

using AmbrelProtocol::DecisionState;
using AmbrelProtocol::RPCErrorInfo;

namespace {

// The options a question's answer names, once each and in the question's order.
std::vector<AmbrelProtocol::OptionChoice> chosenOptions(
    const std::vector<AmbrelProtocol::OptionChoice>& options, const std::vector<std::string>& optionIds)
{
    // Walking the options instead of the ids gives the order and drops repeats: options a, b, c
    // with ids c, a, c give a, c. Ids that match no option are left out.
    std::vector<AmbrelProtocol::OptionChoice> chosen;
    for (const auto& option : options)
        if (std::find(optionIds.begin(), optionIds.end(), option.id) != optionIds.end())
            chosen.push_back(option);
    return chosen;
}

// Options "Red" and "Blue" with the text "dark" give "The user chose: Red, Blue", then "They
// added: dark" on a new line. With nothing chosen the text stands alone, and answerDecision has
// made sure that it isn't empty.
std::string questionReply(const std::vector<AmbrelProtocol::OptionChoice>& chosen, const std::string& text)
{
    if (chosen.empty())
        return "The user answered: " + text;
    std::vector<std::string> names;
    for (const auto& option : chosen)
        names.push_back(option.name);
    std::string reply = "The user chose: " + Foundation::UnicodeText::joined(names, ", ");
    if (!text.empty())
        reply += "\nThey added: " + text;
    return reply;
}

} // namespace

void AgentSession::answerDecision(const std::string& decisionId, const std::vector<std::string>& optionIds,
    const std::optional<std::string>& text, const std::optional<std::string>& by)
{
    assert(strand_.running_in_this_thread());
    // Taking the entry out first means that a second answer to the same request finds nothing and
    // is refused. An invalid answer puts the entry back, so the request can still be answered.
    auto entry = pending_.extract(decisionId);
    if (entry.empty())
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "This request was already handled");
    // A note of nothing but white space counts as no note.
    const std::string note(Foundation::UnicodeText::trimmed(text.value_or(""), Foundation::UnicodeText::Spaces::White));

    if (auto* question = std::get_if<PendingDecision::Question>(&entry.mapped().value)) {
        const auto chosen = chosenOptions(question->options, optionIds);
        if (chosen.empty() && note.empty()) {
            // Put back before the throw; otherwise the agent would wait for an answer that could
            // no longer be given.
            pending_.insert(std::move(entry));
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Pick an option or write a reply");
        }
        // A temporary item that carries only the options, from which answerChoice makes the text
        // for the timeline.
        AmbrelProtocol::QuestionItem asked;
        asked.options = question->options;
        const auto waiter = question->waiter;
        // The timeline is settled before the waiter is resumed, so the agent doesn't go on while
        // the question still shows as open.
        resolveItemDecision(decisionId, DecisionState{DecisionState::Resolved{asked.answerChoice(optionIds, note), true, by}});
        waiter->resume({questionReply(chosen, note), false, std::nullopt});
    } else {
        auto& approval = std::get<PendingDecision::Approval>(entry.mapped().value);
        // Only the first id counts, as an approval takes one option. An empty list gives end(), so
        // front() is never called on it.
        const auto option = optionIds.empty()
            ? approval.options.end()
            : std::find_if(approval.options.begin(), approval.options.end(),
                  [&](const auto& offered) { return offered.id == optionIds.front(); });
        if (option == approval.options.end()) {
            pending_.insert(std::move(entry));
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid option");
        }
        const bool allowed = AmbrelProtocol::isAllowing(option->kind);
        const auto waiter = approval.waiter;
        resolveItemDecision(decisionId, DecisionState{DecisionState::Resolved{option->name, allowed, by}});
        // The option belongs to the extracted entry, which lives until this function ends, so its
        // id is still valid here.
        waiter->resume(ACP::RequestPermissionOutcome::selected(option->id));
        // A refusal's note tells the agent what to do instead, right after this turn.
        if (!note.empty() && !allowed)
            queued_.emplace(queued_.begin(), AmbrelProtocol::PromptInput{note, {}, {}, {}}, by, autoApprove_);
    }
    // With two requests waiting, the first answer leaves the status at Waiting and the second sets
    // it to Running. A status other than Waiting is left as it is.
    if (pending_.empty() && record_.status == AmbrelProtocol::SessionStatus::Waiting)
        setStatus(AmbrelProtocol::SessionStatus::Running);
}

} // namespace Ambrel::Sessions
