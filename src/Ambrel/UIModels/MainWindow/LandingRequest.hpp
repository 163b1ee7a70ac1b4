#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Ambrel::UI {

// A one-shot instruction to the new-session screen on view: preselect a project, or start
// the draft with a prompt. Every request carries a fresh id, so two alike still differ.
struct LandingRequest {
    std::string id;
    std::optional<std::string> projectID;
    std::optional<std::string> prompt;

    static LandingRequest forProject(std::string projectID);
    static LandingRequest forPrompt(std::string prompt);

    bool operator==(const LandingRequest&) const = default;
};

// The pending request of one main window, shared by the views that produce it (the sidebar,
// the library) and the new-session screens that apply it and clear it. GUI thread.
class LandingRequests {
public:
    using Token = int;

    const std::optional<LandingRequest>& current() const { return current_; }
    // Observers hear only a change.
    void set(std::optional<LandingRequest> request);

    // Calls `observer` on each change until `forget(token)`.
    Token observe(std::function<void()> observer);
    void forget(Token token);

private:
    std::optional<LandingRequest> current_;
    std::map<Token, std::function<void()>> observers_;
    Token next_ = 0;
};

} // namespace Ambrel::UI
