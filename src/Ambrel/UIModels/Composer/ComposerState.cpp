/*
 * Keeps the state around a prompt editor's text and tells observers about changes. After an edit,
 * `textDidChange` reads the text back from the document, updates emptiness, looks for a trigger
 * before the caret and takes over the new height. A trigger leads to suggestions, drawn from the
 * commands or from a file index loaded on demand, and `acceptSuggestion` writes the chosen row
 * over the trigger. Added files pass through one queue that pauses while an image is read in the
 * background. Index loads and image reads each carry a counter value, and a result whose value is
 * out of date is dropped.
 */
#include "Ambrel/UIModels/Composer/ComposerState.hpp"

#include "Ambrel/Support/StandardDefaults.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/Desktop/FileType.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

namespace Ambrel::UI {

namespace {

using Entry = Support::ProjectFileIndex::Entry;
using Entries = ComposerServices::Entries;
namespace UnicodeText = Foundation::UnicodeText;

// True for either half of the pair that encodes a character above U+FFFF, such as D83D DE00 for an
// emoji.
bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The path without a trailing "/", as chips and attachments keep it.
std::string plainPath(const std::filesystem::path& url)
{
    std::string path = url.string();
    // The size check keeps the root folder "/" intact; "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

std::string lastComponent(const std::filesystem::path& url)
{
    // The trailing slash has to go first, because filename() of "/a/b/" is empty.
    return std::filesystem::path(plainPath(url)).filename().string();
}

// Goes by the name alone. A file that only looks like an image is caught later, when preparing it
// yields nothing.
bool isImageFile(const std::filesystem::path& url)
{
    return Platform::Desktop::FileType::forFileName(url.filename().string()).conformsToImage;
}

} // namespace

// `pastedImages_` reads `services_`, so `services_` must stay declared before it. `self_` is the
// sole lasting owner of the pointer that callbacks hold weakly; it dies with the composer, and
// since copying is deleted the address in it stays right.
ComposerState::ComposerState(ComposerServices services)
    : services_(std::move(services))
    , pastedImages_(services_.pastedImageFolder)
    , self_(std::make_shared<ComposerState*>(this))
{
}

ComposerState::~ComposerState() = default;

ComposerState::Token ComposerState::observe(std::function<void(ComposerField)> observer)
{
    // Tokens count up and are not handed out again, so forgetting an old one cannot remove a newer
    // observer.
    observers_.emplace(nextToken_, std::move(observer));
    return nextToken_++;
}

void ComposerState::forget(Token token)
{
    observers_.erase(token);
}

void ComposerState::notify(ComposerField field)
{
    // An observer may forget itself or others while it runs.
    auto observers = observers_;
    // Walking a copy keeps the map free to change and keeps the running function alive if it
    // forgets itself. The lookup skips observers removed during this round; ones added during it
    // first hear the next change.
    for (auto& [token, observer] : observers)
        if (observers_.contains(token))
            observer(field);
}

void ComposerState::attach(ComposerDocument* document)
{
    document_ = document;
}

// The document is not owned, so an editor must detach before it is destroyed. If a new editor has
// attached in the meantime, the old one's late call leaves the new pointer alone.
void ComposerState::detach(ComposerDocument* document)
{
    if (document_ == document)
        document_ = nullptr;
}

// Text and prompt

void ComposerState::setText(const std::string& text)
{
    if (document_)
        document_->setContent({ComposerRun::plain(UnicodeText::toUTF16(text))});
    // `setContent` does not report back, so the model has to refresh itself here.
    textDidChange();
    focus();
}

void ComposerState::clear()
{
    // Comes first so that an image still being read cannot turn up later in the emptied composer.
    dropPendingFiles();
    setQuickStart(std::nullopt);
    if (document_)
        document_->setContent({});
    if (!attachments_.empty()) {
        attachments_.clear();
        notify(ComposerField::Attachments);
    }
    textDidChange();
}

void ComposerState::textDidChange()
{
    const std::u16string text = document_ ? document_->text() : std::u16string();
    // A chip's U+FFFC is not among these characters, so a text of a single chip is not blank.
    const bool blank = std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0' || (c >= u'\u2000' && c <= u'\u200A')
            || c == u'\u2028' || c == u'\u2029' || c == u'\u3000';
    });
    // Blankness is told as a change of the emptiness: both decide whether there is a message.
    if (blank != isTextBlank_ && (text.empty() == isTextEmpty_)) {
        // Going from " " to " a" changes only blankness, which is told here. Going from "" to "a"
        // changes both, and `setIsTextEmpty` below tells that once.
        isTextBlank_ = blank;
        notify(ComposerField::IsTextEmpty);
    }
    // Must be set before `setIsTextEmpty` notifies, so that an observer asking for both values
    // gets the new ones.
    isTextBlank_ = blank;
    setIsTextEmpty(text.empty());
    updateTrigger();
    if (document_)
        if (auto height = document_->fittingHeight())
            setEditorHeight(*height);
}

void ComposerState::focus()
{
    if (document_)
        document_->focus();
}

void ComposerState::setIsTextEmpty(bool empty)
{
    if (isTextEmpty_ == empty)
        return;
    isTextEmpty_ = empty;
    notify(ComposerField::IsTextEmpty);
}

void ComposerState::setEditorHeight(double height)
{
    if (editorHeight_ == height)
        return;
    editorHeight_ = height;
    notify(ComposerField::EditorHeight);
}

void ComposerState::selectQuickStart(QuickStartPrompt prompt)
{
    setQuickStart(prompt);
    focus();
}

void ComposerState::setQuickStart(std::optional<QuickStartPrompt> prompt)
{
    if (quickStart_ == prompt)
        return;
    quickStart_ = prompt;
    notify(ComposerField::QuickStart);
}

void ComposerState::setRoot(std::optional<std::filesystem::path> root)
{
    if (root_ == root)
        return;
    root_ = std::move(root);
    // Clearing the flag lets a new load start although the old one may still run, and raising the
    // counter makes the old result stale. If load 3 is running, the counter goes to 4, the next
    // load is 5, and the result tagged 3 is ignored.
    files_.reset();
    loadingFiles_ = false;
    ++indexLoad_;
    notify(ComposerField::Root);
}

void ComposerState::setExtraRoots(std::vector<std::filesystem::path> roots)
{
    if (extraRoots_ == roots)
        return;
    extraRoots_ = std::move(roots);
    notify(ComposerField::ExtraRoots);
}

void ComposerState::setCommands(std::vector<ACP::AvailableCommand> commands)
{
    if (commands_ == commands)
        return;
    commands_ = std::move(commands);
    notify(ComposerField::Commands);
}

void ComposerState::setFoldersAreWorkspaces(bool workspaces)
{
    if (foldersAreWorkspaces_ == workspaces)
        return;
    foldersAreWorkspaces_ = workspaces;
    notify(ComposerField::FoldersAreWorkspaces);
}

std::string ComposerState::mentionPath(const std::filesystem::path& url) const
{
    const std::string path = plainPath(url);
    // The first matching root wins, the main one before the extra ones. The added slash stops
    // "/work/app" from matching "/work/app2/x", while "/work/app/src/a.cpp" gives "src/a.cpp". A
    // root folder itself does not match its own prefix and falls through to the home-relative
    // form.
    for (const auto& root : currentRoots()) {
        std::string prefix = root.string();
        if (!prefix.ends_with('/'))
            prefix += '/';
        if (path.starts_with(prefix))
            return path.substr(prefix.size());
    }
    return Platform::AppDirectories::homeRelativePath(path);
}

AmbrelProtocol::PromptInput ComposerState::makePromptInput() const
{
    using AmbrelProtocol::PromptInput;
    PromptInput input;
    std::vector<PromptInput::FileMention> mentions;
    std::u16string text;
    if (document_) {
        for (const auto& run : document_->content()) {
            if (!run.chip) {
                text += run.text;
                continue;
            }
            // A chip goes out twice: as readable text such as "@src/a.cpp", and as a file mention
            // with its unshortened path.
            text += u'@' + UnicodeText::toUTF16(mentionPath(run.chip->url));
            mentions.push_back({plainPath(run.chip->url), lastComponent(run.chip->url), run.chip->isDirectory});
        }
    }
    for (const auto& attachment : attachments_) {
        // An attachment with a prepared image is sent as data only, even when it also has a path.
        // One with neither image nor path is left out.
        if (attachment.image) {
            input.images.push_back(
                {attachment.image->mimeType, Foundation::base64Encode(attachment.image->data), attachment.name});
        } else if (attachment.url) {
            mentions.push_back(
                {plainPath(*attachment.url), attachment.name, attachment.kind == ComposerAttachment::Kind::Folder});
        }
    }
    if (quickStart_)
        input.references.push_back(
            reference(*quickStart_, services_.defaults ? *services_.defaults : Support::userDefaults()));
    input.text = AmbrelProtocol::trimmedWhitespace(UnicodeText::fromUTF16(text));
    // Without mentions `files` stays absent instead of becoming an empty list.
    if (!mentions.empty())
        input.files = std::move(mentions);
    return input;
}

ComposerState::DraftSnapshot ComposerState::makeDraftSnapshot() const
{
    return {document_ ? document_->content() : ComposerContent{}, attachments_, quickStart_};
}

void ComposerState::restoreDraft(const DraftSnapshot& snapshot)
{
    // Files still queued belong to the content being replaced and must not land in the restored
    // draft.
    dropPendingFiles();
    if (document_)
        document_->setContent(snapshot.text);
    // Attachments compare by `id` alone, so a list with the same ids in the same order is neither
    // copied nor announced.
    if (attachments_ != snapshot.attachments) {
        attachments_ = snapshot.attachments;
        notify(ComposerField::Attachments);
    }
    setQuickStart(snapshot.quickStart);
    textDidChange();
    focus();
}

void ComposerState::loadPromptInput(const AmbrelProtocol::PromptInput& input)
{
    // Has to come before the rest, since it also resets the quick-start choice and the attachments
    // that the later steps fill in.
    clear();
    setText(input.text);
    setQuickStart(promptOf(input.references));
    // Data that does not decode is skipped, and an image without a name is called "Image".
    for (const auto& image : input.images)
        if (auto bytes = Foundation::base64Decode(image.data))
            addImage(*bytes, image.name.value_or("Image"));
    std::vector<std::filesystem::path> files;
    for (const auto& mention : input.files.value_or(std::vector<AmbrelProtocol::PromptInput::FileMention>{}))
        if (mention.path.starts_with('/'))
            files.emplace_back(mention.path);
    addFiles(std::move(files));
}

// Suggestions

std::vector<std::filesystem::path> ComposerState::currentRoots() const
{
    std::vector<std::filesystem::path> roots;
    if (root_)
        roots.push_back(*root_);
    roots.insert(roots.end(), extraRoots_.begin(), extraRoots_.end());
    return roots;
}

void ComposerState::updateTrigger()
{
    if (!document_)
        return;
    const std::u16string text = document_->text();
    const int caret = document_->selection().location;
    // At 0 there is nothing before the caret, and a caret past the end would make the walk below
    // read outside the text.
    if (caret <= 0 || caret > static_cast<int>(text.size())) {
        dismissSuggestions();
        return;
    }
    // Walks back from the caret to the nearest trigger. For "see @sr" with the caret at 7 it
    // passes "r" and "s", finds "@" at 4, and stores the range {4, 3} with the query "sr".
    for (int index = caret - 1;; --index) {
        const char16_t unit = text[index];
        // White space, a chip or half of a surrogate pair ends the walk, so an "@" before one of
        // these is not active at the caret.
        if (isSurrogate(unit) || UnicodeText::isWhiteSpace(unit) || unit == chipCharacter)
            break;
        // A slash counts only as the very first character. In "@src/ma" it is passed over and the
        // walk goes on to the "@".
        if (unit == u'@' || (unit == u'/' && index == 0)) {
            trigger_ = Trigger{unit, {index, caret - index}};
            const std::string query
                = UnicodeText::fromUTF16(std::u16string_view(text).substr(index + 1, caret - index - 1));
            if (unit == u'@')
                updateMentionSuggestions(query);
            else
                updateCommandSuggestions(query);
            return;
        }
        // The loop has no condition of its own; this ends it before the index turns negative.
        if (index == 0)
            break;
    }
    dismissSuggestions();
}

void ComposerState::updateMentionSuggestions(const std::string& query)
{
    // Extra roots alone offer no mentions; the main root must be set.
    if (!root_) {
        dismissSuggestions();
        return;
    }
    if (files_) {
        std::vector<ComposerSuggestion> rows;
        for (const auto& entry : Support::ProjectFileIndex::search(*files_, query, maxSuggestions))
            rows.push_back(ComposerSuggestion::mention(entry));
        setSuggestions(std::move(rows));
        return;
    }
    // The query is not kept for later: when the index arrives, `indexLoaded` runs the trigger
    // search again on the text as it is then. The flag keeps further typing from starting a second
    // load.
    if (!loadingFiles_)
        startIndexLoad();
}

void ComposerState::startIndexLoad()
{
    if (!services_.loadFiles)
        return;
    // Set before the call, so that a loader answering at once finds the flag and the counter in
    // place; set afterwards, the flag would stay on.
    loadingFiles_ = true;
    const std::uint64_t load = ++indexLoad_;
    auto roots = currentRoots();
    // The callback holds the composer weakly, so an answer that comes after its destruction does
    // nothing. It also carries the roots it was started for, to be compared on arrival.
    services_.loadFiles(roots, [self = std::weak_ptr<ComposerState*>(self_), load, roots](Entries entries) mutable {
        if (auto state = self.lock())
            (*state)->indexLoaded(load, std::move(roots), std::move(entries));
    });
}

void ComposerState::indexLoaded(std::uint64_t load, std::vector<std::filesystem::path> roots, std::vector<Entry> entries)
{
    // A new root has started over; whatever this load found belongs to other folders.
    if (load != indexLoad_)
        return;
    loadingFiles_ = false;
    // Changed extra roots do not raise the counter, so they are caught here: the entries are
    // discarded, and `updateTrigger` starts a new load if an "@" is still active.
    if (roots == currentRoots())
        files_ = std::move(entries);
    updateTrigger();
}

void ComposerState::updateCommandSuggestions(const std::string& query)
{
    const std::string lowered = UnicodeText::lowercased(query);
    std::vector<ComposerSuggestion> rows;
    for (const auto& command : commands_) {
        if (rows.size() == maxSuggestions)
            break;
        // Matches anywhere in the name, ignoring case, in the order the commands were given: "/RE"
        // finds both "review" and "prepare". A lone "/" offers the first eight.
        if (lowered.empty() || UnicodeText::lowercased(command.name).find(lowered) != std::string::npos)
            rows.push_back(ComposerSuggestion::command(command));
    }
    setSuggestions(std::move(rows));
}

void ComposerState::setSuggestions(std::vector<ComposerSuggestion> rows)
{
    if (suggestions_ != rows) {
        suggestions_ = std::move(rows);
        notify(ComposerField::Suggestions);
    }
    // Keeps the highlight inside the new list: index 5 with three rows becomes 2, and with no rows
    // 0.
    setSelectedSuggestion(std::min(selectedSuggestion_, std::max(static_cast<int>(suggestions_.size()) - 1, 0)));
}

void ComposerState::setSelectedSuggestion(int index)
{
    if (selectedSuggestion_ == index)
        return;
    selectedSuggestion_ = index;
    notify(ComposerField::SelectedSuggestion);
}

void ComposerState::moveSelection(int delta)
{
    if (suggestions_.empty())
        return;
    const int count = static_cast<int>(suggestions_.size());
    // C++ keeps the sign in a remainder, hence the added count. With three rows, moving by -1 from
    // row 0 gives -1, then 2, the last row.
    setSelectedSuggestion(((delta + selectedSuggestion_) % count + count) % count);
}

void ComposerState::acceptSuggestion(std::optional<ComposerSuggestion> suggestion)
{
    if (!document_ || !trigger_)
        return;
    if (!suggestion) {
        // A trigger can be active with no rows, when nothing matches the query.
        if (selectedSuggestion_ < 0 || selectedSuggestion_ >= static_cast<int>(suggestions_.size()))
            return;
        suggestion = suggestions_[selectedSuggestion_];
    }
    // Covers the trigger character as well as the query, so the "@" or "/" is replaced too.
    const TextRange range = trigger_->range;
    if (suggestion->url) {
        auto chip = std::make_shared<const MentionChip>(MentionChip{*suggestion->url, suggestion->isDirectory});
        document_->replace(range, {ComposerRun::of(std::move(chip)), ComposerRun::plain(u" ")});
        textDidChange();
    } else if (suggestion->insert) {
        document_->replace(range, {ComposerRun::plain(UnicodeText::toUTF16(*suggestion->insert))});
        textDidChange();
    }
    // Inserted command text may begin with "/" and be taken for a trigger again by
    // `textDidChange`; this closes the list in that case as well.
    dismissSuggestions();
}

void ComposerState::dismissSuggestions()
{
    // Without a trigger `acceptSuggestion` does nothing, so observers called below cannot accept a
    // row that is going away.
    trigger_.reset();
    if (!suggestions_.empty()) {
        suggestions_.clear();
        notify(ComposerField::Suggestions);
    }
    setSelectedSuggestion(0);
}

// Attachments

void ComposerState::append(ComposerAttachment attachment)
{
    attachments_.push_back(std::move(attachment));
    notify(ComposerField::Attachments);
}

bool ComposerState::hasAttachmentAt(const std::filesystem::path& url) const
{
    // An attachment without a path equals no `url`, so pasted images whose copy is missing are
    // never taken for duplicates.
    return std::any_of(attachments_.begin(), attachments_.end(),
        [&](const ComposerAttachment& attachment) { return attachment.url == url; });
}

void ComposerState::appendPlain(const std::filesystem::path& url, ComposerAttachment::Kind kind)
{
    if (!hasAttachmentAt(url))
        append({Foundation::newUpperCaseUUIDText(), kind, lastComponent(url), url, std::nullopt});
}

bool ComposerState::addImage(std::span<const std::uint8_t> data, const std::string& name)
{
    auto image = prepareAttachmentImage(data, attachmentImageMaxPixelSize);
    if (!image)
        return false;
    // Needs the image data, so it must run before the next line moves `image` away. If no copy
    // could be written, the attachment still carries the prepared image.
    auto url = pastedImages_.write(*image);
    append({Foundation::newUpperCaseUUIDText(), ComposerAttachment::Kind::Image, name, std::move(url), std::move(image)});
    return true;
}

void ComposerState::addFiles(std::vector<std::filesystem::path> urls)
{
    pendingFiles_.insert(pendingFiles_.end(), std::make_move_iterator(urls.begin()), std::make_move_iterator(urls.end()));
    // While an image is being read, its callback continues the queue; starting here would let
    // later files overtake it.
    if (!preparingFile_)
        addPendingFiles();
}

void ComposerState::addPendingFiles()
{
    while (!pendingFiles_.empty()) {
        std::filesystem::path url = std::move(pendingFiles_.front());
        pendingFiles_.pop_front();
        std::error_code error;
        const auto status = std::filesystem::status(url, error);
        // Paths that do not exist or cannot be examined are dropped without an attachment.
        if (error || !std::filesystem::exists(status))
            continue;
        if (std::filesystem::is_directory(status)) {
            appendPlain(url, ComposerAttachment::Kind::Folder);
            continue;
        }
        const auto size = std::filesystem::file_size(url, error);
        // On failure the size is meaningless, so `error` is checked first. The limit is inclusive,
        // as in `prepareAttachmentImageFile`: exactly 64 MiB is still prepared as an image.
        if (!isImageFile(url) || error || size > maxImageFileBytes) {
            appendPlain(url, ComposerAttachment::Kind::File);
            continue;
        }
        if (!services_.prepareImageFile) {
            imageFilePrepared(fileGeneration_, url, prepareAttachmentImageFile(url));
            continue;
        }
        // Later files wait, so that the attachments keep the order they were given in.
        preparingFile_ = true;
        services_.prepareImageFile(url,
            [self = std::weak_ptr<ComposerState*>(self_), generation = fileGeneration_, url](
                std::optional<PreparedImage> image) mutable {
                if (auto state = self.lock()) {
                    (*state)->imageFilePrepared(generation, url, std::move(image));
                    // Checked again after the attachment was added, because an observer may have
                    // emptied the composer in response. By then a newer read may own
                    // `preparingFile_`, and a stale callback that cleared it would let files out
                    // of order.
                    if (generation == (*state)->fileGeneration_) {
                        (*state)->preparingFile_ = false;
                        (*state)->addPendingFiles();
                    }
                }
            });
        // Leaves the rest of the queue in place until the callback resumes it.
        return;
    }
}

void ComposerState::imageFilePrepared(std::uint64_t generation, const std::filesystem::path& url,
    std::optional<PreparedImage> image)
{
    if (generation != fileGeneration_)
        return;
    if (!image) {
        // An image that cannot be prepared is still attached, as a plain file and only once per
        // path.
        appendPlain(url, ComposerAttachment::Kind::File);
        return;
    }
    // Images are not checked for duplicates, so the same picture given twice is attached twice.
    append({Foundation::newUpperCaseUUIDText(), ComposerAttachment::Kind::Image, lastComponent(url), url,
        std::move(image)});
}

void ComposerState::dropPendingFiles()
{
    pendingFiles_.clear();
    preparingFile_ = false;
    // A running read is not cancelled; the new number makes its result count as stale. With the
    // flag cleared above, the next `addFiles` need not wait for it.
    ++fileGeneration_;
}

void ComposerState::removeAttachment(const std::string& id)
{
    std::erase_if(attachments_, [&](const ComposerAttachment& attachment) { return attachment.id == id; });
    notify(ComposerField::Attachments);
}

// Covers attachments only; folders mentioned as chips in the text are not included.
std::vector<std::filesystem::path> ComposerState::attachedFolderURLs() const
{
    std::vector<std::filesystem::path> folders;
    for (const auto& attachment : attachments_)
        if (attachment.kind == ComposerAttachment::Kind::Folder && attachment.url)
            folders.push_back(*attachment.url);
    return folders;
}

} // namespace Ambrel::UI
