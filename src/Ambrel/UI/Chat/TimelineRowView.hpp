#pragma once

#include "Ambrel/UI/Chat/WorkStepRowView.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace Ambrel::UI {

class ExpansionState;
struct UIContext;

// What the transcript's rows report; an absent rewind or edit hides that action.
struct TimelineRowActions {
    std::function<void(const std::string& decisionId, const std::string& optionId)> respond;
    std::function<void(const std::optional<std::string>& turnId)> openDiff;
    std::function<void(const AmbrelProtocol::TimelineItem&)> rewind;
    std::function<void(const AmbrelProtocol::TimelineItem&)> edit;
    std::string agentId;
    WorkStepRowView::Preview preview;
};

// One timeline item that is not folded into a work group: a message, a reply, a thought, a
// lone tool call, a plan, an approval, a question, a list of sent files, a turn end or a
// notice. A new revision of the same kind updates the shown row in place, so a streaming reply
// re-renders only its changed blocks.
class TimelineRowView : public QWidget {
    Q_OBJECT
public:
    TimelineRowView(UIContext& context, ExpansionState& expansion, const TimelineRowActions& actions,
        QWidget* parent = nullptr);

    void render(const AmbrelProtocol::TimelineItem& item);
    const AmbrelProtocol::TimelineItem& item() const { return item_; }

private:
    bool updateInPlace(const AmbrelProtocol::TimelineItem& item);
    QWidget* build(const AmbrelProtocol::TimelineItem& item);
    QWidget* planBox(const AmbrelProtocol::TimelineBody::Plan& plan);
    QWidget* questionBox(const AmbrelProtocol::QuestionItem& question);
    QWidget* fileList(const AmbrelProtocol::TimelineBody::Files& files);
    QWidget* noticeLine(const AmbrelProtocol::TimelineBody::Notice& notice);

    UIContext& context_;
    ExpansionState& expansion_;
    const TimelineRowActions& actions_;
    AmbrelProtocol::TimelineItem item_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
};

} // namespace Ambrel::UI
