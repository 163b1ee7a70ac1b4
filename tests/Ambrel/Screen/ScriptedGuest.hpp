#pragma once

#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <openssl/evp.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// The guest's side of a VM desktop link, played by the test over the socket that the start
// script joins: a do-nothing guest program in `home` and a listening "desktop.sock" there. Its
// lines are written and read as plain text, apart from the project's own coders. Blocking: use
// it from a thread of its own.
class ScriptedGuest {
public:
    explicit ScriptedGuest(const std::filesystem::path& home)
    {
        const auto program = home / ".local/lib/ambrel-guest/ambrel-guest";
        writeFile(program, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const auto socket = home / ".local/share/AmbrelGuest/desktop.sock";
        std::filesystem::create_directories(socket.parent_path());
        listener_ = Platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = Ambrel::Support::unixSocketAddress(socket);
        if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_.get(), 4) != 0)
            throw std::runtime_error("The scripted guest cannot listen");
    }

    // Waits for the link's connection.
    void accept()
    {
        wait(listener_.get());
        connection_ = Platform::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        pending_.clear();
    }

    // The next line the host sent; absent once it hung up.
    std::optional<std::string> readLine()
    {
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            wait(connection_.get());
            char chunk[65536];
            const ssize_t count = ::read(connection_.get(), chunk, sizeof chunk);
            if (count <= 0)
                return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    void writeLine(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::send(connection_.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("The scripted guest could not write");
    }

    // The identifier of the request on a line the host sent.
    static std::string requestID(const std::string& line) { return field(line, "id"); }
    static std::string method(const std::string& line) { return field(line, "method"); }

    // Answers the request with a result given as JSON text.
    void answer(const std::string& id, const std::string& result)
    {
        writeLine(R"({"response":{"id":")" + id + R"(","result":)" + result + "}}");
    }

    // A video frame of the stream, as one video packet.
    void sendFrame(std::uint32_t streamId, bool keyframe, std::uint8_t marker)
    {
        std::vector<std::uint8_t> frame{0x02};
        appendBigEndian(frame, streamId, 4);
        frame.push_back(keyframe ? 1 : 0);
        appendBigEndian(frame, marker, 8);
        frame.push_back(marker);
        writeLine(R"({"video":")" + base64(frame) + "\"}");
    }

    // A video format of the stream with one parameter set.
    void sendFormat(std::uint32_t streamId)
    {
        std::vector<std::uint8_t> format{0x01};
        appendBigEndian(format, streamId, 4);
        appendBigEndian(format, 64, 2);
        appendBigEndian(format, 64, 2);
        appendBigEndian(format, 2, 2);
        format.push_back(0x67);
        format.push_back(0x42);
        writeLine(R"({"video":")" + base64(format) + "\"}");
    }

    void hangUp() { connection_.reset(); }

private:
    static void wait(int descriptor)
    {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1)
            throw std::runtime_error("The host stayed silent");
    }

    static std::string field(const std::string& line, const std::string& name)
    {
        std::smatch match;
        const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
        return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
    }

    static void appendBigEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, int width)
    {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }

    static std::string base64(const std::vector<std::uint8_t>& bytes)
    {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
            static_cast<int>(bytes.size()));
        text.resize(static_cast<std::size_t>(length));
        return text;
    }

    Platform::UniqueFd listener_;
    Platform::UniqueFd connection_;
    std::string pending_;
};

} // namespace TestSupport
