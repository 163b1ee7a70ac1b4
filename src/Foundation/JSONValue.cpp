/*
 * Builds, reads, compares, hashes and writes immutable JSON values kept as shared nlohmann
 * documents. The factories first bring numbers to their written form and leave one spelling of
 * each key, and lookup, equality and hashing rely on that. A value holds either a finished node or
 * a written text, and node() parses the text at the first read. Accessors hand out children of a
 * document without copying them. Objects with keys outside normalization form C get an index,
 * built only when a lookup by spelling fails and kept in the value for later ones.
 */
#include "Foundation/JSONValue.hpp"

#include "Foundation/CodingError.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Foundation {

namespace {

using Document = nlohmann::json;
using ValueType = nlohmann::json::value_t;

constexpr double twoToThe53 = 9007199254740992.0;
// The same bound as twoToThe53, kept as an integer so that stored integers are tested without
// going through a double.
constexpr std::int64_t integerLimit = 9007199254740992;

// The limit itself is excluded: 9007199254740991 counts as an integer, 9007199254740992 does not,
// because from there on two neighbouring integers can share one double. Infinities and NaN fail
// the first test, which keeps the cast in normalizeNumber within range.
bool isWrittenAsInteger(double value)
{
    return std::isfinite(value) && std::round(value) == value && std::fabs(value) < twoToThe53;
}

// Stores a number the way it is written: whole numbers below 2^53 as integers, others as doubles.
void normalizeNumber(Document& node, double value)
{
    // Negative zero passes this test and becomes the integer 0, so its sign is dropped.
    if (isWrittenAsInteger(value))
        node = static_cast<std::int64_t>(value);
    else
        node = value;
}

// Whether a number node is already stored the way it is written. Integers below 2^53 may stay
// signed or unsigned, as the parser read them: both write and compare alike.
bool isNormalNumber(const Document& node)
{
    switch (node.type()) {
    case ValueType::number_unsigned:
        return node.get<std::uint64_t>() < static_cast<std::uint64_t>(integerLimit);
    case ValueType::number_integer: {
        const auto value = node.get<std::int64_t>();
        // Integers at or beyond 2^53 on either side are not normal, and normalize turns them into
        // doubles. Some are rounded by that: 9007199254740993 becomes 9007199254740992.0.
        return value < integerLimit && value > -integerLimit;
    }
    default:
        // A double is normal only when it could not be an integer: 2.5 and 1e300 stay as they are,
        // 3.0 has to become 3.
        return !isWrittenAsInteger(node.get<double>());
    }
}

// ASCII text is its own normal form, so an object whose keys are all ASCII cannot hold two
// equivalent spellings, and callers can skip the costly normalization.
bool hasNonASCIIKey(const Document& object)
{
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (!UnicodeText::isASCII(member.key()))
            return true;
    }
    return false;
}

// Keys are text compared by canonical equivalence, so an object holds at most one of two
// equivalent spellings; otherwise equal objects could hash differently. The member whose
// spelling sorts last is kept.
void collapseEquivalentKeys(Document& object)
{
    if (!hasNonASCIIKey(object))
        return;
    std::map<std::string, std::string> spellingOfForm;
    std::vector<std::string> dropped;
    for (auto member = object.begin(); member != object.end(); ++member) {
        // Members come in byte order, so a later spelling takes the place of the earlier one,
        // which is queued for removal. With "e" plus U+0301 (bytes 65 CC 81) and U+00E9 (bytes C3
        // A9), the first is dropped and the second stays.
        auto [found, inserted] = spellingOfForm.emplace(UnicodeText::normalizedNFC(member.key()), member.key());
        if (!inserted)
            dropped.push_back(std::exchange(found->second, member.key()));
    }
    // Erasing waits until the walk is over, because removing a member during it would invalidate
    // the iterator standing on it.
    for (const auto& key : dropped)
        object.erase(key);
}

// Puts a member in place of any member under an equivalent key, so the value written last wins.
void putMember(Document& object, const std::string& key, const Document& value, bool& hasNonASCII)
{
    // The caller carries the flag from call to call, so objects with ASCII keys alone are never
    // scanned. Once set it stays set, since an ASCII key can still match an earlier key that is
    // not: the Kelvin sign U+212A is equivalent to K.
    hasNonASCII = hasNonASCII || !UnicodeText::isASCII(key);
    if (hasNonASCII) {
        for (auto member = object.begin(); member != object.end(); ++member) {
            // Earlier calls leave at most one equivalent spelling in the object, so one removal is
            // enough. The break is also needed because the erased iterator must not be advanced.
            if (member.key() != key && UnicodeText::canonicallyEqual(member.key(), key)) {
                object.erase(member);
                break;
            }
        }
    }
    object[key] = value;
}

bool hasEquivalentKeys(const Document& object)
{
    if (!hasNonASCIIKey(object))
        return false;
    std::set<std::string> forms;
    for (auto member = object.begin(); member != object.end(); ++member) {
        // A form that is already in the set means that two keys of the object are equivalent.
        if (!forms.insert(UnicodeText::normalizedNFC(member.key())).second)
            return true;
    }
    return false;
}

// Whether normalize would leave the node as it is.
bool isNormal(const Document& node)
{
    if (node.is_number())
        return isNormalNumber(node);
    switch (node.type()) {
    case ValueType::array:
        return std::all_of(node.begin(), node.end(), isNormal);
    case ValueType::object:
        return std::all_of(node.begin(), node.end(), isNormal) && !hasEquivalentKeys(node);
    // These types count as not normal so that sharedFrom passes them on to normalize, which
    // throws.
    case ValueType::binary:
    case ValueType::discarded:
        return false;
    default:
        return true;
    }
}

// Rewrites the tree in place. When it throws, the nodes visited before may already be changed, so
// a tree that others hold must be copied first, as normalizedCopy does.
void normalize(Document& node)
{
    if (node.is_number()) {
        if (!isNormalNumber(node))
            normalizeNumber(node, node.get<double>());
        return;
    }
    switch (node.type()) {
    case ValueType::array:
        for (auto& element : node)
            normalize(element);
        return;
    case ValueType::object:
        for (auto& element : node)
            normalize(element);
        collapseEquivalentKeys(node);
        return;
    case ValueType::binary:
    case ValueType::discarded:
        throw DecodeError("Unsupported JSON value");
    default:
        return;
    }
}

std::shared_ptr<const Document> normalizedCopy(const Document& node)
{
    Document copy = node;
    normalize(copy);
    return std::make_shared<const Document>(std::move(copy));
}

std::shared_ptr<const Document> parsedNormalDocument(std::string_view text)
{
    // A freshly parsed tree has no other owner, so it can be normalized in place before it is
    // shared as const.
    Document document = parseJSONText(text);
    normalize(document);
    return std::make_shared<const Document>(std::move(document));
}

std::shared_ptr<const Document> sharedNull()
{
    // One null document serves all default values. A static local is initialized once even when
    // several threads arrive together.
    static const auto null = std::make_shared<const Document>();
    return null;
}

// The members of an object whose keys are not in normalization form C, by that form. With
// the object's own keys it finds a member under any equivalent spelling: an object holds at
// most one spelling of each key.
using NormalFormIndex = std::map<std::string, const Document*, std::less<>>;

// The index points at members of `object`, so it is valid only while that object lives unchanged.
// Keys already in form C are left out, as findMember reaches them directly.
NormalFormIndex normalFormIndex(const Document& object)
{
    NormalFormIndex index;
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (UnicodeText::isASCII(member.key()))
            continue;
        std::string form = UnicodeText::normalizedNFC(member.key());
        if (form != member.key())
            index.emplace(std::move(form), &member.value());
    }
    return index;
}

// The member under a key equivalent to `key`, or null. `indexOf` gives the object's
// NormalFormIndex; it is asked only when neither spelling is found as it is.
template <typename IndexOf>
const Document* findMember(const Document& object, std::string_view key, IndexOf indexOf)
{
    // The cheapest test comes first: an exact match needs no normalization.
    if (const auto found = object.find(key); found != object.end())
        return &*found;
    const std::string form = UnicodeText::normalizedNFC(key);
    if (form != key) {
        if (const auto found = object.find(form); found != object.end())
            return &*found;
    }
    // Reached when the object may hold the key in another spelling. If it holds "e" plus U+0301
    // and U+00E9 is asked for, both direct searches miss, and the index leads from the form U+00E9
    // to the member. A missing ASCII key comes here too, because it may be the form of a key that
    // is not ASCII.
    const NormalFormIndex& index = indexOf();
    const auto found = index.find(form);
    return found == index.end() ? nullptr : found->second;
}

bool documentsEqual(const Document& first, const Document& second);

// Keys compare by canonical equivalence too; the second object's index is built once, at the
// first key that is not found as it is spelled.
template <typename IndexOf>
bool objectsEqual(const Document& first, const Document& second, IndexOf secondIndex)
{
    // Each object holds one spelling per key, so with equal sizes it is enough to find every
    // member of `first` in `second`; the reverse then holds as well.
    if (first.size() != second.size())
        return false;
    for (auto member = first.begin(); member != first.end(); ++member) {
        const Document* match = findMember(second, member.key(), secondIndex);
        if (!match || !documentsEqual(member.value(), *match))
            return false;
    }
    return true;
}

bool objectsEqual(const Document& first, const Document& second)
{
    // Nested objects are bare nodes without a JSONValue to keep an index, so this one lasts for a
    // single comparison.
    std::optional<NormalFormIndex> index;
    return objectsEqual(first, second, [&]() -> const NormalFormIndex& {
        if (!index)
            index = normalFormIndex(second);
        return *index;
    });
}

bool documentsEqual(const Document& first, const Document& second)
{
    // Numbers are settled before the types are compared, because the same 1 may be stored signed
    // in one document and unsigned in the other. NaN is unequal to everything, itself included.
    if (first.is_number() && second.is_number())
        return first.get<double>() == second.get<double>();
    if (first.type() != second.type())
        return false;
    switch (first.type()) {
    case ValueType::null:
        return true;
    case ValueType::boolean:
        return first.get<bool>() == second.get<bool>();
    case ValueType::string:
        return UnicodeText::canonicallyEqual(first.get_ref<const std::string&>(), second.get_ref<const std::string&>());
    case ValueType::array:
        if (first.size() != second.size())
            return false;
        for (std::size_t index = 0; index < first.size(); ++index) {
            if (!documentsEqual(first[index], second[index]))
                return false;
        }
        return true;
    case ValueType::object:
        return objectsEqual(first, second);
    // Numbers were handled above, so what is left are binary and discarded nodes, which equal
    // nothing.
    default:
        return false;
    }
}

// The result depends on which argument is the seed and on the order of calls, so a caller that
// must ignore order has to add up separate results instead.
std::size_t combine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Must agree with documentsEqual: nodes that compare equal have to hash alike, so a change to one
// needs a matching change to the other. The numbers 1 to 6 give each kind its own start, so an
// empty array and an empty object begin from different seeds.
std::size_t documentHash(const Document& node)
{
    if (node.is_number()) {
        double value = node.get<double>();
        if (value == 0)
            value = 0; // -0 and 0 hash alike.
        // Hashing the bits of the double gives a signed 1 and an unsigned 1 the same result, as
        // equality requires.
        return combine(3, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(value)));
    }
    switch (node.type()) {
    case ValueType::null:
        return 1;
    case ValueType::boolean:
        return combine(2, node.get<bool>() ? 1 : 0);
    case ValueType::string:
        return combine(4, UnicodeText::canonicalHash(node.get_ref<const std::string&>()));
    case ValueType::array: {
        // The size and then each element go into a running seed, so that the order of elements
        // counts.
        std::size_t seed = combine(5, node.size());
        for (const auto& element : node)
            seed = combine(seed, documentHash(element));
        return seed;
    }
    case ValueType::object: {
        // A sum of per-member hashes does not depend on member order.
        std::size_t sum = 0;
        // Keys go in by their canonical hash. Equal objects may spell a key differently and
        // therefore walk their members in a different order, which the sum evens out.
        for (auto member = node.begin(); member != node.end(); ++member)
            sum += combine(UnicodeText::canonicalHash(member.key()), documentHash(member.value()));
        return combine(6, sum);
    }
    default:
        return 0;
    }
}

bool hasNonFiniteNumber(const Document& node)
{
    // Infinity and NaN can only be stored as doubles, so integers need no test.
    if (node.is_number_float())
        return !std::isfinite(node.get<double>());
    if (node.is_array() || node.is_object()) {
        for (const auto& element : node) {
            if (hasNonFiniteNumber(element))
                return true;
        }
    }
    return false;
}

} // namespace

// Its pointers lead into the document of the value that built it, so it must not be used after
// that document is gone.
struct JSONValue::KeyIndex {
    NormalFormIndex byNormalForm;
};

// Shared by all copies of a value through a pointer to const. The text stays fixed after
// construction, while `node` is filled in once under `parsed`, which is why those two are mutable.
struct JSONValue::WrittenText {
    explicit WrittenText(std::string written)
        : text(std::move(written))
    {
    }
    std::string text;
    mutable std::once_flag parsed;
    mutable std::shared_ptr<const Document> node;
};

// Copies sharing the text may ask from several threads at once; it is parsed once.
const std::shared_ptr<const nlohmann::json>& JSONValue::parsedNode() const
{
    // If parsing throws, the flag stays unset: the reader gets the exception and the next read
    // tries again. The returned reference points into the shared block and lives as long as that
    // does.
    std::call_once(text_->parsed, [this] { text_->node = parsedNormalDocument(text_->text); });
    return text_->node;
}

const std::string* JSONValue::writtenText() const
{
    // The text remains available after a read has parsed it, because parsing only adds the node
    // beside it.
    return text_ ? &text_->text : nullptr;
}

JSONValue::KeyIndexSlot::KeyIndexSlot() noexcept = default;

// std::atomic cannot be copied, so JSONValue would not be copyable without this. Moving a value
// comes here as well, since the slot declares no move constructor.
JSONValue::KeyIndexSlot::KeyIndexSlot(const KeyIndexSlot&) noexcept
{
}

JSONValue::KeyIndexSlot& JSONValue::KeyIndexSlot::operator=(const KeyIndexSlot&) noexcept
{
    // An index kept across the assignment would point into the document the value held before.
    index.store(nullptr);
    return *this;
}

JSONValue::KeyIndexSlot::~KeyIndexSlot() = default;

// Two threads may build the index at once; the first one stored serves both.
std::shared_ptr<const JSONValue::KeyIndex> JSONValue::keyIndex() const
{
    std::shared_ptr<const KeyIndex> index = keyIndex_.index.load();
    if (index)
        return index;
    auto built = std::make_shared<const KeyIndex>(KeyIndex{normalFormIndex(*node())});
    // `index` is null here, which is what the exchange expects to find. When another thread was
    // faster, the exchange fails and loads that thread's index into `index`, and the one built
    // here is discarded.
    if (keyIndex_.index.compare_exchange_strong(index, built))
        return built;
    return index;
}

JSONValue::JSONValue()
    : node_(sharedNull())
{
}

JSONValue::JSONValue(std::nullptr_t)
    : JSONValue()
{
}

// Takes the node unchecked, so callers must pass a normal document or a node within one.
JSONValue::JSONValue(std::shared_ptr<const nlohmann::json> node)
    : node_(std::move(node))
{
}

JSONValue::JSONValue(bool value)
    : node_(std::make_shared<const Document>(value))
{
}

// NaN and infinities are accepted and kept as doubles.
JSONValue::JSONValue(double value)
{
    Document node;
    normalizeNumber(node, value);
    node_ = std::make_shared<const Document>(std::move(node));
}

// Without this overload a string literal would convert to bool. The pointer must not be null,
// because std::string is built from it.
JSONValue::JSONValue(const char* text)
    : node_(std::make_shared<const Document>(std::string(text)))
{
}

JSONValue::JSONValue(std::string text)
    : node_(std::make_shared<const Document>(std::move(text)))
{
}

JSONValue::JSONValue(std::string_view text)
    : node_(std::make_shared<const Document>(std::string(text)))
{
}

JSONValue::JSONValue(Array elements)
{
    Document node = Document::array();
    // Each element's tree is copied into the new array, and document() parses an element that is
    // still a written text. The elements are normal already, so the result is too.
    for (const auto& element : elements)
        node.push_back(element.document());
    node_ = std::make_shared<const Document>(std::move(node));
}

JSONValue::JSONValue(Object members)
{
    Document node = Document::object();
    for (const auto& [key, member] : members)
        node[key] = member.document();
    // The map compares keys by their bytes and can hold two equivalent spellings. Here the
    // spelling that sorts last wins, while in object() the member written last does.
    collapseEquivalentKeys(node);
    node_ = std::make_shared<const Document>(std::move(node));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements)
{
    return JSONValue(Array(elements));
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members)
{
    Document node = Document::object();
    bool hasNonASCII = false;
    for (const auto& [key, member] : members)
        putMember(node, key, member.document(), hasNonASCII);
    return JSONValue(std::make_shared<const Document>(std::move(node)));
}

JSONValue JSONValue::fromDocument(const nlohmann::json& document)
{
    return JSONValue(normalizedCopy(document));
}

JSONValue JSONValue::fromDocument(nlohmann::json&& document)
{
    // The caller's document is rewritten and then moved from, so its content must not be relied on
    // afterwards, even when this throws.
    normalize(document);
    return JSONValue(std::make_shared<const Document>(std::move(document)));
}

JSONValue JSONValue::sharedFrom(std::shared_ptr<const nlohmann::json> node)
{
    // The pointer is read at once and must not be null. A shared result keeps alive whatever the
    // pointer owns, which may be a much larger document.
    if (isNormal(*node))
        return JSONValue(std::move(node));
    return JSONValue(normalizedCopy(*node));
}

JSONValue JSONValue::parse(std::string_view text)
{
    return JSONValue(parsedNormalDocument(text));
}

JSONValue JSONValue::fromWrittenText(std::string text)
{
    JSONValue value;
    // The default constructor has set the null node, which must go, or node() would return it and
    // never look at the text. The text is not checked here, so an error in it appears at the first
    // read.
    value.node_.reset();
    value.text_ = std::make_shared<const WrittenText>(std::move(text));
    return value;
}

JSONValue::Kind JSONValue::kind() const
{
    switch (node()->type()) {
    case ValueType::boolean:
        return Kind::Bool;
    case ValueType::number_integer:
    case ValueType::number_unsigned:
    case ValueType::number_float:
        return Kind::Number;
    case ValueType::string:
        return Kind::String;
    case ValueType::array:
        return Kind::Array;
    case ValueType::object:
        return Kind::Object;
    // Only null arrives here, as normalize refuses binary and discarded nodes.
    default:
        return Kind::Null;
    }
}

std::optional<bool> JSONValue::boolValue() const
{
    if (!node()->is_boolean())
        return std::nullopt;
    return node()->get<bool>();
}

std::optional<double> JSONValue::doubleValue() const
{
    if (!node()->is_number())
        return std::nullopt;
    // Stored integers are below 2^53 in size, so this conversion is exact.
    return node()->get<double>();
}

std::optional<std::int64_t> JSONValue::intValue() const
{
    const auto value = doubleValue();
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const double truncated = std::trunc(*value);
    // -2^63 fits in 64 bits and 2^63 does not, hence < on one side and >= on the other. Casting a
    // double outside this range would be undefined. Within it, -2.7 gives -2.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (!node()->is_string())
        return std::nullopt;
    return node()->get<std::string>();
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const
{
    if (!node()->is_array())
        return std::nullopt;
    Array elements;
    elements.reserve(node()->size());
    for (const auto& element : *node())
        elements.push_back(JSONValue(std::shared_ptr<const Document>(node(), &element)));
    return elements;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const
{
    if (!node()->is_object())
        return std::nullopt;
    Object members;
    // Keys keep the spelling they have in the document, and the resulting map finds them by bytes
    // alone. Lookup by an equivalent spelling needs operator[].
    for (auto member = node()->begin(); member != node()->end(); ++member)
        members.emplace(member.key(), JSONValue(std::shared_ptr<const Document>(node(), &member.value())));
    return members;
}

std::optional<JSONValue> JSONValue::operator[](std::string_view key) const
{
    if (!node()->is_object())
        return std::nullopt;
    // Declared outside the lambda so that the index stays alive while findMember reads through the
    // reference it was given.
    std::shared_ptr<const KeyIndex> index;
    const Document* member = findMember(*node(), key, [&]() -> const NormalFormIndex& {
        index = keyIndex();
        return index->byNormalForm;
    });
    if (!member)
        return std::nullopt;
    return JSONValue(std::shared_ptr<const Document>(node(), member));
}

std::string JSONValue::compactString() const
{
    // The written text already is the compact form, so it is returned without parsing.
    if (text_)
        return text_->text;
    if (hasNonFiniteNumber(*node()))
        return {};
    return compactJSONText(*node());
}

bool operator==(const JSONValue& first, const JSONValue& second)
{
    // Only a pair of objects can use the index kept in a JSONValue; all other pairs go straight to
    // the node comparison.
    if (!first.node()->is_object() || !second.node()->is_object())
        return documentsEqual(*first.node(), *second.node());
    std::shared_ptr<const JSONValue::KeyIndex> index;
    return objectsEqual(*first.node(), *second.node(), [&]() -> const NormalFormIndex& {
        // The index stays with `second`, so later comparisons against the same value can use it
        // again.
        index = second.keyIndex();
        return index->byNormalForm;
    });
}

// Walks the whole tree at each call, as no hash is kept, and parses a written text first.
std::size_t JSONValue::hash() const
{
    return documentHash(*node());
}

} // namespace Foundation
