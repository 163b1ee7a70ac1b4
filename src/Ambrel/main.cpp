#include "Ambrel/App/AppModelWiring.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Program/AppDelegate.hpp"
#include "Ambrel/Program/CommandLine.hpp"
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

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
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

void installDesktopEntry(const std::filesystem::path& program)
{
    try {
        Ambrel::Program::installDesktopEntry(
            Platform::AppDirectories::dataHome(), Platform::AppDirectories::configHome(), program);
    } catch (const std::exception& error) {
        // The program runs without it; only "ambrel:" addresses from the browser miss us.
        Ambrel::Support::appLogger().warning(std::string("Cannot install the desktop entry: ") + error.what());
    }
}

// The model's strands and services share these threads.
constexpr unsigned workerThreads = 4;

// Our own executable; without the link (no /proc), the shell finds the program by name.
std::filesystem::path ownProgram()
{
    return Platform::ownExecutablePath().value_or("ambrel");
}

// How a run of the application ended: with an exit status, or asking for a fresh copy of the
// program in this process, after a mode switch in the console.
struct RunEnd {
    int status = 0;
    bool restart = false;
};

// The one instance of the data root, until it is asked to quit.
RunEnd runApplication(const std::vector<std::string>& arguments)
{
    const auto& log = Ambrel::Support::appLogger();
    const auto& dataRoot = Ambrel::Support::appDataRoot();
    // First, so that it goes last: the instance's server and every other object below hold its
    // executors.
    asio::io_context io;
    auto instance = Ambrel::Program::SingleInstance::acquire(dataRoot);
    if (!instance)
        return {Ambrel::Program::handOverToRunningInstance(dataRoot, arguments, std::cerr)};
    if (!Ambrel::Program::runsHeadless(arguments, environmentValue("WAYLAND_DISPLAY"), environmentValue("DISPLAY")))
        log.info("This build has no windows; running without them.");
    const auto program = ownProgram();
    installDesktopEntry(program);

    const Platform::Strand main = asio::make_strand(io);
    const auto model = Ambrel::App::makeAppModel(io.get_executor(), main, Ambrel::Host::ExecutionMode::current());
    Ambrel::Program::AppDelegate delegate(model, [&io] { io.stop(); }, Platform::bootWaitClock());
    // Safe from any thread: the quit road runs on the main strand.
    const auto quit = [main, &delegate] { asio::post(main, [&delegate] { delegate.applicationShouldTerminate(); }); };
    // Read once the threads have been joined.
    bool restart = false;
    // Every run has the console for now: a mode switch keeps it and its terminal.
    model->relauncher = std::make_shared<Ambrel::App::Relauncher>(Ambrel::App::Relauncher{
        Ambrel::Support::userDefaults(), ::getpid(), program, arguments, quit, "/bin/sh", [&restart] { restart = true; }});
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
    asio::post(main, [&delegate, console, main, quit] {
        // First, so that the console writes what the start changes.
        console->observe();
        delegate.applicationDidFinishLaunching();
        auto reading = Ambrel::Program::ConsoleInput::read(
            main, STDIN_FILENO, [console] { return console->expectsSecret(); },
            [console](std::string line) { console->handle(std::move(line)); });
        // The end of the input quits, as "quit" does.
        asio::co_spawn(main, std::move(reading), [quit](std::exception_ptr failure) {
            Platform::logFailure(Ambrel::Support::appLogger(), "Console")(failure);
            quit();
        });
    });
    log.info("Ambrel " + Ambrel::Support::appVersionString() + " runs on " + dataRoot.string());
    std::vector<std::thread> workers;
    for (unsigned index = 1; index < workerThreads; ++index)
        workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers)
        worker.join();
    return {0, restart};
}

// Replaces this process with a fresh copy of the program and the same arguments, on the same
// terminal and under the same parent. Returns only when that fails.
int restartInPlace(char** argv)
{
    std::cout.flush();
    const auto program = ownProgram();
    ::execv(program.c_str(), argv);
    std::cerr << "Ambrel cannot restart: " << std::system_category().message(errno) << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    forceEnglishLocale();
    std::signal(SIGPIPE, SIG_IGN); // A peer or child that goes away must not end the host.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto commandLine = Ambrel::Program::readCommandLine(arguments);
    switch (commandLine.action) {
    case Ambrel::Program::CommandLine::Action::MCPBridge:
        return runMCPBridge();
    case Ambrel::Program::CommandLine::Action::Help:
        std::cout << Ambrel::Program::optionsHelp();
        return 0;
    case Ambrel::Program::CommandLine::Action::Version:
        std::cout << Ambrel::Support::appVersionString() << "\n";
        return 0;
    case Ambrel::Program::CommandLine::Action::Refuse:
        std::cerr << Ambrel::Program::unknownOptionLine(commandLine.unknownOption) << "\n";
        return 2;
    case Ambrel::Program::CommandLine::Action::Run:
        break;
    }
    try {
        const auto end = runApplication(arguments);
        return end.restart ? restartInPlace(argv) : end.status;
    } catch (const std::exception& error) {
        // The data root cannot be locked or served: a second instance could not find us.
        std::cerr << "Ambrel cannot start: " << error.what() << "\n";
        return 1;
    }
}
