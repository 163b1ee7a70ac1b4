#pragma once

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

// A project folder for code-history tests, driven with the real git through a shell so the
// fixture shares no code with what it checks. The data root is a temporary folder set once
// per test program, before anything fixes it.
class GitProject {
public:
    GitProject()
    {
        root_ = std::filesystem::canonical(folder_.path()) / "project";
        std::filesystem::create_directories(root_);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path outside() const { return std::filesystem::canonical(folder_.path()); }

    void write(const std::string& path, const std::string& content) const
    {
        std::filesystem::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path, std::ios::binary) << content;
    }

    std::string read(const std::string& path) const { return TestSupport::readFile(root_ / path); }

    // Runs a shell command in the project folder and gives its standard output.
    std::string shell(const std::string& command) const
    {
        const std::string full = "cd '" + root_.string() + "' && " + command;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(full.c_str(), "r"), pclose);
        std::string output;
        char buffer[4096];
        std::size_t count = 0;
        while (pipe && (count = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            output.append(buffer, count);
        return output;
    }

    // Every file below the project (links as "-> target"), with its content.
    std::map<std::string, std::string> files(const std::filesystem::path& below = {}) const
    {
        const std::filesystem::path top = below.empty() ? root_ : below;
        std::map<std::string, std::string> result;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            const std::string relative = std::filesystem::relative(entry.path(), top).string();
            if (entry.is_symlink())
                result[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
            else if (entry.is_regular_file())
                result[relative] = TestSupport::readFile(entry.path());
            else
                result[relative] = "<folder>";
        }
        return result;
    }

private:
    TestSupport::TemporaryFolder folder_;
    std::filesystem::path root_;
};
