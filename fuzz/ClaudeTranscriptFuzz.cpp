// Reads arbitrary bytes as a Claude Code transcript: as the head window of a peek (once as the
// whole file, once cut at the window edge), as a tail window, and line by line through the
// conversion. Nothing may crash; what the peek returns must keep its length limits, and each
// converted item must keep its place in the turns.
#include "Ambrel/Store/ClaudeImport.hpp"
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace Ambrel::Store::ClaudeImport;

void checkPeek(const std::optional<TranscriptPeek>& peeked)
{
    if (!peeked)
        return;
    if (Foundation::UnicodeText::characterCount(peeked->title) > 60 || peeked->messages < 0
        || (peeked->firstPrompt && Foundation::UnicodeText::characterCount(*peeked->firstPrompt) > 140)
        || (!peeked->firstPrompt && peeked->messages != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkPeek(peekWindows(bytes, "", size));
    checkPeek(peekWindows(bytes, bytes, 3 * peekWindowBytes));

    TranscriptConversion conversion("/work/app", Foundation::Date{1'800'000'000}, "/home/me");
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        conversion.convertRecord(Foundation::UnicodeText::repairedUTF8(rest.substr(0, end)));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const LoadedTranscript loaded = std::move(conversion).finish(600);
    if (loaded.items.size() > 600 || (!loaded.items.empty() && !loaded.firstDate))
        std::abort();
    for (const auto& item : loaded.items)
        if (!item.turnId || !item.turnId->starts_with("imp-"))
            std::abort();
    return 0;
}
