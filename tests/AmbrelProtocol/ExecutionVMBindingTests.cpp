/*
 * Checks how an execution VM binding turns a project name into a folder path, how it is made and
 * coded as JSON, and when it still authorizes a session. The binding() helper supplies valid
 * values, and the tests then spoil one field or pass another binding to see which refusal comes
 * back. errorOf runs a lambda and yields its refusal as an optional, so nullopt means the call was
 * accepted.
 */
#include "AmbrelProtocol/ExecutionVMBinding.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RequestRefusal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ExecutionVMBindingTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using RequestRefusal::errorOf;

namespace {

const std::string revision = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string hardware = "11111111-2222-3333-4444-555555555555";
const std::string guest = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The guest identifier holds lower-case letters, which the case checks further down depend on.
ExecutionVMBinding binding(std::string workspacePath = "/Users/admin/Work", std::string vmName = "dev-vm")
{
    return ExecutionVMBinding{revision, std::move(vmName), guest, hardware, std::move(workspacePath)};
}

} // namespace

TEST(ExecutionVMBinding, ProjectRootJoinsOneComponentOrRefuses)
{
    EXPECT_EQ(binding().projectRoot("web-app_2"), "/Users/admin/Work/web-app_2");
    EXPECT_EQ(binding("/Users/admin/Work/").projectRoot("web-app_2"), "/Users/admin/Work/web-app_2");
    EXPECT_EQ(binding("/").projectRoot("p"), "/p");

    // One refusal covers a bad project name and a bad binding alike, so the caller cannot tell
    // from it which part failed.
    const RPCErrorInfo refused{RPCErrorInfo::Code::Invalid, "Invalid execution VM binding or project directory."};
    // A dot is refused inside a name too, not just as "." or "..", and so are bytes outside ASCII.
    const char* badProjects[] = {"", ".", "..", "a b", "a.b", "a/b", "caf\xC3\xA9", "line\nbreak"};
    for (const char* project : badProjects) {
        SCOPED_TRACE(project);
        EXPECT_EQ(errorOf([&] { binding().projectRoot(project); }), refused);
    }

    struct Case {
        const char* name;
        ExecutionVMBinding binding;
    };
    auto badRevision = binding();
    badRevision.revision = "not-a-uuid";
    auto badGuest = binding();
    // The extra digit makes the last group 13 characters long, so the text no longer has the form
    // of a UUID.
    badGuest.guestID = guest + "0";
    auto badHardware = binding();
    badHardware.hardwareUUID = "";
    // Building these bindings throws nothing; the fields are checked when projectRoot runs. The
    // explicit length 4 keeps the NUL and the b, as the text would otherwise end at "/a".
    const Case badBindings[] = {
        {"name starting with -", binding("/w", "-vm")},
        {"name with /", binding("/w", "a/b")},
        {"empty name", binding("/w", "")},
        {"revision", badRevision},
        {"guest", badGuest},
        {"hardware", badHardware},
        {"relative path", binding("Users/admin")},
        {"parent component", binding("/a/../b")},
        {"NUL in path", binding(std::string("/a\0b", 4))},
    };
    for (const Case& testCase : badBindings) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(errorOf([&] { testCase.binding.projectRoot("web"); }), refused);
    }
}

TEST(ExecutionVMBinding, MakeUppercasesMachineIdentifiersButJSONKeepsThem)
{
    const auto made = ExecutionVMBinding::make("vm", hardware, guest, "/w", revision);
    EXPECT_EQ(made.guestID, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    // The hardware identifier consists of digits, so upper-casing cannot change it; the guest
    // identifier is the one that shows the effect.
    EXPECT_EQ(made.hardwareUUID, hardware);
    EXPECT_EQ(made.revision, revision);

    const auto read = decodeJSON<ExecutionVMBinding>(encodeDocument(binding(), DateForm::SecondsSince2001).dump());
    EXPECT_EQ(read, binding());
    EXPECT_EQ(read.guestID, guest);
    EXPECT_THROW(decodeJSON<ExecutionVMBinding>(R"({"revision":"r","vmName":"v","guestID":"g","hardwareUUID":"h"})"),
        DecodeError);

    // The session's binding holds the identifiers as read; the current one was made anew.
    EXPECT_EQ(errorOf([&] {
        // make returns the guest identifier in upper case while read holds it in lower case, so
        // the two bindings count as different although they name the same machine.
        read.authorize(ExecutionVMBinding::make(read.vmName, read.hardwareUUID, read.guestID, read.workspacePath,
                           read.revision),
            {});
    })->code,
        RPCErrorInfo::Code::Unavailable);
}

TEST(ExecutionVMBinding, AuthorizeChecksCurrencyThenOtherClients)
{
    const auto mine = binding();
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {}); }), std::nullopt);

    const RPCErrorInfo changed{
        RPCErrorInfo::Code::Unavailable, "The execution VM binding changed or was revoked. Start a new session."};
    EXPECT_EQ(errorOf([&] { mine.authorize(std::nullopt, {}); }), changed);
    EXPECT_EQ(errorOf([&] { mine.authorize(binding("/Users/admin/Other"), {}); }), changed);

    const RPCErrorInfo taken{RPCErrorInfo::Code::Forbidden, "The execution VM is already assigned to another Client."};
    auto sameNameOtherCase = binding("/x", "DEV-VM");
    sameNameOtherCase.guestID = "99999999-2222-3333-4444-555555555555";
    // VM names compare by exact case, so DEV-VM does not clash with dev-vm. The shared revision
    // and hardware identifier do not count as a clash either.
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {sameNameOtherCase}); }), std::nullopt);

    auto sameName = sameNameOtherCase;
    sameName.vmName = "dev-vm";
    // The harmless entry comes first, so the search has to go on to the second. An equal name is
    // enough, even with another guest identifier.
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {sameNameOtherCase, sameName}); }), taken);

    auto sameGuestOtherCase = binding("/x", "other-vm");
    sameGuestOtherCase.guestID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    // Guest identifiers, unlike names, are matched without regard to case.
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {sameGuestOtherCase}); }), taken);
}

} // namespace ExecutionVMBindingTests
