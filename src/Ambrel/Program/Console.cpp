#include "Ambrel/Program/Console.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/App/AppleAccountSignIn.hpp"
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <sstream>
#include <utility>
#include <variant>

namespace Ambrel::Program {

using AmbrelClient::AuthResponse;
using AmbrelClient::Pairing;

// A sign-in under way. Its service call runs in a task of its own, so that `cancel` can end
// the sign-in before the call ends.
struct ConsoleSignIn {
    bool cancelled = false;
    // Whether the service was called: a sign-in with Apple turned down in the browser is not.
    bool calledService = false;
    // The call's outcome, while the sign-in waits for it.
    std::shared_ptr<Platform::SharedOutcome<AuthResponse>> call;
    asio::cancellation_signal stopCall;
};

struct Console::CommandForm {
    std::string_view name;
    std::string_view arguments;
    std::string_view description;
    void (Console::*run)(const std::string& arguments);
};

const Console::CommandForm Console::commandForms[] = {
    // The console makes no accounts: whoever asks for help learns where to get one.
    {"sign-in", "<e-mail>",
        "sign in with e-mail; the password follows on the next line. There is no sign-up here: make an account "
        "with Sign Up in Ambrel's window, or on the service's web page if it has one",
        &Console::runSignIn},
    {"sign-in-apple", "", "sign in with Apple in the browser", &Console::runSignInWithApple},
    {"cancel", "", "end the sign-in in progress", &Console::runCancel},
    {"sign-out", "", "sign out", &Console::runSignOut},
    {"server", "<url>", "use another account and relay service; signs out first", &Console::runServer},
    {"pair", "[stop]", "show a link and code that pair a new device, or stop showing them", &Console::runPair},
    {"approve", "<id> [full] [vm <name>]", "approve a device's pairing request", &Console::runApprove},
    {"decline", "<id>", "decline a device's pairing request", &Console::runDecline},
    {"unpair", "<id>", "remove a pairing", &Console::runUnpair},
    {"mode", "local|proxy", "run agents on this computer or on a Proxy; restarts Ambrel", &Console::runMode},
    {"join", "<link or code>", "pair with a Proxy", &Console::runJoin},
    {"codes-match", "<pairing id>", "trust a Proxy whose security code matches this computer's",
        &Console::runCodesMatch},
    {"preview", "approve|decline <folder>", "answer the preview commands of a folder", &Console::runPreview},
    {"help", "", "list the commands", &Console::runHelp},
    {"quit", "", "quit Ambrel", &Console::runQuit},
};

namespace {

// One line of plain text: names and commands come from peers and projects, and their control
// characters, escaped, can neither start a line of their own nor steer the terminal.
std::string printableLine(const std::string& line)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string printable;
    printable.reserve(line.size());
    for (std::size_t index = 0; index < line.size(); ++index) {
        const auto byte = static_cast<unsigned char>(line[index]);
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        const bool c1 = byte == 0xC2 && index + 1 < line.size()
            && static_cast<unsigned char>(line[index + 1]) >= 0x80 && static_cast<unsigned char>(line[index + 1]) <= 0x9F;
        if (byte == '\n')
            printable += "\\n";
        else if (byte == '\t')
            printable += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            printable += "\\x";
            printable += digits[byte >> 4];
            printable += digits[byte & 0xF];
        } else if (c1) {
            const auto control = static_cast<unsigned char>(line[++index]);
            printable += "\\u00";
            printable += digits[control >> 4];
            printable += digits[control & 0xF];
        } else
            printable += line[index];
    }
    return printable;
}

// The command word and the rest of the line, each without the blanks around it.
std::pair<std::string, std::string> splitCommand(const std::string& line)
{
    const auto blank = " \t\r";
    const auto begin = line.find_first_not_of(blank);
    if (begin == std::string::npos)
        return {};
    const auto wordEnd = line.find_first_of(blank, begin);
    std::string command = line.substr(begin, wordEnd == std::string::npos ? std::string::npos : wordEnd - begin);
    if (wordEnd == std::string::npos)
        return {command, {}};
    const auto restBegin = line.find_first_not_of(blank, wordEnd);
    if (restBegin == std::string::npos)
        return {command, {}};
    const auto restEnd = line.find_last_not_of(blank);
    return {command, line.substr(restBegin, restEnd - restBegin + 1)};
}

std::vector<std::string> consoleWords(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

std::optional<Pairing> listedPairing(const App::AppModel& model, const std::string& pairingId)
{
    for (const Pairing& pairing : model.pairing().pairings.get())
        if (pairing.id == pairingId)
            return pairing;
    return std::nullopt;
}

// Runs the service call in a task of its own and returns its outcome, or fails as soon as the
// sign-in is cancelled. A session that the call still opens after the cancel is closed again.
asio::awaitable<AuthResponse> awaitCall(asio::awaitable<AuthResponse> calling, std::shared_ptr<ConsoleSignIn> attempt,
    Platform::Strand main, std::shared_ptr<AmbrelClient::APIClient> api)
{
    attempt->calledService = true;
    const auto outcome = std::make_shared<Platform::SharedOutcome<AuthResponse>>(main);
    attempt->call = outcome;
    auto settle = [attempt, outcome, api, main](std::exception_ptr failure, AuthResponse response) {
        if (!attempt->cancelled) {
            if (failure)
                outcome->fail(failure);
            else
                outcome->succeed(std::move(response));
            return;
        }
        if (!failure)
            asio::co_spawn(main, api->logout(), Platform::logFailure(Support::appLogger(), "Closing a cancelled sign-in"));
    };
    asio::co_spawn(main, std::move(calling), asio::bind_cancellation_slot(attempt->stopCall.slot(), std::move(settle)));
    co_return co_await outcome->wait();
}

// The service call of a sign-in that `cancel` can end.
App::AppModel::ServiceCall cancellable(
    App::AppModel::ServiceCall call, std::shared_ptr<ConsoleSignIn> attempt, Platform::Strand main)
{
    return [call = std::move(call), attempt = std::move(attempt), main = std::move(main)](
               std::shared_ptr<AmbrelClient::APIClient> api, AmbrelClient::DeviceRegistration device) {
        return awaitCall(call(api, std::move(device)), attempt, main, api);
    };
}

// The console tells a sign-in that called the service by the attempt it wraps, not by the result.
asio::awaitable<void> withoutResult(asio::awaitable<bool> signingIn)
{
    co_await std::move(signingIn);
}

// Runs a command's work. A failure it throws ends in the model's last error, where the model's
// own operations put theirs, so that the command still answers and the next one runs.
asio::awaitable<void> reportingFailure(App::AppModel& model, asio::awaitable<void> work)
{
    std::optional<std::string> failure;
    try {
        co_await std::move(work);
    } catch (const std::exception& error) {
        const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
        if (system && system->code() == asio::error::operation_aborted)
            throw; // The program is quitting: nobody waits for the answer.
        Support::appLogger().error(std::string("A console command failed: ") + error.what());
        failure = App::AppModel::errorMessage(error);
    }
    if (failure)
        model.reportError(*failure);
}

// Holds the outcome while a wait that was given up on goes on.
asio::awaitable<bool> offerOrError(std::shared_ptr<Platform::SharedOutcome<bool>> outcome)
{
    co_return co_await outcome->wait();
}

// Waits for the first pairing offer or error after `pair`, within a limit. A failed first offer
// stops the refresh: its retries would report the same error again and again.
asio::awaitable<void> awaitFirstOffer(App::AppModel& model, std::shared_ptr<Platform::SharedOutcome<bool>> firstOutcome)
{
    static_assert(Console::firstOfferLimit > App::AppModel::offerRequestLimit);
    model.startPairingQRRefresh();
    auto waiting = Platform::withinLimit(
        *model.waitClock(), model.mainStrand(), offerOrError(firstOutcome), Console::firstOfferLimit);
    const bool answered = (co_await std::move(waiting)).has_value();
    firstOutcome->succeed(false);
    if (!model.pairing().pairingQR.get())
        model.stopPairingQRRefresh();
    if (!answered)
        model.reportError(std::string(Console::noOfferInTime));
}

} // namespace

Console::Console(std::shared_ptr<App::AppModel> model, std::shared_ptr<Platform::BrowserOpener> browser,
    std::function<void()> quit, Output output)
    : model_(std::move(model))
    , browser_(std::move(browser))
    , quit_(std::move(quit))
    , output_([write = std::move(output)](const std::string& line) { write(printableLine(line)); })
{
}

void Console::observe()
{
    assert(model_->mainStrand().running_in_this_thread());
    // The model may outlive the console: its observers then write nothing.
    const auto whileAlive = [weak = weak_from_this()](void (Console::*write)()) {
        return [weak, write] {
            if (const auto console = weak.lock())
                ((*console).*write)();
        };
    };
    model_->account().auth.observe(whileAlive(&Console::writeAuth));
    model_->account().connection.observe(whileAlive(&Console::writeConnection));
    model_->pairing().pairingQR.observe(whileAlive(&Console::writePairingOffer));
    model_->pairing().pairingConnectionCode.observe(whileAlive(&Console::writePairingCode));
    model_->pairing().pairings.observe(whileAlive(&Console::writePairingRequests));
    model_->lastError().observe(whileAlive(&Console::writeError));
}

// Answers --------------------------------------------------------------------------------------

void Console::enqueue(Step step)
{
    queued_.push_back(std::move(step));
    runQueued();
}

void Console::runQueued()
{
    // A step that answers at once comes back here: the loop below goes on instead.
    if (runningQueue_)
        return;
    runningQueue_ = true;
    while (!running_ && !queued_.empty()) {
        const Step step = std::move(queued_.front());
        queued_.pop_front();
        step();
    }
    runningQueue_ = false;
}

void Console::begin()
{
    running_ = true;
    model_->clearLastError();
}

void Console::answer(const std::string& success)
{
    std::optional<std::string> error;
    if (!heldErrors_.empty()) {
        error = std::move(heldErrors_.front());
        heldErrors_.pop_front();
    }
    output_(error ? "error " + *error : success);
    finish();
}

// A cancelled sign-in: `cancel` has answered, and the failure of the abandoned call is no news.
void Console::endWithoutAnswer()
{
    if (!heldErrors_.empty()) {
        if (model_->lastError().get() == heldErrors_.front())
            model_->clearLastError();
        heldErrors_.pop_front();
    }
    finish();
}

// Errors beyond a command's first are the model's own news. Then the next command runs.
void Console::finish()
{
    running_ = false;
    for (const auto& error : heldErrors_)
        output_("error " + error);
    heldErrors_.clear();
    runQueued();
    quitOnceAnswered();
}

void Console::endOfInput()
{
    assert(model_->mainStrand().running_in_this_thread());
    inputEnded_ = true;
    quitOnceAnswered();
}

void Console::quitOnceAnswered()
{
    if (!inputEnded_ || running_ || !queued_.empty())
        return;
    inputEnded_ = false;
    quit_();
}

void Console::writeError()
{
    const auto& sentence = model_->lastError().get();
    if (!sentence)
        return;
    if (!running_) {
        output_("error " + *sentence);
        return;
    }
    heldErrors_.push_back(*sentence);
    wakePairingAnswer();
}

void Console::fail(const std::string& sentence) const
{
    output_("error " + sentence);
}

void Console::failUsage(std::string_view command) const
{
    for (const auto& form : commandForms) {
        if (form.name == command) {
            fail("Usage: " + std::string(form.name) + (form.arguments.empty() ? "" : " " + std::string(form.arguments)));
            return;
        }
    }
}

void Console::start(std::string what, std::string success, Work work)
{
    begin();
    model_->startMainTask(std::move(what),
        [console = shared_from_this(), success = std::move(success), work = std::move(work)](
            App::AppModel& model) { return runAndAnswer(console, success, work, model); });
}

asio::awaitable<void> Console::runAndAnswer(
    std::shared_ptr<Console> console, std::string success, Work work, App::AppModel& model)
{
    co_await reportingFailure(model, work(model));
    console->answer(success);
}

// Commands ------------------------------------------------------------------------------------

void Console::handle(std::string line)
{
    assert(model_->mainStrand().running_in_this_thread());
    if (signInEmail_) {
        // The password is taken as typed, blanks included.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto email = std::move(*signInEmail_);
        signInEmail_.reset();
        enqueue([this, email = std::move(email), password = std::move(line)] { startEmailSignIn(email, password); });
        return;
    }
    auto [command, arguments] = splitCommand(line);
    if (command.empty())
        return;
    // Known at once: the next line is the password, which the terminal must not show.
    if (command == "sign-in" && consoleWords(arguments).size() == 1) {
        signInEmail_ = arguments;
        return;
    }
    // Does not wait for the sign-in that runs: it ends it.
    if (command == "cancel" && signIn_) {
        run(command, arguments);
        return;
    }
    // `quit` waits for every command before it to answer, but not for a sign-in, which may wait
    // for the browser indefinitely: that one ends as `cancel` ends it.
    if (command == "quit" && arguments.empty() && signIn_)
        runCancel(arguments);
    enqueue([this, command = std::move(command), arguments = std::move(arguments)] { run(command, arguments); });
}

void Console::run(const std::string& command, const std::string& arguments)
{
    for (const auto& form : commandForms) {
        if (form.name == command) {
            (this->*form.run)(arguments);
            return;
        }
    }
    fail("Unknown command \"" + command + (arguments.empty() ? "" : " " + arguments) + "\".");
}

// Reached only with arguments other than one e-mail.
void Console::runSignIn(const std::string&)
{
    failUsage("sign-in");
}

void Console::runSignInWithApple(const std::string& arguments)
{
    if (!arguments.empty()) {
        failUsage("sign-in-apple");
        return;
    }
    const auto attempt = beginSignIn();
    model_->startMainTask("Sign in with Apple",
        [console = shared_from_this(), attempt, main = model_->mainStrand(), browser = browser_](App::AppModel& model) {
            auto prepare = [attempt, main](App::AppModel::ServiceCall call) {
                return cancellable(std::move(call), attempt, main);
            };
            return finishSignIn(
                console, attempt, "ok sign-in-apple", withoutResult(App::signInWithApple(model, browser, prepare)));
        });
}

void Console::runCancel(const std::string& arguments)
{
    if (!arguments.empty()) {
        failUsage("cancel");
        return;
    }
    const auto attempt = std::exchange(signIn_, nullptr);
    if (!attempt) {
        output_("ok cancel");
        return;
    }
    attempt->cancelled = true;
    App::SignIn::WebAuthenticator::cancel();
    attempt->stopCall.emit(asio::cancellation_type::terminal);
    if (attempt->call)
        attempt->call->fail(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
    output_(authLine());
}

void Console::runSignOut(const std::string& arguments)
{
    if (!arguments.empty()) {
        failUsage("sign-out");
        return;
    }
    start("Sign-out", "ok sign-out", [](App::AppModel& model) { return model.signOut(); });
}

void Console::runServer(const std::string& arguments)
{
    if (consoleWords(arguments).size() != 1) {
        failUsage("server");
        return;
    }
    const auto address = boost::urls::parse_absolute_uri(arguments);
    if (!address) {
        fail("\"" + arguments + "\" is not a server address.");
        return;
    }
    start("Server change", "ok server",
        [url = boost::urls::url(*address)](App::AppModel& model) { return model.setServerURL(url); });
}

void Console::runPair(const std::string& arguments)
{
    const auto words = consoleWords(arguments);
    if (words == std::vector<std::string>{"stop"}) {
        begin();
        model_->stopPairingQRRefresh();
        answer("ok pair stop");
        return;
    }
    if (!words.empty()) {
        failUsage("pair");
        return;
    }
    pairingAnswer_ = std::make_shared<Platform::SharedOutcome<bool>>(model_->mainStrand());
    start("Pairing offer", "ok pair",
        [firstOutcome = pairingAnswer_](App::AppModel& model) { return awaitFirstOffer(model, firstOutcome); });
}

void Console::wakePairingAnswer()
{
    if (pairingAnswer_)
        pairingAnswer_->succeed(true);
}

// "approve <id> [full] [vm <name>]"
void Console::runApprove(const std::string& arguments)
{
    const auto words = consoleWords(arguments);
    if (words.empty()) {
        failUsage("approve");
        return;
    }
    bool fullAccess = false;
    std::optional<std::string> vmName;
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (words[index] == "full" && !fullAccess) {
            fullAccess = true;
        } else if (words[index] == "vm" && !vmName && index + 1 < words.size()) {
            vmName = words[++index];
        } else {
            failUsage("approve");
            return;
        }
    }
    const auto pairing = listedPairing(*model_, words.front());
    if (!pairing) {
        fail("There is no pairing \"" + words.front() + "\".");
        return;
    }
    start("Approving a pairing", "ok approve", [pairing = *pairing, fullAccess, vmName](App::AppModel& model) {
        return model.approvePairing(pairing, fullAccess, vmName);
    });
}

std::optional<Pairing> Console::namedPairing(std::string_view command, const std::string& arguments) const
{
    const auto words = consoleWords(arguments);
    if (words.size() != 1) {
        failUsage(command);
        return std::nullopt;
    }
    auto pairing = listedPairing(*model_, words.front());
    if (!pairing)
        fail("There is no pairing \"" + words.front() + "\".");
    return pairing;
}

void Console::runDecline(const std::string& arguments)
{
    if (const auto pairing = namedPairing("decline", arguments))
        start("Declining a pairing", "ok decline",
            [pairing = *pairing](App::AppModel& model) { return model.declinePairing(pairing); });
}

void Console::runUnpair(const std::string& arguments)
{
    if (const auto pairing = namedPairing("unpair", arguments))
        start("Unpairing", "ok unpair", [pairing = *pairing](App::AppModel& model) { return model.removePairing(pairing); });
}

// The user saw this Mac's code, written with the pairing, match the Proxy's.
void Console::runCodesMatch(const std::string& arguments)
{
    if (const auto pairing = namedPairing("codes-match", arguments))
        start("Trusting a Proxy", "ok codes-match", [id = pairing->id, code = pairing->sasCode()](App::AppModel& model) {
            return model.routing().confirmProxySecurityCode(id, code);
        });
}

// The switch ends this run; the program comes back in place with the new mode.
void Console::runMode(const std::string& arguments)
{
    const auto words = consoleWords(arguments);
    const auto mode = words.size() == 1 ? Host::clientExecutionModeFromWire(words.front()) : std::nullopt;
    if (!mode) {
        failUsage("mode");
        return;
    }
    if (model_->mode().role() == AmbrelProtocol::MacRole::Proxy) {
        fail("Only a Client chooses a mode: a Proxy runs its agents itself.");
        return;
    }
    const bool wasSwitching = model_->switchingClientMode().get();
    begin();
    model_->switchClientMode(*mode);
    const bool restarting = !wasSwitching && model_->switchingClientMode().get();
    answer(restarting ? "mode " + Host::toWire(*mode) + " restarting" : "ok mode");
}

void Console::runJoin(const std::string& arguments)
{
    if (arguments.empty()) {
        failUsage("join");
        return;
    }
    start("Joining a Proxy", "ok join",
        [invitation = arguments](App::AppModel& model) { return model.joinProxy(invitation); });
}

// "preview approve|decline <folder>": the commands acted on are written, so that the user sees
// what will run.
void Console::runPreview(const std::string& arguments)
{
    const auto [answer, folder] = splitCommand(arguments);
    if ((answer != "approve" && answer != "decline") || folder.empty()) {
        failUsage("preview");
        return;
    }
    const bool approving = answer == "approve";
    start("Answering preview commands", "ok preview", [approving, folder, output = output_](App::AppModel& model) {
        return answerPreview(model, approving, folder, output);
    });
}

asio::awaitable<void> Console::answerPreview(App::AppModel& model, bool approving, std::string folder, Output output)
{
    auto answering = approving ? model.approvePreviewCommands(folder) : model.declinePreviewCommands(folder);
    const auto answered = co_await std::move(answering);
    if (!answered)
        co_return;
    const std::string name = approving ? "preview-approved " : "preview-declined ";
    for (const auto& command : answered->commands)
        output(name + answered->folder.string() + " " + command.command);
}

void Console::runHelp(const std::string& arguments)
{
    if (!arguments.empty()) {
        failUsage("help");
        return;
    }
    for (const auto& form : commandForms) {
        std::string line = "help ";
        line += form.name;
        if (!form.arguments.empty()) {
            line += ' ';
            line += form.arguments;
        }
        line += ": ";
        line += form.description;
        output_(line);
    }
}

void Console::runQuit(const std::string& arguments)
{
    if (!arguments.empty()) {
        failUsage("quit");
        return;
    }
    output_("ok quit");
    quit_();
}

// Sign-in ---------------------------------------------------------------------------------------

std::shared_ptr<ConsoleSignIn> Console::beginSignIn()
{
    begin();
    signIn_ = std::make_shared<ConsoleSignIn>();
    output_("sign-in connecting " + std::string(model_->api()->baseURL().buffer()));
    return signIn_;
}

void Console::startEmailSignIn(std::string email, std::string password)
{
    const auto attempt = beginSignIn();
    auto call = cancellable(App::AppModel::emailSignIn(std::move(email), std::move(password)), attempt, model_->mainStrand());
    model_->startMainTask("E-mail sign-in", [console = shared_from_this(), attempt, call](App::AppModel& model) {
        return finishSignIn(console, attempt, "ok sign-in", model.signIn(call));
    });
}

asio::awaitable<void> Console::finishSignIn(std::shared_ptr<Console> console, std::shared_ptr<ConsoleSignIn> attempt,
    std::string success, asio::awaitable<void> signingIn)
{
    co_await reportingFailure(*console->model_, std::move(signingIn));
    console->endSignIn(attempt, success);
}

void Console::endSignIn(const std::shared_ptr<ConsoleSignIn>& attempt, const std::string& success)
{
    if (signIn_ == attempt)
        signIn_.reset();
    if (attempt->cancelled)
        endWithoutAnswer();
    else
        // Turned down in the browser: the sign-in ended where it began.
        answer(attempt->calledService ? success : authLine());
}

// Observers -------------------------------------------------------------------------------------

std::string Console::authLine() const
{
    const auto& value = model_->account().auth.get().value;
    if (const auto* signedIn = std::get_if<App::AppModel::Auth::SignedIn>(&value))
        return "auth signed-in " + signedIn->user.id;
    if (std::holds_alternative<App::AppModel::Auth::SignedOut>(value))
        return "auth signed-out";
    return "auth restoring";
}

void Console::writeAuth()
{
    output_(authLine());
}

void Console::writeConnection()
{
    using State = AmbrelClient::ConnectionState;
    const auto& value = model_->account().connection.get().value;
    if (const auto* waiting = std::get_if<State::Waiting>(&value))
        output_("connection waiting " + std::to_string(std::lround(waiting->retryIn)));
    else if (const auto* stopped = std::get_if<State::Stopped>(&value))
        output_("connection stopped " + stopped->reason);
    else if (std::holds_alternative<State::Connecting>(value))
        output_("connection connecting");
    else if (std::holds_alternative<State::Connected>(value))
        output_("connection connected");
    else
        output_("connection disconnected");
}

void Console::writePairingOffer()
{
    const auto& offer = model_->pairing().pairingQR.get();
    output_("pairing-link " + (offer ? std::string(offer->url().buffer()) : std::string("none")));
    if (offer)
        wakePairingAnswer();
}

void Console::writePairingCode()
{
    output_("pairing-code " + model_->pairing().pairingConnectionCode.get().value_or("none"));
}

// Requests to this Mac, and this Client's pairing with a Proxy whose security code the user
// compares before `codes-match`, each once.
void Console::writePairingRequests()
{
    const auto& local = model_->localDeviceId();
    for (const Pairing& pairing : model_->pendingPairingRequests()) {
        if (local && pairing.macDeviceId == *local && writtenPairings_.insert(pairing.id).second)
            output_("pairing-request " + pairing.id + " " + pairing.sasCode() + " " + pairing.ios.name);
    }
    for (const Pairing& pairing : model_->pairing().pairings.get()) {
        const bool withProxy = local && pairing.iosDeviceId == *local
            && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy;
        if (withProxy && !model_->routing().isTrustedProxyPairing(pairing) && writtenPairings_.insert(pairing.id).second)
            output_("proxy-code " + pairing.id + " " + pairing.sasCode() + " " + pairing.mac.name);
    }
}

} // namespace Ambrel::Program
