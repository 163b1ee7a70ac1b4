#include "Ambrel/Tunnels/PreviewLog.hpp"

#include "Foundation/UnicodeText.hpp"

namespace Ambrel::Tunnels {

void PreviewLog::append(std::string_view text)
{
    if (text.empty())
        return;
    if (text_.empty()) {
        text_ = text;
        characters_ = Foundation::UnicodeText::characterCount(text_);
        return;
    }
    // Appending changes no boundary inside the log but the one at its end, where the last
    // character may join the text's first.
    const std::string last = Foundation::UnicodeText::suffixCharacters(text_, 1);
    characters_ = characters_ - 1 + Foundation::UnicodeText::characterCount(last + std::string(text));
    text_ += text;
}

void PreviewLog::appendOutput(std::string_view chunk)
{
    append(chunk);
    if (characters_ <= maxCharacters)
        return;
    text_ = Foundation::UnicodeText::suffixCharacters(text_, keptCharacters);
    characters_ = keptCharacters;
}

} // namespace Ambrel::Tunnels
