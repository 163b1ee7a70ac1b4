#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Foundation {

// Writes compact JSON text as it goes, in the form a JSONValue's document is written: object
// keys in byte order (of two canonically equivalent keys, only the one sorting last), every
// number as JSONValue keeps it (whole numbers below 2^53 as integers), strings escaped as
// compactJSONText escapes them. So a typed value reaches its text without a document in
// between. Members may come in any order: each object is put in key order when it closes.
class JSONTextWriter {
public:
    // An object whose members follow, each a key() and then its value. A value written in
    // place of the next key replaces the whole object, as a record coded as one value does.
    void beginObject();
    void key(std::string_view key);
    void endObject();
    void beginArray();
    void endArray();

    void null();
    void boolean(bool value);
    // Throws EncodeError for a number that is not finite.
    void number(double value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void string(std::string_view text);
    // Text that is already one compact JSON value in this form.
    void verbatim(std::string_view text);

    // The text written, once every object and array is closed.
    std::string take() { return std::move(text_); }

private:
    struct Frame {
        bool isObject = false;
        // Where the object's "{" goes; it is written with the first key.
        std::size_t start = 0;
        // Into members_.
        std::size_t firstMember = 0;
        std::size_t count = 0;
        bool awaitingValue = false;
        bool replaced = false;
        bool sorted = true;
        bool hasNonASCIIKey = false;
    };
    struct Member {
        // Into keys_.
        std::size_t keyStart = 0;
        std::size_t keyLength = 0;
        // Where `"key":value` begins in text_.
        std::size_t start = 0;
    };

    void beforeValue();
    // Returns whether the text holds characters beyond ASCII.
    bool appendString(std::string_view text);
    void appendDecimal(std::int64_t value);
    std::string_view keyOf(const Member& member) const { return {keys_.data() + member.keyStart, member.keyLength}; }
    struct KnownOrder {
        std::string keys;
        std::vector<std::size_t> keyLengths;
        // Offsets from the first member, in key order.
        std::vector<std::size_t> order;
    };
    static constexpr std::size_t maxKnownOrders = 8;

    // Rewrites the members of the closing object in key order.
    void reorderMembers(const Frame& frame);
    // Sets order_ when the closing object's keys are those of an object sorted before.
    bool knownOrder(std::size_t first);
    void sortMembers(const Frame& frame);
    void dropEquivalentKeys();

    std::string text_;
    std::vector<Frame> frames_;
    // The members of the open objects, innermost last, with their keys' bytes.
    std::vector<Member> members_;
    std::string keys_;
    // The members of the closing object in key order, and its text as first written.
    std::vector<std::size_t> order_;
    std::string scratch_;
    std::vector<KnownOrder> knownOrders_;
};

} // namespace Foundation
