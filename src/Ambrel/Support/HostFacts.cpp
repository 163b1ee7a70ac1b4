/*
 * Gathers the machine's name, model and system version from the kernel and system files. Each
 * lookup has a fallback instead of an error: the model falls back to the machine type, the system
 * version to the kernel's name and release, the device name to a fixed word. The model is read
 * once and kept; the others are read afresh on each call.
 */
#include "Ambrel/Support/HostFacts.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <fstream>
#include <iterator>

namespace Ambrel::Support {

namespace {

std::optional<std::string> fileText(const char* path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string trimmedHostFact(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<utsname> kernelNames()
{
    utsname names{};
    if (uname(&names) != 0)
        return std::nullopt;
    return names;
}

std::string readModelName()
{
    if (auto product = fileText("/sys/class/dmi/id/product_name")) {
        // The file's text can end in a line feed or be blank; a blank name counts as missing, so
        // the machine type is used.
        std::string trimmed = trimmedHostFact(std::move(*product));
        if (!trimmed.empty())
            return trimmed;
    }
    const auto names = kernelNames();
    return names ? std::string(names->machine) : std::string();
}

// A shell-style value as os-release writes it: in double quotes with backslash escapes, in
// single quotes literally, or bare.
std::string unquotedOSReleaseValue(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    std::string text;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t index = 0; index < inner.size(); ++index) {
        // The backslash is dropped and the character after it kept, so a\"b gives a"b; a backslash
        // at the very end has nothing to escape and is copied.
        if (inner[index] == '\\' && index + 1 < inner.size())
            ++index;
        text.push_back(inner[index]);
    }
    return text;
}

} // namespace

std::string hostDeviceName()
{
    // The array is zeroed and its last byte is held back from gethostname, so the name stays
    // terminated even if it is cut off.
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "Mac";
    return name.data();
}

const std::string& hostModelName()
{
    static const std::string model = readModelName();
    return model;
}

std::string hostOSVersion()
{
    if (const auto text = fileText("/etc/os-release"))
        if (auto name = osReleasePrettyName(*text))
            return std::move(*name);
    const auto names = kernelNames();
    return names ? std::string(names->sysname) + " " + names->release : std::string();
}

std::optional<std::string> osReleasePrettyName(std::string_view osRelease)
{
    constexpr std::string_view key = "PRETTY_NAME=";
    std::optional<std::string> found;
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, end);
        // The last line may lack a line feed; emptying the view then ends the loop, where npos + 1
        // would wrap to 0 and repeat the line forever.
        osRelease = end == std::string_view::npos ? std::string_view() : osRelease.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(key))
            found = unquotedOSReleaseValue(line.substr(key.size())); // The last assignment wins, as in a shell.
    }
    return found;
}

} // namespace Ambrel::Support
