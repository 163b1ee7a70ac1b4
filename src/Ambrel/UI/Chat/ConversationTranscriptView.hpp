#pragma once

#include "Ambrel/UI/Chat/TimelineRowView.hpp"
#include "Ambrel/UIModels/Chat/ConversationTranscriptViewModel.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"
#include "Ambrel/UIModels/Chat/WorkGroupViewModel.hpp"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ambrel::UI {

class LazyColumn;
class WorkingIndicator;
struct UIContext;

// The conversation of one session: its rows (messages, work groups, cards) in a lazily built
// column at most 820 px wide, and, while the session runs, the working line under them. It
// opens at the end and scrolls back to it whenever the last item or its revision changes or
// the session starts or stops running, wherever the reader was.
class ConversationTranscriptView : public QWidget {
    Q_OBJECT
public:
    ConversationTranscriptView(UIContext& context, TimelineRowActions actions, QWidget* parent = nullptr);
    ~ConversationTranscriptView() override;

    // The folder relative subjects are read in, and whether files of this computer may show.
    void setRoot(std::optional<std::filesystem::path> root);
    void setAllowLocalPreviews(bool allow);

    // Shows the items. The list is read again whenever a row comes into view, so it must stay
    // alive, and change only before the next call. `change` names the items that changed
    // since the last call, appended text included, which keeps an item's revision.
    void render(const std::vector<AmbrelProtocol::TimelineItem>& items, bool running,
        const std::optional<std::string>& pendingStatus = std::nullopt, const TimelineChange& change = {});

    LazyColumn& column() { return *column_; }
    ExpansionState& expansion() { return expansion_; }

private:
    QWidget* makeRow(std::size_t index);
    void updateRow(QWidget* widget, std::size_t index);
    WorkGroupViewModel workGroupModel(const ChatRow& row) const;
    int estimateOf(const ChatRow& row) const;
    void followTheEnd(bool running);
    std::int64_t versionOf(const ChatRow& row) const;
    std::int64_t touchesOf(const std::string& id) const;

    UIContext& context_;
    TimelineRowActions actions_;
    ExpansionState expansion_;
    std::optional<std::filesystem::path> root_;
    bool allowLocalPreviews_ = false;
    std::filesystem::path home_;
    const std::vector<AmbrelProtocol::TimelineItem>* items_ = nullptr;
    std::vector<ChatRow> rows_;
    std::optional<WorkingLine> working_;
    LazyColumn* column_;
    // How often each item changed in place, and how often everything may have.
    std::unordered_map<std::string, std::int64_t> touches_;
    std::int64_t generation_ = 0;
    // What last moved the view to the end.
    std::optional<std::string> lastId_;
    std::optional<std::pair<std::int64_t, std::int64_t>> lastRev_;
    std::optional<bool> running_;
};

} // namespace Ambrel::UI
