#pragma once

#include "Platform/BrowserOpener.hpp"

#include <string>

namespace Platform {

// Opens addresses with the desktop's "xdg-open", found on a search path. The program runs
// detached, with our standard streams, and is not waited for.
class XdgBrowserOpener final : public BrowserOpener {
public:
    // By default the search path is PATH at the time of each call.
    explicit XdgBrowserOpener(std::string searchPath = {});

    void open(const std::string& url) override;

private:
    std::string searchPath_;
};

} // namespace Platform
