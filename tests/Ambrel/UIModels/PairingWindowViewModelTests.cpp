/*
 * Builds model states by hand and checks what the pairing window shows for them, along with the
 * helpers that group a code and word the countdown, and the watch that notices a newly paired
 * device. The window body is settled in a fixed order: signing in comes before everything, then a
 * pending request, then an offer, and waiting is what remains. NewDeviceWatch differs from the
 * rest in that it holds state between calls.
 */
#include "Ambrel/UIModels/MenuBar/NewDeviceWatch.hpp"
#include "Ambrel/UIModels/MenuBar/PairingWindowViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelProtocol::MacRole;
using Auth = Ambrel::App::AppModel::Auth;
using Body = PairingWindowViewModel::Body;

namespace {

// The same fields each time, so offer().url() in a test equals the link of the offer stored in the
// state.
AmbrelClient::PairingQR offer()
{
    AmbrelClient::PairingQR qr;
    qr.server = boost::urls::url("https://service.example");
    qr.macDeviceId = "mac-1";
    qr.offerToken = "token";
    qr.macAgreementKey = "key";
    return qr;
}

// Passes no client execution mode; these tests depend only on the role and the sign-in.
ModelState state(MacRole role, Auth auth)
{
    ModelState state;
    state.mode = Ambrel::Host::ExecutionMode(role, std::nullopt);
    state.auth = std::move(auth);
    return state;
}

std::vector<AmbrelClient::Device> devices(std::initializer_list<const char*> ids)
{
    std::vector<AmbrelClient::Device> list;
    for (const char* id : ids) {
        list.emplace_back();
        list.back().id = id;
    }
    return list;
}

} // namespace

// Spaces and hyphens are removed before the code is cut into threes, so "AB CD-EF" becomes ABCDEF
// and then "ABC DEF". A short last group is allowed and no separator trails. The thumb and its
// skin tone are two code points but count as one character, which makes the first group AB plus
// the emoji.
TEST(PairingWindowViewModel, GroupedCode)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ABCDEFGHI", "ABC DEF GHI"},
        {"ABCDEFGH", "ABC DEF GH"},
        {"ABCD", "ABC D"},
        {"AB", "AB"},
        {"", ""},
        {"ABC-DEF", "ABC DEF"},
        {"AB CD-EF", "ABC DEF"},
        // A character the user sees as one stays whole.
        {"AB\U0001F44D\U0001F3FDCD", "AB\U0001F44D\U0001F3FD CD"},
    };
    for (const auto& [code, grouped] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(groupedCode(code), grouped);
    }
}

// Seconds are cut down, not rounded: 10.9 left reads 10 and 0.4 reads 0. A passed expiry, here 3
// seconds ago, also reads 0. The current time is an argument, so no clock is involved.
TEST(PairingWindowViewModel, CountdownNeverGoesBelowZero)
{
    const Foundation::Date now{1000};
    for (const auto& [left, text] : {std::pair{10.9, "QR code refreshes in 10 s"},
             std::pair{0.4, "QR code refreshes in 0 s"}, std::pair{-3.0, "QR code refreshes in 0 s"}}) {
        EXPECT_EQ(countdownText(Foundation::Date{1000 + left}, now), text);
    }
}

TEST(PairingWindowViewModel, ContentBySignInRequestAndOffer)
{
    for (const MacRole role : {MacRole::Client, MacRole::Proxy}) {
        for (const Auth& auth : {Auth{Auth::Restoring{}}, Auth{Auth::SignedOut{}}}) {
            ModelState signedOut = state(role, auth);
            // An offer and a paired device are present on purpose: without a sign-in neither may
            // show.
            signedOut.pairingQR = offer();
            signedOut.activePairings = devices({"a"});
            const auto model = PairingWindowViewModel::make(signedOut);
            EXPECT_EQ(model.body, Body::SignIn);
            EXPECT_FALSE(model.pairedCount);
            EXPECT_FALSE(model.watchNote);
        }
    }

    // This state is built up step by step and nothing is taken back, so each later check also
    // proves that the new field outranks those set before it.
    ModelState signedIn = state(MacRole::Client, Auth{Auth::SignedIn{}});
    signedIn.pairingQRExpiresAt = Foundation::Date{5};
    signedIn.pairingConnectionCode = "ABCDEF";
    // An expiry left from an earlier offer shows no countdown without an offer.
    auto model = PairingWindowViewModel::make(signedIn);
    EXPECT_EQ(model.body, Body::Waiting);
    EXPECT_FALSE(model.offer);
    EXPECT_FALSE(model.offerError);
    EXPECT_TRUE(model.watchNote);
    // A failed request is said while waiting, its outside text shown plain; an offer hides it.
    signedIn.pairingOfferError = "Pairing is paused.\u202E";
    EXPECT_EQ(PairingWindowViewModel::make(signedIn).offerError, "Pairing is paused.\\u202E");

    signedIn.pairingQR = offer();
    model = PairingWindowViewModel::make(signedIn);
    // Has to stop the test on failure, because the next lines dereference the offer.
    ASSERT_EQ(model.body, Body::Offer);
    EXPECT_EQ(model.offer->link, std::string(offer().url().buffer()));
    // The state does hold the code ABCDEF, but a Client does not show it; only a Proxy does.
    EXPECT_FALSE(model.offer->code);
    EXPECT_FALSE(model.offer->showsInvitation);
    EXPECT_EQ(model.offer->expiresAt, Foundation::Date{5});
    EXPECT_FALSE(model.offerError);
    EXPECT_EQ(model.title, "Scan with your iPhone");

    // With two requests waiting, the first in the list is shown. The offer is still in the state
    // but is hidden while a request needs an answer.
    signedIn.pendingPairingRequests.resize(2);
    signedIn.pendingPairingRequests[0].id = "first";
    model = PairingWindowViewModel::make(signedIn);
    EXPECT_EQ(model.body, Body::Request);
    EXPECT_EQ(model.request->id, "first");
    EXPECT_FALSE(model.offer);
    EXPECT_TRUE(model.watchNote);
}

TEST(PairingWindowViewModel, ProxyShowsTheCodeAndTheInvitation)
{
    ModelState proxy = state(MacRole::Proxy, Auth{Auth::SignedIn{}});
    // A code without an offer is not enough to leave the waiting body.
    proxy.pairingConnectionCode = "ABC-DEF";
    EXPECT_EQ(PairingWindowViewModel::make(proxy).body, Body::Waiting);

    proxy.pairingQR = offer();
    proxy.activePairings = devices({"a", "b", "c"});
    auto model = PairingWindowViewModel::make(proxy);
    EXPECT_EQ(model.title, "Connect a Client Mac");
    EXPECT_EQ(model.offer->code, "ABC-DEF");
    EXPECT_EQ(model.offer->groupedCode, "ABC DEF");
    EXPECT_TRUE(model.offer->showsInvitation);
    EXPECT_FALSE(model.offer->expiresAt);
    EXPECT_EQ(model.pairedCount, "Paired clients · 3");
    EXPECT_FALSE(model.watchNote);

    // The invitation depends on the offer alone and stays when the code goes.
    proxy.pairingConnectionCode.reset();
    model = PairingWindowViewModel::make(proxy);
    EXPECT_FALSE(model.offer->code);
    EXPECT_TRUE(model.offer->showsInvitation);
}

// The first update only records what is paired already and returns false, even for an empty list.
// Later lists are compared by identifier: a removal or another order is no news, and two devices
// added at once give a single true.
TEST(NewDeviceWatch, OnlyANewIdentifierAfterTheFirstValueCounts)
{
    struct Case {
        std::vector<AmbrelClient::Device> before;
        std::vector<AmbrelClient::Device> after;
        bool shows;
    };
    const Case cases[] = {
        {devices({"x"}), devices({"x", "y", "z"}), true},
        {devices({}), devices({"x"}), true},
        {devices({"x", "y"}), devices({"x"}), false},
        {devices({"x", "y"}), devices({"y", "x"}), false},
        {devices({"x"}), devices({"x"}), false},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(index);
        // Each row needs a fresh watch, as one used before would have its first value already.
        NewDeviceWatch watch;
        EXPECT_FALSE(watch.update(cases[index].before));
        EXPECT_EQ(watch.update(cases[index].after), cases[index].shows);
    }
}
