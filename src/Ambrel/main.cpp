#include "ACP/ProcessTransport.hpp"
#include "Ambrel/App/AppModelWiring.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Program/AppDelegate.hpp"
#include "Ambrel/Program/CommandLine.hpp"
#include "Ambrel/Program/Console.hpp"
#include "Ambrel/Program/ConsoleInput.hpp"
#include "Ambrel/Program/DesktopEntry.hpp"
#include "Ambrel/Program/Headless.hpp"
#include "Ambrel/Program/LocalService.hpp"
#include "Ambrel/Program/SingleInstance.hpp"
#include "Ambrel/Store/AmbrelMCP.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/ServiceAddress.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Shell/RunWindowed.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/ExecutablePath.hpp"
#include "Platform/XdgBrowserOpener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

#include <linux/close_range.h>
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
// The socket the session names says that its application runs agents: the agent may pass on
// little else of the environment it was started with.
int runMCPBridge()
{
    try {
        if (!std::getenv("AMBREL_SOCKET") && !Ambrel::Host::ExecutionMode::current().localExecutionAllowed()) {
            std::cerr << "ambrel --ambrel-mcp: this computer does not run agents itself, so it serves no tools\n";
            return 2;
        }
        return Ambrel::Store::AmbrelMCP::run();
    } catch (const std::exception& error) {
        std::cerr << "ambrel --ambrel-mcp: " << error.what() << "\n";
        return 1;
    }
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

// Whether this run shows windows. Qt ends the process on an X display it cannot open, so a
// display named alone is tried first.
bool showsWindows(const std::vector<std::string>& arguments)
{
    const auto wayland = environmentValue("WAYLAND_DISPLAY");
    const auto x11 = environmentValue("DISPLAY");
    if (Ambrel::Program::runsHeadless(arguments, wayland, x11))
        return false;
    if (Ambrel::Program::namesOnlyX11Display(wayland, x11) && !Platform::Desktop::X11Display::answers(*x11)) {
        Ambrel::Support::appLogger().info("Cannot open the display; running without windows.");
        return false;
    }
    return true;
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view argument)
{
    return std::ranges::find(arguments, argument) != arguments.end();
}

// What a later start hands over: an "ambrel:" address goes to the sign-in flow on the main
// strand; a request to show the window goes to the windows, when there are any.
Ambrel::Program::SingleInstance::Deliver deliverHandOvers(
    Platform::Strand main, const std::function<void()>& showWindow)
{
    return [main, &showWindow](std::string request) -> asio::awaitable<std::string> {
        if (request == Ambrel::Program::showRequest) {
            if (!showWindow)
                co_return std::string(Ambrel::Program::headlessReply);
            showWindow();
            co_return std::string(Ambrel::Program::shownReply);
        }
        auto open = [](std::string url) -> asio::awaitable<void> {
            Ambrel::Program::AppDelegate::openURLs({url});
            co_return;
        };
        co_await Platform::onStrand(main, open(std::move(request)));
        co_return "ok";
    };
}

// Runs `io` on this thread and the other workers until it is stopped.
void runHeadless(asio::io_context& io)
{
    std::vector<std::thread> workers;
    for (unsigned index = 1; index < workerThreads; ++index)
        workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers)
        worker.join();
}

// Temporary files of writes that a crash cut short, in the folders this instance now owns alone.
void removeInterruptedWrites(const std::filesystem::path& dataRoot)
{
    const std::filesystem::path folders[]
        = {dataRoot, Ambrel::Store::sessionsDirectory(), dataRoot / "secrets", Ambrel::Support::userDefaults().file().parent_path()};
    for (const auto& folder : folders)
        if (const std::size_t removed = Platform::removeInterruptedWrites(folder))
            Ambrel::Support::appLogger().info("Removed " + std::to_string(removed)
                + " temporary files of interrupted writes from " + folder.string());
}

// The local service, when the service address is its own and the environment has not turned it
// off (the tests that bring their own service do); its lines go to standard output, where the
// e-mail codes it would send are read.
Ambrel::Program::LocalService::Start bringUpLocalService()
{
    using Ambrel::Program::LocalService;
    constexpr int port = 8790;
    if (environmentValue("AMBREL_NO_LOCAL_SERVICE")
        || !LocalService::isLocalServiceAddress(Ambrel::Support::serverBaseURL().buffer(), port))
        return {};
    // Each line in one write: the follower's thread and the console's share standard output.
    auto options = LocalService::forThisProgram(
        [](const std::string& line) { std::cout << (line + "\n") << std::flush; });
    options.port = port;
    const auto log = Platform::AppDirectories::homeRelativePath((options.stateFolder / "service.log").string());
    auto start = LocalService::bringUp(std::move(options));
    if (start.service)
        start.line += " Its e-mail codes are written to " + log + ".";
    return start;
}

// The one instance of the data root, until it is asked to quit.
RunEnd runApplication(int& argc, char** argv, const std::vector<std::string>& arguments)
{
    const auto& log = Ambrel::Support::appLogger();
    const auto& dataRoot = Ambrel::Support::appDataRoot();
    // Ended last: the windows and the model use it until they are gone.
    Ambrel::Program::LocalService::Start localService;
    // First, so that it goes last: the instance's server and every other object below hold its
    // executors.
    asio::io_context io;
    auto instance = Ambrel::Program::SingleInstance::acquire(dataRoot);
    if (!instance)
        return {Ambrel::Program::handOverToRunningInstance(dataRoot, arguments, std::cout, std::cerr)};
    removeInterruptedWrites(dataRoot);
    localService = bringUpLocalService();
    const bool windowed = showsWindows(arguments);
    const bool withConsole = !windowed || hasArgument(arguments, "--console");
    const auto program = ownProgram();
    installDesktopEntry(program);

    // Set before any thread runs `io`, by the windows when there are any; read on those threads.
    std::function<void()> terminate = [&io] { io.stop(); };
    std::function<void()> showWindow;
    const Platform::Strand main = asio::make_strand(io);
    const auto model = Ambrel::App::makeAppModel(io.get_executor(), main, Ambrel::Host::ExecutionMode::current());
    Ambrel::Program::AppDelegate delegate(model, [&terminate] { terminate(); }, Platform::bootWaitClock());
    // Safe from any thread: the quit road runs on the main strand.
    const auto quit = [main, &delegate] { asio::post(main, [&delegate] { delegate.applicationShouldTerminate(); }); };
    // Read once the threads have been joined.
    bool restart = false;
    model->setRelauncher(std::make_shared<Ambrel::App::Relauncher>(Ambrel::App::Relauncher{Ambrel::Support::userDefaults(),
        ::getpid(), program, arguments, quit, "/bin/sh", [&restart] { restart = true; }}));
    const auto console = std::make_shared<Ambrel::Program::Console>(
        model, std::make_shared<Platform::XdgBrowserOpener>(), quit,
        [](const std::string& line) { std::cout << (line + "\n") << std::flush; });

    // Before the socket appears, which tells others we run: a quit signal must find us ready.
    asio::signal_set quitSignals(io, SIGTERM, SIGINT);
    quitSignals.async_wait([quit](const boost::system::error_code& error, int) {
        if (!error)
            quit();
    });
    instance->serve(io.get_executor(), deliverHandOvers(main, showWindow));
    asio::post(main, [&delegate, console, main, quit, withConsole] {
        // First, so that the console writes what the start changes.
        if (withConsole)
            console->observe();
        delegate.applicationDidFinishLaunching();
        if (!withConsole)
            return;
        auto reading = Ambrel::Program::ConsoleInput::read(
            main, STDIN_FILENO, [console] { return console->expectsSecret(); },
            [console](std::string line) { console->handle(std::move(line)); });
        // The end of the input quits, as "quit" does, once the commands before it have answered.
        asio::co_spawn(main, std::move(reading), [console](std::exception_ptr failure) {
            Platform::logFailure(Ambrel::Support::appLogger(), "Console")(failure);
            console->endOfInput();
        });
    });
    log.info("Ambrel " + Ambrel::Support::appVersionString() + " runs on " + dataRoot.string());
    if (!windowed) {
        runHeadless(io);
        return {0, restart};
    }
    const int status = Ambrel::UI::runWindowed(argc, argv,
        {model, io, workerThreads, Ambrel::Support::userDefaults(), quit,
            [&terminate, &showWindow](Ambrel::UI::WindowedHooks hooks) {
                terminate = std::move(hooks.terminate);
                showWindow = std::move(hooks.show);
            },
            localService.line});
    return {status, restart};
}

// Replaces this process with a fresh copy of the program and the same arguments, on the same
// terminal and under the same parent. Returns only when that fails.
int restartInPlace(char** argv)
{
    std::cout.flush();
    // No static object ends before exec: the settings must reach the disk now.
    Ambrel::Support::userDefaults().flush();
    const auto program = ownProgram();
    // The new program gets no descriptor of this one but the terminal's.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv);
    std::cerr << "Ambrel cannot restart: " << std::system_category().message(errno) << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Large buffers (envelopes, file contents, session files) are mapped and unmapped whole:
    // under glibc's adaptive threshold they stay in the heap once freed, and the resident
    // memory keeps the peak of every burst.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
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
        const auto end = runApplication(argc, argv, arguments);
        // No program an agent started outlives this one.
        ACP::ProcessTransport::endRemainingGroups(std::chrono::seconds(1));
        return end.restart ? restartInPlace(argv) : end.status;
    } catch (const std::exception& error) {
        // The data root cannot be locked or served: a second instance could not find us.
        std::cerr << "Ambrel cannot start: " << error.what() << "\n";
        return 1;
    }
}
