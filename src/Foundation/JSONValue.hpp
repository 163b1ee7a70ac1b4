#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Foundation {

// JSON of any shape, with the wire format's rules: every number is a double (whole numbers
// below 2^53 are written as integers), strings compare by canonical equivalence, objects
// keep no member order. Immutable, with value semantics; copies share storage.
class JSONValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue();
    JSONValue(std::nullptr_t);
    JSONValue(bool value);
    JSONValue(double value);
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    JSONValue(Integer value)
        : JSONValue(static_cast<double>(value))
    {
    }
    JSONValue(const char* text);
    JSONValue(std::string text);
    JSONValue(std::string_view text);
    JSONValue(Array elements);
    JSONValue(Object members);

    // Builds an array literal, elements in the written order.
    static JSONValue array(std::initializer_list<JSONValue> elements);
    // Builds an object literal; a key written twice (in any equivalent spelling) keeps the
    // value written last.
    static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);
    // Copies a parsed document, applying the number rules.
    static JSONValue fromDocument(const nlohmann::json& document);
    // Normalises the document in place rather than copying it.
    static JSONValue fromDocument(nlohmann::json&& document);
    // Takes a node of a parsed document that `node` keeps alive: shared when it already
    // follows the rules, else copied with the number rules applied.
    static JSONValue sharedFrom(std::shared_ptr<const nlohmann::json> node);
    // Parses JSON text. Throws DecodeError for text that is not JSON.
    static JSONValue parse(std::string_view text);
    // Takes the text a JSONTextWriter wrote for a value, which is exactly the compact text the
    // value has. Its document is parsed only when something reads the value.
    static JSONValue fromWrittenText(std::string text);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;
    // The number truncated toward zero; absent when not finite or outside the 64-bit range.
    std::optional<std::int64_t> intValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;

    // The member of an object, keys compared by canonical equivalence; absent for a missing
    // key or a value that is not an object.
    std::optional<JSONValue> operator[](std::string_view key) const;

    // Compact JSON with sorted keys and the solidus unescaped; "" when a number is not finite.
    std::string compactString() const;

    // The document this value holds, numbers already in their written form.
    const nlohmann::json& document() const { return *node(); }

    // The compact text of a value made by fromWrittenText; null for any other value.
    const std::string* writtenText() const;

    // Writes a typed value with the default coders (dates as seconds since 2001) and reads it
    // back. Defined in JSONCoding.hpp's companion JSONValueCoding.hpp.
    template <typename T>
    static JSONValue from(const T& value);
    // Reads a typed value from this one with the default coders.
    template <typename T>
    T decode() const;

    friend bool operator==(const JSONValue& first, const JSONValue& second);
    std::size_t hash() const;

private:
    struct KeyIndex;
    // Holds an object's key index once a lookup needed it. Copies start without one.
    struct KeyIndexSlot {
        KeyIndexSlot() noexcept;
        KeyIndexSlot(const KeyIndexSlot&) noexcept;
        KeyIndexSlot& operator=(const KeyIndexSlot&) noexcept;
        ~KeyIndexSlot();
        std::atomic<std::shared_ptr<const KeyIndex>> index;
    };

    // A written text and the document parsed from it on first use.
    struct WrittenText;

    explicit JSONValue(std::shared_ptr<const nlohmann::json> node);
    // The document, parsed first for a written text.
    const std::shared_ptr<const nlohmann::json>& node() const { return node_ ? node_ : parsedNode(); }
    const std::shared_ptr<const nlohmann::json>& parsedNode() const;
    std::shared_ptr<const KeyIndex> keyIndex() const;
    // Null while the value is only a written text.
    std::shared_ptr<const nlohmann::json> node_;
    std::shared_ptr<const WrittenText> text_;
    mutable KeyIndexSlot keyIndex_;
};


} // namespace Foundation

template <>
struct std::hash<Foundation::JSONValue> {
    std::size_t operator()(const Foundation::JSONValue& value) const noexcept { return value.hash(); }
};
