#pragma once

#include <QWidget>

namespace Ambrel::UI {

class DesignToggle;
class PlanUsageView;
struct UIContext;

// The Usage page: the consent to read Claude Code's sign-in for its plan usage, and the plan
// usage of the added agents with "Refresh". Showing the page refreshes the usage.
class UsageSettings : public QWidget {
    Q_OBJECT
public:
    explicit UsageSettings(UIContext& context, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    UIContext& context_;
    DesignToggle* consent_;
    PlanUsageView* usage_;
};

} // namespace Ambrel::UI
