/*
 * Runs a real static site server on loopback ports and checks what clients of it see: answers,
 * redirects, refusals, time limits, shutdown and the listings of ports and pages. The fixture
 * builds a small site in a temporary folder, and its helpers run the server's coroutines on the
 * server's strand while the test thread waits. A test first asks for a folder's port, then talks
 * to that port through curl for well-formed HTTP, or through raw sockets where a request must be
 * broken, stalled or left unread. Tests that need other limits build a server of their own on the
 * same context.
 */
#include "Ambrel/Tunnels/LoopbackStaticSiteServer.hpp"

#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "TestSupport.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <thread>

namespace LoopbackStaticSiteServerTests {

using namespace Ambrel::Tunnels;
using AmbrelProtocol::PortInfo;
using AmbrelProtocol::StaticSiteInfo;
using TunnelTestSupport::LocalClient;
using TunnelTestSupport::Fifo;
using TunnelTestSupport::ThreadedContext;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeFile(const fs::path& path, std::string_view content)
{
    // An ofstream does not create folders, so the parents have to exist first.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before the server can be asked for it.
    std::ofstream(path, std::ios::binary) << content;
}

// One HTTP answer as curl printed it.
struct Answer {
    // Stays 0 when no status could be parsed, which matches no expected status.
    int status = 0;
    std::map<std::string, std::string> headers; // Names in lower case.
    std::string body;

    // "" when absent.
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// Splits the text at the first blank line: what follows is the body, byte for byte, and what
// precedes it is read line by line as status and headers.
Answer parseAnswer(const std::string& text)
{
    Answer answer;
    const std::size_t headEnd = text.find("\r\n\r\n");
    // Without a complete head, for instance when curl could not connect, the default answer goes
    // back.
    if (headEnd == std::string::npos)
        return answer;
    answer.body = text.substr(headEnd + 4);
    std::istringstream head(text.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the version and the space take 9 characters, so the status is the 3
    // characters from index 9.
    if (line.size() > 12)
        answer.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline removes only the line feed, and the carriage return would otherwise end up in
        // the header's value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        // Lower-case names let header() find a field however the server spells it. The unsigned
        // char parameter keeps tolower defined for bytes above 127.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        answer.headers[name] = line.substr(colon + 2);
    }
    return answer;
}

// Runs curl on the site with `options` and the path taken as it is.
Answer curl(std::uint16_t port, const std::string& options, const std::string& path)
{
    // The -i option prints the head that parseAnswer needs, and --path-as-is stops curl from
    // resolving "/../secret" to "/secret" before sending it. The options go to the shell unquoted,
    // so one string can hold several words with quotes of its own, while the URL stands in single
    // quotes.
    const std::string command = "curl -s -i --max-time 30 --path-as-is " + options + " 'http://127.0.0.1:"
        + std::to_string(port) + path + "'";
    std::FILE* output = ::popen(command.c_str(), "r");
    if (!output)
        return {};
    std::string text;
    char buffer[4096];
    // The output may come in several pieces; a count of 0 marks its end.
    while (std::size_t count = std::fread(buffer, 1, sizeof(buffer), output))
        text.append(buffer, count);
    ::pclose(output);
    return parseAnswer(text);
}

// Sends raw bytes, ends the sending side, and returns everything the server sent back before
// closing.
std::string exchangeRaw(std::uint16_t port, const std::string& request)
{
    // The context is never run, because the socket is used with blocking calls alone.
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), port});
    timeval generous{30, 0}; // Only fails the test when the server never closes.
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof(generous));
    boost::system::error_code error;
    // A write error is deliberately not raised: the server may close before it has taken all of a
    // long request, and what it answered is still worth reading. The later calls overwrite the
    // error.
    asio::write(socket, asio::buffer(request), error);
    // Ending the sending side tells the server that the rest of an unfinished head will not come,
    // while answers can still arrive.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        answer.append(buffer, count);
        if (error)
            return answer; // End of file, or a reset after unread bytes: either closes.
    }
}

// A complete request with an accepted Host; the empty line at its end is what finishes the head.
std::string getRequest(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Gives each test a fresh site folder and a server on a context that two threads run, so requests
// meet real concurrency.
class LoopbackStaticSiteServerTest : public ::testing::Test {
protected:
    LoopbackStaticSiteServerTest()
    {
        writeFile(site / "index.html", "<h1>home</h1>");
        writeFile(site / "page.html", "<p>page</p>");
        // These names test the lookup: the space has to be decoded from "%20", the type of
        // "style.CSS" has to be found despite its capitals, and "logo.png" holds plain text, so
        // its image type can only come from the name.
        writeFile(site / "a b.txt", "spaced");
        writeFile(site / "style.CSS", "p {}");
        writeFile(site / "logo.png", "not really a png");
        writeFile(site / "docs" / "index.html", "docs");
        writeFile(site / ".git" / "config", "hidden");
        writeFile(site / "node_modules" / "x.js", "dependency");
        fs::create_directories(site / "empty");
        // The secret lies beside the site, reachable by ".." or by the link "outside.txt", and
        // neither may serve it. The link "alias.html" stays inside the site and is served.
        writeFile(folder.path() / "secret", "outside");
        fs::create_symlink(folder.path() / "secret", site / "outside.txt");
        fs::create_symlink(site / "page.html", site / "alias.html");
    }

    // Asking for the port is what puts the folder on the air, so tests do it before they send a
    // request.
    std::uint16_t port(const fs::path& path) { return context.call(server.strand(), server.port(path)); }
    std::vector<PortInfo> portInfos(std::optional<fs::path> inside)
    {
        return context.call(server.strand(), server.portInfos(std::move(inside)));
    }
    bool isServing(std::uint16_t port, const fs::path& inside)
    {
        return context.call(server.strand(), server.isServing(port, inside));
    }
    std::vector<StaticSiteInfo> sites(const fs::path& path)
    {
        return context.call(server.strand(), server.sites(path, "p1", "Project"));
    }

    // The order of the members matters: the site path is built from the folder, and the server
    // from the context. Destruction runs backwards, so the server ends while the context's threads
    // still run, and the folder goes last.
    TestSupport::TemporaryFolder folder;
    const fs::path site = folder.path() / "site";
    ThreadedContext context;
    LoopbackStaticSiteServer server{context.executor()};
};

TEST_F(LoopbackStaticSiteServerTest, AnswersEachRequestFromTheFolderAlone)
{
    const std::uint16_t sitePort = port(site);
    struct Case {
        // Extra curl options, empty for a plain GET.
        std::string options;
        std::string path;
        int status;
        std::string contentType;
        std::string body;
    };
    const std::string utf8Text = "text/plain; charset=utf-8";
    const std::string html = "text/html; charset=utf-8";
    // The Host rows show that the whole name is compared: "127.0.0.1.evil.example" only begins
    // like an allowed host and gets 403. "LocalHost:9" passes, so neither capitals nor the port
    // count.
    const Case cases[] = {
        {"", "/", 200, html, "<h1>home</h1>"},
        {"", "/docs/", 200, html, "docs"},
        {"", "/a%20b.txt", 200, utf8Text, "spaced"},
        {"", "/page.html?x=1", 200, html, "<p>page</p>"},
        {"", "/alias.html", 200, html, "<p>page</p>"},
        {"", "/style.CSS", 200, "text/css; charset=utf-8", "p {}"},
        {"", "/logo.png", 200, "image/png", "not really a png"},
        {"", "/../secret", 404, utf8Text, "Not found"},
        {"", "/docs/../../secret", 404, utf8Text, "Not found"},
        {"", "/.git/config", 404, utf8Text, "Not found"},
        {"", "/node_modules/x.js", 404, utf8Text, "Not found"},
        {"", "/outside.txt", 404, utf8Text, "Not found"},
        {"", "/missing.html", 404, utf8Text, "Not found"},
        {"", "/empty/", 404, "text/plain", "No index.html in this folder"},
        {"-X POST", "/", 405, "text/plain", "Method not allowed"},
        {"-H 'Host: evil.example'", "/", 403, utf8Text, "Host not allowed"},
        {"-H 'Host: 127.0.0.1.evil.example'", "/", 403, utf8Text, "Host not allowed"},
        {"-H 'Host: LocalHost:9'", "/", 200, html, "<h1>home</h1>"},
        {"-H 'Host: [::1]:9'", "/", 200, html, "<h1>home</h1>"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.options + " " + testCase.path);
        const Answer answer = curl(sitePort, testCase.options, testCase.path);
        EXPECT_EQ(answer.status, testCase.status);
        EXPECT_EQ(answer.header("content-type"), testCase.contentType);
        // The length must equal the expected body's bytes, for example 13 for "<h1>home</h1>".
        EXPECT_EQ(answer.header("content-length"), std::to_string(testCase.body.size()));
        EXPECT_EQ(answer.header("cache-control"), "no-store");
        EXPECT_EQ(answer.header("connection"), "close");
        EXPECT_EQ(answer.body, testCase.body);
    }
}

// Without the slash a browser would resolve the page's relative links against the parent folder.
TEST_F(LoopbackStaticSiteServerTest, RedirectsAFolderToItsPathWithASlash)
{
    writeFile(site / "two words" / "index.html", "two");
    const std::uint16_t sitePort = port(site);
    // With -I curl sends HEAD, which has to be redirected just like GET.
    for (const std::string options : {"", "-I"}) {
        SCOPED_TRACE(options);
        const Answer answer = curl(sitePort, options, "/docs");
        EXPECT_EQ(answer.status, 308);
        EXPECT_EQ(answer.header("location"), "/docs/");
        EXPECT_EQ(answer.header("content-length"), "0");
        EXPECT_EQ(answer.body, "");
    }
    // The location must stay percent-encoded, since a raw space is not valid in it.
    EXPECT_EQ(curl(sitePort, "", "/two%20words").header("location"), "/two%20words/");
}

TEST_F(LoopbackStaticSiteServerTest, HeadGivesTheHeadOfGetWithoutBody)
{
    const std::uint16_t sitePort = port(site);
    for (const std::string path : {"/page.html", "/missing"}) {
        SCOPED_TRACE(path);
        const Answer get = curl(sitePort, "", path);
        const Answer head = curl(sitePort, "-I", path);
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.header("content-type"), get.header("content-type"));
        // HEAD has to announce the length GET would send: 11 for "<p>page</p>", although its own
        // body is empty. The missing path checks the same for an error answer.
        EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
        EXPECT_EQ(head.body, "");
    }
}

TEST_F(LoopbackStaticSiteServerTest, MalformedOrOversizedHeadsAreRefused)
{
    const std::uint16_t sitePort = port(site);
    // This head is complete because it ends with an empty line, so it gets an answer even though
    // it has no path.
    EXPECT_TRUE(exchangeRaw(sitePort, "GET\r\n\r\n").starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    // 70000 bytes without a line end do not make a head, so the connection closes without a single
    // byte of answer.
    EXPECT_EQ(exchangeRaw(sitePort, std::string(70000, 'x')), "");
    // The final empty line is missing and exchangeRaw then ends its side, so the server sees the
    // end of input in the middle of a head.
    EXPECT_EQ(exchangeRaw(sitePort, "GET / HTTP/1.1\r\nHost: localhost\r\n"), "");
    // A request without Host cannot be told apart from one of a rebinding site.
    EXPECT_TRUE(exchangeRaw(sitePort, "GET / HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 403 Forbidden\r\n"));
}

// Opening a FIFO for reading normally waits until a writer appears, so a server that simply opened
// these pages would lose a thread to each request.
TEST_F(LoopbackStaticSiteServerTest, FifosAreRefusedWithoutHoldingAnyThread)
{
    fs::create_directories(site / "piped");
    // As locals, the FIFOs go before the fixture's server does, so a reader stuck in one is
    // released before the server has to end.
    const Fifo page(site / "pipe.html");
    const Fifo index(site / "piped" / "index.html");
    const std::uint16_t sitePort = port(site);
    std::vector<std::unique_ptr<LocalClient>> clients;
    // Four requests, twice the context's two threads, cover both ways to a FIFO: named directly,
    // and as a folder's index.
    for (const std::string path : {"/pipe.html", "/piped/", "/pipe.html", "/piped/"}) {
        clients.push_back(std::make_unique<LocalClient>(sitePort));
        clients.back()->write(getRequest(path));
    }

    // An ordinary page must still be answered while the four requests are outstanding.
    EXPECT_EQ(curl(sitePort, "", "/page.html").body, "<p>page</p>");
    // The posted task needs a free thread of the context to run. The promise is shared so that it
    // outlives the test body if the task runs late.
    const auto ran = std::make_shared<std::promise<void>>();
    asio::post(context.executor(), [ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(30s), std::future_status::ready);
    // Silence gives no string at all; value_or turns that into a failed expectation instead of an
    // exception.
    for (const auto& client : clients)
        EXPECT_TRUE(client->readToEnd().value_or("").starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(LoopbackStaticSiteServerTest, CutsOffSilentClientsWhileServingOthers)
{
    writeFile(site / "large.bin", "");
    // Growing the empty file by its size gives 268435456 bytes to send without writing them here.
    fs::resize_file(site / "large.bin", 256 * 1024 * 1024); // More than the socket buffers hold.
    LoopbackStaticSiteServer limited{context.executor(), {.headDeadline = 500ms, .idleLimit = 500ms}};
    const std::uint16_t sitePort = context.call(limited.strand(), limited.port(site));

    // Three clients stall in different phases: one sends nothing, one stops in the middle of its
    // Host header, and one asks for the large file but does not read, so the server's sending gets
    // stuck.
    LocalClient silent(sitePort);
    LocalClient slowHead(sitePort);
    slowHead.write("GET /page.html HTTP/1.1\r\nHost: loc");
    LocalClient notReading(sitePort);
    notReading.write(getRequest("/large.bin"));
    LocalClient other(sitePort);
    other.write(getRequest("/page.html"));

    // The well-behaved client is read first, while the others have not been waited for.
    const std::string answer = other.readToEnd().value_or("");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("<p>page</p>")) << answer;
    // An empty string means the server closed without answering, whereas a connection left open
    // would give none after the client's 30 seconds.
    EXPECT_EQ(silent.readToEnd(), "");
    EXPECT_EQ(slowHead.readToEnd(), "");
    // Reading here would drain the buffers and let the server continue, so this client waits for
    // the reset without taking any bytes.
    EXPECT_TRUE(notReading.awaitReset());
}

// The threads of this process, as the kernel lists them.
std::size_t threadCount()
{
    // The folder has one entry for each thread of the process, so the distance between the
    // iterators is their number.
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

TEST_F(LoopbackStaticSiteServerTest, ItsEndClosesItsSitesCutsItsConnectionsAndJoinsItsThreads)
{
    // Counted after the fixture is built, so the context's threads and whatever the fixture's
    // server runs are in both numbers.
    const std::size_t before = threadCount();
    // Limits that never cut the connection: only the server's end does.
    auto ending = std::make_unique<LoopbackStaticSiteServer>(
        context.executor(), StaticSiteLimits{.headDeadline = 1h, .idleLimit = 1h});
    const std::uint16_t sitePort = context.call(ending->strand(), ending->port(site));
    LocalClient silent(sitePort);
    LocalClient answered(sitePort);
    answered.write(getRequest("/page.html"));
    // A full answer shows that the server is accepting and serving before its threads are counted.
    EXPECT_TRUE(answered.readToEnd().value_or("").ends_with("<p>page</p>"));
    // The second server accounts for exactly two threads of its own.
    EXPECT_EQ(threadCount(), before + 2);

    // Destroys the server on the test's thread while the context is still running.
    ending.reset();
    // Joined: a thread leaves the kernel's list a moment after its join returns.
    while (threadCount() != before)
        std::this_thread::yield();
    EXPECT_EQ(silent.readToEnd(), "");
    // LocalClient throws when it cannot connect, so this shows that the listening socket is closed
    // too.
    EXPECT_THROW(LocalClient{sitePort}, std::runtime_error);
}

TEST_F(LoopbackStaticSiteServerTest, RefusesConnectionsOverTheSiteLimit)
{
    LoopbackStaticSiteServer limited{context.executor(), {.connectionsPerSite = 2}};
    const std::uint16_t sitePort = context.call(limited.strand(), limited.port(site));
    const std::uint16_t docsPort = context.call(limited.strand(), limited.port(site / "docs"));
    // These two take both places of the site merely by being connected; neither has sent anything
    // yet.
    LocalClient first(sitePort);
    LocalClient second(sitePort);

    LocalClient third(sitePort);
    third.write(getRequest("/page.html"));
    // The client over the limit is told why with a 503 instead of being dropped silently.
    const std::string refusal = third.readToEnd().value_or("");
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refusal;
    EXPECT_TRUE(refusal.ends_with("Too many connections")) << refusal;

    // The subfolder is a site with its own port and its own count, so it answers while the other
    // site is full.
    LocalClient docs(docsPort);
    docs.write(getRequest("/"));
    EXPECT_TRUE(docs.readToEnd().value_or("").ends_with("\r\n\r\ndocs"));
    // A connection that held a place before the refusal must still be served afterwards.
    first.write(getRequest("/page.html"));
    EXPECT_TRUE(first.readToEnd().value_or("").ends_with("<p>page</p>"));
}

TEST_F(LoopbackStaticSiteServerTest, OnePortPerFolderHoweverItIsNamed)
{
    fs::create_symlink(site, folder.path() / "link");
    const std::uint16_t sitePort = port(site);
    // A trailing slash, a symbolic link and a ".." must all lead to the same folder and so to the
    // same port.
    EXPECT_EQ(port(site.string() + "/"), sitePort);
    EXPECT_EQ(port(folder.path() / "link"), sitePort);
    EXPECT_EQ(port(site / "docs" / ".."), sitePort);

    // The process is this one because the server runs inside the test, and the name is that of the
    // real folder, not of the link.
    const PortInfo expected{sitePort, "Ambrel Static Website", ::getpid(), "site", true};
    EXPECT_EQ(portInfos(std::nullopt), std::vector<PortInfo>{expected});
    // The filter keeps sites at or below the given folder: the parent matches, the subfolder
    // "docs" does not.
    EXPECT_EQ(portInfos(folder.path()), std::vector<PortInfo>{expected});
    EXPECT_EQ(portInfos(folder.path() / "link"), std::vector<PortInfo>{expected});
    EXPECT_TRUE(portInfos(site / "docs").empty());
    // "si" is the beginning of "site" as text but not a folder above it, so comparing paths as
    // plain strings would fail here.
    EXPECT_TRUE(portInfos(folder.path() / "si").empty());

    EXPECT_TRUE(isServing(sitePort, site));
    EXPECT_TRUE(isServing(sitePort, folder.path()));
    EXPECT_FALSE(isServing(sitePort, site / "docs"));
    // The sum is an int and needs the cast; for port 65535 it wraps to 0, which is still a
    // different port.
    EXPECT_FALSE(isServing(static_cast<std::uint16_t>(sitePort + 1), site));

    // Stopping through the link has to end the site that was opened by its real path.
    context.call(server.strand(), server.stop(folder.path() / "link"));
    EXPECT_TRUE(portInfos(std::nullopt).empty());
    EXPECT_FALSE(isServing(sitePort, site));
    asio::io_context client;
    asio::ip::tcp::socket probe(client);
    boost::system::error_code refused;
    // Passing an error code keeps the refusal as a value to compare. It shows that the port itself
    // is closed, not just missing from the list.
    probe.connect({asio::ip::address_v4::loopback(), sitePort}, refused);
    EXPECT_EQ(refused, asio::error::connection_refused);

    // The new port is not compared with the old one, since it may differ.
    const std::uint16_t again = port(site);
    EXPECT_EQ(curl(again, "", "/").status, 200);
    context.call(server.strand(), server.stop(site));
}

TEST_F(LoopbackStaticSiteServerTest, SitesListTheFirstEightyPagesMetSorted)
{
    const fs::path project = folder.path() / "many";
    // 100 pages are 20 more than the listing keeps.
    for (int index = 0; index < 100; ++index)
        writeFile(project / ("page" + std::to_string(index) + ".html"), "");
    // The first 80 in the folder's own order, which is not the order of their names.
    std::vector<std::string> expected;
    // Relies on an unchanged folder being listed in the same order twice, here and in the server.
    // Sorting comes after the cut at 80, because sorting all 100 first would keep other pages.
    for (const auto& entry : fs::directory_iterator(project)) {
        if (expected.size() < 80)
            expected.push_back(entry.path().filename().string());
    }
    std::sort(expected.begin(), expected.end());

    const std::vector<StaticSiteInfo> pages = sites(project);
    std::vector<std::string> paths;
    for (const auto& page : pages)
        paths.push_back(page.path);
    EXPECT_EQ(paths, expected);
    // These are the values the sites() helper passes in, handed back with the page.
    EXPECT_EQ(pages.front().projectId, "p1");
    EXPECT_EQ(pages.front().projectName, "Project");
}

TEST_F(LoopbackStaticSiteServerTest, SitesSkipBuildsDependenciesHiddenLinksAndDeepPages)
{
    // The depth limit lies between two of these pages: "five.html", four folders down, is listed,
    // and "six.html", five folders down, is not. "index.HTM" shows that the extension may be in
    // capitals.
    for (const char* page : {"index.HTM", "docs/guide.html", "a/b/c/d/five.html", "a/b/c/d/e/six.html",
             "build/out.html", "node_modules/pkg/readme.html", ".hidden/page.html", ".page.html",
             "vendor/v.html", "notes.txt"})
        writeFile(folder.path() / "project" / page, "");
    // If the link were followed, the guide would be listed a second time as "linked/guide.html".
    fs::create_symlink(folder.path() / "project" / "docs", folder.path() / "project" / "linked");
    const std::vector<StaticSiteInfo> pages = sites(folder.path() / "project");
    std::vector<std::string> paths;
    for (const auto& page : pages)
        paths.push_back(page.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/d/five.html", "docs/guide.html", "index.HTM"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(sites(folder.path() / "missing").empty());
}

} // namespace

} // namespace LoopbackStaticSiteServerTests
