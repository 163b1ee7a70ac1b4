#pragma once

#include <memory>
#include <string>

namespace Platform {

// Opens a web address in the user's browser. Work that outlives its caller (a sign-in waiting
// for the browser) keeps a shared opener; one held otherwise has no shared owner.
class BrowserOpener : public std::enable_shared_from_this<BrowserOpener> {
public:
    virtual ~BrowserOpener() = default;
    // Hands the address to the browser and returns without waiting for the page. Throws
    // std::system_error when the browser cannot be asked.
    virtual void open(const std::string& url) = 0;
};

} // namespace Platform
