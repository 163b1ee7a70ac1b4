// The notice of a pairing request: each request that asks this Mac is told once.
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace PairingRequestNoticeTests {

namespace {

// The default `mac` equals the `self` the tests pass, so a request is meant for this Mac unless a
// test names another. `ios.kind` keeps its default, which the notice's title further down words as
// "Mac".
AmbrelClient::Pairing request(std::string id, std::string mac = "this-mac")
{
    AmbrelClient::Pairing pairing;
    pairing.id = std::move(id);
    pairing.macDeviceId = std::move(mac);
    pairing.ios.name = "Pixel";
    return pairing;
}

std::vector<std::string> idsOf(const std::vector<AmbrelClient::Pairing>& pairings)
{
    std::vector<std::string> ids;
    for (const auto& pairing : pairings)
        ids.push_back(pairing.id);
    return ids;
}

// Keeps what is posted, callbacks included, so a test can read the text and run `onDefault` by
// hand.
class Recording : public Platform::DesktopNotifier {
public:
    void notify(Platform::DesktopNotification notification) override { posted.push_back(std::move(notification)); }
    std::vector<Platform::DesktopNotification> posted;
};

} // namespace

TEST(PairingRequestWatch, TellsEachRequestForThisMacOnce)
{
    // One watch has to serve the three calls below, since it remembers which identifiers it has
    // told. In the second call "a" is listed again and "b" is new, so "b" alone comes back.
    PairingRequestWatch watch;
    const std::optional<std::string> self = "this-mac";
    // Waiting already when the program starts: told as well.
    EXPECT_EQ(idsOf(watch.arrived({request("a"), request("own", "proxy-mac")}, self)), std::vector<std::string>{"a"});
    EXPECT_EQ(idsOf(watch.arrived({request("a"), request("b")}, self)), std::vector<std::string>{"b"});
    // A request leaving the list, as "a" does here, is no news, and "b" was told by the call
    // before.
    EXPECT_TRUE(watch.arrived({request("b")}, self).empty());
    // Before this Mac's identifier is known every request counts.
    EXPECT_EQ(idsOf(PairingRequestWatch{}.arrived({request("own", "proxy-mac")}, std::nullopt)),
        std::vector<std::string>{"own"});
}

TEST(PairingRequestWatch, TheNoticeNamesTheDeviceKindAndShowsTheNameAsText)
{
    Recording notifier;
    auto phone = request("a");
    phone.ios.kind = AmbrelClient::DeviceKind::IOS;
    phone.ios.name = "Ada\u2019s <b>phone</b>";
    bool opened = false;
    postPairingRequestNotification(notifier, phone, [&opened] { opened = true; });
    // An ASSERT, because the lines below index `posted[0]` and must not run on an empty vector.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, "iPhone wants to pair");
    // The tags in the device's name come through unchanged: the body is plain text that neither
    // drops nor escapes them.
    EXPECT_EQ(notifier.posted[0].body, "\u201cAda\u2019s <b>phone</b>\u201d asks to pair with this Mac. Open Pair New Device "
                                       "to compare the codes and allow or deny it.");
    notifier.posted[0].onDefault();
    EXPECT_TRUE(opened);
    // An empty callback is accepted for posting; this test does not call it.
    postPairingRequestNotification(notifier, request("b"), {});
    EXPECT_EQ(notifier.posted[1].title, "Mac wants to pair");
}

// The main window's banner names the one device that asks, counts several, and leaves out this
// Mac's own request to another Mac.
TEST(PairingRequestBanner, SaysWhoAsksThisMacAndHowMany)
{
    const std::optional<std::string> self = "this-mac";
    auto named = request("a");
    named.ios.name = "Ada\u2019s phone";
    // No request gives no banner at all, not one with empty text.
    EXPECT_EQ(PairingRequestBanner::of({}, self), std::nullopt);
    EXPECT_EQ(PairingRequestBanner::of({request("own", "proxy-mac")}, self), std::nullopt);
    // The request to the other Mac is left out before counting, so one remains and it is named;
    // otherwise this would read "2 devices".
    EXPECT_EQ(PairingRequestBanner::of({named, request("own", "proxy-mac")}, self),
        (PairingRequestBanner{"\u201cAda\u2019s phone\u201d asks to pair with this Mac",
            "Compare the codes in the pairing window, then allow or deny the request."}));
    EXPECT_EQ(PairingRequestBanner::of({request("a"), request("b")}, self),
        (PairingRequestBanner{"2 devices ask to pair with this Mac",
            "Compare the codes in the pairing window, then allow or deny each request."}));
}

} // namespace PairingRequestNoticeTests
