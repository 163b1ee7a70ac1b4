// ambrel-wire: a developer tool that shows our wire bytes, so that another implementation of
// the device protocol can be checked against them. One JSON object in, one JSON object out.
#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "AmbrelProtocol/LanSession.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "AmbrelProtocol/PeerCryptoConstants.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SAS.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <string_view>

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Input the tool cannot work with, as opposed to a cryptographic or coding failure.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The labels are taken from the constants the protocol uses, so the help cannot drift from them.
// The byte counts beside them are typed by hand and must be updated when a label changes length.
void printHelp()
{
    namespace Constants = PeerCryptoConstants;
    // The raw text ends at the first closing parenthesis followed by a double quote, so the help
    // must not contain that pair. In the list of constants, the quote before the parenthesis is
    // printed and the one after it ends the text.
    std::cout << R"(Usage: ambrel-wire < request.json > answer.json
       ambrel-wire --help

Reads one JSON object on standard input and writes one JSON object on standard output.
Binary values (keys, nonces, boxes, frames, bodies, records, plaintexts) are Base64URL text:
base64 with "-" and "_" for "+" and "/", no "=" padding.

Every request names its "command":

  identity.make       {} or {"agreementPrivate", "signingPrivate"} to restore a device identity
                      -> {"agreementPrivate", "signingPrivate", "agreementPublic", "signingPublic"}
  pair.seal           {"localPrivate", "peerPublic", "localId", "peerId", "envelopeId",
                       "kind": "rpc" | "event" | "stream" | "alert", "plaintext"} -> {"box"}
  pair.open           the same with "box" in place of "plaintext" -> {"plaintext"}
                      (localPrivate is this device's agreement private key; the box was
                       sealed by peerId for localId)
  channel             {"localPrivate", "peerPublic", "localId", "peerId"}
                      -> {"salt", "sendKey", "receiveKey"}: the pair channel's key material
  alert.seal          the channel fields with "envelopeId" and "alert": {"title", "body",
                       "sessionId"?, "approvalId"?, "allowOptionId"?, "rejectOptionId"?}
                      -> {"sealed"}: a push hint's "sealed" text for the peer
  alert.open          the channel fields with "envelopeId" and "sealed" -> {"alert"}
                      (sealed by peerId for localId)
  sas                 {"macKey", "iosKey", "pairingId"} -> {"code"}
  frame.encode        {"header": envelope header object, "body"} -> {"frame"}
  frame.decode        {"frame"} -> {"header", "body"}
  payload.encode      {"message": application message object} -> {"body"}
                      (dates in the message are milliseconds since 1970)
  payload.decode      {"body"} -> {"message"} or, for a stream frame, {"streamFrame"}
  lan.seal            {"localPrivate", "peerPublic", "localId", "peerId",
                       "role": "listener" | "dialer", "localNonce", "peerNonce",
                       "confirm": optional boolean, "plaintexts": [...]} -> {"records": [...]}
                      Records carry counters 0, 1, 2, ... in order; with "confirm" the
                      confirmation record comes first (counter 0).
  lan.open            the same with "records" in place of "plaintexts" -> {"plaintexts": [...]}
                      With "confirm" the first record is checked as the peer's confirmation.
  lan.keys            {"localPrivate", "peerPublic", "localId", "peerId",
                       "role": "listener" | "dialer", "localNonce", "peerNonce"}
                      -> {"sendKey", "receiveKey"}: the LAN session's keys
  stream.encode       {"streamFrame": one of
                        {"type": "videoFormat", "streamId", "width", "height", "parameterSets": [...]},
                        {"type": "videoFrame", "streamId", "keyframe", "ptsMicros", "data"},
                        {"type": "keyframeRequest", "streamId"},
                        {"type": "tunnelData", "tunnelId", "data"},
                        {"type": "tunnelEnd", "tunnelId"},
                        {"type": "proxy", "origin", "payload"}}
                      -> {"frame", "body"}: the frame's binary form and the envelope body's
                      plaintext that carries it
  request.decode      {"request": {"id", "method", "params"}} -> {"params"}: the parameters
                      read as the method's record and written back as a host reads them
                      (unknown keys dropped, dates in milliseconds since 1970); "host.info"
                      keeps its parameters as they are

A failure writes {"error": text} and exits with status 1 (a cryptographic or coding failure,
with the protocol's own message such as "Message authentication failed") or 2 (bad input).
A failure that a host answers with a protocol error also carries its "code", such as
{"error": "Invalid parameters: ...", "code": "invalid"}.

Protocol constants (ASCII, identical on every device):
  pairing salt label        ")"
              << Constants::pairingSaltLabel << R"("   (13 bytes)
  direction label           ")"
              << Constants::directionLabel << R"("   (13 bytes)
  associated-data tag       ")"
              << Constants::associatedDataTag << R"("         (7 bytes)
  comparison-code label     ")"
              << Constants::comparisonLabel << R"("    (12 bytes)
  LAN key label             ")"
              << Constants::lanKeyLabel << R"("   (13 bytes)
  LAN associated-data tag   ")"
              << Constants::lanAssociatedDataTag << R"("   (13 bytes)
  LAN confirmation text     ")"
              << Constants::lanConfirmationText << R"("          (6 bytes)

Pair channel: salt = SHA-256(salt label + sorted ids joined by "|"); each direction's key =
HKDF-SHA256(X25519 secret, salt, direction label + sender + "->" + receiver, 32 bytes); a box
is nonce (12) + ciphertext + tag (16) with associated data tag + envelopeId + "|" + kind + "|"
+ sender + "|" + receiver. LAN: salt = listener nonce + dialer nonce; each key =
HKDF-SHA256(pair key of that direction, salt, LAN key label + sender + "->" + receiver); a
record is counter (8, big-endian) + ciphertext + tag (16) under nonce 0000 + counter, with
associated data LAN tag + sender + "|" + receiver. Comparison code: SHA-256(label + Mac key
bytes + other key bytes + pairing id), first four bytes big-endian, modulo 10000, four digits.
)";
}

// The basic reader for fields, used by the helpers below. A missing key and a value of another
// type give the same UsageError, which names the key, so callers need no checks of their own.
std::string text(const nlohmann::json& request, const char* key)
{
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string())
        throw UsageError(std::string("\"") + key + "\" must be a text.");
    return found->get<std::string>();
}

// Reports two different faults: text() refuses a value that is not a string, and this function
// refuses a string that does not decode.
Bytes binary(const nlohmann::json& request, const char* key)
{
    auto bytes = Base64URL::decode(text(request, key));
    if (!bytes)
        throw UsageError(std::string("\"") + key + "\" is not Base64URL text.");
    // The explicit move is needed because the bytes sit inside the optional; returning them
    // plainly would copy.
    return std::move(*bytes);
}

// Keeps the order of the list, on which the LAN commands depend because a record's counter follows
// its position. One bad element refuses the whole list, and an empty list is accepted.
std::vector<Bytes> binaryList(const nlohmann::json& request, const char* key)
{
    const auto found = request.find(key);
    if (found == request.end() || !found->is_array())
        throw UsageError(std::string("\"") + key + "\" must be a list of Base64URL texts.");
    std::vector<Bytes> list;
    for (const auto& element : *found) {
        // An element that is not a string becomes an empty optional, just like text that fails to
        // decode, so one check below covers both.
        auto bytes = element.is_string() ? Base64URL::decode(element.get<std::string>()) : std::nullopt;
        if (!bytes)
            throw UsageError(std::string("\"") + key + "\" holds an element that is not Base64URL text.");
        list.push_back(std::move(*bytes));
    }
    return list;
}

// The kind is part of the associated data of a box, so a box sealed as "rpc" does not open as
// "event".
EnvelopeKind kind(const nlohmann::json& request)
{
    const auto parsed = envelopeKindFromWire(text(request, "kind"));
    if (!parsed)
        throw UsageError("\"kind\" must be \"rpc\", \"event\", \"stream\" or \"alert\".");
    return *parsed;
}

// Only the agreement key takes part in a channel; the signing key is a fresh stand-in.
PairChannel channel(const nlohmann::json& request)
{
    const DeviceIdentity identity{
        Platform::AgreementKey::fromRaw(binary(request, "localPrivate")), Platform::SigningKey::generate()};
    return PairChannel(identity, text(request, "localId"), text(request, "peerId"), text(request, "peerPublic"));
}

// The role decides whose nonce comes first in the salt: the listener's. The two sides must
// therefore give opposite roles and swap their nonces; if both say "listener", they derive
// different keys.
LanSession lanSession(const nlohmann::json& request)
{
    const std::string role = text(request, "role");
    if (role != "listener" && role != "dialer")
        throw UsageError("\"role\" must be \"listener\" or \"dialer\".");
    return LanSession(channel(request), role == "listener" ? LanRole::Listener : LanRole::Dialer,
        binary(request, "localNonce"), binary(request, "peerNonce"));
}

// An absent field means no confirmation. A value that is not a boolean, such as the text "yes",
// makes the JSON library throw, which main() turns into status 2.
bool confirms(const nlohmann::json& request)
{
    return request.value("confirm", false);
}

// The presence of "agreementPrivate" alone chooses between restoring and generating. Once it is
// there, "signingPrivate" is required too, and its absence is a usage error.
nlohmann::json makeIdentity(const nlohmann::json& request)
{
    const DeviceIdentity identity = request.contains("agreementPrivate")
        ? DeviceIdentity::fromRaw(binary(request, "agreementPrivate"), binary(request, "signingPrivate"))
        : DeviceIdentity::generate();
    // The private keys are raw bytes and are encoded here, while the public keys already come as
    // text and go in as they are.
    return {{"agreementPrivate", Base64URL::encode(identity.agreementKey.raw().bytes())},
        {"signingPrivate", Base64URL::encode(identity.signingKey.raw().bytes())},
        {"agreementPublic", identity.publicAgreementKey()}, {"signingPublic", identity.publicSigningKey()}};
}

// The envelope id and kind are bound to the box as associated data. Whoever opens it has to give
// the same two values, or authentication fails.
nlohmann::json sealPair(const nlohmann::json& request)
{
    const Bytes box = channel(request).seal(binary(request, "plaintext"), text(request, "envelopeId"), kind(request));
    return {{"box", Base64URL::encode(box)}};
}

// Seen from the receiver: "localId" is the device that opens and "peerId" the one that sealed. A
// box made by pair.seal therefore opens with the two ids exchanged and the other side's keys, not
// with the same request.
nlohmann::json openPair(const nlohmann::json& request)
{
    const Bytes plaintext = channel(request).open(binary(request, "box"), text(request, "envelopeId"), kind(request));
    return {{"plaintext", Base64URL::encode(plaintext)}};
}

std::string keyText(const Platform::SecretKey& key)
{
    return Base64URL::encode(key.bytes());
}

// Useful for finding where two implementations part ways: the salt must match on both sides, and
// one side's sendKey must equal the other's receiveKey, since each key is derived from sender and
// receiver in that order.
nlohmann::json channelKeys(const nlohmann::json& request)
{
    const PairChannel pair = channel(request);
    return {{"salt", Base64URL::encode(PairChannel::salt(pair.localDeviceId(), pair.peerDeviceId()))},
        {"sendKey", keyText(pair.sendKey())}, {"receiveKey", keyText(pair.receiveKey())}};
}

// A missing "alert" makes at() throw the JSON library's own exception, which main() reports as bad
// input. The sealed result is already text, so it is not encoded again.
nlohmann::json sealAlert(const nlohmann::json& request)
{
    const auto alert = decodeDocument<AlertContent>(request.at("alert"), DateForm::MillisecondsSince1970);
    return {{"sealed", PayloadCodec::sealAlert(alert, channel(request), text(request, "envelopeId"))}};
}

// The reverse of sealAlert(), run with the receiving device's ids and keys. It uses the same date
// form, so an alert comes back as it was given.
nlohmann::json openAlert(const nlohmann::json& request)
{
    const AlertContent alert = PayloadCodec::openAlert(text(request, "sealed"), channel(request), text(request, "envelopeId"));
    return {{"alert", encodeDocument(alert, DateForm::MillisecondsSince1970)}};
}

// Derives the keys without sealing anything, so they can be compared before any record is
// exchanged.
nlohmann::json lanKeys(const nlohmann::json& request)
{
    const LanSession session = lanSession(request);
    return {{"sendKey", keyText(session.sendKey())}, {"receiveKey", keyText(session.receiveKey())}};
}

// Reads a whole number and checks that it fits the wire field's width, so that nothing is cut off
// silently. For a 16-bit width, 65535 passes and 65536 is refused; 3.0 is refused too, because
// JSON with a decimal point is not read as an integer.
template <typename Integer>
Integer number(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        throw UsageError(std::string("\"") + key + "\" must be a whole number.");
    const auto value = found->get<std::int64_t>();
    // The sign is tested first, since a negative value cast to unsigned would become huge. A
    // number above the signed 64-bit maximum turns negative when it is read and is refused here as
    // well, which caps even "ptsMicros" at 2^63 - 1.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<Integer>::max())
        throw UsageError(std::string("\"") + key + "\" is out of range.");
    return static_cast<Integer>(value);
}

// Picks the frame's type by its "type" text and reads the fields which that type needs; other keys
// are ignored. Within braces the fields are read left to right, so the first bad one in that order
// is the one reported.
StreamFrame streamFrame(const nlohmann::json& frame)
{
    if (!frame.is_object())
        throw UsageError("\"streamFrame\" must be an object.");
    const std::string type = text(frame, "type");
    if (type == "videoFormat")
        return {StreamFrame::VideoFormat{number<std::uint32_t>(frame, "streamId"), number<std::uint16_t>(frame, "width"),
            number<std::uint16_t>(frame, "height"), binaryList(frame, "parameterSets")}};
    // "keyframe" may be left out and then counts as false; the other fields are required.
    if (type == "videoFrame")
        return {StreamFrame::VideoFrame{number<std::uint32_t>(frame, "streamId"), frame.value("keyframe", false),
            number<std::uint64_t>(frame, "ptsMicros"), binary(frame, "data")}};
    if (type == "keyframeRequest")
        return {StreamFrame::KeyframeRequest{number<std::uint32_t>(frame, "streamId")}};
    if (type == "tunnelData")
        return {StreamFrame::TunnelData{number<std::uint32_t>(frame, "tunnelId"), binary(frame, "data")}};
    if (type == "tunnelEnd")
        return {StreamFrame::TunnelEnd{number<std::uint32_t>(frame, "tunnelId")}};
    if (type == "proxy")
        return {StreamFrame::Proxy{text(frame, "origin"), binary(frame, "payload")}};
    throw UsageError("Unknown stream frame \"type\"; see --help.");
}

// Gives the frame twice: alone and as the body that carries it. An implementer can so check the
// frame's own layout before the wrapping around it.
nlohmann::json encodeStream(const nlohmann::json& request)
{
    const auto found = request.find("streamFrame");
    if (found == request.end())
        throw UsageError("\"streamFrame\" is missing.");
    const StreamFrame frame = streamFrame(*found);
    return {{"frame", Base64URL::encode(frame.encoded())}, {"body", Base64URL::encode(PayloadCodec::encodeStream(frame))}};
}

// The two keys are passed on as text, in the form they have in the request. They are not
// interchangeable: the Mac's key is hashed first, so swapping them normally gives another code.
nlohmann::json comparisonCode(const nlohmann::json& request)
{
    return {{"code", SAS::code(text(request, "macKey"), text(request, "iosKey"), text(request, "pairingId"))}};
}

// Header dates use seconds since 2001 here, unlike the milliseconds since 1970 of messages and
// alerts. decodeFrame() has to use the same form, or a header would not survive a round trip.
nlohmann::json encodeFrame(const nlohmann::json& request)
{
    const auto header
        = Foundation::decodeDocument<EnvelopeHeader>(request.at("header"), Foundation::DateForm::SecondsSince2001);
    const EnvelopeFrame frame{header, binary(request, "body")};
    return {{"frame", Base64URL::encode(frame.encoded())}};
}

// Undoes encodeFrame(). The body is returned as it stands, without being opened or decoded; that
// takes pair.open and then payload.decode.
nlohmann::json decodeFrame(const nlohmann::json& request)
{
    const EnvelopeFrame frame = EnvelopeFrame::decode(binary(request, "frame"));
    return {{"header", Foundation::encodeDocument(frame.header, Foundation::DateForm::SecondsSince2001)},
        {"body", Base64URL::encode(frame.body)}};
}

// Goes through the AppMessage type instead of passing the JSON along, so the body holds the
// message as our own code writes it.
nlohmann::json encodePayload(const nlohmann::json& request)
{
    const auto message = decodeDocument<AppMessage>(request.at("message"), DateForm::MillisecondsSince1970);
    return {{"body", Base64URL::encode(PayloadCodec::encodeMessage(message))}};
}

// The decoded body holds either a stream frame or a message. The stream case is tested first, and
// it is given back in its binary form as text, not as the JSON object that stream.encode accepts.
nlohmann::json decodePayload(const nlohmann::json& request)
{
    const PayloadCodec::Decoded decoded = PayloadCodec::decode(binary(request, "body"));
    if (const auto* frame = std::get_if<StreamFrame>(&decoded))
        return {{"streamFrame", Base64URL::encode(frame->encoded())}};
    return {{"message", encodeDocument(std::get<AppMessage>(decoded), DateForm::MillisecondsSince1970)}};
}

// One session seals everything in the request, because its counter moves on with each record. With
// "confirm" and two plaintexts the answer has three records, with counters 0, 1 and 2; without it
// there are two, with 0 and 1.
nlohmann::json sealLan(const nlohmann::json& request)
{
    LanSession session = lanSession(request);
    nlohmann::json records = nlohmann::json::array();
    // Has to come before the loop: the confirmation belongs at counter 0, and sealing a plaintext
    // first would take that place.
    if (confirms(request))
        records.push_back(Base64URL::encode(session.makeConfirmation()));
    for (const Bytes& plaintext : binaryList(request, "plaintexts"))
        records.push_back(Base64URL::encode(session.seal(plaintext)));
    return {{"records", records}};
}

// Opens the records in list order with one session, in step with the counters that sealLan() gave
// them. A record that fails throws out of the loop, so the answer is then an error and not a
// partial list.
nlohmann::json openLan(const nlohmann::json& request)
{
    LanSession session = lanSession(request);
    std::vector<Bytes> records = binaryList(request, "records");
    nlohmann::json plaintexts = nlohmann::json::array();
    for (std::size_t index = 0; index < records.size(); ++index) {
        // The confirmation is checked but adds nothing to the answer, so three records give two
        // plaintexts. Treating it as an ordinary record would put the protocol's own text among
        // the caller's.
        if (index == 0 && confirms(request)) {
            session.verifyConfirmation(records[index]);
            continue;
        }
        plaintexts.push_back(Base64URL::encode(session.open(records[index])));
    }
    return {{"plaintexts", plaintexts}};
}

// Runs a request's parameters through the decoding a host applies and writes back the result.
// Comparing it with what was sent shows which fields were understood.
nlohmann::json decodeRequest(const nlohmann::json& request)
{
    const auto call = decodeDocument<RPCRequest>(request.at("request"), DateForm::MillisecondsSince1970);
    return {{"params", decodedParams(call).document()}};
}

// The table that answer() dispatches on; a new command needs a line here and one in the help. The
// keys are views of string literals, which last for the whole run, so no copies are needed.
const std::map<std::string_view, std::function<nlohmann::json(const nlohmann::json&)>> commands = {
    {"identity.make", makeIdentity},
    {"pair.seal", sealPair},
    {"pair.open", openPair},
    {"channel", channelKeys},
    {"alert.seal", sealAlert},
    {"alert.open", openAlert},
    {"sas", comparisonCode},
    {"frame.encode", encodeFrame},
    {"frame.decode", decodeFrame},
    {"payload.encode", encodePayload},
    {"payload.decode", decodePayload},
    {"lan.seal", sealLan},
    {"lan.open", openLan},
    {"lan.keys", lanKeys},
    {"stream.encode", encodeStream},
    {"request.decode", decodeRequest},
};

// The object check comes first, so the command functions can look up keys without testing the
// request's own type.
nlohmann::json answer(const nlohmann::json& request)
{
    if (!request.is_object())
        throw UsageError("The request must be one JSON object.");
    // The temporary text lasts until the search is over, and the result points into the table, so
    // nothing refers to the text afterwards.
    const auto command = commands.find(text(request, "command"));
    if (command == commands.end())
        throw UsageError("Unknown command; see --help.");
    return command->second(request);
}

// Writes to standard output, like a success, so a caller reads one JSON object from the same place
// either way. It returns the status so that a handler can report and leave in one statement.
int fail(const std::string& message, int status)
{
    std::cout << nlohmann::json{{"error", message}}.dump() << "\n";
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument prints the help and ends the run without reading standard input. Only the help
    // options count as success; anything else gives status 2.
    if (argc > 1) {
        const std::string_view option = argv[1];
        printHelp();
        return option == "--help" || option == "-h" ? 0 : 2;
    }
    // Declared outside the try block so that it is still there for the second one. Splitting the
    // two steps lets a parse failure say that the input is not JSON, instead of looking like a
    // fault within a request.
    nlohmann::json request;
    try {
        // The whole of standard input must be a single JSON value: empty input and extra text
        // after the object both fail here.
        request = nlohmann::json::parse(std::cin);
    } catch (const nlohmann::json::exception& error) {
        return fail(std::string("The input is not JSON: ") + error.what(), 2);
    }
    try {
        // The answer is complete before anything is written, so a failure inside a command leaves
        // no half-written object ahead of the error.
        std::cout << answer(request).dump() << "\n";
        return 0;
    } catch (const RPCErrorInfo& error) {
        // The only handler that adds "code". The handlers go from the specific to the general;
        // with std::exception first, bad input would also end with status 1.
        std::cout << nlohmann::json{{"error", error.message}, {"code", toWire(error.code)}}.dump() << "\n";
        return 1;
    } catch (const UsageError& error) {
        return fail(error.what(), 2);
    } catch (const nlohmann::json::exception& error) {
        // Covers what the commands leave to the JSON library, such as a key missing in at() or a
        // "confirm" of the wrong type. These are faults of the request, hence status 2.
        return fail(error.what(), 2);
    } catch (const std::exception& error) {
        return fail(error.what(), 1);
    }
}
