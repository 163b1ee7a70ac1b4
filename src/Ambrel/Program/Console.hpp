#pragma once

#include "AmbrelClient/Service/Pairing.hpp"
#include "Platform/Async.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/SharedOutcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Program {

// A sign-in that the console started.
struct ConsoleSignIn;

// The program's interface while it has no windows. Each input line is a command that calls
// operations of the application model. Commands run one after another, each answered with
// exactly one line before the next begins: the model's failure as "error <sentence>" (the same
// sentence again when a command fails twice), or "ok <command>" once its work has succeeded
// ("mode <mode> restarting" and the lines of `help` stand for it where named). `cancel` of a
// sign-in under way acts at once; `quit` ends such a sign-in the same way, then answers and quits
// once every command before it has answered. Each change of the model a user follows is
// written as one line of its own, its name and its value; an error the model reports while no
// command runs is such a line too. Lives on the model's main strand: every member is called
// there.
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
    // The input ended: quits once every command read so far has answered, as `quit` does.
    void endOfInput();
    // Whether the next line is a secret (the password of `sign-in`), which a terminal should
    // not show.
    bool expectsSecret() const { return signInEmail_.has_value(); }

    // How long `pair` waits for the first offer or error: beyond the offer request's own limit,
    // since a refresh that another task ended says nothing.
    static constexpr std::chrono::seconds firstOfferLimit{30};
    static constexpr std::string_view noOfferInTime = "No pairing offer came in time. Try again.";

private:
    using Work = std::function<asio::awaitable<void>(App::AppModel& model)>;
    using Step = std::function<void()>;
    struct CommandForm;
    static const CommandForm commandForms[];

    // The queue of commands: a step runs once the command before it has answered.
    void enqueue(Step step);
    void runQueued();
    // Answers. A command that waits for the model begins (the model's last error cleared, so
    // that a repeated failure is a change again) and ends with one answer: the first error the
    // model reported meanwhile, or `success`.
    void begin();
    void answer(const std::string& success);
    void endWithoutAnswer();
    void finish();
    void quitOnceAnswered();
    void fail(const std::string& sentence) const;
    void failUsage(std::string_view command) const;
    // Runs the work on the main strand after the caller has returned, while the model exists,
    // then answers `success` or the error it ended in.
    void start(std::string what, std::string success, Work work);
    static asio::awaitable<void> runAndAnswer(
        std::shared_ptr<Console> console, std::string success, Work work, App::AppModel& model);

    // Commands, one each, given the rest of the line.
    void run(const std::string& command, const std::string& arguments);
    void runSignIn(const std::string& arguments);
    void runSignInWithApple(const std::string& arguments);
    void runCancel(const std::string& arguments);
    void runSignOut(const std::string& arguments);
    void runServer(const std::string& arguments);
    void runPair(const std::string& arguments);
    void runApprove(const std::string& arguments);
    void runDecline(const std::string& arguments);
    void runUnpair(const std::string& arguments);
    void runCodesMatch(const std::string& arguments);
    void runMode(const std::string& arguments);
    void runJoin(const std::string& arguments);
    void runPreview(const std::string& arguments);
    void runHelp(const std::string& arguments);
    void runQuit(const std::string& arguments);

    // The listed pairing the command's only argument names; absent (answered) otherwise.
    std::optional<AmbrelClient::Pairing> namedPairing(std::string_view command, const std::string& arguments) const;
    static asio::awaitable<void> answerPreview(App::AppModel& model, bool approving, std::string folder, Output output);
    void wakePairingAnswer();

    // Sign-in: the attempt that `cancel` can end, begun with its first line.
    std::shared_ptr<ConsoleSignIn> beginSignIn();
    void startEmailSignIn(std::string email, std::string password);
    static asio::awaitable<void> finishSignIn(std::shared_ptr<Console> console, std::shared_ptr<ConsoleSignIn> attempt,
        std::string success, asio::awaitable<void> signingIn);
    void endSignIn(const std::shared_ptr<ConsoleSignIn>& attempt, const std::string& success);

    // Observers, each for one field.
    std::string authLine() const;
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
    // The sign-in under way, which `cancel` ends.
    std::shared_ptr<ConsoleSignIn> signIn_;
    // Woken by the first pairing offer or error after `pair`.
    std::shared_ptr<Platform::SharedOutcome<bool>> pairingAnswer_;
    std::deque<Step> queued_;
    bool running_ = false;
    bool runningQueue_ = false;
    bool inputEnded_ = false;
    // The errors the model reported while the running command waited.
    std::deque<std::string> heldErrors_;
    // The pairings already written, so that each request and code shows once.
    std::set<std::string> writtenPairings_;
};

} // namespace Ambrel::Program
