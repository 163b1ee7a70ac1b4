#pragma once

#include "Ambrel/UIModels/Workspace/RemoteToolsModel.hpp"

#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace Ambrel::UI {

struct UIContext;

// The "Advanced" page of the remote features sheet: one raw request of a fixed list sent to the
// Proxy with parameters typed as JSON, and the reply shown as compact JSON. One request at a
// time; the page keeps its method, parameters and result while the sheet keeps it.
class RemoteToolsView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteToolsView(UIContext& context, QWidget* parent = nullptr);

    const RemoteToolsModel& model() const { return tools_; }
    void run();

private:
    void render();

    UIContext& context_;
    RemoteToolsModel tools_;
    QComboBox* method_ = nullptr;
    QPlainTextEdit* params_ = nullptr;
    QPushButton* button_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
};

} // namespace Ambrel::UI
