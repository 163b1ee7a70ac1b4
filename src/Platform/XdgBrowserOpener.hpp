#pragma once

#include "Platform/BrowserOpener.hpp"

#include <string>

namespace Platform {

// Opens addresses with the desktop's "xdg-open", found on a search path. The program runs
// detached, with our standard streams, and is not waited for; a watched opening hears of it
// when it ends in failure.
class XdgBrowserOpener final : public BrowserOpener {
public:
    // By default the search path is PATH at the time of each call.
    explicit XdgBrowserOpener(std::string searchPath = {});

    // Throws UserFacingError when xdg-open is missing or cannot be started.
    void open(const std::string& url) override;
    void openWatched(const std::string& url, FailureHandler failed) override;

private:
    std::string searchPath_;
};

} // namespace Platform
