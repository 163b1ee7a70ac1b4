#pragma once

#include "Platform/Async.hpp"
#include "Platform/BrowserOpener.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Program {

// The program's interface while it has no windows. Each input line is a command that calls
// operations of the application model; each change of the model a user follows is written as
// one output line, its name and its value. Failures of the model's operations show as the
// model's last error ("error <sentence>"); a line that is no command gives an error line of
// its own. Lives on the model's main strand: every member is called there.
class Console : public std::enable_shared_from_this<Console> {
public:
    using Output = std::function<void(const std::string& line)>;

    // `quit` takes the program's quit road; `browser` opens the Sign in with Apple page.
    Console(std::shared_ptr<App::AppModel> model, std::shared_ptr<Platform::BrowserOpener> browser,
        std::function<void()> quit, Output output);

    // Writes each later change of the followed model fields while the console exists. Call
    // once, on a console held by a shared pointer.
    void observe();
    // Runs one input line. The command's work goes on in a task of its own, so that a waiting
    // sign-in can still be cancelled by a later line.
    void handle(std::string line);
    // Whether the next line is a secret (the password of `sign-in`), which a terminal should
    // not show.
    bool expectsSecret() const { return signInEmail_.has_value(); }

private:
    using Work = std::function<asio::awaitable<void>(App::AppModel& model)>;
    // Runs the work on the main strand after handle() has returned, while the model exists.
    void start(std::string what, Work work);
    void run(const std::string& command, const std::string& arguments);
    void runPairing(const std::string& command, const std::string& arguments);
    void approve(const std::vector<std::string>& words);
    void runPreview(const std::string& arguments);
    static asio::awaitable<void> answerPreview(App::AppModel& model, bool approving, std::string folder, Output output);
    void fail(const std::string& sentence) const;
    static asio::awaitable<void> signInWithApple(
        App::AppModel& model, Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser);

    // Observers, each for one field.
    void writeAuth();
    void writeConnection();
    void writePairingOffer();
    void writePairingCode();
    void writePairingRequests();
    void writeError();

    std::shared_ptr<App::AppModel> model_;
    std::shared_ptr<Platform::BrowserOpener> browser_;
    std::function<void()> quit_;
    Output output_;
    // The e-mail of a `sign-in` whose password is the next line.
    std::optional<std::string> signInEmail_;
    // The pairings already written, so that each request and code shows once.
    std::set<std::string> writtenPairings_;
};

} // namespace Ambrel::Program
