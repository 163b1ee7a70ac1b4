/*
 * Holds the helpers the tests share: scope objects that change a folder, an environment variable,
 * a port or this thread's capabilities and undo it in their destructors, and free functions for
 * files, child output and certificates. Setup that fails throws from the constructors of the
 * folder, port and capability objects, while their destructors drop errors.
 */
#include "TestSupport.hpp"

#include "CommandOutput.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace {

// Reads the calling thread's capability sets into `data`, or with `set` applies them from it.
// Version 3 splits each 64-bit set over two 32-bit words, so capability n below 32 is bit n of
// `data[0]`.
bool exchangeCapabilities(__user_cap_data_struct (&data)[2], bool set)
{
    // Process id 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

WithoutFileAccessOverride::WithoutFileAccessOverride()
{
    __user_cap_data_struct data[2]{};
    if (!exchangeCapabilities(data, false))
        throw std::runtime_error("capget failed");
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // Both capabilities lie in the first word, as bits 1 and 2, so an effective word of 0xFF
    // becomes 0xF9. The permitted set stays as it was, which is what lets the destructor raise
    // them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (!exchangeCapabilities(data, true))
        throw std::runtime_error("capset failed");
}

WithoutFileAccessOverride::~WithoutFileAccessOverride()
{
    __user_cap_data_struct data[2]{};
    // Reads the sets afresh so that the permitted and inheritable ones go back as they now are,
    // with the effective one alone replaced.
    if (!exchangeCapabilities(data, false))
        return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    exchangeCapabilities(data, true);
}

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp writes the chosen name over the six X's, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ambrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links in the temporary folder's own path, so tests can compare it with
    // paths the code has resolved.
    path_ = std::filesystem::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name))
{
    // The old value is copied before setenv, which may invalidate the pointer. `hadValue_` tells a
    // variable that was set but empty from one that was unset.
    if (const char* old = std::getenv(name_.c_str())) {
        hadValue_ = true;
        oldValue_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadValue_)
        setenv(name_.c_str(), oldValue_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::filesystem::path fixturePath(const std::string& name)
{
    return std::filesystem::path(AMBREL_FIXTURES_DIR) / name;
}

std::filesystem::path localServicePath(const std::string& name)
{
    return std::filesystem::path(AMBREL_LOCAL_SERVICE_DIR) / name;
}

unsigned permissionsOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    // Drops the file type bits: mode 0100600 gives 0600.
    return status.st_mode & 07777;
}

std::string readUntil(int descriptor, std::string_view marker)
{
    std::string text;
    while (!text.ends_with(marker)) {
        pollfd readable{descriptor, POLLIN, 0};
        // The 30 seconds run anew for each byte. A closed pipe also wakes poll, and the read below
        // then returns 0 and reports the end.
        if (::poll(&readable, 1, 30000) != 1) {
            ADD_FAILURE() << "nothing more arrived after: " << text;
            return text;
        }
        // One byte at a time: what follows the marker stays for the next call.
        char byte = 0;
        if (::read(descriptor, &byte, 1) != 1) {
            ADD_FAILURE() << "the output ended after: " << text;
            return text;
        }
        text += byte;
    }
    // With the marker "\n", the output "abc\n" returns "abc".
    return text.substr(0, text.size() - marker.size());
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // The loop ends at a count of 0; the bytes are appended by count, so zero bytes in the output
    // survive.
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

TestCertificates makeTestCertificates(const std::filesystem::path& folder, const std::string& name)
{
    const std::string command
        = "bash '" + fixturePath("make-certificates.sh").string() + "' '" + folder.string() + "' " + name;
    // Waits for the script, so the three files it leaves in `folder` can be used as soon as this
    // returns.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("Making test certificates failed");
    return {folder / "server.pem", folder / "server.key", folder / "ca.pem"};
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

ClosedPort::ClosedPort(Sharing sharing)
    : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int reuse = 1;
    // The option affects the bind that follows, so it has to be set first.
    if (descriptor_ >= 0 && sharing == Sharing::ForOwnServer)
        ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the zeroed address is 0, which asks the system for a free one; getsockname then
    // puts the number chosen into the same address. Without a call to listen, connections to it
    // are refused.
    if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("Could not reserve a closed port");
    // The address holds the port in network byte order: 8080 is stored as the bytes 1F 90, which a
    // little-endian machine would read as 36895.
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::string ClosedPort::address() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace TestSupport
