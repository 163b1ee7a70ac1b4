/*
 * Runs guest_worker.py in a child python3 process and exchanges JSON-RPC messages with it, one per
 * line. The constructor starts the child, call() writes a heartbeat and a request and then reads
 * lines until the matching answer comes, and the destructor closes the input and waits for the
 * exit. When a pipe reports EAGAIN, writeAll() and readLine() wait for it in waitFor(), for a
 * limited time. Bytes read past the end of a line stay in buffer_ for the next read, so calls must
 * not overlap.
 */
#pragma once

#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// The execution component started as the host starts it (its text as one argument of
// python3 -u -c), spoken to over its standard input and output one request at a time.
class GuestWorkerDriver {
public:
    static std::filesystem::path workerPath()
    {
        return (fixturePath(".") / ".." / ".." / "src" / "Ambrel" / "Execution" / "guest_worker.py").lexically_normal();
    }

    GuestWorkerDriver(std::vector<std::string> launch, std::map<std::string, std::string> environment)
        : child_(options(std::move(launch), std::move(environment)))
    {
    }

    ~GuestWorkerDriver()
    {
        // The input has to close before the wait, which would otherwise hang on a worker that is
        // still waiting for requests.
        child_.input().reset(); // End of input ends the worker.
        child_.wait();
    }

    GuestWorkerDriver(const GuestWorkerDriver&) = delete;
    GuestWorkerDriver& operator=(const GuestWorkerDriver&) = delete;

    // The whole answer: {"result": ...} or {"error": {"code", "message"}}. A heartbeat goes
    // first, as the host's would, so that a long run is not taken for a silent host.
    nlohmann::json call(const std::string& method, const nlohmann::json& params)
    {
        const int id = ++lastID_;
        writeAll(R"({"jsonrpc":"2.0","method":"heartbeat","params":{}})" "\n");
        writeAll(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n");
        for (;;) {
            nlohmann::json answer = nlohmann::json::parse(readLine());
            // A line without an id counts as 0, and ids start at 1, so notifications and answers
            // to other requests are skipped.
            if (answer.value("id", 0) == id)
                return answer;
        }
    }

private:
    static constexpr std::chrono::seconds answerTime{30};

    static Platform::ChildProcessOptions options(std::vector<std::string> launch, std::map<std::string, std::string> environment)
    {
        // Python takes the script text after -c and passes what follows to it as its own
        // arguments, so the launch values must come last.
        std::vector<std::string> arguments{"-u", "-c", readFile(workerPath())};
        arguments.insert(arguments.end(), launch.begin(), launch.end());
        return {.executable = "/usr/bin/python3", .arguments = std::move(arguments), .environment = std::move(environment),
            .standardInput = Platform::ChildStream::Pipe, .standardError = Platform::ChildStream::Null};
    }

    void waitFor(int descriptor, short events)
    {
        // The limit holds for one wait, not for a whole call. An interrupted wait returns normally
        // and the caller's loop tries again.
        pollfd entry{descriptor, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(answerTime).count()));
        if (ready <= 0 && errno != EINTR)
            throw std::runtime_error("the execution component did not answer");
    }

    void writeAll(std::string text)
    {
        std::size_t written = 0;
        // A pipe may accept only part of the text: if 60 of 100 bytes go out, the next write
        // starts at 60 with 40 left. An interrupted write is simply repeated.
        while (written < text.size()) {
            const ssize_t count = ::write(child_.input().get(), text.data() + written, text.size() - written);
            if (count > 0)
                written += static_cast<std::size_t>(count);
            else if (count < 0 && errno == EAGAIN)
                waitFor(child_.input().get(), POLLOUT);
            else if (count < 0 && errno != EINTR)
                throw std::runtime_error("the execution component's input closed");
        }
    }

    std::string readLine()
    {
        for (;;) {
            // A chunk can end inside a line or hold several. With "a\nb" buffered, "a" is returned
            // and "b" stays as the start of the next line.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t count = ::read(child_.output().get(), chunk, sizeof chunk);
            if (count > 0)
                buffer_.append(chunk, static_cast<std::size_t>(count));
            else if (count == 0)
                throw std::runtime_error("the execution component ended");
            else if (errno == EAGAIN)
                waitFor(child_.output().get(), POLLIN);
            else if (errno != EINTR)
                throw std::runtime_error("reading the execution component failed");
        }
    }

    Platform::ChildProcess child_;
    std::string buffer_;
    int lastID_ = 0;
};

} // namespace TestSupport
