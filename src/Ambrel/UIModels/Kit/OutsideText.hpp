#pragma once

#include <string>
#include <string_view>

// How the windows show text that came from outside (names, paths, titles, agent output, errors):
// as what it holds, never as what it asks the layout to do. Escapes read "\n", "\r", "\t",
// "\u202E", "\U000E0001" and, for bytes that are not UTF-8, "\xFF".
namespace Ambrel::UI {

// For a one-line place: control characters (C0, C1, DEL), line and paragraph separators, the
// bidirectional embeddings, overrides, isolates and marks, and invalid bytes show as escapes.
std::string visibleLine(std::string_view text);

// A name or path among other text: visibleLine, and when it holds right-to-left letters, set
// inside a left-to-right isolate so that it is laid out whole and cannot reorder what follows.
std::string visibleName(std::string_view text);

// Plain text of several lines: as visibleLine, but line breaks and tabs keep their place.
std::string visibleLines(std::string_view text);

// A body of prose (an agent's reply in Markdown): as visibleLines, the rule of names, so that
// bidirectional controls show and never reorder what the reader sees.
std::string boundedBody(std::string_view text);

// The exact text of a command to run: as visibleLine, and every other invisible format
// character too; a backslash shows doubled, so that each escape reads one way only.
std::string visibleCommand(std::string_view text);

// The start of a long text for an accessible name: its first line that is not blank, as
// visibleLine, cut after a few words' worth of characters with "…". A text that keeps growing
// keeps the same start.
std::string shortStart(std::string_view text);


} // namespace Ambrel::UI
