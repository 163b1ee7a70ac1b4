/*
 * Lays out small project folders on disk and checks which preview plans come out of them. Most of
 * the work runs through one path: writeFiles creates the project, plansOf reads its configuration
 * and builds the plans, and plansJSON turns them into text that does not depend on the folder or
 * on free ports. The other tests call single steps directly: detecting one plan, reading the
 * configuration and its "before" commands, and turning a log into advice about a database.
 */
#include "Ambrel/Tunnels/PreviewPlans.hpp"

#include "TestSupport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>

namespace PreviewPlansTests {

using namespace Ambrel::Tunnels::PreviewPlans;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// Passed in rather than taken from the environment, so the expected command lines are the same on
// every computer.
const std::string shell = "/bin/bash";

void writeFiles(const fs::path& root, const Files& files)
{
    for (const auto& [name, content] : files) {
        const fs::path path = root / name;
        // A name ending in a slash stands for an empty folder, which a map from file to content
        // could not express otherwise; its content is ignored.
        if (name.ends_with('/')) {
            fs::create_directories(path);
            continue;
        }
        // Opening a stream does not create missing folders, and without them the write would fail
        // silently.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
}

// The plans as JSON, folders relative to the project and ports written as "{port}" when they
// are the one the plan was given, so that cases do not depend on which ports are free.
std::string plansJSON(const std::vector<Plan>& plans, const fs::path& root)
{
    // This JSON type keeps the keys of an object sorted, so the expected texts list them
    // alphabetically, whatever the order of the assignments below. Optional parts are left out
    // when absent, so a missing "port" or "setup" is checked as well.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& plan : plans) {
        std::string portText = plan.port ? std::to_string(*plan.port) : "";
        auto masked = [&](std::string text) {
            if (!portText.empty())
                for (std::size_t at = text.find(portText); at != std::string::npos; at = text.find(portText, at + 6))
                    text.replace(at, portText.size(), "{port}");
            return text;
        };
        // The project folder itself comes out as "." and is written as an empty text.
        const std::string folder = plan.cwd.lexically_relative(root).string();
        nlohmann::json item{{"name", plan.name}, {"kind", plan.kind}, {"cwd", folder == "." ? "" : folder},
                            {"opens", plan.opens}};
        if (plan.argv) {
            item["argv"] = nlohmann::json::array();
            for (const auto& argument : *plan.argv)
                item["argv"].push_back(masked(argument));
        }
        if (plan.setup)
            item["setup"] = *plan.setup;
        // Gives "{port}" for whatever number was chosen, so the expected text shows that a plan
        // has a port, not which one.
        if (plan.port)
            item["port"] = masked(portText);
        // The "env" object comes into being with the first variable, so a plan without any has no
        // such key.
        for (const auto& [name, value] : plan.env)
            item["env"][name] = masked(value);
        list.push_back(item);
    }
    return list.dump();
}

// Takes the same steps for each test: reads the configuration afresh, then plans with the fixed
// shell. Without a path, the plans are for the project as a whole.
std::vector<Plan> plansOf(const fs::path& root, const std::optional<std::string>& path = std::nullopt)
{
    return plans(root, path, readConfiguration(root), shell);
}

// Gives s0 to s19, each of which would make a plan of its own, far more than detection may return.
Files twentyFlaskFolders()
{
    Files files;
    for (int index = 0; index < 20; ++index)
        files["s" + std::to_string(index) + "/app.py"] = "app = Flask(__name__)";
    return files;
}

} // namespace

// The cases show the order of decisions. An HTML page given as path wins over the configuration;
// usable services in the configuration win over detection; detection looks at the project folder
// and, when that gives nothing, at its sub-folders; a static plan of the whole project is what
// remains. In each expected list exactly one plan opens.
TEST(PreviewPlans, ChoosesPlansFromConfigurationOrFiles)
{
    // The files are all that a case puts on disk. The page docs/Index.HTML, for example, is only
    // named as a path and does not exist.
    struct Case {
        const char* name;
        Files files;
        std::optional<std::string> path;
        const char* expected;
    };
    // In the first case four entries give three plans. "../outside" leaves the project and is
    // dropped, "/web" is read as a folder inside the project, and "." takes its name from the
    // project folder. Port 3000 stays with its command, while the static site's 4000 does not
    // appear in its plan. No entry says what opens, so the last one does.
    const Case cases[] = {
        {"command entries: only the last opens by default, climbing out is skipped, port kept for commands",
         {{".ambrel/preview.json", R"({"services":[
             {"command":"api --serve","port":3000,"cwd":"api"},
             {"cwd":"../outside","command":"evil"},
             {"name":"site","cwd":"/web","port":4000},
             {"command":"web --dev","cwd":"."}]})"}},
         std::nullopt,
         R"([{"argv":["/bin/bash","-lc","api --serve"],"cwd":"api","kind":"custom","name":"api","opens":false,"port":"{port}"},)"
         R"({"cwd":"web","kind":"static","name":"site","opens":false},)"
         R"({"argv":["/bin/bash","-lc","web --dev"],"cwd":"","kind":"custom","name":"project","opens":true}])"},
        {"entries all closed: the last built opens; an empty cwd is the project",
         {{".ambrel/preview.json", R"({"services":[{"command":"a","open":false,"cwd":""},{"command":"b","open":false},{"cwd":"../x"}]})"}},
         std::nullopt,
         R"([{"argv":["/bin/bash","-lc","a"],"cwd":"","kind":"custom","name":"project","opens":false},)"
         R"({"argv":["/bin/bash","-lc","b"],"cwd":"","kind":"custom","name":"project","opens":true}])"},
        {"empty services go on to detection",
         {{".ambrel/preview.json", R"({"services":[]})"}, {"index.html", "<p>"}},
         std::nullopt, R"([{"cwd":"","kind":"static","name":"project","opens":true}])"},
        {"a number among the services ignores them all",
         {{".ambrel/preview.json", R"({"services":[{"command":"a"},7]})"}},
         std::nullopt, R"([{"cwd":"","kind":"static","name":"project","opens":true}])"},
        {"an HTML page in capitals wins over the configuration",
         {{".ambrel/preview.json", R"({"services":[{"command":"a"}]})"}},
         "docs/Index.HTML", R"([{"cwd":"","kind":"static","name":"web","opens":true}])"},
        {"node: dev before start, pnpm over yarn, no setup with node_modules, react among dev dependencies",
         {{"package.json", R"({"scripts":{"start":"s","dev":"d"},"devDependencies":{"react":"18"}})"},
          {"yarn.lock", ""}, {"pnpm-lock.yaml", ""}, {"node_modules/", ""}},
         std::nullopt, R"([{"argv":["pnpm","run","dev"],"cwd":"","kind":"web","name":"project","opens":true}])"},
        {"node: main file without scripts, npm installing",
         {{"package.json", R"({"main":"server.js","dependencies":{"express":"4"}})"}, {"server.js", ""}},
         std::nullopt,
         R"([{"argv":["node","server.js"],"cwd":"","kind":"node","name":"project","opens":true,"setup":["npm","install"]}])"},
        {"node: scripts not all text and no main fall through to Python",
         {{"package.json", R"({"scripts":{"dev":"d","x":1}})"}, {"server.py", "httpd.serve_forever()"}},
         std::nullopt, R"([{"argv":["python3","server.py"],"cwd":"","kind":"python","name":"project","opens":true}])"},
        {"Flask wins over gradio in app.py, main.py unread",
         {{"app.py", "import gradio\napp = Flask(__name__)"}, {"main.py", "import streamlit"}},
         std::nullopt,
         R"([{"argv":["python3","-m","flask","--app","app","run","--host","127.0.0.1","--port","{port}"],)"
         R"("cwd":"","kind":"flask","name":"project","opens":true,"port":"{port}"}])"},
        {"app/main.py is the module app.main, with the project's virtual environment",
         {{"app/main.py", "app = FastAPI()"}, {".venv/bin/python", ""}},
         std::nullopt,
         R"([{"argv":["{root}/.venv/bin/python","-m","uvicorn","app.main:app","--host","127.0.0.1","--port","{port}"],)"
         R"("cwd":"","kind":"fastapi","name":"project","opens":true,"port":"{port}"}])"},
        {"gradio gets its port through the environment",
         {{"main.py", "import gradio as gr"}},
         std::nullopt,
         R"([{"argv":["python3","main.py"],"cwd":"","env":{"GRADIO_SERVER_NAME":"127.0.0.1","GRADIO_SERVER_PORT":"{port}"},)"
         R"("kind":"gradio","name":"project","opens":true,"port":"{port}"}])"},
        {"sub-folders: web before api, the web kind opens",
         {{"api/app.py", "app = Flask(__name__)"}, {"web/package.json", R"({"scripts":{"dev":"vite"},"devDependencies":{"vite":"5"}})"},
          {"web/node_modules/", ""}},
         std::nullopt,
         R"([{"argv":["npm","run","dev"],"cwd":"web","kind":"web","name":"web","opens":true},)"
         R"({"argv":["python3","-m","flask","--app","app","run","--host","127.0.0.1","--port","{port}"],)"
         R"("cwd":"api","kind":"flask","name":"api","opens":false,"port":"{port}"}])"},
        {"sub-folders: preferred names first, then plain order; hidden and never-scanned folders skipped",
         {{"z/server.py", "serve_forever"}, {"Frontend/server.py", "serve_forever"}, {"server/server.py", "serve_forever"},
          {".hidden/server.py", "serve_forever"}, {"node_modules/server.py", "serve_forever"}},
         std::nullopt,
         R"([{"argv":["python3","server.py"],"cwd":"Frontend","kind":"python","name":"Frontend","opens":true},)"
         R"({"argv":["python3","server.py"],"cwd":"server","kind":"python","name":"server","opens":false},)"
         R"({"argv":["python3","server.py"],"cwd":"z","kind":"python","name":"z","opens":false}])"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryFolder temporary;
        // The fixed folder name matters: plans for the project itself are named after it, hence
        // "project" in the expected texts.
        const fs::path root = temporary.path() / "project";
        fs::create_directories(root);
        writeFiles(root, testCase.files);
        // A file created through a stream has no execute permission, which a real interpreter
        // would have, so it is added here.
        if (fs::exists(root / ".venv/bin/python"))
            fs::permissions(root / ".venv/bin/python", fs::perms::owner_all);
        std::string expected = testCase.expected;
        // Only known at run time, as the temporary folder differs each time. Just the first
        // "{root}" is replaced, so a case can use it once; 6 is its length.
        if (auto at = expected.find("{root}"); at != std::string::npos)
            expected.replace(at, 6, root.string());
        EXPECT_EQ(plansJSON(plansOf(root, testCase.path), root), expected);
    }
}

TEST(PreviewPlans, DetectionStopsAtFourPlans)
{
    TestSupport::TemporaryFolder temporary;
    writeFiles(temporary.path(), twentyFlaskFolders());
    const auto result = plansOf(temporary.path());
    // Stops the test on a wrong count, since front() on an empty list would be undefined.
    ASSERT_EQ(result.size(), 4u);
    EXPECT_TRUE(result.front().opens);
}

TEST(PreviewPlans, DjangoOnATakenPortUsesAnotherOne)
{
    TestSupport::TemporaryFolder temporary;
    // The name manage.py is enough to be taken for Django; the file is empty.
    writeFiles(temporary.path(), {{"manage.py", ""}});
    boost::asio::io_context context;
    // Stays alive until the test ends, so the port is still held while the plan picks its own.
    // Binding is enough to hold it; nothing needs to listen.
    boost::asio::ip::tcp::acceptor holder(context);
    boost::system::error_code error;
    holder.open(boost::asio::ip::tcp::v4(), error);
    holder.bind({boost::asio::ip::address_v4::loopback(), 8000}, error); // Taken already is as good.

    const auto plan = detectPlan(temporary.path());
    // All three are optional and are dereferenced below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(plan && plan->port && plan->argv);
    EXPECT_NE(*plan->port, 8000);
    EXPECT_EQ(plan->kind, "django");
    // Django takes address and port as one argument at the end, and it must carry the same port as
    // the plan.
    EXPECT_EQ(plan->argv->back(), "127.0.0.1:" + std::to_string(*plan->port));
}

TEST(PreviewPlans, ReadsBeforeCommandsAndHashesTheBytesRead)
{
    struct Case {
        const char* json;
        std::vector<std::string> expected;
    };
    // Empty commands are dropped one by one, but a single entry that is not text discards the
    // whole list, and so does a value that is no list. An array at the top or text that is no JSON
    // gives no commands either.
    const Case cases[] = {
        {R"({"before":["","systemctl start redis-server"]})", {"systemctl start redis-server"}},
        {R"({"before":"make"})", {}},
        {R"({"before":["make",3]})", {}},
        {R"([1])", {}},
        {R"(not json)", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        TestSupport::TemporaryFolder temporary;
        writeFiles(temporary.path(), {{".ambrel/preview.json", testCase.json}});
        const auto configuration = readConfiguration(temporary.path());
        // Even text that cannot be parsed yields a configuration, since reading only collects
        // bytes and digest; making sense of them is left to beforeCommands.
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->bytes, testCase.json);
        // Only the length of the digest is checked, not its value.
        EXPECT_EQ(configuration->digest.size(), 64u);
        EXPECT_EQ(beforeCommands(*configuration), testCase.expected);
    }
    // A missing file gives no configuration at all, unlike a broken one above.
    TestSupport::TemporaryFolder empty;
    EXPECT_FALSE(readConfiguration(empty.path()));
}

TEST(PreviewPlans, ReadsTheConfigurationOnlyFromARegularFile)
{
    TestSupport::TemporaryFolder temporary;
    // The link's target holds valid JSON, so a refusal can only come from its being a link. In the
    // second project preview.json is itself a folder, made by the trailing slash.
    writeFiles(temporary.path(), {{"elsewhere.json", R"({"services":[]})"}, {"linked/.ambrel/", ""},
        {"folder/.ambrel/preview.json/", ""}});
    // Needs linked/.ambrel to exist already. This form throws when the link cannot be made, so the
    // check below cannot pass merely because nothing is there.
    fs::create_symlink(temporary.path() / "elsewhere.json", configurationFile(temporary.path() / "linked"));
    EXPECT_FALSE(readConfiguration(temporary.path() / "linked"));
    EXPECT_FALSE(readConfiguration(temporary.path() / "folder"));
}

TEST(PreviewPlans, AdvisesOnDatabasesTheLogCouldNotReach)
{
    const std::string postgres = "The backend can't reach PostgreSQL on the Mac. Start it there first (e.g. systemctl start "
                                 "postgresql), or add \"before\": [\"systemctl start postgresql\"] to the project's "
                                 ".ambrel/preview.json so previews start it automatically.";
    struct Case {
        std::string log;
        std::optional<std::string> expected;
    };
    // A hint needs both a failure and a sign of which database it was: the port in the PostgreSQL
    // case, the name for Redis. "connection refused by upstream" names none, and the bare MySQL
    // error code without the "Access denied" sentence is not enough. The last log starts with the
    // same refusal that gives a hint in the first case, but 6000 characters follow it, so it lies
    // outside the part that is read.
    const Case cases[] = {
        {"npm start\nError: connect ECONNREFUSED 127.0.0.1:5432\n    at TCPConnectWrap", postgres},
        {"ER_ACCESS_DENIED_ERROR: Access denied for user 'root'@'localhost'",
         "The backend reached MySQL but the username or password is wrong. Check the project's database settings "
         "(.env etc.)."},
        {"redis: Connection refused", std::string("The backend can't reach Redis on the Mac. Start it there first (e.g. "
                                                  "systemctl start redis-server), or add \"before\": [\"systemctl start "
                                                  "redis-server\"] to the project's .ambrel/preview.json so previews "
                                                  "start it automatically.")},
        {"MongoServerSelectionError: connect ECONNREFUSED 127.0.0.1:27017",
         std::string("The backend can't reach MongoDB on the Mac. Start it there first (e.g. systemctl start mongod), "
                     "or add \"before\": [\"systemctl start mongod\"] to the project's .ambrel/preview.json so previews "
                     "start it automatically.")},
        {"connection refused by upstream", std::nullopt},
        {"ER_ACCESS_DENIED_ERROR", std::nullopt},
        // Only the end of a long log is read.
        {"ECONNREFUSED 127.0.0.1:5432\n" + std::string(6000, 'x'), std::nullopt},
    };
    for (const Case& testCase : cases) {
        // Cut to 60 characters, because the last log would otherwise fill the failure message.
        SCOPED_TRACE(testCase.log.substr(0, 60));
        EXPECT_EQ(databaseHint(testCase.log), testCase.expected);
    }
}

} // namespace PreviewPlansTests
