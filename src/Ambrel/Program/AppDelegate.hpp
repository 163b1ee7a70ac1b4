#pragma once

#include "Platform/Async.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Program {

// The program's life around the application model: quitting with a bounded wait for the
// model's shutdown, and the addresses the desktop hands to the program. Lives on the main
// strand; every member is called there.
class AppDelegate {
public:
    using Shutdown = std::function<asio::awaitable<void>()>;
    using Duration = Platform::WaitTimer::Duration;

    // `terminate` ends the program; it is called once, on the main strand.
    AppDelegate(Platform::Strand main, Shutdown shutdown, std::function<void()> terminate,
        std::shared_ptr<Platform::WaitClock> clock, Duration shutdownLimit = std::chrono::seconds(3));
    // The delegate of the program's model, whose shutdown is the quit road's.
    AppDelegate(std::shared_ptr<App::AppModel> model, std::function<void()> terminate,
        std::shared_ptr<Platform::WaitClock> clock, Duration shutdownLimit = std::chrono::seconds(3));

    const std::shared_ptr<App::AppModel>& model() const { return model_; }

    // The launch: starts the model in a task nobody waits for, and from now on keeps its
    // `phoneWatches` a copy of the companions the dispatcher hears of. Call once, with a model.
    void applicationDidFinishLaunching();

    // The quit road: starts the shutdown and terminates once it has finished, or when the
    // limit has passed, whichever comes first. Later requests add nothing.
    void applicationShouldTerminate();
    // Hands each address, in order, to the web sign-in flow; the ones it does not wait for
    // are ignored.
    static void openURLs(const std::vector<std::string>& urls);

private:
    std::shared_ptr<App::AppModel> model_;
    Platform::Strand main_;
    Shutdown shutdown_;
    std::function<void()> terminate_;
    std::shared_ptr<Platform::WaitClock> clock_;
    Duration shutdownLimit_;
    bool quitting_ = false;
};

} // namespace Ambrel::Program
