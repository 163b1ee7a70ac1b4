#pragma once

#include <string>

namespace Platform {

// Opens a web address in the user's browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // Hands the address to the browser and returns without waiting for the page. Throws
    // std::system_error when the browser cannot be asked.
    virtual void open(const std::string& url) = 0;
};

} // namespace Platform
