/*
 * Works out what a project's preview has to run, as a list of plans, without starting anything.
 * plans tries its sources in order: an HTML page path, the project's configuration, detection in
 * the root, detection in the subfolders, and at last a static site. Detection goes by the files
 * present and, for Python, by phrases in their text; freePort supplies port numbers where a
 * command line or environment must name one. readConfiguration returns the bytes with their
 * digest, and later parsing uses those same bytes, so both concern the same content. databaseHint
 * stands apart and turns log text into advice.
 */
#include "Ambrel/Tunnels/PreviewPlans.hpp"

#include "AmbrelProtocol/FileRequests.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

namespace Ambrel::Tunnels::PreviewPlans {

namespace {

namespace fs = std::filesystem;
using Foundation::JSONValue;

// Applied after sorting by preference, so a project with many folders costs a bounded number of
// checks and the likeliest folders are still seen.
constexpr std::size_t maxScannedFolders = 12;
constexpr std::size_t maxDetectedPlans = 4;
// Puts other names behind the 14 preferred ones, whose ranks are 0 to 13.
constexpr std::size_t unpreferredRank = 99;
constexpr std::int64_t fallbackPort = 8765;
constexpr std::size_t hintedLogCharacters = 6000;

constexpr std::array<std::string_view, 6> neverScannedFolders{"node_modules", "dist", "build", "venv", ".venv", "docs"};
// The position is the rank that preferenceRank returns, so reordering changes which folders are
// scanned first.
constexpr std::array<std::string_view, 14> preferredFolders{"frontend", "front", "web", "client", "ui", "app", "site",
    "www", "admin", "server", "backend", "api", "service", "services"};
constexpr std::array<std::string_view, 9> webFrameworkPackages{
    "vite", "vue", "react-scripts", "next", "nuxt", "@sveltejs/kit", "astro", "@angular/core", "react"};
// In order of preference: nodePlan takes the first one that the package defines.
constexpr std::array<std::string_view, 4> packageScripts{"dev", "start", "serve", "preview"};
// Tried in this order; the first file whose text pythonPlan recognises wins, not the first that
// exists.
constexpr std::array<std::string_view, 6> pythonEntryFiles{
    "app.py", "main.py", "server.py", "api.py", "streamlit_app.py", "app/main.py"};
// Searched for in lower-cased log text, so each phrase must be lower case.
constexpr std::array<std::string_view, 6> connectionFailures{
    "econnrefused", "connection refused", "can't connect", "could not connect", "connect error", "access denied"};

struct Database {
    std::string_view name;
    std::vector<std::string_view> keywords;
    std::string_view startCommand;
};

const std::vector<Database>& databases()
{
    // The order decides when a log names several databases: the first match is the one reported.
    // Keywords must be lower case, like the text they are searched in.
    static const std::vector<Database> list{
        {"MySQL", {"3306", "mysql", "er_access_denied", "can't connect to mysql"}, "systemctl start mariadb"},
        {"PostgreSQL", {"5432", "postgres", "psql"}, "systemctl start postgresql"},
        {"Redis", {"6379", "redis"}, "systemctl start redis-server"},
        {"MongoDB", {"27017", "mongo"}, "systemctl start mongod"},
    };
    return list;
}

template <typename List>
bool listHolds(const List& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool isPresent(const fs::path& path)
{
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    return fs::exists(path, error);
}

// The bytes of a regular file. Anything else reads as absent, a link in the last place too: a
// FIFO under a read name must not hold the preview runner until someone writes to it.
std::optional<std::string> readFileBytes(const fs::path& path)
{
    // A bare file name has no parent, so it is looked up in the current folder.
    const fs::path folderPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // O_PATH gives a handle that serves for lookups only and needs no read permission on the
    // folder.
    const Platform::UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto file = folder ? Platform::openEntryBeneath(folder.get(), path.filename()) : std::nullopt;
    if (!file || file->isFolder)
        return std::nullopt;
    return Platform::readAt(file->descriptor.get(), 0, static_cast<std::size_t>(file->size));
}

std::optional<JSONValue> parsedObject(std::string_view text)
{
    try {
        JSONValue value = JSONValue::parse(text);
        if (value.kind() != JSONValue::Kind::Object)
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt; // A file that is not JSON counts as absent.
    }
}

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

std::optional<std::int64_t> wholeNumberMember(const JSONValue& object, std::string_view key)
{
    auto member = object[key];
    if (!member)
        return std::nullopt;
    auto number = member->doubleValue();
    auto whole = member->intValue();
    // Turns away fractions: were 3000.5 read as the integer 3000, comparing 3000.0 with 3000.5
    // would fail, while 3000.0 passes.
    if (!number || !whole || static_cast<double>(*whole) != *number)
        return std::nullopt;
    return whole;
}

// Without a trailing separator, so that its last component is its name.
fs::path standardized(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    // For "/work/site/." the normal form is "/work/site/", whose file name is empty; its parent
    // path is "/work/site". The root has no name to recover and stays as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

std::string lastComponent(const fs::path& folder)
{
    return standardized(folder).filename().string();
}

// Compares whole components, so "/work/site2" is not inside "/work/site", which a comparison of
// text prefixes would claim. A folder is inside itself. Both paths must be standardised
// beforehand, since ".." is not interpreted here.
bool isAtOrInside(const fs::path& folder, const fs::path& root)
{
    auto folderPart = folder.begin();
    for (const auto& rootPart : root) {
        if (folderPart == folder.end() || *folderPart != rootPart)
            return false;
        ++folderPart;
    }
    return true;
}

// "cwd" is appended as a relative path even when it begins with "/".
fs::path serviceFolder(const fs::path& root, const std::optional<std::string>& cwd)
{
    std::string relative = cwd.value_or("");
    // Joining an absolute path would replace the root: root / "/web" is "/web". With the slash
    // erased it becomes the root's "web" folder. For an empty text or "//" the search finds
    // nothing, everything is erased, and the root itself is used.
    relative.erase(0, relative.find_first_not_of('/'));
    if (relative.empty())
        return standardized(root);
    return standardized(root / relative);
}

std::optional<std::vector<JSONValue>> servicesOf(const JSONValue& configuration)
{
    auto services = configuration["services"];
    if (!services)
        return std::nullopt;
    auto elements = services->arrayValue();
    if (!elements)
        return std::nullopt;
    // All or nothing: one element that is not an object makes the list count as absent, and plans
    // goes on to detection.
    for (const auto& element : *elements)
        if (element.kind() != JSONValue::Kind::Object)
            return std::nullopt;
    return elements;
}

Plan configuredPlan(const JSONValue& entry, fs::path folder, bool opensByDefault, const std::string& shell)
{
    // Braced initialisers are evaluated in order, so lastComponent reads the folder before cwd
    // moves it away.
    Plan plan{.name = stringMember(entry, "name").value_or(lastComponent(folder)), .cwd = std::move(folder)};
    auto open = entry["open"];
    // An "open" that is missing or not a boolean leaves the caller's default in force.
    plan.opens = (open ? open->boolValue() : std::nullopt).value_or(opensByDefault);
    auto command = stringMember(entry, "command");
    // An entry without a command is a folder to be served as it is, so its "port" is not read.
    if (!command || command->empty()) {
        plan.kind = "static";
        return plan;
    }
    plan.kind = "custom";
    // The command is one argument that the shell parses, so pipes and "&&" work in it; "-l" asks
    // for a login shell.
    plan.argv = std::vector<std::string>{shell, "-lc", *command};
    plan.port = wholeNumberMember(entry, "port");
    return plan;
}

std::set<std::string> objectKeys(const JSONValue& object, std::string_view key)
{
    std::set<std::string> keys;
    auto member = object[key];
    auto members = member ? member->objectValue() : std::nullopt;
    if (!members)
        return keys;
    for (const auto& [name, value] : *members)
        keys.insert(name);
    return keys;
}

std::map<std::string, std::string> stringScripts(const JSONValue& package)
{
    std::map<std::string, std::string> scripts;
    auto member = package["scripts"];
    auto members = member ? member->objectValue() : std::nullopt;
    if (!members)
        return scripts;
    for (const auto& [name, value] : *members) {
        auto text = value.stringValue();
        // One script that is not a string discards them all, and nodePlan then falls back to
        // "main".
        if (!text)
            return {};
        scripts.emplace(name, *text);
    }
    return scripts;
}

// Judges by the lock file a manager leaves behind. With several present the first check wins:
// pnpm, then yarn, then bun; with none it is npm.
std::string packageManager(const fs::path& folder)
{
    if (isPresent(folder / "pnpm-lock.yaml"))
        return "pnpm";
    if (isPresent(folder / "yarn.lock"))
        return "yarn";
    if (isPresent(folder / "bun.lockb") || isPresent(folder / "bun.lock"))
        return "bun";
    return "npm";
}

std::optional<Plan> nodePlan(const fs::path& folder, const std::string& name)
{
    auto text = readFileBytes(folder / "package.json");
    auto package = text ? parsedObject(*text) : std::nullopt;
    if (!package)
        return std::nullopt;
    std::set<std::string> dependencies = objectKeys(*package, "dependencies");
    dependencies.merge(objectKeys(*package, "devDependencies"));
    // A framework counts whether it is listed under "dependencies" or "devDependencies". The kind
    // matters later, when subfolderPlans chooses which plan to open.
    const bool web = std::any_of(webFrameworkPackages.begin(), webFrameworkPackages.end(),
                                 [&](std::string_view framework) { return dependencies.contains(std::string(framework)); });
    const std::string manager = packageManager(folder);
    Plan plan{.name = name, .kind = web ? "web" : "node", .cwd = folder};
    // Without this check, the install step would be part of each preview, even for a project that
    // already has its packages.
    if (!isPresent(folder / "node_modules"))
        plan.setup = std::vector<std::string>{manager, "install"};
    const auto scripts = stringScripts(*package);
    for (std::string_view script : packageScripts) {
        if (!scripts.contains(std::string(script)))
            continue;
        plan.argv = std::vector<std::string>{manager, "run", std::string(script)};
        return plan;
    }
    // Reached when none of the four scripts exists. The kind goes back to "node" even if a web
    // framework was found, because node runs the file directly.
    auto main = stringMember(*package, "main");
    if (main && isPresent(folder / *main)) {
        plan.kind = "node";
        plan.argv = std::vector<std::string>{"node", *main};
        return plan;
    }
    // A package with nothing to run yields no plan, so detectPlan still tries the Python files in
    // the same folder.
    return std::nullopt;
}

std::string pythonInterpreter(const fs::path& folder)
{
    // A virtual environment's interpreter sees the packages installed for the project, so it goes
    // before the python3 found on the path.
    for (const char* candidate : {".venv/bin/python", "venv/bin/python"})
        if (isPresent(folder / candidate))
            return (folder / candidate).string();
    return "python3";
}

std::string moduleName(std::string_view file)
{
    // Turns "app/main.py" into "app/main" and then "app.main", the form in which Python imports
    // it.
    std::string module(file.substr(0, file.rfind('.')));
    std::replace(module.begin(), module.end(), '/', '.');
    return module;
}

// The plan of one Python entry file, when its text shows what serves it.
std::optional<Plan> pythonPlan(const Plan& base, const std::string& python, std::string_view file, std::string_view text)
{
    const std::string entry(file);
    const std::string module = moduleName(file);
    Plan plan = base;
    // Records the port in the plan as well as returning its text, so the command line and
    // plan.port cannot disagree. Call it once per plan, as a second call may choose another port.
    auto portText = [&plan](std::int64_t preferred) {
        plan.port = freePort(preferred);
        return std::to_string(*plan.port);
    };
    // The order of these checks matters. A Flask script often calls "app.run(" too, so the broad
    // ".run(" test has to come last, or such a script would be started as plain Python.
    if (contains(text, "import streamlit")) {
        plan.kind = "streamlit";
        plan.argv = std::vector<std::string>{python, "-m", "streamlit", "run", entry, "--server.port", portText(8501),
                                             "--server.headless", "true"};
    } else if (contains(text, "FastAPI(")) {
        plan.kind = "fastapi";
        // uvicorn wants module and variable, so app/main.py becomes "app.main:app"; the
        // application object has to be called app.
        plan.argv = std::vector<std::string>{
            python, "-m", "uvicorn", module + ":app", "--host", "127.0.0.1", "--port", portText(8000)};
    } else if (contains(text, "Flask(")) {
        plan.kind = "flask";
        plan.argv = std::vector<std::string>{
            python, "-m", "flask", "--app", module, "run", "--host", "127.0.0.1", "--port", portText(5000)};
    } else if (contains(text, "import gradio")) {
        plan.kind = "gradio";
        const std::string port = portText(7860);
        plan.argv = std::vector<std::string>{python, entry};
        // The script is started directly and takes no port argument, so the port and address reach
        // Gradio through its environment.
        plan.env = {{"GRADIO_SERVER_PORT", port}, {"GRADIO_SERVER_NAME", "127.0.0.1"}};
    } else if (contains(text, "http.server") || contains(text, ".run(") || contains(text, "serve_forever")) {
        // No port is chosen here, since the script binds one of its own.
        plan.kind = "python";
        plan.argv = std::vector<std::string>{python, entry};
    } else {
        return std::nullopt;
    }
    return plan;
}

std::size_t preferenceRank(const std::string& name)
{
    // Makes the ranking ignore case: "Frontend" gets rank 0 like "frontend".
    const std::string lower = Foundation::UnicodeText::lowercased(name);
    auto found = std::find(preferredFolders.begin(), preferredFolders.end(), lower);
    return found == preferredFolders.end() ? unpreferredRank
                                           : static_cast<std::size_t>(std::distance(preferredFolders.begin(), found));
}

std::vector<fs::path> scannedSubfolders(const fs::path& root)
{
    std::vector<std::pair<std::size_t, std::string>> folders;
    std::error_code error;
    // An error ends the walk without throwing, and the folders found until then are used.
    for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code typeError;
        if (name.starts_with('.') || listHolds(neverScannedFolders, name) || !entry->is_directory(typeError))
            continue;
        folders.emplace_back(preferenceRank(name), name);
    }
    // Sorts by rank and then by name, so the result does not depend on the order the directory
    // lists them in: "web" (2) comes before "api" (11), and unlisted names follow alphabetically
    // at 99.
    std::sort(folders.begin(), folders.end());
    std::vector<fs::path> paths;
    for (const auto& [rank, name] : folders) {
        if (paths.size() == maxScannedFolders)
            break;
        paths.push_back(root / name);
    }
    return paths;
}

std::vector<Plan> subfolderPlans(const fs::path& root)
{
    std::vector<Plan> found;
    for (const auto& folder : scannedSubfolders(root)) {
        if (auto plan = detectPlan(folder))
            found.push_back(std::move(*plan));
        if (found.size() == maxDetectedPlans)
            break;
    }
    if (found.empty())
        return found;
    // Picks the plan to open: the first "web", else the first "node", else the first of all. With
    // a "node" plan in front/ and a "web" plan in web/, the second is opened although front/ ranks
    // higher.
    auto opening = std::find_if(found.begin(), found.end(), [](const Plan& plan) { return plan.kind == "web"; });
    if (opening == found.end())
        opening = std::find_if(found.begin(), found.end(), [](const Plan& plan) { return plan.kind == "node"; });
    if (opening == found.end())
        opening = found.begin();
    opening->opens = true;
    return found;
}

Plan staticPlan(std::string name, fs::path folder)
{
    return Plan{.name = std::move(name), .kind = "static", .cwd = std::move(folder), .opens = true};
}

std::optional<std::int64_t> boundPort(std::int64_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::optional<std::int64_t> result;
    // getsockname overwrites the address with the bound one: port 0 comes back as the number the
    // system picked, 8000 as 8000.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        result = ntohs(address.sin_port);
    ::close(socket);
    return result;
}

} // namespace

fs::path configurationFile(const fs::path& root)
{
    return root / ".ambrel" / "preview.json";
}

std::optional<Configuration> readConfiguration(const fs::path& root)
{
    auto bytes = readFileBytes(configurationFile(root));
    if (!bytes)
        return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    // Computed while the bytes are still in place, because data points into them and the next
    // statement moves them.
    std::string digest = Foundation::hexText(Platform::sha256({data, bytes->size()}));
    return Configuration{std::move(*bytes), std::move(digest)};
}

std::vector<Plan> plans(const fs::path& root, const std::optional<std::string>& path,
                        const std::optional<Configuration>& configuration, const std::string& shell)
{
    // An HTML page needs no process, so the request for one goes before even the project's
    // configuration.
    if (path && AmbrelProtocol::isHTMLPagePath(*path))
        return {staticPlan("web", root)};
    if (configuration) {
        // A configuration that cannot be used, or whose services all lie outside the root, falls
        // through to detection instead of leaving no preview.
        auto configured = configuredPlans(root, *configuration, shell);
        if (configured && !configured->empty())
            return std::move(*configured);
    }
    if (auto plan = detectPlan(root)) {
        // detectPlan leaves this to its callers, because only they know whether the plan stands
        // alone or among others.
        plan->opens = true;
        return {std::move(*plan)};
    }
    auto found = subfolderPlans(root);
    if (!found.empty())
        return found;
    // Last resort, so the result always holds at least one plan.
    return {staticPlan(lastComponent(root), root)};
}

std::optional<std::vector<Plan>> configuredPlans(const fs::path& root, const Configuration& configuration,
                                                 const std::string& shell)
{
    auto document = parsedObject(configuration.bytes);
    auto services = document ? servicesOf(*document) : std::nullopt;
    if (!services)
        return std::nullopt;
    const fs::path standardRoot = standardized(root);
    std::vector<Plan> built;
    for (std::size_t index = 0; index < services->size(); ++index) {
        const JSONValue& entry = (*services)[index];
        fs::path folder = serviceFolder(standardRoot, stringMember(entry, "cwd"));
        // Skips a service whose "cwd" leads out of the project, such as "../other"; the remaining
        // services are kept.
        if (!isAtOrInside(folder, standardRoot))
            continue;
        // The last listed service opens unless its entry says otherwise. The index counts listed
        // entries, including skipped ones.
        built.push_back(configuredPlan(entry, std::move(folder), index + 1 == services->size(), shell));
    }
    // Covers lists where nothing opens. If the second of two services is skipped, the first was
    // built with a default of false, as 0 + 1 is not 2, and is opened here.
    const bool anyOpens = std::any_of(built.begin(), built.end(), [](const Plan& plan) { return plan.opens; });
    if (!built.empty() && !anyOpens)
        built.back().opens = true;
    return built;
}

std::vector<std::string> beforeCommands(const Configuration& configuration)
{
    auto document = parsedObject(configuration.bytes);
    auto before = document ? (*document)["before"] : std::nullopt;
    auto elements = before ? before->arrayValue() : std::nullopt;
    if (!elements)
        return {};
    std::vector<std::string> commands;
    for (const auto& element : *elements) {
        auto command = element.stringValue();
        // One element that is not a string cancels the whole list, so a sequence of commands is
        // not run with a gap in it.
        if (!command)
            return {};
        if (!command->empty())
            commands.push_back(std::move(*command));
    }
    return commands;
}

std::optional<Plan> detectPlan(const fs::path& folder)
{
    const std::string name = lastComponent(folder);
    if (isPresent(folder / "package.json"))
        if (auto plan = nodePlan(folder, name))
            return plan;
    const std::string python = pythonInterpreter(folder);
    Plan base{.name = name, .cwd = folder};
    // Goes before the entry files, so a Django project that also has an app.py is still started
    // through manage.py.
    if (isPresent(folder / "manage.py")) {
        base.kind = "django";
        base.port = freePort(8000);
        base.argv = std::vector<std::string>{python, "manage.py", "runserver", "127.0.0.1:" + std::to_string(*base.port)};
        return base;
    }
    for (std::string_view file : pythonEntryFiles) {
        const fs::path entry = folder / file;
        if (!isPresent(entry))
            continue;
        // A file that cannot be read counts as empty text, which matches no framework, so the next
        // name is tried.
        const std::string text = readFileBytes(entry).value_or("");
        if (auto plan = pythonPlan(base, python, file, text))
            return plan;
    }
    return std::nullopt;
}

// Keeps a framework's usual port when it can be bound: freePort(8000) gives 8000, or a port the
// system picks if 8000 is taken.
std::int64_t freePort(std::int64_t preferred)
{
    if (boundPort(preferred))
        return preferred;
    return ephemeralPort();
}

std::int64_t ephemeralPort()
{
    // Binding port 0 asks the system for an unused port; the fallback applies when no socket can
    // be created or bound.
    return boundPort(0).value_or(fallbackPort);
}

std::optional<std::string> databaseHint(std::string_view log)
{
    using namespace Foundation::UnicodeText;
    // Looks at the end of the log only, so a failure that much later output has followed no longer
    // gives a hint.
    const std::string text = lowercased(suffixCharacters(log, hintedLogCharacters));
    const bool failed = std::any_of(connectionFailures.begin(), connectionFailures.end(),
                                    [&](std::string_view phrase) { return contains(text, phrase); });
    if (!failed)
        return std::nullopt;
    for (const Database& database : databases()) {
        const bool named = std::any_of(database.keywords.begin(), database.keywords.end(),
                                       [&](std::string_view keyword) { return contains(text, keyword); });
        if (!named)
            continue;
        const std::string name(database.name);
        const std::string command(database.startCommand);
        // Being refused for its credentials means the server is running, so advice to start it
        // would mislead.
        if (contains(text, "access denied") || contains(text, "er_access_denied"))
            return "The backend reached " + name
                + " but the username or password is wrong. Check the project's database settings (.env etc.).";
        return "The backend can't reach " + name + " on the Mac. Start it there first (e.g. " + command
            + "), or add \"before\": [\"" + command + "\"] to the project's .ambrel/preview.json so previews start it"
            + " automatically.";
    }
    // A connection failed but no listed database is named, so there is nothing definite to advise.
    return std::nullopt;
}

} // namespace Ambrel::Tunnels::PreviewPlans
