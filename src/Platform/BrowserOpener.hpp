#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Platform {

// Opens a web address in the user's browser. Work that outlives its caller (a sign-in waiting
// for the browser) keeps a shared opener; one held otherwise has no shared owner.
class BrowserOpener : public std::enable_shared_from_this<BrowserOpener> {
public:
    // Given a sentence for the user, once, on a thread of the opener's.
    using FailureHandler = std::function<void(std::string)>;

    virtual ~BrowserOpener() = default;
    // Hands the address to the browser and returns without waiting for the page. Throws
    // std::exception (UserFacingError where its text is a sentence) when the browser cannot be
    // asked.
    virtual void open(const std::string& url) = 0;
    // open(), and then `failed` when the browser says later that it could not show the page.
    // Openers that cannot tell never call it.
    virtual void openWatched(const std::string& url, FailureHandler failed)
    {
        (void)failed;
        open(url);
    }
};

} // namespace Platform
