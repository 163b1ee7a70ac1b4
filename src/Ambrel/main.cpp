#include "Ambrel/App/AppModelWiring.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Program/AppDelegate.hpp"
#include "Ambrel/Program/Console.hpp"
#include "Ambrel/Program/ConsoleInput.hpp"
#include "Ambrel/Program/DesktopEntry.hpp"
#include "Ambrel/Program/Headless.hpp"
#include "Ambrel/Program/SingleInstance.hpp"
#include "Ambrel/Store/AmbrelMCP.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/ExecutablePath.hpp"
#include "Platform/XdgBrowserOpener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace {

// The interface is English whatever the system's language; the argument domain keeps this
// out of the saved defaults.
void forceEnglishLocale()
{
    auto& defaults = Ambrel::Support::userDefaults();
    defaults.setArgumentValue("AppleLanguages", nlohmann::json::array({"en"}));
    defaults.setArgumentValue("AppleLocale", "en_US");
}

bool hasArgument(int argc, char** argv, const char* argument)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], argument) == 0)
            return true;
    }
    return false;
}

// Started by an agent as its MCP server. A computer that runs no agents itself serves none.
int runMCPBridge()
{
    if (!Ambrel::Host::ExecutionMode::current().localExecutionAllowed())
        return 2;
    return Ambrel::Store::AmbrelMCP::run();
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void installDesktopEntry()
{
    try {
        Ambrel::Program::installDesktopEntry(Platform::AppDirectories::dataHome(), Platform::AppDirectories::configHome());
    } catch (const std::exception& error) {
        // The program runs without it; only "ambrel:" addresses from the browser miss us.
        Ambrel::Support::appLogger().warning(std::string("Cannot install the desktop entry: ") + error.what());
    }
}

// The model's strands and services share these threads.
constexpr unsigned workerThreads = 4;

// The one instance of the data root, until it is asked to quit.
int runApplication(const std::vector<std::string>& arguments)
{
    const auto& log = Ambrel::Support::appLogger();
    const auto& dataRoot = Ambrel::Support::appDataRoot();
    // First, so that it goes last: the instance's server and every other object below hold its
    // executors.
    asio::io_context io;
    auto instance = Ambrel::Program::SingleInstance::acquire(dataRoot);
    if (!instance)
        return Ambrel::Program::handOverToRunningInstance(dataRoot, arguments, std::cerr);
    if (!Ambrel::Program::runsHeadless(arguments, environmentValue("WAYLAND_DISPLAY"), environmentValue("DISPLAY")))
        log.info("This build has no windows; running without them.");
    installDesktopEntry();

    const Platform::Strand main = asio::make_strand(io);
    const auto model = Ambrel::App::makeAppModel(io.get_executor(), main, Ambrel::Host::ExecutionMode::current());
    Ambrel::Program::AppDelegate delegate(model, [&io] { io.stop(); }, Platform::bootWaitClock());
    // Safe from any thread: the quit road runs on the main strand.
    const auto quit = [main, &delegate] { asio::post(main, [&delegate] { delegate.applicationShouldTerminate(); }); };
    // Without the link (no /proc), the shell finds the program by name.
    const auto program = Platform::ownExecutablePath().value_or("ambrel");
    model->relauncher = std::make_shared<Ambrel::App::Relauncher>(
        Ambrel::App::Relauncher{Ambrel::Support::userDefaults(), ::getpid(), program, arguments, quit});
    const auto console = std::make_shared<Ambrel::Program::Console>(
        model, std::make_shared<Platform::XdgBrowserOpener>(), quit,
        [](const std::string& line) { std::cout << line << std::endl; });

    // Before the socket appears, which tells others we run: a quit signal must find us ready.
    asio::signal_set quitSignals(io, SIGTERM, SIGINT);
    quitSignals.async_wait([quit](const boost::system::error_code& error, int) {
        if (!error)
            quit();
    });
    instance->serve(io.get_executor(), [main](std::string url) -> asio::awaitable<void> {
        auto open = [](std::string url) -> asio::awaitable<void> {
            Ambrel::Program::AppDelegate::openURLs({url});
            co_return;
        };
        co_await Platform::onStrand(main, open(std::move(url)));
    });
    asio::post(main, [&delegate, console, main] {
        // First, so that the console writes what the start changes.
        console->observe();
        delegate.applicationDidFinishLaunching();
        auto reading = Ambrel::Program::ConsoleInput::read(
            main, STDIN_FILENO, [console] { return console->expectsSecret(); },
            [console](std::string line) { console->handle(std::move(line)); });
        asio::co_spawn(main, std::move(reading), Platform::logFailure(Ambrel::Support::appLogger(), "Console"));
    });
    log.info("Ambrel " + Ambrel::Support::appVersionString() + " runs on " + dataRoot.string());
    std::vector<std::thread> workers;
    for (unsigned index = 1; index < workerThreads; ++index)
        workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers)
        worker.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    forceEnglishLocale();
    std::signal(SIGPIPE, SIG_IGN); // A peer or child that goes away must not end the host.
    if (hasArgument(argc, argv, "--ambrel-mcp"))
        return runMCPBridge();
    if (hasArgument(argc, argv, "--version")) {
        std::cout << Ambrel::Support::appVersionString() << "\n";
        return 0;
    }
    try {
        return runApplication(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // The data root cannot be locked or served: a second instance could not find us.
        std::cerr << "Ambrel cannot start: " << error.what() << "\n";
        return 1;
    }
}
