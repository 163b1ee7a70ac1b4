#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope's lifetime and restores the old value after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

// The path of a file in tests/fixtures.
std::filesystem::path fixturePath(const std::string& name);

// The path of a file of the local account and relay service, tools/local-service.
std::filesystem::path localServicePath(const std::string& name);

// The permission bits (07777) of a file or folder; 0 when it cannot be examined.
unsigned permissionsOf(const std::filesystem::path& path);

// Reads a descriptor (a child's output) until `marker` has arrived, and returns what came
// before it; what follows it is left unread. Fails the test, returning what it has, when the descriptor ends first or stays
// silent for a generous time.
std::string readUntil(int descriptor, std::string_view marker);

// A certificate authority and a server certificate signed by it.
struct TestCertificates {
    std::filesystem::path certificate;
    std::filesystem::path key;
    std::filesystem::path authority;
};

// Makes them with the openssl command in `folder`; the server certificate is for the DNS name
// `name` and the address 127.0.0.1.
TestCertificates makeTestCertificates(const std::filesystem::path& folder, const std::string& name);

// A port of 127.0.0.1 on which nothing listens. A socket stays bound to it without listening,
// so while this lives the system gives the port to no other test's server, whose log would
// then show this test's connections.
class ClosedPort {
public:
    // `ForOwnServer` binds with SO_REUSEADDR: the test's own server, binding the port with
    // SO_REUSEADDR too (Asio's acceptors, Python's HTTPServer), can still take it, while the
    // system hands it to no other server that asks for any free port. Unlike a port found by
    // binding and closing, no other test's server can meet the test's connections.
    enum class Sharing { None, ForOwnServer };
    explicit ClosedPort(Sharing sharing = Sharing::None);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string address() const;

private:
    int descriptor_ = -1;
    unsigned short port_ = 0;
};

// For its lifetime, this thread opens files as their permission bits say even as root, as another
// user's process would: it drops the capabilities that override them from its effective set
// (capabilities belong to a thread), and takes them back at the end.
class WithoutFileAccessOverride {
public:
    WithoutFileAccessOverride();
    ~WithoutFileAccessOverride();
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

private:
    std::uint32_t effective_[2] = {0, 0};
};

// The whole content of a file.
std::string readFile(const std::filesystem::path& path);

// Writes `content` to a file, creating its folders.
void writeFile(const std::filesystem::path& path, std::string_view content = "x");

} // namespace TestSupport
