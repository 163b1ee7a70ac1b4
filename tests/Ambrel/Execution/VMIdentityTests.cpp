// The VM identity program run through the fake tart, whose "VM" is a home folder of the test and
// whose ioreg is a stub printing a property list.
#include "Ambrel/Execution/VMIdentity.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "FakeTart.hpp"
#include "Foundation/UUIDText.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VMIdentityTests {

using Ambrel::Execution::establishVMIdentity;
using Ambrel::Execution::VMIdentity;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::FakeTart;
using TestSupport::readFile;
using TestSupport::writeFile;
namespace fs = std::filesystem;

const std::string hardware = "3C2A1B0D-0000-4000-8000-00000000ABCD";
// Every refusal checked below carries this one message, so the tests can't tell from the error
// which cause applied.
const std::string refused = "Could not establish the VM's persistent execution identity.";

void makeExecutable(const fs::path& path, const std::string& text)
{
    writeFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// The fake tart with an ioreg that reports `hardware`.
class IdentityVM {
public:
    // The stub exits with 3 unless its arguments match exactly, so the identity program has to ask
    // ioreg in just this way. The quoted EOF keeps the shell from expanding anything in the
    // property list.
    IdentityVM()
    {
        makeExecutable(tart.state() / "ioreg",
            "#!/bin/sh\n[ \"$*\" = \"-rd1 -c IOPlatformExpertDevice -a\" ] || exit 3\ncat <<'EOF'\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
            "<key>IOPlatformUUID</key><string>"
                + hardware + "</string></dict></array></plist>\nEOF\n");
    }

    fs::path identityFolder() const { return tart.guestHome() / "Library/Application Support/AmbrelExecution"; }
    fs::path identityFile() const { return identityFolder() / "instance-id"; }

    // Each call is a complete new run of the program; only the files in the fake's guest home link
    // one run to the next.
    VMIdentity establish() const { return TestSupport::runToEnd(establishVMIdentity(tart.setup(), "vm1")); }

    std::optional<std::string> failure() const
    {
        try {
            establish();
            return std::nullopt;
        } catch (const RPCErrorInfo& error) {
            return error.message;
        }
    }

    FakeTart tart;
};

TEST(VMIdentity, TheEmbeddedProgramIsTheSourceFile)
{
    // Climbs two levels from the fixtures folder to reach the source tree. The texts must match
    // exactly, so an edit to the Python file has to show up in the embedded program as well.
    const fs::path source = TestSupport::fixturePath(".") / ".." / ".." / "src/Ambrel/Execution/vm_identity.py";
    EXPECT_EQ(Ambrel::Execution::vmIdentityProgram(), readFile(source.lexically_normal()));
}

TEST(VMIdentity, TheFirstRunMakesAPrivateIdentityThatLaterRunsReturn)
{
    const IdentityVM vm;
    const VMIdentity first = vm.establish();
    EXPECT_EQ(first.hardwareUUID, hardware);
    EXPECT_TRUE(Foundation::isUUIDText(first.guestID));
    // The file holds the identifier and nothing else, not even a final newline.
    EXPECT_EQ(first.guestID, readFile(vm.identityFile()));
    EXPECT_EQ(TestSupport::permissionsOf(vm.identityFolder()), 0700u);
    EXPECT_EQ(TestSupport::permissionsOf(vm.identityFile()), 0600u);
    // Equality with the first result shows that the second run read the stored identifier and made
    // no new one.
    EXPECT_EQ(vm.establish(), first);
    EXPECT_EQ(vm.tart.calls().back(), "exec vm1 /usr/bin/python3 -c <script>");
}

TEST(VMIdentity, AStoredIdentityIsReadAsAUUIDAndNeverRewritten)
{
    const IdentityVM vm;
    // Lower case with a newline at the end: the result must come back trimmed and in upper case,
    // while the file keeps its exact bytes.
    const std::string stored = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\n";
    writeFile(vm.identityFile(), stored);
    EXPECT_EQ(vm.establish().guestID, "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(readFile(vm.identityFile()), stored);
}

TEST(VMIdentity, LinksAndBadIdentitiesAreRefused)
{
    struct Case {
        std::string name;
        std::function<void(const IdentityVM&)> prepare;
    };
    const std::vector<Case> cases{
        {"linked file",
            [](const IdentityVM& vm) {
                // The link's target holds a valid UUID, so the link alone must cause the refusal.
                writeFile(vm.tart.folder() / "elsewhere", Foundation::newUpperCaseUUIDText());
                fs::create_directories(vm.identityFolder());
                fs::create_symlink(vm.tart.folder() / "elsewhere", vm.identityFile());
            }},
        {"linked folder",
            [](const IdentityVM& vm) {
                fs::create_directories(vm.tart.folder() / "other");
                // The parent has to exist before the link can be placed in it; the linked folder
                // itself is real and empty.
                fs::create_directories(vm.identityFolder().parent_path());
                fs::create_directory_symlink(vm.tart.folder() / "other", vm.identityFolder());
            }},
        {"no UUID", [](const IdentityVM& vm) { writeFile(vm.identityFile(), "not-a-uuid"); }},
        {"ioreg fails", [](const IdentityVM& vm) { makeExecutable(vm.tart.state() / "ioreg", "#!/bin/sh\nexit 1\n"); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const IdentityVM vm;
        // Must follow the constructor, since the last case overwrites the ioreg stub written
        // there.
        row.prepare(vm);
        EXPECT_EQ(vm.failure(), refused);
    }
}

TEST(VMIdentity, OnlyAFlatObjectOfStringsWithBothValuesIsAccepted)
{
    struct Case {
        std::string output;
        int status;
        std::optional<VMIdentity> identity;
    };
    // An extra string field is accepted but an extra number is not. The values H and g pass
    // unchanged, so neither the form of a UUID nor its case is tested at this stage. The last row
    // has valid output and still fails, because the exit status is 1.
    const std::vector<Case> cases{
        {R"({"hardwareUUID":"H","guestID":"g","note":"x"})", 0, VMIdentity{"H", "g"}},
        {R"({"hardwareUUID":"H"})", 0, std::nullopt},
        {R"({"hardwareUUID":"H","guestID":"G","count":1})", 0, std::nullopt},
        {R"(["H","G"])", 0, std::nullopt},
        {"not json", 0, std::nullopt},
        {R"({"hardwareUUID":"H","guestID":"G"})", 1, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.output);
        TestSupport::TemporaryFolder folder;
        writeFile(folder.path() / "output", row.output);
        // This tart ignores its arguments and prints the file beside it, which spares the JSON
        // from shell quoting.
        makeExecutable(folder.path() / "tart",
            "#!/bin/sh\ncat \"$(dirname \"$0\")/output\"\nexit " + std::to_string(row.status) + "\n");
        Ambrel::Execution::TartDesktopRuntime::Setup setup;
        setup.environment = {{"PATH", folder.path().string()}};
        // Stays empty when the call throws, so one comparison serves accepted and refused rows
        // alike.
        std::optional<VMIdentity> identity;
        try {
            identity = TestSupport::runToEnd(establishVMIdentity(setup, "vm1"));
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error.message, refused);
        }
        EXPECT_EQ(identity, row.identity);
    }
}

} // namespace VMIdentityTests
