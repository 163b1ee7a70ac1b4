/*
 * Supplies the lookups and leaf conversions on which the field templates rest. A reader finds a
 * member of the object it stands on, and a copy of the IO moved to that node then checks its type
 * and converts it. A writer puts its value into a JSON node or, when it has a text writer,
 * straight into the text. Failed reads throw DecodeError, and each enclosing level adds its
 * segment to the path as the error passes outward.
 */
#include "Foundation/FieldIO.hpp"

#include "Foundation/JSONSplicer.hpp"
#include "Foundation/JSONText.hpp"

namespace Foundation {

namespace {

void requireObject(const nlohmann::json& json)
{
    if (!json.is_object())
        throw DecodeError(std::string("Expected an object but found ") + detail::typeName(json) + ".");
}

// The path starts as the key alone. A missing "port" in element 2 of "ports" becomes "[2].port"
// and then "ports[2].port" on its way out.
DecodeError missingKey(std::string_view key)
{
    return DecodeError(std::string(key), "No value associated with key \"" + std::string(key) + "\".");
}

} // namespace

void FieldIO::nullable(std::string_view key, JSONValue& value)
{
    if (isWriting()) {
        writeMember(key, value);
        return;
    }
    // Uses presentMember, not requiredMember, so that null reaches the value while a missing key
    // still throws.
    readMember(key, presentMember(key), value);
}

// The copy carries date form, splicer and owner along. It borrows `node`, which must outlive it.
FieldIO FieldIO::writingAt(nlohmann::json& node) const
{
    FieldIO child = *this;
    child.out_ = &node;
    return child;
}

FieldIO FieldIO::readingAt(const nlohmann::json& node) const
{
    FieldIO child = *this;
    child.in_ = &node;
    return child;
}

const nlohmann::json& FieldIO::requiredMember(std::string_view key) const
{
    const nlohmann::json& found = presentMember(key);
    if (found.is_null())
        throw DecodeError(std::string(key), "Expected a value but found null instead.");
    return found;
}

// Missing and null give the same answer, but a node that is no object still throws. The pointer
// leads into the document and is not a copy.
const nlohmann::json* FieldIO::optionalMember(std::string_view key) const
{
    requireObject(*in_);
    const auto found = in_->find(key);
    if (found == in_->end() || found->is_null())
        return nullptr;
    return &*found;
}

const nlohmann::json& FieldIO::presentMember(std::string_view key) const
{
    requireObject(*in_);
    const auto found = in_->find(key);
    if (found == in_->end())
        throw missingKey(key);
    return *found;
}

nlohmann::json& FieldIO::newMember(std::string_view key)
{
    // Creates the member as null when the key is new. A key written twice reuses its member, so
    // the later value replaces the earlier one.
    return (*out_)[key];
}

bool FieldIO::readBool() const
{
    if (!in_->is_boolean())
        throw DecodeError(std::string("Expected a Boolean but found ") + detail::typeName(*in_) + ".");
    return in_->get<bool>();
}

void FieldIO::requireNumber() const
{
    if (!in_->is_number())
        throw DecodeError(std::string("Expected a number but found ") + detail::typeName(*in_) + ".");
}

// Returns a reference into the document, valid as long as the node is there and unchanged.
const std::string& FieldIO::readString() const
{
    if (!in_->is_string())
        throw DecodeError(std::string("Expected a string but found ") + detail::typeName(*in_) + ".");
    return in_->get_ref<const std::string&>();
}

Date FieldIO::readDate() const
{
    // The form decides the JSON type as well as the scale: the number 1500 is 1.5 s after 1970 in
    // milliseconds but 978308700 s after it when counted from 2001. A number where text is
    // expected throws, and so does the reverse.
    switch (form_) {
    case DateForm::MillisecondsSince1970:
        requireNumber();
        return Date::fromMillisecondsSince1970(in_->get<double>());
    case DateForm::ISO8601: {
        const auto parsed = Date::fromISO8601(readString());
        if (!parsed)
            throw DecodeError("Expected date string to be ISO8601-formatted.");
        return *parsed;
    }
    case DateForm::SecondsSince2001:
        requireNumber();
        return Date::fromSecondsSince2001(in_->get<double>());
    case DateForm::RFC3339: {
        const std::string& text = readString();
        const auto parsed = Date::fromRFC3339(text);
        if (!parsed)
            throw DecodeError("Bad date " + text);
        return *parsed;
    }
    }
    return {};
}

void FieldIO::writeDate(const Date& date)
{
    // The text forms throw EncodeError for dates outside the years 1 to 9999. ISO 8601 also drops
    // the fraction, so 1.75 s reads back as 1.
    switch (form_) {
    case DateForm::MillisecondsSince1970:
        writeScalar(date.millisecondsSince1970());
        return;
    case DateForm::ISO8601:
        writeScalar(date.iso8601());
        return;
    case DateForm::SecondsSince2001:
        writeScalar(date.secondsSince2001());
        return;
    case DateForm::RFC3339:
        writeScalar(date.rfc3339());
        return;
    }
}

Bytes FieldIO::readBytes() const
{
    auto decoded = base64Decode(readString());
    if (!decoded)
        throw DecodeError("Encountered Data is not valid Base64.");
    return std::move(*decoded);
}

void FieldIO::writeBytes(const Bytes& bytes)
{
    std::string text = base64Encode(bytes);
    // Moved into the document: the text of a file chunk is large.
    if (text_ == nullptr)
        *out_ = std::move(text);
    else
        text_->string(text);
}

JSONValue FieldIO::readJSONValue() const
{
    // The new pointer aims at this node but shares ownership of the whole document, so even a
    // small value keeps the entire document alive.
    if (sharing_ != nullptr)
        return JSONValue::sharedFrom(std::shared_ptr<const nlohmann::json>(*sharing_, in_));
    return JSONValue::fromDocument(*in_);
}

void FieldIO::writeJSONValue(const JSONValue& value)
{
    if (text_ != nullptr) {
        // A value that already has its text is copied through without being serialized again.
        if (const std::string* written = value.writtenText()) {
            text_->verbatim(*written);
            return;
        }
        // Checked before anything is passed on, so a value that fails here adds no text to the
        // writer.
        requireFiniteNumbers(value.document());
        text_->verbatim(compactJSONText(value.document()));
        return;
    }
    if (splicer_ != nullptr)
        splicer_->writePlaceholder(*out_, value);
    else
        *out_ = value.document();
}

} // namespace Foundation
