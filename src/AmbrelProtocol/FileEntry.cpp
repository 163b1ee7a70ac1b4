/*
 * Ties the fields of folder entries and file contents to their keys, separating those a message
 * must carry from those it may leave out.
 */
#include "AmbrelProtocol/FileEntry.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, FileEntry& entry)
{
    io.required("name", entry.name);
    io.required("path", entry.path);
    io.required("isDirectory", entry.isDirectory);
    io.optional("size", entry.size);
    io.optional("modifiedAt", entry.modifiedAt);
    io.optional("gitStatus", entry.gitStatus);
    io.optional("absolutePath", entry.absolutePath);
}

void mapping(Foundation::FieldIO& io, FileContent& content)
{
    io.required("path", content.path);
    io.required("mimeType", content.mimeType);
    io.required("size", content.size);
    // Both stay optional here, so the mapping does not itself enforce that exactly one is filled.
    io.optional("text", content.text);
    io.optional("data", content.data);
    io.required("truncated", content.truncated);
}

} // namespace AmbrelProtocol
