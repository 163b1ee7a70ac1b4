#pragma once

#include "AmbrelClient/Lan/Discovery.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace AmbrelClient {

// Browses for the advertised listeners of direct LAN links and reports the whole table from
// peer identifier (the TXT "id") to endpoint on every change. When browsing fails it cancels
// itself and calls onFailure once. It runs until cancelled; releasing it does not stop it.
class LanBrowser : public std::enable_shared_from_this<LanBrowser> {
public:
    using Table = std::map<std::string, LanEndpoint>;
    using ResultsHandler = std::function<void(Table)>;
    using FailureHandler = std::function<void()>;

    static std::shared_ptr<LanBrowser> make(
        std::shared_ptr<Discovery> discovery, ResultsHandler onResults, FailureHandler onFailure);
    LanBrowser(const LanBrowser&) = delete;
    LanBrowser& operator=(const LanBrowser&) = delete;

    // Only results with a TXT record and a non-empty "id" count; of two with the same "id" the
    // first is kept.
    static Table table(const std::vector<Discovery::Result>& results);

    void cancel();

private:
    LanBrowser(ResultsHandler onResults, FailureHandler onFailure);
    void fail();

    const ResultsHandler onResults_;
    const FailureHandler onFailure_;
    std::mutex mutex_;
    std::unique_ptr<Discovery::Activity> browse_;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace AmbrelClient
