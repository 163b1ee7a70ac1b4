#pragma once

#include "Ambrel/UI/Chat/PopoverFrame.hpp"
#include "Ambrel/UIModels/Chat/ContextGaugeViewModel.hpp"

#include <QAbstractButton>
#include <QPointer>

namespace Ambrel::UI {

class ContextUsageRow;

// How full the session's context window is: a 14 px ring, red past 85 %, with the counts as
// its tooltip; a click opens a panel with the context usage row. GUI thread.
class ContextGauge : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowWidth = 260;

    explicit ContextGauge(QWidget* parent = nullptr);

    void render(const ContextGaugeViewModel& model);
    const ContextGaugeViewModel& shown() const { return shown_; }
    PopoverFrame* panel() const { return openPanel(panel_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePanel();

    ContextGaugeViewModel shown_;
    QPointer<PopoverFrame> panel_;
    QPointer<ContextUsageRow> row_;
};

} // namespace Ambrel::UI
