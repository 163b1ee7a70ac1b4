#pragma once

#include "TestSupport.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// A fake git program of tests/fixtures/git.
inline std::filesystem::path fakeGit(const std::string& name)
{
    return fixturePath("git/" + name);
}

// The entries of a file whose entries each end in a NUL.
std::vector<std::string> nulSeparatedEntries(const std::filesystem::path& file);

// Whether the process named by the id in the file has ended (gone, or a zombie waiting for a
// parent that does not reap) within the deadline. The deadline only fails the test.
bool processInFileEnds(const std::filesystem::path& pidFile, std::chrono::seconds deadline = std::chrono::seconds(10));

} // namespace TestSupport
