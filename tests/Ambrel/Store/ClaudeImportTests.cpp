/*
 * Checks how transcript files become an ordered list of import candidates, from the folder scan
 * down to single records. The scan tests build a temporary home on disk, date files relative to a
 * fixed scan time and compare the result with candidates computed from the same ages. The other
 * tests hand text windows, a sessions folder or parsed records straight to the lower-level
 * functions, so one broken rule shows up by itself. A Home must be alive when scan runs, because
 * scan is given no folder and the temporary one is reachable through HOME.
 */
#include "Ambrel/Store/ClaudeImport.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace ClaudeImportTests {

using namespace Ambrel::Store::ClaudeImport;
using Foundation::Date;
using nlohmann::json;

namespace {

// A fixed "now" in whole seconds, so that file times set from it read back exactly.
constexpr Date scanTime{1'800'000'000};

// Records are joined by plain concatenation, so the line feed is what separates them. Without an
// indent, dump() escapes line feeds inside strings and keeps a record on one line.
std::string line(const json& record)
{
    return record.dump() + "\n";
}

// The default record carries a cwd because a transcript without one is not offered, as the nocwd
// file below shows.
json userPrompt(const std::string& text, const std::string& cwd = "/work/app")
{
    return {{"type", "user"}, {"cwd", cwd}, {"sessionId", "s"}, {"message", {{"role", "user"}, {"content", text}}}};
}

// Has the user type but no typed text, so it must not raise the message count. json::array keeps
// the single block a list, since with some compilers a braced list of one element collapses into
// that element.
json toolResult()
{
    return {{"type", "user"}, {"cwd", "/work/app"},
        {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}})}}}};
}

// Differs from a countable prompt in one flag, so a count that is too high points at the handling
// of that flag.
json sidechainPrompt(const std::string& text)
{
    json record = userPrompt(text);
    record["isSidechain"] = true;
    return record;
}

json metaPrompt(const std::string& text)
{
    json record = userPrompt(text);
    record["isMeta"] = true;
    return record;
}

// Lines of 1000 bytes that carry no marker, appended until the text is `size` bytes or longer.
void padTo(std::string& text, std::size_t size)
{
    // The JSON around the x's takes 30 bytes: 9 before them, 20 after them and the line feed. With
    // 970 x's that makes 1000.
    const std::string padding = line({{"type", "progress"}, {"data", std::string(1000 - 30, 'x')}});
    // The length depends on the field names and on the layout dump() gives them. A changed field
    // stops the test here instead of quietly shifting prompts across a window edge.
    if (padding.size() != 1000)
        throw std::logic_error("padding line is " + std::to_string(padding.size()) + " bytes");
    // Whole lines are appended, so the result can run up to 999 bytes past the size. Text that is
    // already long enough stays as it is.
    while (text.size() < size)
        text += padding;
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary destroyed at the end of this statement, so the data is flushed and
    // the file closed before a caller sets its time.
    std::ofstream(path, std::ios::binary) << content;
}

void setModificationTime(const std::filesystem::path& path, Date date)
{
    // The first entry is the access time, the second the modification time. The cast drops
    // fractions, so ages must be whole seconds to compare equal when read back.
    const timespec times[2] = {{static_cast<time_t>(date.secondsSince1970), 0}, {static_cast<time_t>(date.secondsSince1970), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed for " + path.string());
}

// A transcript modified `secondsAgo` before the scan.
void writeTranscript(const std::filesystem::path& path, const std::string& content, double secondsAgo)
{
    // The write has to come first, because writing afterwards would move the modification time to
    // the present.
    writeFile(path, content);
    setModificationTime(path, Date{scanTime.secondsSince1970 - secondsAgo});
}

// A temporary home whose HOME points at it.
struct Home {
    // Must stay the first member: the initializers below read its path, and members are
    // initialized in declaration order. Destruction runs in reverse, so the folder outlives the
    // others.
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedEnvironment environment{"HOME", folder.path().string()};
    // These are paths alone. Nothing is created until a test writes below them, which lets a test
    // leave the projects folder out.
    std::filesystem::path projects = folder.path() / ".claude" / "projects";
    std::filesystem::path desktop = folder.path() / "Library" / "Application Support" / "Claude" / "claude-code-sessions";

    std::filesystem::path transcript(const std::string& name, const std::string& project = "-work-app") const
    {
        return projects / project / name;
    }
};

// Takes the same age that was given to writeTranscript, so the date and the in-use flag follow
// from one number. An age below 180 seconds counts as in use: 120 gives true, 240 gives false.
Candidate expected(const Home& home, const std::string& id, std::string cwd, std::string title, double secondsAgo,
    std::int64_t messages, std::optional<std::string> firstPrompt, const std::string& project = "-work-app")
{
    return Candidate{id, home.transcript(id + ".jsonl", project), std::move(cwd), std::move(title),
        Date{scanTime.secondsSince1970 - secondsAgo}, messages, std::move(firstPrompt), secondsAgo < 180};
}

// Counts pieces, not bytes: 60 pieces of a three-byte character give 180 bytes. A count of zero
// gives empty text.
std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Keeps the order, so a wrong order or a missing entry shows as a short list of names instead of
// full candidates.
std::vector<std::string> idsOf(const std::vector<Candidate>& candidates)
{
    std::vector<std::string> ids;
    for (const auto& candidate : candidates)
        ids.push_back(candidate.id);
    return ids;
}

} // namespace

} // namespace ClaudeImportTests

namespace Ambrel::Store::ClaudeImport {
// GoogleTest finds this through argument-dependent lookup, so it has to live in the namespace of
// Candidate. std::fixed writes the date out in full; the default format would shorten 1800000000
// to 1.8e+09 and hide differences of seconds.
void PrintTo(const Candidate& candidate, std::ostream* stream)
{
    *stream << "{" << candidate.id << ", " << candidate.file << ", " << candidate.cwd << ", \"" << candidate.title << "\", "
            << std::fixed << candidate.updatedAt.secondsSince1970 << ", " << candidate.messages << ", "
            << candidate.firstPrompt.value_or("(none)") << ", " << candidate.inUse << "}";
}
} // namespace Ambrel::Store::ClaudeImport

namespace ClaudeImportTests {

// The wanted list is written in order of rising age, which is newest first. Files that must be
// left out are mostly 10 seconds old, so one that slipped in would stand ahead of the rest.
TEST(ClaudeImportScan, OffersTranscriptsNewestFirstWithTitlesCountsAndUse)
{
    Home home;
    // Yields neither a title nor a first prompt. Two files get this text: the one named by the
    // desktop data is offered with a count of 0, the other is not offered.
    const std::string untitled = line(toolResult()) + line(metaPrompt("meta")) + line(userPrompt("<command-name>/clear</command-name>"));

    writeTranscript(home.transcript("other.jsonl", "-work-other"), line(userPrompt("Elsewhere", "/work/other")), 60);
    // The custom title wins over the AI title that follows it, and its first line alone is kept.
    writeTranscript(home.transcript("custom.jsonl"),
        line({{"type", "custom-title"}, {"customTitle", "Fix the build\ndetails"}}) + line({{"type", "ai-title"}, {"aiTitle", "AI name"}})
            + line(userPrompt("Hello there")) + line(userPrompt("more")),
        120);
    const std::string combiningE = "e\xCC\x81"; // One character, three bytes.
    // Both cuts count characters, not bytes: the title keeps 60 of 100 characters, which is 180
    // bytes, and the first prompt keeps 140 of 300.
    writeTranscript(home.transcript("ai.jsonl"),
        line(userPrompt(repeated("p", 300))) + line({{"type", "ai-title"}, {"aiTitle", repeated(combiningE, 100)}}), 240);
    // The first cwd wins over the later /work/app, with its escaped slashes decoded. The expected
    // count of 3 is reached with Hello, /cost and again: the /model echo comes before the first
    // prompt and adds nothing, while the /cost echo comes after it.
    writeTranscript(home.transcript("prompt.jsonl"),
        R"({"type":"system","cwd":"\/work\/escaped"})" "\n" + line(toolResult()) + line(metaPrompt("meta"))
            + line(userPrompt("<command-name>/model</command-name>")) + line(sidechainPrompt("side"))
            + line(userPrompt("\n<system-reminder>note</system-reminder>\nHello")) + line(toolResult())
            + line(userPrompt("<command-name>/cost</command-name>")) + line(sidechainPrompt("side"))
            + line(userPrompt("again")),
        300);
    // The desktop title takes precedence even over a custom title in the transcript.
    writeTranscript(home.transcript("desk.jsonl"),
        line({{"type", "custom-title"}, {"customTitle", "Own title"}}) + line(userPrompt("Desk prompt")), 360);
    writeTranscript(home.transcript("untitled-known.jsonl"), untitled, 420);
    writeTranscript(home.transcript("untitled.jsonl"), untitled, 480);
    // Named as a prior session by a desktop file whose title is blank. That file is ignored as a
    // whole, so this transcript stays on offer and the spaced one keeps its own title.
    writeTranscript(home.transcript("spacedprior.jsonl"), line(userPrompt("Spaced prior")), 540);
    writeTranscript(home.transcript("spaced.jsonl"), line(userPrompt("Spaced own")), 600);

    // Two prompts at the start count. The two beyond 600 KiB do not, although they lie within
    // about 100 KiB of the end, so a file of this size gets no separate look at its tail.
    std::string seven = line(userPrompt("Seven hundred")) + line(userPrompt("head"));
    padTo(seven, 600 * 1024);
    seven += line(userPrompt("past the head window")) + line(userPrompt("past the head window"));
    padTo(seven, 700 * 1024);
    writeTranscript(home.transcript("big700.jsonl"), seven, 660);

    // Here both ends count: two prompts at the start and two in the last 200 KiB make 4. The three
    // in the middle, the tool result and the sidechain prompt add nothing.
    std::string three = line(userPrompt("Three MiB")) + line(toolResult()) + line(userPrompt("head"));
    padTo(three, 1536 * 1024);
    three += line(userPrompt("middle")) + line(userPrompt("middle")) + line(userPrompt("middle"));
    padTo(three, 3 * 1024 * 1024 - 200 * 1024);
    three += line(userPrompt("tail")) + line(sidechainPrompt("tail")) + line(userPrompt("tail"));
    padTo(three, 3 * 1024 * 1024);
    writeTranscript(home.transcript("big3m.jsonl"), three, 720);

    // Each file below breaks one condition: replaced by a later session, excluded by the caller,
    // no folder, wrong extension (case matters), too deep, or directly under projects.
    const std::string plain = line(userPrompt("Not offered"));
    writeTranscript(home.transcript("prior.jsonl"), plain, 10);
    writeTranscript(home.transcript("excluded.jsonl"), plain, 10);
    writeTranscript(home.transcript("nocwd.jsonl"), R"({"type":"user","message":{"content":"No folder"}})" "\n", 10);
    writeTranscript(home.transcript("x.JSONL"), plain, 10);
    writeTranscript(home.transcript("x.jsonl.bak"), plain, 10);
    writeTranscript(home.projects / "-work-app" / "deeper" / "deep.jsonl", plain, 10);
    writeTranscript(home.projects / "stray.jsonl", plain, 10);

    writeFile(home.desktop / "a" / "b" / "local_desk.json", R"({"cliSessionId":"desk","title":"  Desktop name \n"})");
    // The list of prior sessions names the session itself as well. Its own identifier must not
    // hide it, while prior is dropped.
    writeFile(home.desktop / "a" / "b" / "local_known.json",
        R"({"cliSessionId":"untitled-known","title":"Known by desktop","priorCliSessionIds":["prior","untitled-known"]})");
    writeFile(home.desktop / "a" / "c" / "local_spaced.json",
        R"({"cliSessionId":"spaced","title":"   ","priorCliSessionIds":["spacedprior"]})");
    // This file and the next name the custom transcript from the wrong depth and with the wrong
    // prefix. If either were read, its title would replace "Fix the build".
    writeFile(home.desktop / "a" / "local_shallow.json", R"({"cliSessionId":"custom","title":"Too shallow"})");
    writeFile(home.desktop / "a" / "b" / "remote_custom.json", R"({"cliSessionId":"custom","title":"Not local"})");

    const std::vector<Candidate> want = {
        expected(home, "other", "/work/other", "Elsewhere", 60, 1, "Elsewhere", "-work-other"),
        expected(home, "custom", "/work/app", "Fix the build", 120, 2, "Hello there"),
        expected(home, "ai", "/work/app", repeated(combiningE, 60), 240, 1, repeated("p", 140)),
        expected(home, "prompt", "/work/escaped", "Hello", 300, 3, "Hello"),
        expected(home, "desk", "/work/app", "Desktop name", 360, 1, "Desk prompt"),
        expected(home, "untitled-known", "/work/app", "Known by desktop", 420, 0, std::nullopt),
        expected(home, "spacedprior", "/work/app", "Spaced prior", 540, 1, "Spaced prior"),
        expected(home, "spaced", "/work/app", "Spaced own", 600, 1, "Spaced own"),
        expected(home, "big700", "/work/app", "Seven hundred", 660, 2, "Seven hundred"),
        expected(home, "big3m", "/work/app", "Three MiB", 720, 4, "Three MiB"),
    };
    const auto candidates = scan({"excluded"}, scanTime);
    EXPECT_EQ(idsOf(candidates), idsOf(want));
    // Stops the test before the loop could index past the end of a shorter result.
    ASSERT_EQ(candidates.size(), want.size());
    for (std::size_t index = 0; index < want.size(); ++index) {
        SCOPED_TRACE(want[index].id);
        EXPECT_EQ(candidates[index], want[index]);
        // Equal candidates must have equal hashes; different ones may still collide, so that is
        // not checked.
        EXPECT_EQ(CandidateHash()(candidates[index]), CandidateHash()(want[index]));
    }
}

TEST(ClaudeImportScan, WithoutProjectsFolderGivesNothing)
{
    Home home;
    writeFile(home.desktop / "a" / "b" / "local_desk.json", R"({"cliSessionId":"desk","title":"Desktop name"})");
    // Lies directly in .claude, so neither this transcript nor the desktop entry for it may
    // produce a candidate.
    writeTranscript(home.folder.path() / ".claude" / "desk.jsonl", line(userPrompt("Hello")), 10);
    EXPECT_TRUE(scan({}, scanTime).empty());
}

TEST(ClaudeImportScan, EqualTimesKeepListingOrder)
{
    Home home;
    for (const char* name : {"a", "b", "c", "d", "e"})
        writeTranscript(home.transcript(std::string(name) + ".jsonl"), line(userPrompt(name)), 600);
    // The order of a directory listing is unspecified, so it is read back here rather than assumed
    // to be alphabetical. With equal times, a sort that is not stable could depart from it.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(home.projects / "-work-app"))
        listed.push_back(entry.path().stem().string());
    EXPECT_EQ(idsOf(scan({}, scanTime)), listed);
}

TEST(ClaudeImportScan, UnreadableFilesAreSkipped)
{
    Home home;
    writeTranscript(home.transcript("good.jsonl"), line(userPrompt("Good")), 30);
    std::filesystem::create_directories(home.transcript("folder.jsonl"));
    // Opening a pipe for plain reading blocks until a writer appears, so a scan that tried it
    // would hang here rather than fail. The parent folder exists because good.jsonl was written
    // first.
    ASSERT_EQ(::mkfifo(home.transcript("pipe.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(idsOf(scan({}, scanTime)), std::vector<std::string>{"good"});
}

// The size tells whether the head is the whole file. If it is not, the last line of the head and
// the first line of the tail may be partial and are dropped, even when they happen to be complete.
TEST(ClaudeImportPeek, CutLinesAtWindowEdgesAreIgnored)
{
    const std::string prompt = line(userPrompt("Hello"));
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        std::uintmax_t size;
        std::int64_t messages;
    };
    // In the third case the head loses its second prompt and the tail its first, leaving 1 + 1 =
    // 2. In the last case the size equals the text length, so the line without a line feed is
    // complete and counts.
    const Case cases[] = {
        {"whole file", prompt + prompt, "", 2 * prompt.size(), 2},
        {"head of a longer file", prompt + prompt, "", 600'000, 1},
        {"tail starts mid-line", prompt + prompt, prompt + prompt, 2'000'000, 2},
        {"no final line feed", prompt + prompt.substr(0, prompt.size() - 1), "", 2 * prompt.size() - 1, 2},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto peeked = peekWindows(testCase.head, testCase.tail, testCase.size);
        ASSERT_TRUE(peeked);
        EXPECT_EQ(peeked->messages, testCase.messages);
    }
    EXPECT_FALSE(peekWindows(line(userPrompt("Hello")), "", 600'000)) << "the only line was cut, so no folder";
    // The folder text has no closing quote, so no folder can be read, and without a folder there
    // is no result.
    EXPECT_EQ(peekWindows(R"({"cwd":"/open)" "\n", "", 100), std::nullopt);
}

TEST(ClaudeImportPeek, TitlePrecedenceAndEmptyTitles)
{
    const std::string prompt = line(userPrompt("Prompt line\nsecond"));
    const std::string ai = line({{"type", "ai-title"}, {"aiTitle", "AI"}});
    const std::string emptyAI = line({{"type", "ai-title"}, {"aiTitle", ""}});
    const std::string custom = line({{"type", "custom-title"}, {"customTitle", "Custom"}});
    const std::string emptyCustom = line({{"type", "custom-title"}, {"customTitle", ""}});
    struct Case {
        const char* name;
        std::string text;
        std::string title;
    };
    // An empty custom title falls through to the AI title, but an empty AI title does not fall
    // through to the prompt. A custom title of line feeds is not empty, so it is chosen and then
    // reduced to its empty first line.
    const Case cases[] = {
        {"prompt only, first line", prompt, "Prompt line"},
        {"AI over prompt", prompt + ai, "AI"},
        {"custom over AI", custom + ai + prompt, "Custom"},
        {"later AI title replaces", ai + line({{"type", "ai-title"}, {"aiTitle", "Later"}}) + prompt, "Later"},
        {"empty custom title is passed over", emptyCustom + ai + prompt, "AI"},
        {"empty AI title still wins", emptyAI + prompt, ""},
        {"title of blank lines", line({{"type", "custom-title"}, {"customTitle", "\n\n"}}) + prompt, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto peeked = peekWindows(testCase.text, "", testCase.text.size());
        ASSERT_TRUE(peeked);
        EXPECT_EQ(peeked->title, testCase.title);
        // The prompt keeps its second line, although a title made from it does not.
        EXPECT_EQ(peeked->firstPrompt, "Prompt line\nsecond");
    }
}

TEST(ClaudeImportDesktop, ReadsTitlesAndPriorIdentifiersThreeLevelsDown)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "sessions";
    writeFile(root / "a" / "b" / "local_1.json", R"({"cliSessionId":"one","title":" One ","priorCliSessionIds":["zero","one"]})");
    // One entry that is not text discards the whole list, so x is missing from the prior
    // identifiers, but the title still counts.
    writeFile(root / "a" / "c" / "local_2.json", R"({"cliSessionId":"two","title":"Two","priorCliSessionIds":["x",1]})");
    // A title of white space drops the whole record, so gone does not become a prior identifier
    // either.
    writeFile(root / "a" / "c" / "local_3.json", R"({"cliSessionId":"three","title":"\t\n","priorCliSessionIds":["gone"]})");
    writeFile(root / "a" / "c" / "local_4.json", R"({"cliSessionId":4,"title":"Four"})");
    writeFile(root / "a" / "c" / "local_5.json", R"(["not an object"])");
    writeFile(root / "a" / "c" / "local_6.json", "{");
    writeFile(root / "a" / "c" / "local_7.txt", R"({"cliSessionId":"seven","title":"Seven"})");
    writeFile(root / "a" / "c" / "d" / "local_8.json", R"({"cliSessionId":"eight","title":"Eight"})");

    const DesktopSessions sessions = desktopSessions(root);
    EXPECT_EQ(sessions.infos, (std::map<std::string, DesktopInfo>{{"one", {"One"}}, {"two", {"Two"}}}));
    EXPECT_EQ(sessions.priorIds, std::set<std::string>{"zero"});

    // A missing folder gives an empty result instead of an exception.
    const DesktopSessions none = desktopSessions(folder.path() / "missing");
    EXPECT_TRUE(none.infos.empty());
    EXPECT_TRUE(none.priorIds.empty());
}

TEST(ClaudeImportPromptText, KeepsOnlyWhatTheUserTyped)
{
    struct Case {
        const char* name;
        const char* record;
        std::optional<std::string> prompt;
    };
    // Closed reminder spans are cut out first, then the rest is judged by how it begins. That is
    // why an unclosed reminder rejects the text at its start but stays as plain text after "Hi".
    // In a list, images and blocks without usable text are skipped, while a tool result or a
    // non-object rejects the whole record.
    const Case cases[] = {
        {"string content, trimmed", R"({"message":{"content":"  Hello \n"}})", "Hello"},
        {"reminder span removed", R"({"message":{"content":"\n<system-reminder>note</system-reminder>\nHello"}})", "Hello"},
        {"two reminder spans", R"({"message":{"content":"<system-reminder>a</system-reminder>Hi<system-reminder>b</system-reminder> there"}})",
            "Hi there"},
        {"unclosed reminder", R"({"message":{"content":"<system-reminder>never closed Hello"}})", std::nullopt},
        {"closed then unclosed", R"({"message":{"content":"Hi <system-reminder>x</system-reminder><system-reminder>y"}})",
            "Hi <system-reminder>y"},
        {"caveat", R"({"message":{"content":"Caveat: The messages below were generated"}})", std::nullopt},
        {"command echo", R"({"message":{"content":"<command-name>/clear</command-name>"}})", std::nullopt},
        {"local command output", R"({"message":{"content":"<local-command-stdout>ok</local-command-stdout>"}})", std::nullopt},
        {"continuation summary", R"({"message":{"content":"This session is being continued from a previous conversation that ran out"}})",
            std::nullopt},
        {"only reminder", R"({"message":{"content":"<system-reminder>x</system-reminder>"}})", std::nullopt},
        {"text blocks joined", R"({"message":{"content":[{"type":"text","text":"One"},{"type":"image"},{"type":"text","text":"Two"}]}})",
            "One\nTwo"},
        {"reminder blocks left out",
            R"({"message":{"content":[{"type":"text","text":"<system-reminder>x"},{"type":"text","text":"Real"}]}})", "Real"},
        {"text block without text", R"({"message":{"content":[{"type":"text","text":5},{"type":"text","text":"Kept"}]}})", "Kept"},
        {"tool result block", R"({"message":{"content":[{"type":"text","text":"Hi"},{"type":"tool_result","content":"ok"}]}})",
            std::nullopt},
        {"list with a non-object", R"({"message":{"content":[{"type":"text","text":"Hi"},"loose"]}})", std::nullopt},
        {"meta record", R"({"isMeta":true,"message":{"content":"Hello"}})", std::nullopt},
        {"isMeta false", R"({"isMeta":false,"message":{"content":"Hello"}})", "Hello"},
        {"isMeta not a boolean", R"({"isMeta":"true","message":{"content":"Hello"}})", "Hello"},
        {"message not an object", R"({"message":"Hello"})", std::nullopt},
        {"no content", R"({"message":{}})", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(promptText(json::parse(testCase.record)), testCase.prompt);
    }
}

} // namespace ClaudeImportTests
