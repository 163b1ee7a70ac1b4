/*
 * Makes landing requests with a fresh id each and keeps the pending one, telling observers when it
 * changes. The new value is stored before any observer runs, so a callback reads it through
 * current().
 */
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"

#include "Foundation/UUIDText.hpp"

#include <vector>

namespace Ambrel::UI {

LandingRequest LandingRequest::forProject(std::string projectID)
{
    return LandingRequest{Foundation::newUUIDText(), std::move(projectID), std::nullopt};
}

LandingRequest LandingRequest::forPrompt(std::string prompt)
{
    return LandingRequest{Foundation::newUUIDText(), std::nullopt, std::move(prompt)};
}

void LandingRequests::set(std::optional<LandingRequest> request)
{
    // Ids differ between requests, so asking twice for the same project passes this test. Clearing
    // what is already clear stops here.
    if (request == current_)
        return;
    current_ = std::move(request);
    // An observer may forget itself, or apply the request and clear it, while it is told.
    std::vector<std::function<void()>> observers;
    for (const auto& [token, observer] : observers_)
        observers.push_back(observer);
    // A callback that clears the request starts a nested round; observers still due in this one
    // then find current() empty.
    for (const auto& observer : observers)
        observer();
}

LandingRequests::Token LandingRequests::observe(std::function<void()> observer)
{
    const Token token = next_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void LandingRequests::forget(Token token)
{
    observers_.erase(token);
}

} // namespace Ambrel::UI
