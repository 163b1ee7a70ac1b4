#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace Ambrel::Program {

// The local account and relay service for trying Ambrel on one computer (tools/local-service),
// brought up by the program when its service address is that service's and nothing listens
// there. A service there is used only when this user started it: its process is this user's,
// listens on the port, and is named by service.json in the state folder of its environment,
// whose token registers this run. Anything else on the port is another program's, and the program goes on
// without. The run stays registered while this object lives, through a connection held open;
// the service stops when its last run ends, and a crash of ours ends the connection too. The
// service writes its lines (where it listens, the e-mail codes it would send) to service.log
// in its state folder; while this object lives they are followed and told to `onLine`.
class LocalService {
public:
    struct Options {
        // The service's program folder (server.js); absent when the program carries none.
        std::optional<std::filesystem::path> folder;
        // The Node.js interpreter; absent when there is none.
        std::optional<std::filesystem::path> node;
        // $XDG_STATE_HOME/ambrel-local-service, as the service finds it: where a service
        // started here keeps its state and writes service.log.
        std::filesystem::path stateFolder;
        int port = 8790;
        // Told each line: the program's own about the service, then the service's. Called from
        // the calling thread and from the follower's.
        std::function<void(const std::string&)> onLine;
    };

    // What came of bringing the service up: `service` while this run uses one; `line` says
    // what happened, for the console and the window.
    struct Start {
        std::unique_ptr<LocalService> service;
        std::string line;
    };

    // Whether a service address `url` is the local service's on `port`: plain HTTP to 127.0.0.1.
    static bool isLocalServiceAddress(const std::string& url, int port);

    // The options for this program: the service it carries, node on PATH, the state folder of
    // this user's environment.
    static Options forThisProgram(std::function<void(const std::string&)> onLine);

    // Uses the service running on the port or starts one; never throws. Blocks until the
    // service listens or has failed, some seconds at most.
    static Start bringUp(Options options);

    // Ends this run's registration; when it was the last, waits for the service to stop.
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    pid_t servicePid() const { return pid_; }

private:
    LocalService(Options options, pid_t pid, std::string token, std::string run, int connection);
    void follow(std::uintmax_t from);

    Options options_;
    pid_t pid_;
    std::string token_;
    std::string run_;
    int connection_;
    std::atomic<bool> stopping_ = false;
    std::thread follower_;
};

} // namespace Ambrel::Program
