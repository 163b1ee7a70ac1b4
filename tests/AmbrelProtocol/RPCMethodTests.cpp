/*
 * Ties every RPC method to its exact wire name in both directions. The expected names stand in the
 * same order as allRPCMethods, so the two lists are compared position by position, and near misses
 * must be refused.
 */
#include "AmbrelProtocol/RPCMethod.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace RPCMethodTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(RPCMethodCoding, EveryMethodWritesAndReadsItsWireName)
{
    // A new method needs its name here at the same position as in allRPCMethods; an insertion in
    // just one list shifts the later pairs.
    const std::vector<std::string> names = {
        "proxy.request", "proxy.detach", "host.info", "sessions.list", "session.create", "session.sync",
        "session.prompt", "session.cancel", "session.setMode", "session.setModel", "session.setConfig",
        "session.rewind", "session.setGroup", "group.create", "session.archive", "decision.respond", "turn.diff",
        "files.list", "files.read", "files.search", "project.sync", "preview.start", "preview.stop",
        "preview.logs", "session.commands", "ports.list", "tunnel.open", "tunnel.close", "screen.list",
        "screen.start", "screen.stop", "screen.focus", "screen.input", "screen.snapshot", "cron.list",
        "cron.save", "cron.delete", "memoryFiles.list", "memoryFile.write", "usage.get", "client.companions",
    };
    // ASSERT stops the test on a length mismatch, since the loop indexes both lists by the same
    // counter.
    ASSERT_EQ(allRPCMethods.size(), names.size());
    std::set<RPCMethod> seen;
    for (std::size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(names[index]);
        const RPCMethod method = allRPCMethods[index];
        // The set drops repeats, so its final size shows whether allRPCMethods lists a method
        // twice.
        seen.insert(method);
        EXPECT_EQ(toWire(method), names[index]);
        EXPECT_EQ(encodeDocument(method, DateForm::MillisecondsSince1970), nlohmann::json(names[index]));
        EXPECT_EQ(decodeJSON<RPCMethod>("\"" + names[index] + "\""), method);
    }
    EXPECT_EQ(seen.size(), names.size());
}

TEST(RPCMethodCoding, MatchesOnlyExactNames)
{
    for (const char* text : {"Session.create", "session.setmode", "session.list", "memoryFiles.write",
             " host.info", "host.info ", "host", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rpcMethodFromWire(text));
        // dump() adds the quotes and any escapes, so the decoder gets valid JSON and fails on the
        // name alone.
        EXPECT_THROW(decodeJSON<RPCMethod>(nlohmann::json(text).dump()), DecodeError);
    }
}

} // namespace RPCMethodTests
