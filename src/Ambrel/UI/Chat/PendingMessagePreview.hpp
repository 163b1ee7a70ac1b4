#pragma once

#include "Ambrel/UI/Chat/TimelineRowView.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <QWidget>

namespace Ambrel::UI {

struct UIContext;

// A prompt its session has not confirmed yet, shown as the transcript would show it, at most
// 764 px wide and centred, without rewind or edit.
class PendingMessagePreview : public QWidget {
    Q_OBJECT
public:
    PendingMessagePreview(UIContext& context, const AmbrelProtocol::TimelineItem& item, QWidget* parent = nullptr);

    void setItem(const AmbrelProtocol::TimelineItem& item);

private:
    ExpansionState expansion_;
    // The row keeps a reference to its actions.
    TimelineRowActions actions_;
    TimelineRowView* row_;
};

} // namespace Ambrel::UI
