#pragma once

#include "Ambrel/UIModels/MainWindow/ComposerCardViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QToolButton;

namespace Ambrel::UI {

class AttachmentChips;
class UIWorker;
class ComposerPlusMenu;
class ComposerState;
class ComposerTextView;
class SuggestionPopup;

// The rounded card in which a prompt is written, shared by every screen that writes one: the
// chosen quick-start template, the attachments, the editor, and a control bar with "+", the
// host's two slots and the round send or stop button. The card owns no prompt data: it reads
// the host's ComposerState, and the button and Return share one send rule before `onSend`.
// The suggestion list floats in `host` just above the card, unclipped by it. GUI thread.
class ComposerCardView : public QWidget {
    Q_OBJECT
public:
    // Between the widget's sides and the card drawn inside it, where its shadow goes.
    static constexpr int sideMargin = 28;

    struct Options {
        QString placeholder;
        double minimumEditorHeight = 22;
    };

    // `accessory` and `trailing` (may be null) fill the control bar's slots; `host`, an
    // ancestor of the card, holds the floating suggestion list.
    ComposerCardView(ComposerState& state, UIWorker& worker, Options options, QWidget* accessory, QWidget* trailing, QWidget* host);
    ~ComposerCardView() override;

    void setRunning(bool running);
    void setBusy(bool busy);
    void setCanSend(bool canSend);
    void setOnSend(std::function<void()> onSend) { onSend_ = std::move(onSend); }
    void setOnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }
    // A file to preview, from a mention in the text or an attachment tile; the host shows it.
    void setOnPreview(std::function<void(const std::filesystem::path&)> onPreview)
    {
        onPreview_ = std::move(onPreview);
    }

    // The send rule: calls `onSend` once when the button would send.
    void send();

    // Puts the card's controls into the keyboard's reading order after `previous` (none: from
    // the card's first control) and gives the last one, to continue the chain after it.
    QWidget* chainFocus(QWidget* previous = nullptr);

    ComposerTextView* editor() const { return editor_; }
    QAbstractButton* actionButton() const { return actionButton_; }
    SuggestionPopup* popup() const;
    const ComposerCardViewModel& shown() const { return shown_; }
    ComposerCardViewModel::Arrangement arrangement() const { return arrangement_; }
    // The card's painted face within the widget.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QWidget* inputBlock(const Options& options, UIWorker& worker);
    QWidget* controlBar(QWidget* accessory, QWidget* trailing, UIWorker& worker);
    ComposerCardViewModel::Inputs inputs() const;
    void render();
    void renderQuickStart();
    void removeQuickStart();
    void arrangeBar();
    void placePopup();

    ComposerState& state_;
    double minimumEditorHeight_;
    bool running_ = false;
    bool busy_ = false;
    bool canSend_ = false;
    std::function<void()> onSend_;
    std::function<void()> onStop_;
    std::function<void(const std::filesystem::path&)> onPreview_;
    int token_;
    ComposerCardViewModel shown_;
    ComposerCardViewModel::Arrangement arrangement_ = ComposerCardViewModel::Arrangement::Wide;

    QWidget* block_ = nullptr;
    QWidget* quickStartRow_ = nullptr;
    QHBoxLayout* quickStartLayout_ = nullptr;
    QWidget* quickStartTag_ = nullptr;
    QToolButton* removeQuickStart_ = nullptr;
    AttachmentChips* chips_ = nullptr;
    ComposerTextView* editor_ = nullptr;
    ComposerPlusMenu* plus_ = nullptr;
    QWidget* accessory_ = nullptr;
    QWidget* trailing_ = nullptr;
    QWidget* bar_ = nullptr;
    QHBoxLayout* firstLine_ = nullptr;
    QWidget* secondLine_ = nullptr;
    QAbstractButton* actionButton_ = nullptr;
    QPointer<SuggestionPopup> popup_;
};

} // namespace Ambrel::UI
