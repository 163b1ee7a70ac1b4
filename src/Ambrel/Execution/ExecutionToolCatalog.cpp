/*
 * Builds the JSON descriptors of the execution tools out of a few schema helpers. typed and oneOf
 * make the schema of one property, descriptor wraps a name, a text and its properties into a
 * closed object schema, and two list builders assemble the results. The public functions keep
 * their lists in function-local statics, so the first call does the building and later calls
 * return the same object. The full list holds a copy of the iOS descriptors behind the general
 * ones.
 */
#include "Ambrel/Execution/ExecutionToolCatalog.hpp"

#include <initializer_list>
#include <string>

namespace Ambrel::Execution {

namespace {

using Foundation::JSONValue;

// Constrains the JSON type and nothing else: typed("string") gives {"type":"string"}. Limits such
// as the 64 KiB of vm_write_file are therefore told to agents in the description alone.
JSONValue typed(const char* type)
{
    return JSONValue::object({{"type", type}});
}

// The type is fixed to string, so the values must be strings too, or no argument could match both
// type and enum. For example, oneOf({"run", "inspect"}) accepts exactly those two words.
JSONValue oneOf(std::initializer_list<JSONValue> values)
{
    return JSONValue::object({{"type", "string"}, {"enum", JSONValue::array(values)}});
}

// Agents may pass nothing beyond the listed properties.
JSONValue descriptor(const char* name, const char* description, JSONValue::Object properties,
                     std::initializer_list<JSONValue> required)
{
    // Every name in required must also be a key of properties: with additionalProperties false, a
    // required name that is not listed would give a schema that no arguments can satisfy.
    return JSONValue::object({
        {"name", name},
        {"description", description},
        {"inputSchema", JSONValue::object({
                            {"type", "object"},
                            {"properties", JSONValue(std::move(properties))},
                            {"required", JSONValue::array(required)},
                            {"additionalProperties", false},
                        })},
    });
}

// In all three tools action is the one required property, because the use of the others depends on
// the action chosen. The schema does not express that link: {"action":"install"} without appPath
// is valid against it. The texts also refer to each other: ios_automation sends agents to the
// job_status action of ios_environment, so renaming either means changing both descriptors.
JSONValue::Array iosTools()
{
    return {
        descriptor("ios_environment",
                   "Manage iOS testing on this session's execution Mac. status reports Xcode, installed iOS runtimes, "
                   "device types and Maestro. install_maestro/download_runtime are explicit machine setup operations: "
                   "use only when the user asks to set up iOS testing; install_java downloads checksum-verified "
                   "app-managed Java 17 without changing system Java; never accept Apple licenses or install Java "
                   "silently. open_xcode_store opens the executing Mac App Store for Xcode when needed. They return "
                   "processId: poll job_status until exitCode is non-null, then check it is zero. Never repeat on "
                   "reconnect. retry=true requires a new explicit user retry request. Java 17+ is required by Maestro.",
                   {{"action", oneOf({"status", "install_maestro", "install_java", "download_runtime",
                                      "open_xcode_store", "job_status", "job_stop"})},
                    {"version", typed("string")},
                    {"processId", typed("string")},
                    {"retry", typed("boolean")}},
                   {"action"}),
        descriptor("ios_simulator",
                   "Use only this project's persistent iOS Simulator. Inspect environment first. create requires "
                   "installed runtime and deviceType identifiers and reuses the existing project device; never creates "
                   "another on reconnect. boot returns a job; poll it. install requires a simulator .app built INSIDE "
                   "the project (use project-local DerivedData/build output). launch accepts an app previously "
                   "installed through this tool. screenshot returns a real image to the model plus an original PNG "
                   "path in project cache. Never substitute another user's or booted device. No erase/reset/delete "
                   "action is provided.",
                   {{"action", oneOf({"create", "status", "boot", "shutdown", "install", "launch", "screenshot"})},
                    {"runtime", typed("string")},
                    {"deviceType", typed("string")},
                    {"appPath", typed("string")},
                    {"bundleId", typed("string")}},
                   {"action"}),
        descriptor("ios_automation",
                   "Run UI automation on this project's simulator with the locally installed Maestro. run takes a "
                   "project YAML flow, returns processId and report folder; poll ios_environment job_status, inspect "
                   "exitCode/stdout/stderr and JUnit report before claiming success. inspect returns a job for "
                   "Maestro's accessibility hierarchy. Use screenshot for visual feedback. Address elements by "
                   "accessibility IDs/text; save reproducible flows in the project. No cloud upload and no automatic "
                   "re-run on reconnect.",
                   {{"action", oneOf({"run", "inspect"})}, {"flow", typed("string")}},
                   {"action"}),
    };
}

// The 60-second limit of vm_exec stands in three places that must change together: its own text,
// the maximum of its timeoutSeconds schema, and the text of vm_process, which takes the longer
// work. The 30-second default is in the text alone, as the schema carries no default.
JSONValue::Array generalTools()
{
    // Tools without arguments pass empty properties and an empty required list, so their schema
    // accepts just the empty object.
    return {
        descriptor("vm_identity",
                   "Identify the assigned environment and project root. environment=proxy-workspace means "
                   "current-account host execution, not VM isolation. Tool names are retained for compatibility.",
                   {}, {}),
        descriptor("vm_toolchain",
                   "Read project runtime pins and inspect existing versions without installing anything. Before "
                   "dependencies, inspect .ambrel-toolchain.json, packageManager/engines, .nvmrc, .python-version, "
                   "pyproject.toml and FVM/pubspec constraints. Exact version mismatch stops recognized installs. Use "
                   "lock-respecting installs: npm ci, the pinned package manager, Python .venv with locked "
                   "requirements, flutter pub get --enforce-lockfile. Never upgrade runtimes or locks to hide an "
                   "error; request missing versions explicitly.",
                   {}, {}),
        descriptor("vm_exec",
                   "Run a shell command in the assigned project. Do not access parents or other directories. cwd is "
                   "not an OS sandbox. Default 30s, maximum 60s. Nonzero exit or disconnection is failure; never "
                   "retry automatically. Background children are stopped when the command ends; use vm_process for a "
                   "managed service.",
                   {{"command", typed("string")},
                    {"timeoutSeconds",
                     JSONValue::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 60}})}},
                   {"command"}),
        descriptor("vm_read_file",
                   "Read a UTF-8 file inside the assigned project; relative path or project absolute path. Paths "
                   "outside the project are rejected.",
                   {{"path", typed("string")}}, {"path"}),
        descriptor("vm_write_file",
                   "Write a UTF-8 file (maximum 64 KiB) inside the assigned project. Its parent directory must exist. "
                   "Cannot select a different environment.",
                   {{"path", typed("string")}, {"content", typed("string")}}, {"path", "content"}),
        descriptor("vm_process",
                   "Start/status/stop a managed process in the assigned project. Use start once for npm install/ci or "
                   "builds that may exceed vm_exec's 60-second limit, then poll status using its processId. Never "
                   "start another installation because polling fails or the connection drops. A new install needs "
                   "an explicit new user request. IDs belong to this lease only. All managed processes stop on lease "
                   "disconnect or missed heartbeat.",
                   {{"action", oneOf({"start", "status", "stop"})},
                    {"command", typed("string")},
                    {"processId", typed("string")}},
                   {"action"}),
    };
}

} // namespace

// The reference stays valid until static objects are destroyed at exit. The first call may come
// from several threads at once, since C++ runs the initializer of a local static one time and
// makes the others wait.
const JSONValue& iosToolDescriptors()
{
    static const JSONValue list(iosTools());
    return list;
}

const JSONValue& vmToolDescriptors()
{
    // The lambda is called inside the initializer, so the joining is part of the one-time
    // construction and no caller can see a list that is half filled.
    static const JSONValue list = [] {
        JSONValue::Array tools = generalTools();
        // Dereferenced without a check because iosToolDescriptors always holds an array. It is
        // copied, not moved, as the iOS list is shared with that function's other callers, and the
        // named copy gives insert both iterators from one container.
        const JSONValue::Array ios = *iosToolDescriptors().arrayValue();
        tools.insert(tools.end(), ios.begin(), ios.end());
        return JSONValue(std::move(tools));
    }();
    return list;
}

} // namespace Ambrel::Execution
