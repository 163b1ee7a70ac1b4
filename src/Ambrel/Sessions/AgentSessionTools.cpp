// The application's MCP tools as the session runs them: ask_user, send_file and the routing
// of each call that the bridge forwards.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/ImageEncoding.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/Desktop/FileType.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Ambrel::Sessions {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using Store::ToolResponse;

namespace {

// The limit itself still passes: a file of exactly 50,000,000 bytes is sent, one byte more is
// refused.
constexpr std::uintmax_t largestSentFileBytes = 50'000'000;
constexpr int sentImageThumbnailPixels = 480;
constexpr std::size_t attachmentIdCharacters = 8;

// The second member marks the response as an error; a successful send_file returns false there.
ToolResponse toolFailure(std::string text)
{
    return {std::move(text), true, std::nullopt};
}

// A member of the arguments as text; absent when missing or of another type.
std::optional<std::string> textArgument(const Foundation::JSONValue& arguments, std::string_view key)
{
    const auto member = arguments[key];
    return member ? member->stringValue() : std::nullopt;
}

// Accepts each option as a plain string or as an object with a label and an optional description.
// A missing or wrongly typed list gives no options, which leaves an open question rather than a
// failure.
std::vector<AmbrelProtocol::OptionChoice> questionOptions(const Foundation::JSONValue& arguments)
{
    std::vector<AmbrelProtocol::OptionChoice> options;
    const auto member = arguments["options"];
    const auto elements = member ? member->arrayValue() : std::nullopt;
    if (!elements)
        return options;
    for (std::size_t position = 0; position < elements->size(); ++position) {
        const Foundation::JSONValue& element = (*elements)[position];
        std::optional<std::string> label = element.stringValue();
        if (!label)
            label = textArgument(element, "label");
        // Skipped entries still use up their position, so ids follow the agent's own list: "A",
        // "", "B" gives o0 and o2.
        if (!label || label->empty())
            continue;
        options.push_back({"o" + std::to_string(position), *label, textArgument(element, "description")});
    }
    return options;
}

// The file a path names: "~" is the home folder, a relative path lies in the project folder.
std::filesystem::path sentFilePath(const std::string& path, const std::string& projectFolder)
{
    std::string expanded = path;
    // Cutting only the tilde keeps the slash: with the home /home/u, "~/a.txt" becomes
    // /home/u/a.txt. A form such as "~bob/a.txt" is not expanded and is looked up in the project
    // folder.
    if (expanded == "~" || expanded.starts_with("~/"))
        expanded = Platform::AppDirectories::home().string() + expanded.substr(1);
    if (expanded.starts_with("/"))
        return expanded;
    return std::filesystem::path(projectFolder) / expanded;
}

// The file with every symbolic link resolved, and whether it then lies inside the folder.
std::pair<std::filesystem::path, bool> resolvedInside(const std::filesystem::path& file, const std::string& folder)
{
    std::error_code error;
    std::filesystem::path realFile = std::filesystem::canonical(file, error);
    // A path that can't be resolved counts as outside, so sendFile asks the user instead of
    // sending it unasked.
    if (error)
        return {file, false};
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, error);
    const std::string root = realFolder.string();
    // The added slash keeps a sibling with the same beginning out: /work/app2/x does not lie in
    // /work/app. The root folder already ends in a slash and must not get a second one, or nothing
    // would match.
    const bool inside = !error && realFile.string().starts_with(root == "/" ? root : root + "/");
    return {std::move(realFile), inside};
}

std::optional<std::string> thumbnailOf(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // Catches a file that could not be opened. The caller then sends the attachment without a
    // thumbnail, as it also does when no JPEG can be made from the bytes.
    if (!stream.eof() && stream.fail())
        return std::nullopt;
    const auto thumbnail = Support::jpegThumbnail(bytes, sentImageThumbnailPixels);
    return thumbnail ? std::optional<std::string>(Foundation::base64Encode(*thumbnail)) : std::nullopt;
}

bool isExecutionTool(const std::string& name)
{
    const auto& names = AmbrelProtocol::ExecutionVMTools::names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool AgentSession::acceptsToken(const std::optional<std::string>& token) const
{
    // The sizes are compared first because CRYPTO_memcmp reads the given length from both buffers.
    // Its running time does not depend on where the contents differ.
    return token && token->size() == sessionToken_.size()
        && CRYPTO_memcmp(token->data(), sessionToken_.data(), sessionToken_.size()) == 0;
}

// Entry point for a forwarded call. The token is checked before anything else; the work then runs
// on the session's strand, which ask and sendFile assert, and self keeps the session alive until
// the reply is there.
asio::awaitable<ToolResponse> AgentSession::handleToolRequest(Store::ToolRequest request)
{
    if (!acceptsToken(request.token))
        co_return toolFailure("This session is no longer active in Ambrel.");
    const auto self = shared_from_this();
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    asio::awaitable<ToolResponse> work = routeTool(std::move(request));
    co_return co_await Platform::onStrand(strand_, std::move(work));
}

asio::awaitable<ToolResponse> AgentSession::routeTool(Store::ToolRequest request)
{
    const auto self = shared_from_this();
    // Execution tools are routed first and for both kinds of session. The two tools that reach
    // this computer's user come after and are not offered to a gateway agent, which gets the same
    // "Unknown tool" reply as for a name that doesn't exist.
    if (isExecutionTool(request.tool))
        co_return co_await callLocalAutomationTool(std::move(request.tool), std::move(request.arguments));
    // A gateway agent works in its Client's environment: this computer's user is not its user.
    if (!isGateway() && request.tool == "ask_user")
        co_return co_await ask(std::move(request.arguments));
    if (!isGateway() && request.tool == "send_file")
        co_return co_await sendFile(std::move(request.arguments));
    co_return toolFailure("Unknown tool " + request.tool);
}

// Puts the question in the timeline, registers a waiter for it and suspends until it is resumed.
// An ending or stopped turn resumes it through releaseDecisions with an error text, so the agent's
// call does not hang.
asio::awaitable<ToolResponse> AgentSession::ask(Foundation::JSONValue arguments)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    const std::optional<std::string> question = textArgument(arguments, "question");
    if (!question || question->empty())
        co_return toolFailure("`question` is required.");
    std::vector<AmbrelProtocol::OptionChoice> options = questionOptions(arguments);
    openAgentItem_.reset();
    openThoughtItem_.reset();
    const std::string questionId = "question-" + Foundation::newUUIDText();
    const auto multiSelect = arguments["multi_select"];
    // The item takes its own copy of the options, since the originals are moved into the pending
    // decision further down. A multi_select that is missing or not a boolean counts as false.
    AmbrelProtocol::QuestionItem item{questionId, *question, options, true,
        multiSelect && multiSelect->boolValue().value_or(false), {}};
    upsertItem({questionId, 0, currentTurnId(), services_.now(), {TimelineBody::Question{std::move(item)}}});
    setStatus(AmbrelProtocol::SessionStatus::Waiting);
    AmbrelProtocol::AlertContent alert{project_.name + " \u00B7 The agent has a question",
        Foundation::UnicodeText::abbreviated(*question, AmbrelProtocol::AlertContent::decisionTextCharacters), id_,
        questionId, std::nullopt, std::nullopt};
    // The waiter is registered before the outputs announce the question, so an answer that comes
    // back at once finds its entry.
    auto waiter = std::make_shared<Platform::OneShot<ToolResponse>>(strand_);
    pending_.emplace(questionId, PendingDecision{PendingDecision::Question{std::move(options), waiter}});
    yield({SessionOutput::Decision{id_, project_.id, std::move(alert), AmbrelProtocol::PushHint::Category::Question}});
    yield({SessionOutput::Changed{id_}});
    co_return co_await waiter->wait();
}

// Checks the file, asks the user if it lies outside the project, copies it into the session's
// attachment folder and adds it to the timeline. The checks come before the question, so the user
// is not asked about a file that could not be sent anyway.
asio::awaitable<ToolResponse> AgentSession::sendFile(Foundation::JSONValue arguments)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    if (isGateway())
        co_return toolFailure("VM sessions cannot read host attachments.");
    const std::optional<std::string> path = textArgument(arguments, "path");
    if (!path || path->empty())
        co_return toolFailure("`path` is required.");
    const std::filesystem::path file = sentFilePath(*path, project_.path);
    std::error_code error;
    // symlink_status does not follow a link in the last part of the path, so a path that is itself
    // a link is reported as not found. Links among its parent folders are followed, which is why
    // the location is resolved below.
    const auto status = std::filesystem::symlink_status(file, error);
    // The size is only asked for when the status could be read; an error from either call ends in
    // the same "File not found" reply.
    const std::uintmax_t size = error ? 0 : std::filesystem::file_size(file, error);
    if (error || !std::filesystem::is_regular_file(status))
        co_return toolFailure("File not found: " + *path);
    if (size > largestSentFileBytes)
        co_return toolFailure("File is larger than 50 MB.");
    // Devices of the session get the file, so one from outside the project needs the user.
    // The file is read where the links led when this was decided.
    const auto resolved = resolvedInside(file, project_.path);
    const std::filesystem::path source = resolved.first;
    // A file inside the project goes on without a question, as the second operand is then not
    // evaluated.
    if (!resolved.second && !co_await allowSending(*path, source.string()))
        co_return toolFailure("The user did not allow sending " + *path + ".");

    const std::filesystem::path folder = services_.attachmentsDirectory / id_;
    Support::createPrivateDirectory(folder);
    // Eight characters of a new UUID go before the name, so two files both called report.pdf get
    // separate copies.
    const std::string attachmentId = Foundation::newUUIDText().substr(0, attachmentIdCharacters);
    const std::string name = file.filename().string();
    const std::string storedName = attachmentId + "-" + name;
    // Without copy options an existing target is an error and is not overwritten. The attachment
    // is added only after the copy is complete, so the timeline does not name a file that was not
    // stored.
    if (!std::filesystem::copy_file(source, folder / storedName, error) || error)
        co_return toolFailure("Could not read the file: " + error.message());
    const Platform::Desktop::FileType type = Platform::Desktop::FileType::forFileName(name);
    const std::string mimeType = type.preferredMIMEType.value_or("application/octet-stream");
    std::optional<std::string> thumbnail;
    // Made from the stored copy, so that it shows what the devices will get even if the source
    // changes meanwhile.
    if (mimeType.starts_with("image/"))
        thumbnail = thumbnailOf(folder / storedName);
    // The last member is relative to the attachments directory: the session id, a slash and the
    // stored name.
    AmbrelProtocol::Attachment attachment{attachmentId, name, mimeType, static_cast<std::int64_t>(size),
        std::move(thumbnail), id_ + "/" + storedName};
    addAttachment(std::move(attachment), textArgument(arguments, "caption"));
    co_return ToolResponse{"Sent " + name + " to the user's phone.", false, std::nullopt};
}

// Asks the user with an approval; true only for Allow.
asio::awaitable<bool> AgentSession::allowSending(const std::string& shownPath, const std::string& file)
{
    using Kind = AmbrelProtocol::ApprovalOptionKind;
    // Shows the path as the agent wrote it and, in the explanation, where it really leads, so a
    // link out of the project is visible to the user before the decision.
    AmbrelProtocol::ApprovalItem approval{"approval-" + Foundation::newUUIDText(), std::nullopt,
        AmbrelProtocol::ToolCategory::Read, "Wants to send a file", shownPath,
        "The file is outside the project folder (" + file + "). Allowing sends it to the devices of this session.",
        {}, {{"allow_once", "Allow once", Kind::AllowOnce}, {"reject_once", "Deny", Kind::RejectOnce}}, {}};
    const ACP::RequestPermissionOutcome outcome = co_await awaitApproval(std::move(approval));
    co_return outcome.selectedOptionId == "allow_once";
}

// Gathers the files that one turn sends in a row into one item.
void AgentSession::addAttachment(AmbrelProtocol::Attachment attachment, std::optional<std::string> caption)
{
    openAgentItem_.reset();
    openThoughtItem_.reset();
    const std::optional<std::string> turnId = currentTurnId();
    // Only the very last item can take the file. Any other item in between, or another turn,
    // starts a new one, which keeps the timeline in the order of events.
    if (!items_.empty() && items_.back().turnId == turnId)
        if (std::holds_alternative<TimelineBody::Files>(items_.back().body.value)) {
            // Changed as a copy and passed back through upsertItem, not edited in place, so the
            // change takes the same path as a new item.
            TimelineItem item = items_.back();
            auto& files = std::get<TimelineBody::Files>(item.body.value);
            files.attachments.push_back(std::move(attachment));
            // The first caption stays; a later one is used only while the item has none.
            if (!files.text)
                files.text = std::move(caption);
            upsertItem(std::move(item));
            return;
        }
    // The id comes from the first attachment and is built before that attachment is moved into the
    // item. Files added later leave it as it is.
    const std::string itemId = "files-" + attachment.id;
    upsertItem({itemId, 0, turnId, services_.now(), {TimelineBody::Files{std::move(caption), {std::move(attachment)}}}});
}

} // namespace Ambrel::Sessions
