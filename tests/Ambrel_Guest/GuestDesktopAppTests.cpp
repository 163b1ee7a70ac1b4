/*
 * Runs the real guest program against a test X desktop and talks to it as a host would, with one
 * JSON object per line through socat to its Unix socket. GuestProcess starts the program in a
 * temporary home folder; HostLink sends requests and separates replies from the video lines that
 * arrive between them. The fixture shares one desktop among its tests but gives each test its own
 * home. The tests cover serving and streaming, one host at a time, file permissions, a second
 * instance, termination and a start that fails.
 */
#include "Ambrel/Screen/XDesktop.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Ambrel_Guest/GuestDesktopApp.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Image.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace GuestDesktopAppTests {

namespace {

using Platform::ChildProcess;
using Platform::ChildProcessOptions;
using Platform::ChildStream;
using TestSupport::XDesktop;
using namespace std::chrono_literals;

// Put into a jq test() filter below; the middle group of four digits and a hyphen occurs three
// times.
constexpr const char* upperCaseUUID = "^[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}$";

std::filesystem::path guestProgram()
{
    return std::filesystem::path(AMBREL_BINARY_DIR) / "src" / "ambrel-guest";
}

// Holds as long as XDG_DATA_HOME is not set, which is why GuestProcess removes that variable.
std::filesystem::path dataFolderOf(const std::filesystem::path& home)
{
    return home / ".local" / "share" / "AmbrelGuest";
}

std::filesystem::path socketOf(const std::filesystem::path& home)
{
    return dataFolderOf(home) / "desktop.sock";
}

bool isSocket(const std::filesystem::path& path)
{
    // lstat does not follow links, so a symbolic link to a socket does not count, and a missing
    // file gives false.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whether something listens on the socket; a socket file left by a process that is gone refuses.
bool canConnect(const std::filesystem::path& path)
{
    // A successful probe is a real connection for the guest, closed again when the descriptor goes
    // out of scope.
    const Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = Ambrel::Support::unixSocketAddress(path);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Polls every 10 ms and tests the predicate at least once. The deadline is looked at between calls
// only, so a slow predicate can run past it.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds deadline = 30s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

Platform::ProcessRunResult runWithInput(std::string program, std::vector<std::string> arguments, std::string input)
{
    Platform::ProcessRunRequest request;
    request.executable = std::move(program);
    request.arguments = std::move(arguments);
    request.standardInput = std::move(input);
    request.timeout = 60s;
    return Platform::runProcessToCompletion(std::move(request));
}

// Whether jq finds the filter true of the line. jq answers true for no input at all.
bool jq(const std::string& filter, const std::string& line)
{
    if (line.empty())
        return false;
    // With -e the exit status follows the last output: false and null count as failure. A line
    // that is not valid JSON also gives false.
    const auto result = runWithInput("/usr/bin/jq", {"-e", filter}, line);
    return result.exit && result.exit->succeeded();
}

// What the filter picks from the line, as raw text.
std::string jqText(const std::string& filter, const std::string& line)
{
    std::string text = runWithInput("/usr/bin/jq", {"-r", filter}, line).standardOutput;
    // jq ends its output with a newline, which would otherwise get into requests built from this
    // text.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The guest program with a temporary home folder and a file-creation mask of 000.
class GuestProcess {
public:
    // The desktop is used only while the environment is put together; no reference to it is kept.
    GuestProcess(const XDesktop& desktop, const std::filesystem::path& home)
        : child_(options(desktop, home))
    {
    }

    ChildProcess& child() { return child_; }

    // How the program ended; absent while it still runs after the deadline.
    std::optional<Platform::ChildExit> exitWithin(std::chrono::seconds deadline)
    {
        // tryWait collects the ending without blocking, and exit() then returns what was
        // collected, so a timeout shows as no value.
        eventually([this] { return child_.tryWait().has_value(); }, deadline);
        return child_.exit();
    }

    // What it wrote to standard error, to the end.
    std::string errorOutput()
    {
        // Reads until the pipe closes and would block while the program is running, so call it
        // after the program has ended.
        std::string text;
        char chunk[4096];
        ssize_t count;
        while ((count = ::read(child_.error().get(), chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(count));
        return text;
    }

private:
    static ChildProcessOptions options(const XDesktop& desktop, const std::filesystem::path& home)
    {
        auto environment = desktop.environment();
        environment["HOME"] = home.string();
        // Without this a value taken over from the test's surroundings would send the guest to
        // another folder than dataFolderOf names.
        environment.erase("XDG_DATA_HOME");
        // The shell clears the mask, so private permissions must come from the guest itself. The
        // exec then replaces the shell under the same process id, so signals and exit status are
        // the guest's own. The program path arrives as $0 and needs no quoting inside the script.
        return ChildProcessOptions{"/bin/sh", {"-c", "umask 000; exec \"$0\"", guestProgram().string()}, std::nullopt,
            environment, ChildStream::Null, ChildStream::Null, ChildStream::Pipe};
    }

    ChildProcess child_;
};

// A host joined to the guest's socket with socat, as the host's link script joins it.
class HostLink {
public:
    explicit HostLink(const std::filesystem::path& socket)
        : socat_(ChildProcessOptions{"/usr/bin/socat", {"-", "UNIX-CONNECT:" + socket.string()}, std::nullopt,
              std::nullopt, ChildStream::Pipe, ChildStream::Pipe, ChildStream::Null})
    {
    }

    // A failed assertion ends this function only; the calling test is marked as failed but goes
    // on.
    void send(const std::string& line) { ASSERT_TRUE(trySend(line)); }

    // False when socat has already gone, as it does once the guest closed the connection.
    bool trySend(const std::string& line)
    {
        const std::string text = line + "\n";
        // A partial write counts as failure too, since the guest would then see a broken line.
        return ::write(socat_.input().get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line; absent once the guest closed the connection.
    std::optional<std::string> nextLine()
    {
        // One read can bring several lines or part of one. Complete lines are handed out from
        // pending_ first, and the pipe is read only when it holds none.
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            pollfd ready{socat_.output().get(), POLLIN, 0};
            // Thirty seconds of silence throw, so a guest that hangs is not mistaken for one that
            // closed the connection.
            if (::poll(&ready, 1, 30000) != 1)
                throw std::runtime_error("The guest stayed silent");
            char chunk[65536];
            const ssize_t count = ::read(socat_.output().get(), chunk, sizeof chunk);
            // An unfinished line left in pending_ at the end is not returned.
            if (count <= 0)
                return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The next line that is not video; the video lines before it are kept in `video`.
    std::optional<std::string> nextReply()
    {
        while (auto line = nextLine()) {
            // Searching from position 0 makes this a test for the prefix. It relies on the guest
            // writing the key first and without spaces.
            if (line->rfind("{\"video\":", 0) != 0)
                return line;
            video.push_back(std::move(*line));
        }
        return std::nullopt;
    }

    // Reads on until `count` video lines in all have come.
    void awaitVideo(std::size_t count)
    {
        // The count includes lines that nextReply set aside earlier: with 5 already kept,
        // awaitVideo(8) waits for three more. Any other line in between is a failure, so no reply
        // may be outstanding.
        while (video.size() < count) {
            auto line = nextLine();
            if (!line || line->rfind("{\"video\":", 0) != 0) {
                ADD_FAILURE() << "no more video: " << line.value_or("the connection ended").substr(0, 200);
                return;
            }
            video.push_back(std::move(*line));
        }
    }

    // Whether the guest closed the connection at once, before any line.
    bool closedAtOnce()
    {
        // Waits for the end of the connection; a line that arrives first makes the answer false.
        const auto line = nextLine();
        return !line;
    }

    void hangUp()
    {
        // Closing its input makes socat see the end and close its side; the wait then makes sure
        // the process is gone before the test continues.
        socat_.input().reset();
        socat_.wait();
    }

    // Lines in order of arrival from both reading methods. Positions in it are compared with the
    // decoded kinds later.
    std::vector<std::string> video;

private:
    ChildProcess socat_;
    std::string pending_;
};

// Whether a host is served within a generous time. Until the guest listens, or while it still
// serves a host that has just hung up, a connection is refused or closed at once.
bool servedSoon(const std::filesystem::path& socket)
{
    // Each attempt opens a fresh connection. The probe may still occupy the guest when socat
    // connects, in which case that link ends without a reply and the next attempt follows.
    return eventually([&] {
        if (!canConnect(socket))
            return false;
        HostLink host(socket);
        host.send(R"({"request":{"id":"one","method":"screen.list","params":{"thumbnailWidth":120}}})");
        const auto reply = host.nextReply();
        return reply && jq(R"(.response.id == "one")", *reply);
    });
}

// The pointer lives in a function so that it exists before first use. The suite empties it at its
// end, which stops the desktop before the test program shuts down.
std::shared_ptr<XDesktop>& sharedDesktop()
{
    static std::shared_ptr<XDesktop> desktop;
    return desktop;
}

class GuestDesktop : public testing::Test {
protected:
    // Starting an X desktop is shared by the whole suite; separate home folders keep sockets and
    // locks of the tests apart.
    static void SetUpTestSuite() { sharedDesktop() = std::make_shared<XDesktop>(); }
    static void TearDownTestSuite() { sharedDesktop().reset(); }

    const XDesktop& desktop() { return *sharedDesktop(); }

    std::unique_ptr<GuestProcess> startGuest() { return startGuest(home_.path()); }

    std::unique_ptr<GuestProcess> startGuest(const std::filesystem::path& home)
    {
        auto guest = std::make_unique<GuestProcess>(desktop(), home);
        // Waits for the socket file only, so it must not be used where an old file already lies
        // there: it would return before the new guest is ready. A timeout is recorded, and the
        // guest is returned all the same.
        EXPECT_TRUE(eventually([&] { return isSocket(socketOf(home)); })) << "no socket";
        return guest;
    }

    // The kind of each video line in order, "format", "key" or "delta", after the lines were
    // made into an H.264 stream that ffmpeg decodes.
    std::vector<std::string> decodeVideo(const std::vector<std::string>& lines)
    {
        const auto linesPath = home_.path() / "video.jsonl";
        const auto unitsPath = home_.path() / "units.jsonl";
        const auto streamPath = home_.path() / "video.h264";
        std::ofstream file(linesPath);
        for (const auto& line : lines)
            file << line << '\n';
        // Closed before the script starts, so that buffered lines have reached the file.
        file.close();
        const auto read = TestSupport::run("/usr/bin/python3",
            {TestSupport::fixturePath("guest/video-lines-to-units.py").string(), linesPath.string(), unitsPath.string()});
        EXPECT_TRUE(read.exit && read.exit->succeeded()) << read.standardError;
        const auto joined = TestSupport::run("/usr/bin/python3",
            {TestSupport::fixturePath("video/units-to-annexb.py").string(), unitsPath.string(), streamPath.string()});
        EXPECT_TRUE(joined.exit && joined.exit->succeeded()) << joined.standardError;
        const auto decoded = TestSupport::run(
            "/usr/bin/ffmpeg", {"-v", "error", "-i", streamPath.string(), "-f", "null", "-"});
        EXPECT_TRUE(decoded.exit && decoded.exit->succeeded()) << decoded.standardError;
        std::vector<std::string> kinds;
        std::istringstream stream(read.standardOutput);
        for (std::string kind; std::getline(stream, kind);)
            kinds.push_back(kind);
        return kinds;
    }

    // Guests and links are local to the test bodies and end before this member, so the folder
    // outlives the programs that use it.
    TestSupport::TemporaryFolder home_;
};

TEST_F(GuestDesktop, ServesScreenRequestsAndStreamsVideoThatDecodes)
{
    const auto guest = startGuest();
    HostLink host(socketOf(home_.path()));

    host.send(R"({"request":{"id":"list","method":"screen.list","params":{"thumbnailWidth":50}}})");
    const auto listed = host.nextReply().value_or("");
    ASSERT_TRUE(jq(R"(.response.id == "list" and (.response.result.displays | length) == 1)", listed)) << listed;
    // Missing or undecodable base64 becomes empty bytes here, which then fail as an image in the
    // assertion below.
    const auto thumbnail = Platform::Image::decode(
        Foundation::base64Decode(jqText(".response.result.displays[0].thumbnail", listed)).value_or(Foundation::Bytes{}));
    ASSERT_TRUE(thumbnail);
    // The bound on the longer side is 240, not the 50 that was asked for.
    EXPECT_LE(std::max(thumbnail->width(), thumbnail->height()), 240);
    const std::string display = jqText(".response.result.displays[0].id", listed);

    // The display id is inserted without quotes and so goes back as the JSON value it came as. The
    // stream id is treated the same way below, while the epoch is text and gets quotes.
    host.send(R"({"request":{"id":"start","method":"screen.start","params":{"target":{"display":)" + display
        + R"(},"maxFps":30,"maxSize":640,"quality":0.5}}})");
    const auto started = host.nextReply().value_or("");
    ASSERT_TRUE(jq(std::string(R"(.response.id == "start" and (.response.result.streamEpoch | test(")") + upperCaseUUID
            + R"(")) and (.response.result.inputLease.epoch | type) == "string")",
        started))
        << started;
    const std::string streamId = jqText(".response.result.streamId", started);
    const std::string epoch = jqText(".response.result.streamEpoch", started);
    host.awaitVideo(5);
    EXPECT_TRUE(jq(R"(keys == ["video"])", host.video.front()));

    // The stream id is right and the epoch is not. Both have to match, so the request is refused
    // and the stream must keep running.
    host.send(R"({"request":{"id":"stale","method":"screen.stop","params":{"streamId":)" + streamId
        + R"(,"streamEpoch":"00000000-0000-0000-0000-000000000000"}}})");
    const auto stale = host.nextReply().value_or("");
    EXPECT_TRUE(jq(R"(.response.id == "stale" and .response.error.code == "not_found"
        and .response.error.message == "Desktop session ended." and (.response | has("result") | not))",
        stale))
        << stale;
    // Three lines more than have come so far, which proves that the refused stop changed nothing.
    // It is also the exact number of lines received when the keyframe is requested, and so the
    // position from which a new one is looked for.
    const std::size_t beforeKeyframe = host.video.size() + 3;
    host.awaitVideo(beforeKeyframe); // Video goes on.

    host.send(R"({"keyframe":)" + streamId + "}");
    // Sent right behind the keyframe request: if that had a reply of its own, it would arrive
    // first and the id check would fail.
    host.send(R"({"request":{"id":"sessions","method":"sessions.list","params":{}}})");
    const auto refused = host.nextReply().value_or("");
    EXPECT_TRUE(jq(R"(.response.id == "sessions" and .response.error.code == "forbidden"
        and .response.error.message == "The VM desktop component only handles screen and input requests.")",
        refused))
        << refused; // The keyframe request got no answer of its own.
    // Control requests need a lease. This one names none, so it is refused although the stream is
    // active.
    host.send(R"({"request":{"id":"focus","method":"screen.focus","params":{"window":1}}})");
    const auto focus = host.nextReply().value_or("");
    EXPECT_TRUE(jq(R"(.response.id == "focus" and .response.error.code == "invalid"
        and .response.error.message == "VM window focus requires the current control lease.")",
        focus))
        << focus;
    // Ten more lines leave the encoder room to deliver the requested keyframe before the stream is
    // stopped.
    host.awaitVideo(beforeKeyframe + 10);

    host.send(R"({"request":{"id":"stop","method":"screen.stop","params":{"streamId":)" + streamId
        + R"(,"streamEpoch":")" + epoch + R"("}}})");
    const auto stopped = host.nextReply().value_or("");
    EXPECT_TRUE(jq(R"(.response.id == "stop" and .response.result == {})", stopped)) << stopped;
    // A further request after the stop shows that the connection stays usable. Just the id is
    // checked, as its outcome does not matter here.
    host.send(R"({"request":{"id":"after","method":"screen.focus","params":{}}})");
    const auto after = host.nextReply().value_or("");
    EXPECT_TRUE(jq(R"(.response.id == "after")", after)) << "a line came between: " << after;

    const auto kinds = decodeVideo(host.video);
    // Guards the offset used below: beyond the end of the list the iterator would be invalid.
    ASSERT_GT(kinds.size(), beforeKeyframe);
    // A decoder needs the format before the first picture, and that picture must be a keyframe
    // because a delta builds on earlier ones.
    EXPECT_EQ(kinds.front(), "format");
    EXPECT_EQ(kinds.at(1), "key");
    EXPECT_NE(std::find(kinds.begin() + static_cast<std::ptrdiff_t>(beforeKeyframe), kinds.end(), "key"), kinds.end())
        << "no keyframe after the request among " << kinds.size() << " frames, " << beforeKeyframe << " before it";

    // An object with neither request nor keyframe makes the guest close the connection without an
    // answer. The loop ends on that close; if the guest stayed connected and silent, nextLine
    // would throw.
    host.send("{}");
    while (const auto line = host.nextReply())
        ADD_FAILURE() << "line after {}: " << line->substr(0, 200);
}

TEST_F(GuestDesktop, ServesOneHostAtATimeAndTheNextOnceItHangsUp)
{
    const auto guest = startGuest();
    const std::string list = R"({"request":{"id":"one","method":"screen.list","params":{"thumbnailWidth":120}}})";
    HostLink first(socketOf(home_.path()));
    first.send(list);
    EXPECT_TRUE(jq(R"(.response.id == "one")", first.nextReply().value_or("")));

    HostLink second(socketOf(home_.path()));
    second.trySend(list); // The guest may have closed the connection before the line.
    EXPECT_TRUE(second.closedAtOnce());
    // Turning the second host away must not disturb the first, so the same request is answered
    // again on the old connection.
    first.send(list);
    EXPECT_TRUE(jq(R"(.response.id == "one")", first.nextReply().value_or(""))) << "the first host goes on";

    first.hangUp();
    // The guest may need a moment to notice the hang-up, hence repeated attempts and not a single
    // one.
    EXPECT_TRUE(servedSoon(socketOf(home_.path())));
}

TEST_F(GuestDesktop, MakesItsFolderAndSocketPrivateAndReplacesAStaleSocket)
{
    const auto folder = dataFolderOf(home_.path());
    {
        const auto first = startGuest(); // Killed, as a crash would: its socket stays.
        // startGuest returns as soon as the file is visible, so a connection must be possible from
        // that very moment.
        EXPECT_TRUE(canConnect(socketOf(home_.path()))) << "the socket showed before the guest listened";
        EXPECT_EQ(TestSupport::permissionsOf(folder), 0700u);
        EXPECT_EQ(TestSupport::permissionsOf(socketOf(home_.path())), 0600u);
        EXPECT_EQ(TestSupport::permissionsOf(folder / "desktop.lock"), 0600u);
        // SIGKILL cannot be handled, so the guest has no chance to tidy up.
        first->child().signal(SIGKILL);
        first->child().wait();
    }
    // Both conditions are needed for a stale socket: the file is there and nobody listens.
    // Otherwise the rest would prove nothing.
    ASSERT_TRUE(isSocket(socketOf(home_.path())));
    ASSERT_FALSE(canConnect(socketOf(home_.path())));

    // Started directly and not through startGuest, whose wait would be satisfied at once by the
    // stale file.
    const auto guest = std::make_unique<GuestProcess>(desktop(), home_.path());
    EXPECT_TRUE(servedSoon(socketOf(home_.path())));
    EXPECT_EQ(TestSupport::permissionsOf(socketOf(home_.path())), 0600u);
}

TEST_F(GuestDesktop, ASecondInstanceExitsAtOnceSilentlyLeavingTheSocket)
{
    const auto folder = dataFolderOf(home_.path());
    std::filesystem::create_directories(folder);
    // An ordinary file with known text stands where the socket belongs, so a replacement by the
    // second instance would show.
    std::ofstream(folder / "desktop.sock") << "left alone";
    // flock keeps the lock for as long as its sleep runs and so plays the part of a first
    // instance.
    ChildProcess holder(ChildProcessOptions{"/usr/bin/flock", {(folder / "desktop.lock").string(), "sleep", "60"},
        std::nullopt, std::nullopt, ChildStream::Null, ChildStream::Null, ChildStream::Null});
    // With -n flock fails at once when the lock is taken, so a failure means the holder has it.
    // Without this wait the guest could be faster and get the lock itself.
    ASSERT_TRUE(eventually([&] {
        return !TestSupport::run("/usr/bin/flock", {"-n", (folder / "desktop.lock").string(), "true"}).exit->succeeded();
    }));

    GuestProcess second(desktop(), home_.path());
    // Waiting for the end first lets errorOutput below read to the end of the pipe without
    // blocking.
    const auto exit = second.exitWithin(30s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded());
    EXPECT_EQ(second.errorOutput(), "");
    EXPECT_EQ(TestSupport::readFile(folder / "desktop.sock"), "left alone");
}

TEST_F(GuestDesktop, EndsWithStatusZeroOnTermination)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Each signal gets its own home, because the socket file stays after the end and would
        // satisfy the wait in startGuest on the second round.
        const auto home = home_.path() / std::to_string(signal);
        const auto guest = startGuest(home);
        HostLink host(socketOf(home));
        host.send(R"({"request":{"id":"one","method":"screen.list","params":{"thumbnailWidth":120}}})");
        // The reply proves that a host is connected and served when the signal arrives.
        EXPECT_TRUE(jq(R"(.response.id == "one")", host.nextReply().value_or("")));
        guest->child().signal(signal);
        const auto exit = guest->exitWithin(30s);
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->succeeded());
        EXPECT_FALSE(host.nextReply()) << "the connection ends with the program";
        EXPECT_TRUE(isSocket(socketOf(home))) << "the socket file stays";
    }
}

TEST(GuestDesktopApp, ASocketPathTooLongForItsAddressEndsStartUpWithTheReason)
{
    TestSupport::TemporaryFolder home;
    // 120 characters are valid as a folder name but exceed the 108 bytes that Linux has for a
    // socket path, so the address is what fails.
    const auto folder = home.path() / std::string(120, 'f');
    asio::io_context context;
    // The factory throws to make an unexpected connection visible. The context is never run, so
    // start() has to report its outcome directly.
    const auto app = AmbrelGuest::GuestDesktopApp::create(asio::make_strand(context.get_executor()), folder,
        [](std::shared_ptr<AmbrelDesktop::DesktopChannel>) -> std::shared_ptr<AmbrelGuest::GuestSession> {
            throw std::logic_error("no connection expected");
        });
    testing::internal::CaptureStderr();
    const auto outcome = app->start();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, AmbrelGuest::GuestDesktopApp::StartOutcome::Failed);
    // The message must carry the system's text for ENAMETOOLONG, taken from the same category so
    // that the wording is not fixed here.
    EXPECT_NE(logged.find("Guest desktop startup failed: " + std::generic_category().message(ENAMETOOLONG)),
        std::string::npos)
        << logged;
    EXPECT_FALSE(std::filesystem::exists(folder / "desktop.sock"));
}

} // namespace

} // namespace GuestDesktopAppTests
