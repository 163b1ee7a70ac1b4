/*
 * Drives both ends of the control lease on simulated time: InputLeaseState, which grants and
 * judges on the host, and InputLeaseClientClock, which turns device time into proofs the host can
 * check. A proof carries the lease epoch, the next sequence number and an expiry in host uptime.
 * The host accepts it only while the lease is live, and acceptance keeps the lease alive. The
 * tests fix the exact edges of these rules and show that a lease which has ended stays ended. The
 * JSON forms of lease and proof are checked last.
 */
#include "AmbrelProtocol/InputLease.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/Uptime.hpp"
#include "RequestRefusal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace InputLeaseTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using RequestRefusal::errorOf;

namespace {

// An uptime clock that moves only when the test advances it.
class SimulatedUptime final : public Platform::UptimeClock {
public:
    explicit SimulatedUptime(double start)
        : now_(start)
    {
    }
    double now() const override { return now_; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};

// The two refusals mean different things: after leaseEnded no proof can succeed on that state,
// while after outOfOrder the lease is untouched and the right proof still works.
const RPCErrorInfo leaseEnded{RPCErrorInfo::Code::Unavailable, "The control lease ended. Reopen the desktop."};
const RPCErrorInfo outOfOrder{RPCErrorInfo::Code::Invalid, "The control event expired or arrived out of order."};

// Builds a proof directly in host time, without a client clock. The default of 0.75 s ahead equals
// what InputLeaseClientClock uses and lies inside the accepted window of two seconds.
InputLeaseProof proofFor(const InputLeaseState& state, std::uint64_t sequence, double now, double ahead = 0.75)
{
    return {state.grant().epoch, sequence, now + ahead};
}

} // namespace

TEST(InputLease, ClientClockAndHostLeaseRunOnSimulatedUptimesUntilAGapOfTheDuration)
{
    // The two clocks start far apart on purpose. An expiry taken from raw device time, about 13,
    // would be long past for a host at 5000, so the proofs below pass only if the client clock
    // translates correctly.
    SimulatedUptime host(5000.0);
    SimulatedUptime device(12.0);
    InputLeaseState state(host.now(), "epoch-1");
    EXPECT_EQ(state.grant(), (InputLease{"epoch-1", 5000.0, 1.0}));

    // The request took 0.2 s on the device; the grant was made in its middle.
    const double requestedAt = device.now();
    // The device waits 0.2 s but the host moves only 0.1 s, the part after the grant. The clock
    // adds half the round trip to the grant: 5000 + 0.2 / 2 = 5000.1, which is where the host now
    // stands.
    device.advance(0.2);
    host.advance(0.1);
    const InputLeaseClientClock clock(state.grant(), requestedAt, device.now());
    EXPECT_DOUBLE_EQ(clock.hostAtReceipt(), 5000.1);

    // The state starts at sequence 0 and expects 1 first, hence the increment before use.
    std::uint64_t sequence = 0;
    // Fifty steps of 0.1 s make 5 s, five times the lease duration, so the lease survives only
    // because accepted proofs renew it.
    for (int step = 0; step < 50; ++step) {
        device.advance(0.1);
        host.advance(0.1);
        ASSERT_NO_THROW(state.accept(clock.proof(++sequence, device.now()), host.now())) << "batch " << sequence;
    }
    EXPECT_EQ(state.sequence(), 50U);
    EXPECT_FALSE(state.expired(host.now()));

    // Both clocks move by the full duration with no proof in between. The proof that follows is
    // fresh and next in sequence, so the lapse alone explains its refusal.
    device.advance(state.grant().duration);
    host.advance(state.grant().duration);
    EXPECT_TRUE(state.expired(host.now()));
    EXPECT_EQ(errorOf([&] { state.accept(clock.proof(++sequence, device.now()), host.now()); }), leaseEnded);
    // The refused accept has made the lapse permanent in the state, so it no longer depends on the
    // time passed in.
    EXPECT_TRUE(state.invalidated());

    // Ended is final, even for a proof that would otherwise be perfect.
    host.advance(0.1);
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 51, host.now()), host.now()); }), leaseEnded);
    // Asking about a moment ten seconds earlier, when the lease was live, still reports it as
    // expired.
    EXPECT_TRUE(state.expired(host.now() - 10));
}

TEST(InputLease, AcceptsOnlyTheNextSequenceAndLeavesTheStateAloneOnRefusal)
{
    InputLeaseState state(100.0, "e");
    const double now = 100.5;
    // Sequence 0 repeats the starting value and 2 skips one; the next two are a missing proof and
    // one for another epoch.
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 0, now), now); }), outOfOrder);
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 2, now), now); }), outOfOrder);
    EXPECT_EQ(errorOf([&] { state.accept(std::nullopt, now); }), outOfOrder);
    EXPECT_EQ(errorOf([&] { state.accept(InputLeaseProof{"other", 1, now + 0.75}, now); }), outOfOrder);
    EXPECT_EQ(state.sequence(), 0U);
    // Had a refused proof moved lastSeen, a client could keep the lease alive without ever sending
    // a valid one.
    EXPECT_EQ(state.lastSeen(), 100.0);

    state.accept(proofFor(state, 1, now), now);
    // Using 1 twice is refused, but it costs nothing: 2 is still the next number and passes.
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 1, now), now); }), outOfOrder);
    state.accept(proofFor(state, 2, now), now);
    EXPECT_EQ(state.sequence(), 2U);
    EXPECT_FALSE(state.invalidated());
}

TEST(InputLease, ProofExpiryWindowIsOpenBelowAndClosedAtTwoSeconds)
{
    // Only 0.5 s into a lease of one second, so the refusals below come from the expiry of the
    // proof and not from a lapsed lease.
    const double now = 100.5;
    struct Case {
        const char* name;
        double expires;
        bool accepted;
    };
    const Case cases[] = {
        {"equal to now", now, false},
        {"just after now", now + 0.0001, true},
        {"now + 2", now + 2.0, true},
        {"beyond now + 2", now + 2.0001, false},
        {"not finite", std::numeric_limits<double>::infinity(), false},
        {"NaN", std::nan(""), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh state per case, since an accepted proof would advance the sequence and make the
        // next proof with number 1 fail for the wrong reason.
        InputLeaseState state(100.0, "e");
        const InputLeaseProof proof{"e", 1, testCase.expires};
        if (testCase.accepted)
            EXPECT_NO_THROW(state.accept(proof, now));
        else
            EXPECT_EQ(errorOf([&] { state.accept(proof, now); }), outOfOrder);
    }
}

TEST(InputLease, LapsesExactlyAtTheDurationAndNeverRecovers)
{
    InputLeaseState state(100.0, "e");
    EXPECT_FALSE(state.expired(100.999));
    // The missing proof is reported as out of order, not as an ended lease, which shows the lease
    // is still live a millisecond before its end.
    EXPECT_EQ(errorOf([&] { state.accept(std::nullopt, 100.999); }), outOfOrder);
    EXPECT_TRUE(state.expired(101.0));
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 1, 101.0), 101.0); }), leaseEnded);
    // This proof is dated 100.5, when the lease was live, but the refusal at 101.0 has already
    // ended it.
    EXPECT_EQ(errorOf([&] { state.accept(proofFor(state, 1, 100.5), 100.5); }), leaseEnded);

    InputLeaseState revoked(100.0, "e");
    revoked.invalidate();
    // No time has passed since the grant, so only the invalidation can make this true.
    EXPECT_TRUE(revoked.expired(100.0));
    EXPECT_EQ(errorOf([&] { revoked.accept(proofFor(revoked, 1, 100.1), 100.1); }), leaseEnded);
}

TEST(InputLease, RenewalAtTheEndOfABatchKeepsTheLeaseButNotAnEndedOne)
{
    InputLeaseState state(100.0, "e");
    // This acceptance alone would carry the lease to 101.5.
    state.accept(proofFor(state, 1, 100.5), 100.5);
    // The batch took two seconds to apply.
    state.renew(102.5);
    // Renewed at 102.5, the lease runs to 103.5, so a batch longer than the lease does not end it,
    // provided renew comes before the next check.
    EXPECT_FALSE(state.expired(103.0));
    EXPECT_NO_THROW(state.accept(proofFor(state, 2, 103.0), 103.0));
    // An earlier time never moves lastSeen back; it stays at the 103.0 of the last acceptance.
    state.renew(101.0);
    EXPECT_EQ(state.lastSeen(), 103.0);

    state.invalidate();
    // Renewal after invalidation changes nothing, not even lastSeen.
    state.renew(104.0);
    EXPECT_TRUE(state.expired(104.0));
    EXPECT_EQ(state.lastSeen(), 103.0);
}

TEST(InputLease, ClientClockBoundsItsGrantAndTimes)
{
    const RPCErrorInfo invalidTiming{RPCErrorInfo::Code::Invalid, "Invalid desktop control timing. Reopen the desktop."};
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        InputLease grant;
        double requestedAt;
        double receivedAt;
        bool accepted;
    };
    // A duration must be above 0 and at most 2. Request and receipt may fall on the same instant,
    // as in the first row, but receipt may not come first.
    const Case cases[] = {
        {"duration 2", {"e", 10, 2.0}, 1, 1, true},
        {"duration above 2", {"e", 10, 2.0001}, 1, 1, false},
        {"duration 0", {"e", 10, 0}, 1, 1, false},
        {"negative grant uptime", {"e", -1, 1}, 1, 1, false},
        {"infinite grant uptime", {"e", infinity, 1}, 1, 1, false},
        {"negative request time", {"e", 10, 1}, -1, 1, false},
        {"received before requested", {"e", 10, 1}, 2, 1.5, false},
        {"received not finite", {"e", 10, 1}, 1, infinity, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.accepted) {
            EXPECT_NO_THROW(InputLeaseClientClock(testCase.grant, testCase.requestedAt, testCase.receivedAt));
            continue;
        }
        EXPECT_EQ(errorOf([&] { InputLeaseClientClock(testCase.grant, testCase.requestedAt, testCase.receivedAt); }),
            invalidTiming);
    }
}

TEST(InputLease, ClientClockTakesTheMiddleOfTheRoundTripUpToHalfALease)
{
    const InputLease grant{"e", 40.0, 1.0};
    // With no round trip the estimate is the grant's own uptime. A trip of 3 s would add 1.5, but
    // the addition is capped at half the duration, giving 40 + 0.5 = 40.5.
    EXPECT_DOUBLE_EQ(InputLeaseClientClock(grant, 7.0, 7.0).hostAtReceipt(), 40.0);
    EXPECT_DOUBLE_EQ(InputLeaseClientClock(grant, 7.0, 10.0).hostAtReceipt(), 40.5);

    const InputLeaseClientClock clock(grant, 7.0, 7.4);
    // The trip took 0.4 s, so half of it, 0.2, is added to 40. A proof made at the moment of
    // receipt expires 0.75 s after that estimate, at 40.95.
    EXPECT_DOUBLE_EQ(clock.hostAtReceipt(), 40.2);
    const auto proof = clock.proof(3, 7.4);
    EXPECT_EQ(proof.epoch, "e");
    EXPECT_EQ(proof.sequence, 3U);
    EXPECT_DOUBLE_EQ(proof.expiresUptime, 40.2 + 0.75);

    const RPCErrorInfo clockChanged{RPCErrorInfo::Code::Invalid, "The desktop control clock changed. Reopen the desktop."};
    // Device time 7.3 lies before the receipt at 7.4. The clock refuses to make a proof from it
    // instead of producing an expiry that runs backwards.
    EXPECT_EQ(errorOf([&] { clock.proof(4, 7.3); }), clockChanged);
    EXPECT_EQ(errorOf([&] { clock.proof(4, std::nan("")); }), clockChanged);
}

TEST(InputLease, CodesLeaseAndProofWithTheirMemberNames)
{
    const InputLease lease{"e", 12.5, 1};
    EXPECT_EQ(encodeDocument(lease, DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"epoch":"e","uptime":12.5,"duration":1})"));
    EXPECT_EQ(decodeJSON<InputLease>(R"({"epoch":"e","uptime":12.5,"duration":1})"), lease);
    // The largest 64-bit sequence would be rounded if it passed through a double, so equality
    // after the round trip shows that it is coded as an integer.
    const InputLeaseProof proof{"e", 18446744073709551615ULL, 3.25};
    EXPECT_EQ(decodeJSON<InputLeaseProof>(encodeDocument(proof, DateForm::SecondsSince2001).dump()), proof);
    // Sequence is unsigned, so -1 has to be refused rather than wrapped to a huge number; the next
    // line drops the required duration.
    EXPECT_THROW(decodeJSON<InputLeaseProof>(R"({"epoch":"e","sequence":-1,"expiresUptime":1})"), DecodeError);
    EXPECT_THROW(decodeJSON<InputLease>(R"({"epoch":"e","uptime":1})"), DecodeError);
}

} // namespace InputLeaseTests
