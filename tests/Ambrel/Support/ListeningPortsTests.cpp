/*
 * Checks how listening TCP ports are found, filtered and labelled. Two tests feed fixed lsof-style
 * text to the parsers for sockets and working folders. The last one starts real servers through
 * FixtureServers, lists ports for the whole machine, for a folder and for a process, and compares
 * the entries with the ports and pids the fixtures report. Those servers and the test's own
 * listener must stay alive until the last listing is done.
 */
#include "Ambrel/Support/ListeningPorts.hpp"

#include "AsyncTestSupport.hpp"
#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace ListeningPortsTests {

using namespace Ambrel::Support;
using AmbrelProtocol::PortInfo;

namespace {

// Without a folder the listing is not narrowed to any project.
std::vector<PortInfo> listWithin(std::optional<std::filesystem::path> folder = std::nullopt)
{
    return TestSupport::runToEnd(listeningPorts(std::move(folder)));
}

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged; null means the port is not listed.
const PortInfo* findPort(const std::vector<PortInfo>& ports, std::int64_t port)
{
    for (const auto& info : ports) {
        if (info.port == port)
            return &info;
    }
    return nullptr;
}

// The fixture server under a command name of the test's choosing (a link to Python), started
// in `folder`; reads back the port of each kind.
class FixtureServers {
public:
    FixtureServers(const std::filesystem::path& folder, const std::string& commandName, std::vector<std::string> kinds)
    {
        std::filesystem::path program = folder / commandName;
        std::filesystem::create_symlink("/usr/bin/python3", program);
        // Python takes its first argument as the script to run, so the path goes in front of the
        // kinds.
        kinds.insert(kinds.begin(), TestSupport::fixturePath("serve-ports.py").string());
        child_.emplace(Platform::ChildProcessOptions{.executable = program, .arguments = kinds, .workingFolder = folder});
        // Waiting for the ready line means the ports have been reported before the constructor
        // returns.
        std::istringstream lines(TestSupport::readUntil(child_->output().get(), "ready\n"));
        std::string kind;
        std::int64_t port;
        // The loop reads a kind and its port at a time. It ends at the word ready, which has no
        // number after it.
        while (lines >> kind >> port)
            ports[kind] = port;
    }

    std::map<std::string, std::int64_t> ports;
    pid_t pid() const { return child_->pid(); }

private:
    // Optional because the link and the arguments must be prepared in the constructor body before
    // the process can start.
    std::optional<Platform::ChildProcess> child_;
};

} // namespace

TEST(ListeningPorts, ParsesLsofFieldOutput)
{
    const std::string output = "p4242\ncnode\nf12\nn*:3000\nn[::]:3000\n"
                               "p10\ncvite\nn192.168.1.5:4000\nn[fe80::1%en0]:4001\nn[::1]:5173\nn[::1]\nn*:http\nn*:\n"
                               "p11\ncpython3\nn*:3000\nn0.0.0.0:8000\n"
                               "p12\nclaunchd\nn*:9000\np13\ncpostgres\nn127.0.0.1:5432\n"
                               "p14\ncambrel-self\nn127.0.0.1:7000\n"
                               "p15\ncmongod\nnlocalhost:27017\np16\nchttpd\nn[::]:8080\n"
                               "pnot-a-number\ncnext-server\nn127.0.0.1:3001\n";
    // 14 is passed as the process to leave out, so port 7000 is missing from the list below.
    ListeningSockets sockets = parseListeningSockets(output, 14);

    // Port 3000 is held by 4242 and 11, and the first one read supplies the entry. launchd and
    // postgres are left out by name. The unreadable pid becomes 0 instead of keeping 16 from the
    // process before.
    std::vector<PortInfo> expected{
        {3000, "node", 4242, "Node", false},
        {3001, "next-server", 0, "Next.js", false},
        {5173, "vite", 10, "Vite", false},
        {8000, "python3", 11, "Python", false},
        {8080, "httpd", 16, std::nullopt, false},
        {27017, "mongod", 15, "Go", false},
    };
    std::vector<PortInfo> ports;
    for (const auto& [port, info] : sockets.ports)
        ports.push_back(info);
    EXPECT_EQ(ports, expected);
    // Excluded processes still count as holders of their ports.
    EXPECT_EQ(sockets.pidsByPort[3000], (std::set<std::int64_t>{4242, 11}));
    EXPECT_EQ(sockets.pidsByPort[9000], (std::set<std::int64_t>{12}));
    EXPECT_EQ(sockets.pidsByPort[7000], (std::set<std::int64_t>{14}));
    // count is used here because operator[] would insert the missing port.
    EXPECT_EQ(sockets.pidsByPort.count(4000), 0u);
    EXPECT_TRUE(parseListeningSockets("", 1).ports.empty());
}

TEST(ListeningPorts, FindsProcessesInsideAFolder)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "app";
    std::filesystem::create_directories(root / "src");
    // app2 begins with the same letters as app but is not inside it, so a plain prefix comparison
    // would wrongly accept pid 3.
    std::filesystem::create_directories(folder.path() / "app2");
    // The link lies outside app but leads to app/src, so pid 4 counts only if links are resolved.
    std::filesystem::create_directory_symlink(root / "src", folder.path() / "link");
    const std::string output = "p1\nn" + root.string() + "\np2\nn" + (root / "src").string() + "\np3\nn"
        + (folder.path() / "app2").string() + "\np4\nn" + (folder.path() / "link").string() + "\np\nn"
        + root.string() + "\np5\nn/\n";
    EXPECT_EQ(processesInFolder(output, root), (std::set<std::int64_t>{1, 2, 4}));
    // The root folder matches nothing, although every path lies below it.
    EXPECT_TRUE(processesInFolder(output, "/").empty());
}

TEST(ListeningPorts, ListsLiveServersWithTheirProbeAnswers)
{
    TestSupport::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "project");
    std::filesystem::create_directory(folder.path() / "other");
    FixtureServers python(folder.path() / "other", "python3", {"plain", "elsewhere"});
    FixtureServers unnamed(folder.path() / "project", "httpd", {"powered", "server-only", "silent"});
    FixtureServers database(folder.path() / "other", "postgres", {"plain"});
    asio::io_context context;
    // Port 0 lets the system pick a free port, and this constructor also binds and listens. The
    // listing must then leave out the test's own process.
    asio::ip::tcp::acceptor ownListener(context, {asio::ip::make_address("127.0.0.1"), 0});

    std::vector<PortInfo> ports = listWithin();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(),
                               [](const PortInfo& left, const PortInfo& right) { return left.port < right.port; }));
    struct Case {
        const char* name;
        std::int64_t port;
        std::optional<PortInfo> expected;
    };
    // A row without an expected entry means the port must not be listed. The silent server is
    // still listed, but with no label and false in the last field. The long label of the powered
    // server is cut to 24 characters and an ellipsis.
    const Case cases[] = {
        {"python", python.ports["plain"], PortInfo{python.ports["plain"], "python3", python.pid(), "Python", true}},
        {"powered", unnamed.ports["powered"],
         PortInfo{unnamed.ports["powered"], "httpd", unnamed.pid(), "Express-with-a-very-long…", true}},
        {"server only", unnamed.ports["server-only"],
         PortInfo{unnamed.ports["server-only"], "httpd", unnamed.pid(), "uvicorn", true}},
        {"silent", unnamed.ports["silent"], PortInfo{unnamed.ports["silent"], "httpd", unnamed.pid(), std::nullopt, false}},
        {"other address", python.ports["elsewhere"], std::nullopt},
        {"excluded name", database.ports["plain"], std::nullopt},
        {"this process", ownListener.local_endpoint().port(), std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const PortInfo* found = findPort(ports, testCase.port);
        // Stops the test if presence differs from the expectation, so a found port below has an
        // entry to compare with.
        ASSERT_EQ(found != nullptr, testCase.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, *testCase.expected);
        }
    }

    std::vector<PortInfo> inProject = listWithin(folder.path() / "project");
    // Only the three httpd servers run in project; the python3 and postgres ones were started in
    // other.
    EXPECT_EQ(inProject.size(), 3u);
    EXPECT_TRUE(findPort(inProject, unnamed.ports["powered"]));
    EXPECT_FALSE(findPort(inProject, python.ports["plain"]));
    EXPECT_TRUE(listWithin("/").empty());

    // Asking by pid must give the same entry as the full listing, label and probe answer included.
    std::vector<PortInfo> ofProcess = TestSupport::runToEnd(listeningPortsOf({unnamed.pid()}));
    ASSERT_EQ(ofProcess.size(), 3u);
    EXPECT_EQ(*findPort(ofProcess, unnamed.ports["powered"]), *findPort(ports, unnamed.ports["powered"]));
    EXPECT_FALSE(findPort(ofProcess, python.ports["plain"]));
}

} // namespace ListeningPortsTests
