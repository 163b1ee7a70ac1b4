#include "Ambrel/Program/Console.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/App/SignIn/AppleSignIn.hpp"
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include <boost/url/parse.hpp>

#include <cassert>
#include <exception>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

namespace Ambrel::Program {

using AmbrelClient::Pairing;

namespace {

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
    for (const Pairing& pairing : model.pairings.get())
        if (pairing.id == pairingId)
            return pairing;
    return std::nullopt;
}

std::string unknownPairingSentence(const std::string& pairingId)
{
    return "There is no pairing \"" + pairingId + "\".";
}

} // namespace

Console::Console(std::shared_ptr<App::AppModel> model, std::shared_ptr<Platform::BrowserOpener> browser,
    std::function<void()> quit, Output output)
    : model_(std::move(model))
    , browser_(std::move(browser))
    , quit_(std::move(quit))
    , output_(std::move(output))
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
    model_->auth.observe(whileAlive(&Console::writeAuth));
    model_->connection.observe(whileAlive(&Console::writeConnection));
    model_->pairingQR.observe(whileAlive(&Console::writePairingOffer));
    model_->pairingConnectionCode.observe(whileAlive(&Console::writePairingCode));
    model_->pairings.observe(whileAlive(&Console::writePairingRequests));
    model_->lastError.observe(whileAlive(&Console::writeError));
}

void Console::writeError()
{
    if (const auto& sentence = model_->lastError.get())
        output_("error " + *sentence);
}

void Console::writeAuth()
{
    const auto& value = model_->auth.get().value;
    if (const auto* signedIn = std::get_if<App::AppModel::Auth::SignedIn>(&value))
        output_("auth signed-in " + signedIn->user.id);
    else if (std::holds_alternative<App::AppModel::Auth::SignedOut>(value))
        output_("auth signed-out");
    else
        output_("auth restoring");
}

void Console::writeConnection()
{
    using State = AmbrelClient::ConnectionState;
    const auto& value = model_->connection.get().value;
    if (const auto* waiting = std::get_if<State::Waiting>(&value)) {
        std::ostringstream line;
        line << "connection waiting " << waiting->retryIn;
        output_(line.str());
    } else if (const auto* stopped = std::get_if<State::Stopped>(&value)) {
        output_("connection stopped " + stopped->reason);
    } else if (std::holds_alternative<State::Connecting>(value)) {
        output_("connection connecting");
    } else if (std::holds_alternative<State::Connected>(value)) {
        output_("connection connected");
    } else {
        output_("connection disconnected");
    }
}

void Console::writePairingOffer()
{
    const auto& offer = model_->pairingQR.get();
    output_("pairing-link " + (offer ? std::string(offer->url().buffer()) : std::string("none")));
}

void Console::writePairingCode()
{
    output_("pairing-code " + model_->pairingConnectionCode.get().value_or("none"));
}

// Requests to this Mac, and this Client's pairing with a Proxy whose security code the user
// compares before `codes-match`, each once.
void Console::writePairingRequests()
{
    const auto& local = model_->localDeviceId;
    for (const Pairing& pairing : model_->pendingPairingRequests()) {
        if (local && pairing.macDeviceId == *local && writtenPairings_.insert(pairing.id).second)
            output_("pairing-request " + pairing.id + " " + pairing.sasCode() + " " + pairing.ios.name);
    }
    for (const Pairing& pairing : model_->pairings.get()) {
        const bool withProxy = local && pairing.iosDeviceId == *local
            && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy;
        if (withProxy && !model_->routing().isTrustedProxyPairing(pairing) && writtenPairings_.insert(pairing.id).second)
            output_("proxy-code " + pairing.id + " " + pairing.sasCode() + " " + pairing.mac.name);
    }
}

void Console::handle(std::string line)
{
    assert(model_->mainStrand().running_in_this_thread());
    if (signInEmail_) {
        // The password is taken as typed, blanks included.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto email = std::move(*signInEmail_);
        signInEmail_.reset();
        start("E-mail sign-in", [call = App::AppModel::emailSignIn(std::move(email), std::move(line))](
                                    App::AppModel& model) { return model.signIn(call); });
        return;
    }
    const auto [command, arguments] = splitCommand(line);
    if (!command.empty())
        run(command, arguments);
}

void Console::run(const std::string& command, const std::string& arguments)
{
    if (command == "sign-in" && !arguments.empty()) {
        signInEmail_ = arguments;
    } else if (command == "sign-in-apple" && arguments.empty()) {
        start("Sign in with Apple", [main = model_->mainStrand(), browser = browser_](App::AppModel& model) {
            return signInWithApple(model, main, browser);
        });
    } else if (command == "cancel" && arguments.empty()) {
        App::SignIn::WebAuthenticator::cancel();
    } else if (command == "sign-out" && arguments.empty()) {
        start("Sign-out", [](App::AppModel& model) { return model.signOut(); });
    } else if (command == "server" && !arguments.empty()) {
        const auto address = boost::urls::parse_absolute_uri(arguments);
        if (!address) {
            fail("\"" + arguments + "\" is not a server address.");
            return;
        }
        start("Server change", [url = boost::urls::url(*address)](App::AppModel& model) { return model.setServerURL(url); });
    } else if (command == "mode") {
        const auto mode = Host::clientExecutionModeFromWire(arguments);
        if (!mode) {
            fail("Choose the mode \"local\" or \"proxy\".");
            return;
        }
        model_->switchClientMode(*mode);
    } else if (command == "join" && !arguments.empty()) {
        start("Joining a Proxy", [invitation = arguments](App::AppModel& model) {
            return model.routing().connectProxy(invitation);
        });
    } else if (command == "preview") {
        runPreview(arguments);
    } else if (command == "quit" && arguments.empty()) {
        quit_();
    } else {
        runPairing(command, arguments);
    }
}

void Console::runPairing(const std::string& command, const std::string& arguments)
{
    const auto words = consoleWords(arguments);
    const bool namesPairing = words.size() == 1;
    if (command == "pair" && words.empty()) {
        model_->startPairingQRRefresh();
    } else if (command == "pair" && words == std::vector<std::string>{"stop"}) {
        model_->stopPairingQRRefresh();
    } else if (command == "approve" && !words.empty()) {
        approve(words);
    } else if ((command == "decline" || command == "unpair" || command == "codes-match") && namesPairing) {
        const auto pairing = listedPairing(*model_, words.front());
        if (!pairing) {
            fail(unknownPairingSentence(words.front()));
            return;
        }
        if (command == "decline")
            start("Declining a pairing", [pairing = *pairing](App::AppModel& model) { return model.declinePairing(pairing); });
        else if (command == "unpair")
            start("Unpairing", [pairing = *pairing](App::AppModel& model) { return model.removePairing(pairing); });
        else
            // The user saw this Mac's code, written with the pairing, match the Proxy's.
            start("Trusting a Proxy", [id = pairing->id, code = pairing->sasCode()](App::AppModel& model) {
                return model.routing().confirmProxySecurityCode(id, code);
            });
    } else {
        fail("Unknown command \"" + command + (arguments.empty() ? "" : " " + arguments) + "\".");
    }
}

// "approve <id> [full] [vm <name>]"
void Console::approve(const std::vector<std::string>& words)
{
    bool fullAccess = false;
    std::optional<std::string> vmName;
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (words[index] == "full" && !fullAccess) {
            fullAccess = true;
        } else if (words[index] == "vm" && !vmName && index + 1 < words.size()) {
            vmName = words[++index];
        } else {
            fail("Approve with \"approve <id> [full] [vm <name>]\".");
            return;
        }
    }
    const auto pairing = listedPairing(*model_, words.front());
    if (!pairing) {
        fail(unknownPairingSentence(words.front()));
        return;
    }
    start("Approving a pairing", [pairing = *pairing, fullAccess, vmName](App::AppModel& model) {
        return model.approvePairing(pairing, fullAccess, vmName);
    });
}

// "preview approve|decline <folder>": the commands acted on are written, so that the user sees
// what will run.
void Console::runPreview(const std::string& arguments)
{
    const auto [answer, folder] = splitCommand(arguments);
    if ((answer != "approve" && answer != "decline") || folder.empty()) {
        fail("Answer preview commands with \"preview approve <folder>\" or \"preview decline <folder>\".");
        return;
    }
    const bool approving = answer == "approve";
    start("Answering preview commands", [approving, folder, output = output_](App::AppModel& model) {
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

void Console::fail(const std::string& sentence) const
{
    output_("error " + sentence);
}

asio::awaitable<void> Console::signInWithApple(
    App::AppModel& model, Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser)
{
    std::optional<App::SignIn::AppleSignIn::Authorization> authorization;
    try {
        const auto authenticator = std::make_shared<App::SignIn::WebAuthenticator>(main, std::move(browser));
        auto signingIn = App::SignIn::AppleSignIn::signIn(authenticator);
        authorization = co_await std::move(signingIn);
    } catch (const std::exception& error) {
        model.lastError.set(App::AppModel::errorMessage(error));
        co_return;
    }
    // Cancelled, at Apple or here: nothing to say.
    if (!authorization)
        co_return;
    auto& credential = authorization->credential;
    auto call = App::AppModel::appleSignIn(std::move(credential.identityToken), std::move(authorization->nonce),
        std::move(credential.authorizationCode), std::move(credential.displayName));
    co_await model.signIn(std::move(call));
}

void Console::start(std::string what, Work work)
{
    model_->startMainTask(std::move(what), std::move(work));
}

} // namespace Ambrel::Program
