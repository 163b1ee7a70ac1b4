/*
 * Finds or starts a service on a loopback port and keeps this run registered with it. `bringUp`
 * checks the port first: a listener is matched to a process of this user and to that process's
 * record, whose token registers the run, while a free port leads to starting the service and
 * waiting for its record. Success gives a `LocalService` that holds the registration's connection
 * open and a thread that follows the log. The destructor withdraws the run, closes the connection,
 * waits if the service is stopping, and then ends the thread.
 */
#include "Ambrel/Program/LocalService.hpp"

#include "Platform/AppDirectories.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ResourceFolder.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

namespace Ambrel::Program {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto startDeadline = 10s;
constexpr auto stopDeadline = 10s;
constexpr auto pollPause = 50ms;
constexpr auto followPause = 100ms;
// A longer line of the service is told in pieces of this size.
constexpr std::size_t longestLine = 64 * 1024;

std::string addressOf(int port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

// A connected TCP socket to 127.0.0.1:port, close-on-exec, with time limits on its reads and
// writes; -1 when nothing accepts there.
int connectTo(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    // Set before connecting, so that a peer which accepts and then says nothing cannot block a
    // request without end.
    timeval limit{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The kernel expects port and address in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Shows that something accepts connections, not what it is; `listenerOf` tells whose it is.
bool portAnswers(int port)
{
    const int socket = connectTo(port);
    if (socket < 0)
        return false;
    ::close(socket);
    return true;
}

bool sendAll(int socket, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // A send may take just part of the text, so the loop goes on from what was taken.
        // MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE would end the
        // program.
        const auto written = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// Reads until the answer's head has arrived, or with `whole`, until the peer closes.
std::string readAnswer(int socket, bool whole)
{
    std::string answer;
    char buffer[4096];
    // Bounds what a peer can make us keep. The size is checked before each read, so the answer can
    // pass the limit by less than one buffer.
    while (answer.size() < 65536) {
        const auto count = ::recv(socket, buffer, sizeof buffer, 0);
        // A close, an error and a time limit end the reading alike; the callers judge by the text
        // that did arrive.
        if (count <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(count));
        // The blank line ends the head. The search covers the whole answer, since the separator
        // may be split between two reads.
        if (!whole && answer.find("\r\n\r\n") != std::string::npos)
            break;
    }
    return answer;
}

// With `close` the server ends the connection after answering, which lets `readAnswer` read to the
// end. A registration leaves it out, because its connection must stay open.
std::string runRequest(const char* method, const std::string& run, const std::string& token, bool close)
{
    return std::string(method) + " /_local/runs/" + run + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + token + "\r\n" + (close ? "Connection: close\r\n" : "") + "Content-Length: 0\r\n\r\n";
}

// The inode of the socket listening on 127.0.0.1:port, from the kernel's table.
std::optional<std::string> listeningInode(int port)
{
    std::ifstream table("/proc/net/tcp");
    char local[32];
    // The table writes addresses in hexadecimal, the loopback address with its bytes reversed on a
    // little-endian machine: port 8790 gives "0100007F:2256". A socket bound to all addresses does
    // not match.
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line); // The heading.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Fields are parted by spaces; pairs joined by a colon, such as the two queue sizes, are
        // read as one field.
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is a listening socket; connections accepted on the port share its local address
        // and are passed over.
        if (address == local && state == "0A")
            return inode;
    }
    return std::nullopt;
}

bool isOwnProcess(const fs::path& folder)
{
    // A process's folder in /proc belongs to the user it runs as. A process that has ended
    // meanwhile fails the call and counts as not ours.
    struct stat process{};
    return ::stat(folder.c_str(), &process) == 0 && process.st_uid == ::getuid();
}

bool holdsSocket(const fs::path& process, const std::string& wanted)
{
    std::error_code error;
    for (fs::directory_iterator entry(process / "fd", error), end; !error && entry != end; entry.increment(error)) {
        std::error_code linkError;
        // Each entry is a link whose target for a socket reads like "socket:[12345]". A descriptor
        // closed since the listing gives an empty path, which matches nothing.
        if (fs::read_symlink(entry->path(), linkError).string() == wanted)
            return true;
    }
    return false;
}

// The process of this user that holds the socket listening on 127.0.0.1:port.
std::optional<pid_t> listenerOf(int port)
{
    const auto inode = listeningInode(port);
    if (!inode)
        return std::nullopt;
    const std::string wanted = "socket:[" + *inode + "]";
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Processes are the folders named by digits alone, which also lets the name be converted
        // to a number below.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Ownership comes first, as the descriptors of other users' processes are normally not
        // readable.
        if (isOwnProcess(entry->path()) && holdsSocket(entry->path(), wanted))
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The service's state folder of a process of this user, found as the service finds it.
std::optional<fs::path> stateFolderOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::optional<std::string> state, home;
    // Entries in `environ` end with a null byte, not a line break. The first entry of a name wins.
    for (std::string entry; std::getline(file, entry, '\0');) {
        if (entry.starts_with("XDG_STATE_HOME=") && !state)
            state = entry.substr(15);
        else if (entry.starts_with("HOME=") && !home)
            home = entry.substr(5);
    }
    // A relative XDG_STATE_HOME is passed over in favour of HOME, as `forThisProgram` does for
    // this process.
    if (state && fs::path(*state).is_absolute())
        return fs::path(*state) / "ambrel-local-service";
    if (home && !home->empty())
        return fs::path(*home) / ".local" / "state" / "ambrel-local-service";
    return std::nullopt;
}

struct Record {
    pid_t pid = -1;
    std::string token;
};

// service.json of the state folder, when it is this user's and names a process with a token.
std::optional<Record> readRecord(const fs::path& stateFolder)
{
    const fs::path path = stateFolder / "service.json";
    struct stat file{};
    if (::stat(path.c_str(), &file) != 0 || file.st_uid != ::getuid())
        return std::nullopt;
    // A missing file, broken JSON, an absent key and a value of the wrong type all end in the
    // handler. While a service starts, a half-written record thus reads as none, and the next poll
    // tries again.
    try {
        std::ifstream stream(path);
        const auto value = nlohmann::json::parse(stream);
        Record record{value.at("pid").get<pid_t>(), value.at("token").get<std::string>()};
        if (record.pid <= 0 || record.token.empty())
            return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string newRunName()
{
    std::random_device random;
    // The process id and two random numbers keep runs apart. Digits and a hyphen need no escaping
    // in the request's path.
    return std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
}

// How a registration went: held (the connection stays open), refused because the service is
// stopping, or failed.
enum class Registration { Held, Stopping, Failed };

// When the result is Held, `connection` is open and the caller must keep and later close it.
// Otherwise it is closed here and set to -1.
Registration registerRun(int port, const Record& record, const std::string& run, int& connection)
{
    connection = connectTo(port);
    if (connection < 0)
        return Registration::Failed;
    // A request that could not be sent leaves an empty answer, which counts as failed below.
    const std::string answer = sendAll(connection, runRequest("POST", run, record.token, false))
        ? readAnswer(connection, false)
        : std::string();
    if (answer.starts_with("HTTP/1.1 200 "))
        return Registration::Held;
    ::close(connection);
    connection = -1;
    return answer.starts_with("HTTP/1.1 503 ") ? Registration::Stopping : Registration::Failed;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::steady_clock::duration deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so it runs at least once and again after the last
    // pause. Its own running time comes on top of the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(pollPause);
    }
    return true;
}

std::uintmax_t fileSize(const fs::path& path)
{
    // A log that does not exist yet counts as empty, so following starts at its beginning.
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

bool LocalService::isLocalServiceAddress(const std::string& url, int port)
{
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    const auto path = parsed->encoded_path();
    return parsed->scheme() == "http" && parsed->encoded_host() == "127.0.0.1" && parsed->port_number() == port
        && (path.empty() || path == "/") && !parsed->has_query() && !parsed->has_userinfo();
}

LocalService::Options LocalService::forThisProgram(std::function<void(const std::string&)> onLine)
{
    Options options;
    // `folder` and `node` may stay empty; `bringUp` minds that just when it has to start a service
    // itself.
    options.folder = Platform::ownSharedFolder("local-service");
    const char* path = std::getenv("PATH");
    options.node = Platform::findExecutable("node", path ? path : "/usr/bin:/bin");
    const char* state = std::getenv("XDG_STATE_HOME");
    const fs::path base = state && fs::path(state).is_absolute() ? fs::path(state)
                                                                 : Platform::AppDirectories::home() / ".local" / "state";
    options.stateFolder = base / "ambrel-local-service";
    options.onLine = std::move(onLine);
    return options;
}

LocalService::Start LocalService::bringUp(Options options)
{
    const auto tell = [&options](const std::string& line) {
        if (options.onLine)
            options.onLine(line);
    };
    const auto log = options.stateFolder / "service.log";
    const std::string address = addressOf(options.port);
    const std::string taken = "Port " + std::to_string(options.port)
        + " of 127.0.0.1 is taken by another program; stop it, or set a service address in Ambrel's settings.";
    const std::string failed = "The local service did not start; going on without it.";
    const std::string starting
        = "No service address is set: starting the local service for trying Ambrel on this computer; it stops "
          "with Ambrel.";
    const auto refuse = [&tell](const std::string& line) {
        tell(line);
        return Start{nullptr, line};
    };
    // Another round follows when a running service was found stopping, or when the start failed
    // but something answers on the port by then.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (portAnswers(options.port)) {
            // Another run's service may keep its state elsewhere: its record is read there.
            const auto listener = listenerOf(options.port);
            const auto folder = listener ? stateFolderOf(*listener) : std::nullopt;
            const auto record = folder ? readRecord(*folder) : std::nullopt;
            // A leftover record can name a process other than the listener; its token is then not
            // sent to whatever holds the port now.
            if (!record || record->pid != *listener)
                return refuse(taken);
            options.stateFolder = *folder;
            // Before the registration, which tells the user, so that no line after it is missed.
            const std::uintmax_t from = fileSize(*folder / "service.log");
            const std::string run = newRunName();
            int connection = -1;
            const auto registration = registerRun(options.port, *record, run, connection);
            if (registration == Registration::Held) {
                const std::string line = "Using the local service already running at " + address + ".";
                // Comes before `options` is moved from, because `tell` reads `onLine` through it.
                tell(line);
                // The constructor is private, so std::make_unique cannot reach it. The object
                // takes over the open connection.
                auto service = std::unique_ptr<LocalService>(
                    new LocalService(std::move(options), record->pid, record->token, run, connection));
                service->follow(from);
                return {std::move(service), line};
            }
            if (registration == Registration::Failed)
                return refuse(taken);
            // This user's service on its way out: it is started again once it is gone.
            waitFor([&] { return !portAnswers(options.port); }, stopDeadline);
            continue;
        }
        // Checked after the port, so a program without these parts can still join a service that
        // is already running.
        if (!options.folder || !options.node) {
            const std::string line = !options.folder
                ? "No local service is installed beside this program; going on without it."
                : "The local service needs Node.js (the nodejs package); going on without it.";
            return refuse(line);
        }
        // A later round does not announce the start again.
        if (attempt == 1)
            tell(starting);
        std::error_code error;
        fs::create_directories(options.stateFolder, error);
        ::chmod(options.stateFolder.c_str(), 0700);
        // No service runs, so none writes the log: it starts afresh and stays small.
        const std::uintmax_t from = 0;
        // A log that cannot be opened does not prevent the start: the service then runs with its
        // output discarded.
        const int output = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The exit callback holds its own share of the flag, since the service can end long after
        // this call has returned.
        auto exited = std::make_shared<std::atomic<bool>>(false);
        pid_t pid = -1;
        try {
            Platform::ChildProcessOptions child;
            child.executable = *options.node;
            child.arguments = {(*options.folder / "server.js").string(), "--shared", "--port",
                std::to_string(options.port)};
            child.standardInput = Platform::ChildStream::Null;
            child.standardOutput = output >= 0 ? Platform::ChildStream::Given : Platform::ChildStream::Null;
            child.standardError = output >= 0 ? Platform::ChildStream::Given : Platform::ChildStream::Null;
            child.givenOutput = output;
            child.givenError = output;
            pid = Platform::spawnDetached(child, [exited](Platform::ChildExit) { *exited = true; });
        } catch (const std::exception&) {
            pid = -1;
        }
        // The log is followed by its path, so this descriptor has no use once the start was tried.
        if (output >= 0)
            ::close(output);
        if (pid < 0)
            return refuse(failed);
        std::optional<Record> record;
        waitFor(
            [&] {
                // A service that has ended will not write a record any more, so there is no point
                // in waiting out the deadline.
                if (*exited)
                    return true;
                record = readRecord(options.stateFolder);
                // The record must name the process just started, since an older file may still lie
                // there, and that process must be the one listening, since the record alone does
                // not show that it accepts connections.
                return record && record->pid == pid && listenerOf(options.port) == pid;
            },
            startDeadline);
        // The state is examined again because the wait also ends when the service exits or time
        // runs out.
        if (record && record->pid == pid && !*exited) {
            const std::string run = newRunName();
            int connection = -1;
            if (registerRun(options.port, *record, run, connection) == Registration::Held) {
                auto service = std::unique_ptr<LocalService>(
                    new LocalService(std::move(options), pid, record->token, run, connection));
                service->follow(from);
                return {std::move(service), starting};
            }
        }
        // A service that runs but could not be registered with would be left without a user, so it
        // is asked to end.
        if (!*exited)
            ::kill(pid, SIGTERM);
        // Another run may have started one meanwhile; else there is none to use.
        if (portAnswers(options.port))
            continue;
        // What the service said of its failure.
        std::ifstream said(log);
        said.seekg(static_cast<std::streamoff>(from));
        for (std::string line; std::getline(said, line);)
            tell(line);
        return refuse(failed);
    }
    // Reached when three rounds passed without a service that could be used.
    return refuse(taken);
}

// Takes over `connection`, which the destructor closes. No thread runs until `follow` is called.
LocalService::LocalService(Options options, pid_t pid, std::string token, std::string run, int connection)
    : options_(std::move(options))
    , pid_(pid)
    , token_(std::move(token))
    , run_(std::move(run))
    , connection_(connection)
{
}

void LocalService::follow(std::uintmax_t from)
{
    follower_ = std::thread([this, from] {
        const auto path = options_.stateFolder / "service.log";
        std::uintmax_t offset = from;
        std::string pending;
        for (bool last = false; !last;) {
            // Read before the file, so one full pass still follows the stop request and lines
            // written before it are told.
            last = stopping_;
            // Opened anew in each round and continued at `offset`; a file that is not there yet
            // just yields nothing.
            std::ifstream file(path, std::ios::binary);
            file.seekg(static_cast<std::streamoff>(offset));
            char buffer[4096];
            // The last, shorter block makes `read` fail although it brought data, so the count
            // decides whether there is something to add.
            while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
                offset += static_cast<std::uintmax_t>(file.gcount());
                pending.append(buffer, static_cast<std::size_t>(file.gcount()));
            }
            for (auto end = pending.find('\n'); end != std::string::npos || pending.size() >= longestLine;
                end = pending.find('\n')) {
                // With 70000 bytes and no line break, the first 65536 are told as one piece and
                // 4464 wait for the rest of their line.
                const std::size_t length = std::min(end, longestLine);
                if (options_.onLine)
                    options_.onLine(pending.substr(0, length));
                // The line break goes with a whole line; after a piece there is none to drop.
                pending.erase(0, length == end ? end + 1 : length);
            }
            if (!last)
                std::this_thread::sleep_for(followPause);
        }
    });
}

LocalService::~LocalService()
{
    std::string answer;
    // The withdrawal uses a second connection while the held one is still open, so its answer can
    // say whether the service now stops. If the service cannot be reached, the answer stays empty
    // and nothing is waited for.
    if (const int socket = connectTo(options_.port); socket >= 0) {
        if (sendAll(socket, runRequest("DELETE", run_, token_, true)))
            answer = readAnswer(socket, true);
        ::close(socket);
    }
    ::close(connection_);
    if (answer.find("\"stopping\":true") != std::string::npos)
        waitFor([this] { return ::kill(pid_, 0) != 0; }, stopDeadline);
    // Set after the wait, so the follower still tells what the service writes while it stops.
    stopping_ = true;
    // The thread uses this object's members and must have ended before they are destroyed.
    if (follower_.joinable())
        follower_.join();
}

} // namespace Ambrel::Program
