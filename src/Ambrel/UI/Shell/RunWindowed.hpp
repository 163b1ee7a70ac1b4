#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::UI {

// What the program's life asks of the windows; both may be called from any thread, and do
// nothing once the windows are gone.
struct WindowedHooks {
    // The quit road's last step: the model's feed stops and the windows' loop ends.
    std::function<void()> terminate;
    // Shows the main window and brings it to the front.
    std::function<void()> show;
};

struct WindowedRun {
    std::shared_ptr<App::AppModel> model;
    asio::io_context& io;
    // How many threads run `io` beside the GUI thread.
    unsigned ioThreads = 4;
    Platform::UserDefaults& defaults;
    // Starts the quit road; any thread.
    std::function<void()> quit;
    // Called once the windows exist and before any thread runs `io`.
    std::function<void(WindowedHooks)> ready;
    // What the program did about the local service, for the sign-in form.
    std::string localServiceNote = {};
};

// Runs the program with windows on this thread, which becomes the GUI thread, and `io` on its
// own threads, until the quit road ends the windows' loop; then closes the windows, stops `io`
// and joins its threads. Gives the exit status. `argc` and `argv` go to Qt and must outlive the
// call.
int runWindowed(int& argc, char** argv, WindowedRun run);

} // namespace Ambrel::UI
