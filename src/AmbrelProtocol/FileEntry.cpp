#include "AmbrelProtocol/FileEntry.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const FileEntry& entry)
{
    json = nlohmann::json::object();
    writeRequired(json, "name", entry.name);
    writeRequired(json, "path", entry.path);
    writeRequired(json, "isDirectory", entry.isDirectory);
    writeOptional(json, "size", entry.size);
    writeOptional(json, "modifiedAt", entry.modifiedAt);
    writeOptional(json, "gitStatus", entry.gitStatus);
    writeOptional(json, "absolutePath", entry.absolutePath);
}

void from_json(const nlohmann::json& json, FileEntry& entry)
{
    readRequired(json, "name", entry.name);
    readRequired(json, "path", entry.path);
    readRequired(json, "isDirectory", entry.isDirectory);
    readOptional(json, "size", entry.size);
    readOptional(json, "modifiedAt", entry.modifiedAt);
    readOptional(json, "gitStatus", entry.gitStatus);
    readOptional(json, "absolutePath", entry.absolutePath);
}

void to_json(nlohmann::json& json, const FileContent& content)
{
    json = nlohmann::json::object();
    writeRequired(json, "path", content.path);
    writeRequired(json, "mimeType", content.mimeType);
    writeRequired(json, "size", content.size);
    writeOptional(json, "text", content.text);
    writeOptional(json, "data", content.data);
    writeRequired(json, "truncated", content.truncated);
}

void from_json(const nlohmann::json& json, FileContent& content)
{
    readRequired(json, "path", content.path);
    readRequired(json, "mimeType", content.mimeType);
    readRequired(json, "size", content.size);
    readOptional(json, "text", content.text);
    readOptional(json, "data", content.data);
    readRequired(json, "truncated", content.truncated);
}

} // namespace AmbrelProtocol
