/*
 * Prepares the card that closes a turn: a title from the outcome, a duration, and a shortened list
 * of changed files. The title and duration functions stand alone, and the card's `make` combines
 * them with the file rows.
 */
#include "Ambrel/UIModels/Chat/TurnEndCardViewModel.hpp"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Ambrel::UI {

using AmbrelProtocol::TurnSummary;

namespace {

constexpr const char* minusSign = "\u2212";

// ICU's narrow English units, "1m 5s"; plain digits if ICU cannot format.
std::string narrowMinutesAndSeconds(std::int64_t minutes, std::int64_t seconds)
{
    // ICU calls share this status and do nothing once it holds a failure, so one check before
    // formatting and one after cover each step.
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icu::Locale::getEnglish(), UMEASFMT_WIDTH_NARROW, status);
    std::vector<icu::Measure> measures;
    if (minutes > 0)
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(minutes)), icu::MeasureUnit::createMinute(status), status);
    // Seconds are added when minutes are zero, so the list is never empty and a zero duration
    // reads "0s".
    if (seconds > 0 || minutes == 0)
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(seconds)), icu::MeasureUnit::createSecond(status), status);
    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    if (U_SUCCESS(status))
        format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status)) {
        std::string plain = minutes > 0 ? std::to_string(minutes) + "m" : "";
        if (seconds > 0 || minutes == 0)
            plain += (plain.empty() ? "" : " ") + std::to_string(seconds) + "s";
        return plain;
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::string turnOutcomeTitle(const TurnSummary& summary)
{
    switch (summary.outcome) {
    case TurnSummary::Outcome::Completed:
        // Only a completed turn mentions its files in the title; a stopped or failed one keeps its
        // outcome even if files changed.
        if (summary.files.empty())
            return "Turn finished";
        return "Changes · " + std::to_string(summary.files.size()) + " files";
    case TurnSummary::Outcome::Cancelled:
        return "Stopped";
    case TurnSummary::Outcome::Failed:
        return "Error";
    case TurnSummary::Outcome::Refused:
        return "The agent refused the request";
    case TurnSummary::Outcome::Limit:
        return "Limit reached";
    }
    return "Turn finished";
}

std::string turnDurationText(std::int64_t durationMs)
{
    // Negative durations become zero, and part seconds are dropped: 65,900 ms is 65 s, split into
    // 1 and 5 for "· 1m 5s".
    const std::int64_t totalSeconds = std::max<std::int64_t>(durationMs, 0) / 1000;
    return "· " + narrowMinutesAndSeconds(totalSeconds / 60, totalSeconds % 60);
}

TurnEndCardViewModel TurnEndCardViewModel::make(const TurnSummary& summary)
{
    TurnEndCardViewModel model;
    model.title = turnOutcomeTitle(summary);
    model.duration = turnDurationText(summary.durationMs);
    // Depends on the files alone, so a stopped turn that changed files still offers its diff.
    model.canViewDiff = !summary.files.empty();
    model.error = summary.error;
    const std::size_t shown = std::min(summary.files.size(), shownFiles);
    for (std::size_t index = 0; index < shown; ++index) {
        const auto& file = summary.files[index];
        model.files.push_back(
            {file.path, "+" + std::to_string(file.additions), minusSign + std::to_string(file.deletions)});
    }
    // With 20 files, 8 rows are shown and this reads "12 more files"; with exactly 8 it stays
    // unset. The check also keeps the unsigned subtraction from wrapping.
    if (summary.files.size() > shownFiles)
        model.more = std::to_string(summary.files.size() - shownFiles) + " more files";
    return model;
}

} // namespace Ambrel::UI
