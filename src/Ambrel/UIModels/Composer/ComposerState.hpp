#pragma once

#include "ACP/SessionUpdate.hpp"
#include "Ambrel/Support/ProjectFileIndex.hpp"
#include "Ambrel/UIModels/Composer/ComposerAttachment.hpp"
#include "Ambrel/UIModels/Composer/ComposerDocument.hpp"
#include "Ambrel/UIModels/Composer/ComposerSuggestion.hpp"
#include "Ambrel/UIModels/Composer/PastedImageFiles.hpp"
#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"
#include "AmbrelProtocol/PromptInput.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// What a composer does away from the GUI thread, and where it keeps pasted images.
struct ComposerServices {
    using Entries = std::vector<Support::ProjectFileIndex::Entry>;
    // Lists the files of the roots off the GUI thread; `done` runs on the GUI thread.
    std::function<void(std::vector<std::filesystem::path> roots, std::function<void(Entries)> done)> loadFiles;
    // Reads and prepares an image file off the GUI thread (prepareAttachmentImageFile); `done`
    // runs on the GUI thread. Without one the file is read at once.
    std::function<void(std::filesystem::path file, std::function<void(std::optional<PreparedImage>)> done)>
        prepareImageFile;
    // Empty: PastedImageFiles::defaultFolder(), found when the first image is pasted.
    std::filesystem::path pastedImageFolder;
    // Where the quick-start instructions in force are read when a prompt is built; the
    // program's own defaults when not given.
    const Platform::UserDefaults* defaults = nullptr;
};

// The changes a composer's observers hear of.
enum class ComposerField {
    Attachments, IsTextEmpty, EditorHeight, Suggestions, SelectedSuggestion, Root, ExtraRoots, Commands,
    FoldersAreWorkspaces, QuickStart
};

// The model of one prompt editor: everything but the characters, which its document holds.
// Builds the prompt, keeps drafts, offers "@" file mentions and leading "/" commands, and
// holds the attachments. Without a document the text counts as empty and text operations only
// update the model. Observers hear only real changes. GUI thread.
class ComposerState {
public:
    // A saved composer; its content shares the chips with the text it was taken from.
    struct DraftSnapshot {
        ComposerContent text;
        std::vector<ComposerAttachment> attachments;
        std::optional<QuickStartPrompt> quickStart;
    };

    // An active "@" or leading "/" and the text it covers up to the caret.
    struct Trigger {
        char16_t character = u'@';
        TextRange range;
        bool operator==(const Trigger&) const = default;
    };

    static constexpr double minimumEditorHeight = 22;
    static constexpr std::size_t maxSuggestions = 8;
    static constexpr std::uintmax_t maxImageFileBytes = attachmentImageMaxFileBytes;

    explicit ComposerState(ComposerServices services);
    ~ComposerState();
    ComposerState(const ComposerState&) = delete;
    ComposerState& operator=(const ComposerState&) = delete;

    using Token = int;
    Token observe(std::function<void(ComposerField)> observer);
    void forget(Token token);

    // The editor registers itself; a later editor replaces it. Detach only the current one.
    void attach(ComposerDocument* document);
    void detach(ComposerDocument* document);
    ComposerDocument* document() const { return document_; }

    const std::vector<ComposerAttachment>& attachments() const { return attachments_; }
    bool isTextEmpty() const { return isTextEmpty_; }
    // The text holds nothing but white space (or nothing): there is no message to send.
    bool isTextBlank() const { return isTextBlank_; }
    double editorHeight() const { return editorHeight_; }
    const std::vector<ComposerSuggestion>& suggestions() const { return suggestions_; }
    int selectedSuggestion() const { return selectedSuggestion_; }
    const std::optional<std::filesystem::path>& root() const { return root_; }
    const std::vector<std::filesystem::path>& extraRoots() const { return extraRoots_; }
    const std::vector<ACP::AvailableCommand>& commands() const { return commands_; }
    bool foldersAreWorkspaces() const { return foldersAreWorkspaces_; }
    const std::optional<std::vector<Support::ProjectFileIndex::Entry>>& files() const { return files_; }
    bool loadingFiles() const { return loadingFiles_; }
    const std::optional<Trigger>& trigger() const { return trigger_; }
    const std::optional<QuickStartPrompt>& quickStart() const { return quickStart_; }

    // Replaces the whole text (chips included), caret at its end, and takes the focus.
    void setText(const std::string& text);
    // Empties text, attachments and quick-start choice.
    void clear();
    // Refreshes emptiness, trigger and height; the editor calls it after each of the user's edits.
    void textDidChange();
    void focus();
    // A different root drops the file index, and the result of any load still running.
    void setRoot(std::optional<std::filesystem::path> root);
    // Keeps a loaded index.
    void setExtraRoots(std::vector<std::filesystem::path> roots);
    void setCommands(std::vector<ACP::AvailableCommand> commands);
    void setFoldersAreWorkspaces(bool workspaces);
    void setEditorHeight(double height);
    // Chooses the template and takes the focus.
    void selectQuickStart(QuickStartPrompt prompt);
    void setQuickStart(std::optional<QuickStartPrompt> prompt);

    // The prompt as it stands; changes nothing.
    AmbrelProtocol::PromptInput makePromptInput() const;
    DraftSnapshot makeDraftSnapshot() const;
    void restoreDraft(const DraftSnapshot& snapshot);
    // Replaces the content by a prompt's: its text (mentions stay text), choice, images and the
    // absolute file mentions that still exist.
    void loadPromptInput(const AmbrelProtocol::PromptInput& input);
    // A chip's text: its path below the first root holding it, else with the home folder as "~".
    std::string mentionPath(const std::filesystem::path& url) const;

    // Suggestions.
    // Finds the trigger before the caret and fills or dismisses the rows.
    void updateTrigger();
    void updateMentionSuggestions(const std::string& query);
    void updateCommandSuggestions(const std::string& query);
    void setSelectedSuggestion(int index);
    // Moves the highlight, wrapping round.
    void moveSelection(int delta);
    // Replaces the trigger's text by the row (the highlighted one when none is given): a chip and
    // a space for a file or folder, the command's text for a command.
    void acceptSuggestion(std::optional<ComposerSuggestion> suggestion = std::nullopt);
    void dismissSuggestions();

    // Attachments.
    // Prepares image data at once and keeps a private copy; false when it is no image.
    bool addImage(std::span<const std::uint8_t> data, const std::string& name);
    // Adds the files and folders that exist, in order: folders and files once each, image files
    // (read off the GUI thread) as images, a large or unreadable image as a plain file.
    void addFiles(std::vector<std::filesystem::path> urls);
    void removeAttachment(const std::string& id);
    std::vector<std::filesystem::path> attachedFolderURLs() const;

private:
    void notify(ComposerField field);
    void setIsTextEmpty(bool empty);
    void setSuggestions(std::vector<ComposerSuggestion> rows);
    std::vector<std::filesystem::path> currentRoots() const;
    void startIndexLoad();
    void indexLoaded(std::uint64_t load, std::vector<std::filesystem::path> roots,
        std::vector<Support::ProjectFileIndex::Entry> entries);
    void append(ComposerAttachment attachment);
    bool hasAttachmentAt(const std::filesystem::path& url) const;
    void appendPlain(const std::filesystem::path& url, ComposerAttachment::Kind kind);
    void addPendingFiles();
    void imageFilePrepared(std::uint64_t generation, const std::filesystem::path& url,
        std::optional<PreparedImage> image);
    void dropPendingFiles();

    ComposerServices services_;
    PastedImageFiles pastedImages_;
    ComposerDocument* document_ = nullptr;
    std::vector<ComposerAttachment> attachments_;
    bool isTextEmpty_ = true;
    bool isTextBlank_ = true;
    double editorHeight_ = minimumEditorHeight;
    std::vector<ComposerSuggestion> suggestions_;
    int selectedSuggestion_ = 0;
    std::optional<std::filesystem::path> root_;
    std::vector<std::filesystem::path> extraRoots_;
    std::vector<ACP::AvailableCommand> commands_;
    bool foldersAreWorkspaces_ = false;
    std::optional<std::vector<Support::ProjectFileIndex::Entry>> files_;
    bool loadingFiles_ = false;
    // Tags each index load; a new root makes the running one stale.
    std::uint64_t indexLoad_ = 0;
    std::optional<Trigger> trigger_;
    std::optional<QuickStartPrompt> quickStart_;
    // Files waiting while an image file before them is read.
    std::deque<std::filesystem::path> pendingFiles_;
    bool preparingFile_ = false;
    // Tags image file reads; emptying the composer makes the running one stale.
    std::uint64_t fileGeneration_ = 0;
    std::map<Token, std::function<void(ComposerField)>> observers_;
    Token nextToken_ = 0;
    // Lets late results from other threads see that this composer is gone.
    std::shared_ptr<ComposerState*> self_;
};

} // namespace Ambrel::UI
