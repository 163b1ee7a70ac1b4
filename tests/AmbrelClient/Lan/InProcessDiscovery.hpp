/*
 * Keeps advertised services and browsers in two maps behind one mutex and calls the browsers'
 * handlers directly on the thread that caused the change. Adding or removing a service gathers the
 * new list for the browsers of that type under the lock, then delivers it after unlocking, so a
 * handler may call back into the object. Each registration is represented by an Activity that
 * removes it when cancelled or destroyed. The object must be owned by a shared_ptr, because
 * activities find it through weak_from_this, which is empty otherwise.
 */
#pragma once

#include "AmbrelClient/Lan/Discovery.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Service discovery inside the process: every advertisement is a service on 127.0.0.1, and
// every browser hears the whole list of services at once and on each change. A test may add
// services of its own and make the browsers fail. Usable from any thread.
class InProcessDiscovery final : public AmbrelClient::Discovery, public std::enable_shared_from_this<InProcessDiscovery> {
public:
    // The failure handler is dropped, so an advertisement here never reports a failure.
    std::unique_ptr<Activity> advertise(const std::string& type, const std::string& name, std::uint16_t port,
        const std::map<std::string, std::string>& txt, FailureHandler) override
    {
        return publish(type, Result{name, AmbrelClient::LanEndpoint{"127.0.0.1", port}, txt});
    }

    // The first list is delivered before this returns, so onResults runs while the caller does not
    // yet hold the activity.
    std::unique_ptr<Activity> browse(const std::string& type, ResultsHandler onResults, FailureHandler onFailure) override
    {
        std::vector<Result> current;
        int key = 0;
        {
            // Registering and taking the list under one lock leaves no gap: a service published
            // later finds this browser in the map and is reported through changed().
            std::lock_guard lock(mutex_);
            key = ++nextKey_;
            browsers_[key] = Browser{type, std::move(onResults), std::move(onFailure)};
            current = resultsLocked(type);
        }
        notify(key, current);
        return std::make_unique<Entry>(weak_from_this(), key, true);
    }

    // Adds a service as a test sees fit; it goes when the returned activity is cancelled.
    std::unique_ptr<Activity> publish(const std::string& type, Result result)
    {
        int key = 0;
        {
            std::lock_guard lock(mutex_);
            // Services and browsers draw from the same counter, so a key alone does not tell which
            // map it belongs to; the flag given to Entry does.
            key = ++nextKey_;
            services_[key] = Service{type, std::move(result)};
        }
        changed(type);
        return std::make_unique<Entry>(weak_from_this(), key, false);
    }

    // Every browser fails once and is forgotten.
    void failBrowsers()
    {
        std::map<int, Browser> failing;
        {
            std::lock_guard lock(mutex_);
            // The swap empties the map before a handler runs. A handler that browses again lands
            // in the emptied map and is not failed by this loop, and cancelling an old activity
            // later finds nothing to erase.
            failing.swap(browsers_);
        }
        for (auto& entry : failing)
            entry.second.onFailure();
    }

    std::size_t advertisements() const
    {
        std::lock_guard lock(mutex_);
        return services_.size();
    }
    std::size_t browsers() const
    {
        std::lock_guard lock(mutex_);
        return browsers_.size();
    }
    // The names of the services advertised.
    std::vector<std::string> names() const
    {
        std::lock_guard lock(mutex_);
        // Keys only grow, so the names come out in the order of publication, with repeats kept.
        std::vector<std::string> found;
        for (const auto& entry : services_)
            found.push_back(entry.second.result.name);
        return found;
    }
    // The port of the first service whose TXT "id" is the device's, 0 when none.
    std::uint16_t portOf(const std::string& deviceId) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : services_)
            if (entry.second.result.txt && entry.second.result.txt->contains("id") && entry.second.result.txt->at("id") == deviceId)
                return entry.second.result.endpoint.port;
        return 0;
    }

private:
    struct Service {
        std::string type;
        Result result;
    };
    struct Browser {
        std::string type;
        ResultsHandler onResults;
        FailureHandler onFailure;
    };
    // Holds its owner weakly, so an activity may outlive the discovery and then cancels to
    // nothing. Resetting owner_ makes a second cancel, or the destructor after a cancel, do
    // nothing.
    class Entry final : public Activity {
    public:
        Entry(std::weak_ptr<InProcessDiscovery> owner, int key, bool browser)
            : owner_(std::move(owner))
            , key_(key)
            , browser_(browser)
        {
        }
        ~Entry() override { cancel(); }
        void cancel() override
        {
            if (const auto owner = owner_.lock())
                owner->remove(key_, browser_);
            owner_.reset();
        }

    private:
        std::weak_ptr<InProcessDiscovery> owner_;
        int key_;
        bool browser_;
    };

    // The caller must hold mutex_. It is not recursive, so locking it again here would deadlock.
    std::vector<Result> resultsLocked(const std::string& type) const
    {
        std::vector<Result> results;
        for (const auto& entry : services_)
            if (entry.second.type == type)
                results.push_back(entry.second.result);
        return results;
    }

    void notify(int key, const std::vector<Result>& results)
    {
        ResultsHandler handler;
        {
            std::lock_guard lock(mutex_);
            const auto found = browsers_.find(key);
            if (found == browsers_.end())
                return;
            // Copied so that the call can be made without the lock, even if the browser is removed
            // meanwhile.
            handler = found->second.onResults;
        }
        handler(results);
    }

    void changed(const std::string& type)
    {
        std::vector<std::pair<ResultsHandler, std::vector<Result>>> calls;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : browsers_)
                if (entry.second.type == type)
                    calls.emplace_back(entry.second.onResults, resultsLocked(type));
        }
        for (auto& [handler, results] : calls)
            handler(results);
    }

    // Removing a browser tells nobody; removing a service sends the shortened list to the browsers
    // of its type. An unknown key is ignored in both cases.
    void remove(int key, bool browser)
    {
        std::string type;
        {
            std::lock_guard lock(mutex_);
            if (browser) {
                browsers_.erase(key);
                return;
            }
            const auto found = services_.find(key);
            if (found == services_.end())
                return;
            // Copied before the erase, which invalidates found, because changed() needs the type
            // once the lock is released.
            type = found->second.type;
            services_.erase(found);
        }
        changed(type);
    }

    mutable std::mutex mutex_;
    int nextKey_ = 0;
    std::map<int, Service> services_;
    std::map<int, Browser> browsers_;
};

} // namespace TestSupport
