#pragma once

#include "Ambrel/UIModels/Chat/MessageEditSheetModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace Ambrel::UI {

// The sheet that edits a sent message and sends it again in its place: the explanation, the
// editor, the last failure and "Save & Send". While it submits, neither its buttons, Escape nor
// the window's close button do anything. GUI thread.
class MessageEditSheet : public Sheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 580;
    static constexpr int editorMinimumHeight = 170;

    MessageEditSheet(const AmbrelProtocol::TimelineItem& item, bool running, MessageEditSheetModel::Submit submit,
        QWidget* parent = nullptr);

    // Opens a sheet window-modal over `parent`'s window; it deletes itself once closed, after
    // telling `onClosed`, or goes with `parent`.
    static MessageEditSheet* present(QWidget* parent, const AmbrelProtocol::TimelineItem& item, bool running,
        MessageEditSheetModel::Submit submit, std::function<void()> onClosed);

    MessageEditSheetModel& model() { return model_; }
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* dismissButton() const { return dismiss_; }
    QPushButton* submitButton() const { return submit_; }

public slots:
    void reject() override;

private:
    QWidget* editorFrame();
    QWidget* buttonRow();
    void render();

    MessageEditSheetModel model_;
    std::optional<MessageEditSheetLook> shown_;
    QLabel* explanation_ = nullptr;
    QLabel* attachmentsNote_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* progress_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QPushButton* submit_ = nullptr;
};

} // namespace Ambrel::UI
