#include "Platform/Desktop/FileType.hpp"

#include <gio/gio.h>

#include <memory>

namespace Platform::Desktop {

namespace {

constexpr std::string_view unknownType = "application/octet-stream";

} // namespace

FileType FileType::forFileName(std::string_view name)
{
    // A trailing slash would read as a folder, and GIO takes a path's last part anyway.
    name = name.substr(name.find_last_of('/') + 1);
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return FileType{};
    const std::string fileName(name);
    gboolean uncertain = FALSE;
    const std::unique_ptr<gchar, decltype(&g_free)> type(
        g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain), &g_free);
    // With no bytes to look at, GIO answers an unclaimed name with the unknown type.
    if (!type || (uncertain && type.get() == unknownType))
        return FileType{};
    return FileType{std::string(type.get()), g_content_type_is_a(type.get(), "text/plain") != FALSE,
        g_content_type_is_a(type.get(), "image/*") != FALSE};
}

FileType FileType::forExtension(std::string_view extension)
{
    if (extension.empty())
        return FileType{};
    return forFileName("file." + std::string(extension));
}

} // namespace Platform::Desktop
