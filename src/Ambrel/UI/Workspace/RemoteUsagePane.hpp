#pragma once

#include <QScrollArea>

class QPushButton;

namespace Ambrel::UI {

class DesignInfo;
class PlanUsageView;
struct UIContext;

// The usage feature of the remote features sheet: the Proxy's plan usage as the model holds it,
// a note while nothing is known, and "Refresh Usage", which asks the Proxy once per press.
// Showing the pane asks nothing.
class RemoteUsagePane : public QScrollArea {
    Q_OBJECT
public:
    explicit RemoteUsagePane(UIContext& context, QWidget* parent = nullptr);

    void refreshUsage();
    DesignInfo* note() const { return note_; }
    QPushButton* refreshButton() const { return refresh_; }

private:
    UIContext& context_;
    DesignInfo* note_;
    PlanUsageView* usage_;
    QPushButton* refresh_;
};

} // namespace Ambrel::UI
