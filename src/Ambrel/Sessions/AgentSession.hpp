#pragma once

#include "ACP/ACPAgent.hpp"
#include "ACP/ACPAgentDelegate.hpp"
#include "ACP/ConfigOption.hpp"
#include "ACP/ContentBlock.hpp"
#include "ACP/McpServerStdio.hpp"
#include "ACP/PermissionRequest.hpp"
#include "ACP/SessionSetupMessages.hpp"
#include "ACP/SessionUpdate.hpp"
#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Execution/VMExecution.hpp"
#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "Ambrel/Host/Project.hpp"
#include "Ambrel/Sessions/SessionOutbox.hpp"
#include "Ambrel/Sessions/SessionServices.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "Ambrel/Store/SessionJournal.hpp"
#include "Ambrel/Store/SessionRecord.hpp"
#include "Ambrel/Store/ToolMessages.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/DecisionState.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace Ambrel::Sessions {

// An approval or question that waits for the user, with the choices offered and the waiter of
// the party that asked. Whoever removes it from the session resumes the waiter, exactly once.
struct PendingDecision {
    struct Approval {
        std::vector<AmbrelProtocol::ApprovalOption> options;
        std::shared_ptr<Platform::OneShot<ACP::RequestPermissionOutcome>> waiter;
    };
    struct Question {
        std::vector<AmbrelProtocol::OptionChoice> options;
        std::shared_ptr<Platform::OneShot<Store::ToolResponse>> waiter;
    };
    std::variant<Approval, Question> value;
};

// How open tool calls are closed.
enum class ToolCallEnd { Completed, Failed };

// One conversation of a project with one agent: its record and timeline, the agent process that
// serves it and the turn that runs. Everything it owns is touched only on its strand; members
// not marked otherwise must be called there. Every change is yielded once into the shared
// outbox. The session file is written whole once per save delay after a change, away from the
// strand; what must be durable at once (a prompt's receipt, the revision margin) is appended to
// the journal beside the file, which the next whole write takes in. The first such moment after
// a load writes the whole file instead, which starts the journal.
class AgentSession : public ACP::ACPAgentDelegate, public std::enable_shared_from_this<AgentSession> {
public:
    // How far the revisions that leave the session may run past the last saved one. A loaded
    // session raises its revision by this much, so that after a crash within the save delay
    // the revision still only grows for devices that saw the lost changes.
    static constexpr std::int64_t revisionMargin = 10'000;
    // The longer side of a prompt image's thumbnail, in pixels.
    static constexpr int thumbnailPixelSize = 240;
    // User-perceived characters of a title taken from the first prompt, and of an agent's title.
    static constexpr std::size_t promptTitleCharacters = 40;
    static constexpr std::size_t agentTitleCharacters = 60;
    // How many stored prompt inputs of earlier turns a turn start keeps.
    static constexpr std::size_t keptTurnInputs = Store::SessionRecord::maxTurns - 1;

    struct ItemsSince {
        // The items changed after the revision, in timeline order.
        std::vector<AmbrelProtocol::TimelineItem> items;
        // Every item's identifier, in timeline order.
        std::vector<std::string> order;
    };

    // Takes over a loaded or new session file and repairs what a stopped process left open: a
    // "running" or "waiting" status becomes "paused" and the turn that ran ends as stopped
    // (a notice, its end item and its turn record), pending or running tool calls fail,
    // pending decisions are cancelled, each change with its own revision, and a gateway session
    // that was not idle or done has its execution expired. Yields nothing; a repaired session
    // is saved after the save delay.
    static std::shared_ptr<AgentSession> make(asio::any_io_executor executor, Store::SessionFile file,
        Host::Project project, Agents::AgentDefinition definition,
        std::shared_ptr<Host::HostConfigSnapshot> config, std::shared_ptr<SessionOutbox> outbox,
        SessionServices services);

    // Fixed at construction; safe from any thread.
    const Platform::Strand& strand() const { return strand_; }
    const std::string& id() const { return id_; }
    const std::optional<std::string>& ownerUserId() const { return ownerUserId_; }
    // Present for a session run on behalf of a Client gateway.
    const std::optional<std::string>& clientGatewayId() const { return clientGatewayId_; }
    // The requester's key of the request that made the session, when it gave one.
    const std::optional<Store::SessionCreation>& creation() const { return creation_; }
    Foundation::Date createdAt() const { return createdAt_; }
    const Host::Project& project() const { return project_; }
    const Agents::AgentDefinition& definition() const { return definition_; }
    // The secret that the session's MCP server sends with each tool call, so that the
    // application knows the call comes from this session's agent. Never saved.
    const std::string& sessionToken() const { return sessionToken_; }

    const Store::SessionRecord& record() const { return record_; }
    // The running agent; absent before a start has completed and after its process ended.
    const std::shared_ptr<ACP::ACPAgent>& agent() const { return agent_; }
    // A gateway session's execution environment, once resolved.
    const std::shared_ptr<Execution::VMExecution>& execution() const { return execution_; }
    const std::vector<AmbrelProtocol::TimelineItem>& items() const { return items_; }
    const std::vector<ACP::AvailableCommand>& commands() const { return commands_; }
    // The line diffs the agent reported in the current turn, by path as shown.
    const std::map<std::string, AmbrelProtocol::FileDiff>& acpDiffs() const { return acpDiffs_; }
    bool isTurnRunning() const { return turnTask_.has_value(); }
    // A stop is in progress.
    bool isInterrupting() const { return interrupting_; }
    // The prompts waiting for the running turn, oldest first.
    std::vector<AmbrelProtocol::PromptInput> queuedPrompts() const;

    // Queries. None fails.
    AmbrelProtocol::SessionSummary summary(AmbrelProtocol::AccessLevel access) const;
    ItemsSince itemsSince(std::int64_t rev) const;
    // The agent's working folder: the session's own folder of "vm-model-state" for a gateway
    // session, else the project folder.
    std::string workingDirectory() const;
    std::vector<std::string> additionalDirectories() const;

    // Timeline primitives. Each change raises the revision, stamps it into the item, schedules
    // the save and yields one value.
    // Stores the item under its identifier (replacing one in place, else appending); its rev is
    // ignored.
    void upsertItem(AmbrelProtocol::TimelineItem item);
    // Appends to an agent reply or thought; anything else, or an unknown identifier, is left.
    void appendText(const std::string& itemId, const std::string& text);
    // Yields a change only when the status differs; the revision stays.
    void setStatus(AmbrelProtocol::SessionStatus status);
    void touch();
    // Adds a notice of the current turn; levels "error", "warning" and "info".
    void addNotice(std::string text, std::string level);
    // Closes every pending or running tool call, each with its own upsert.
    void finishOpenTools(ToolCallEnd end);
    // Writes the state into an approval or question item; an approval's tool call also gets
    // the decision in words. Other or unknown items are left.
    void resolveItemDecision(const std::string& itemId, AmbrelProtocol::DecisionState state);
    // The text of the open agent reply.
    std::optional<std::string> openAgentText() const;

    // Saves. scheduleSave writes once after the save delay unless a save is already pending.
    void scheduleSave();
    // Writes the session file now; a failure is logged.
    void saveNow();
    // Writes the session file now and throws the writer's error; changes nothing in memory.
    // Waits for a whole write already running, so that writes land in the order taken.
    void save();

    // Opens a turn for the prompt: the stored input, the user item with its image attachments,
    // the title and last message, status "running", and the turn task that runs the turn.
    void startTurn(AmbrelProtocol::PromptInput input, bool autoApprove);
    // The prompt as the agent receives it.
    static std::vector<ACP::ContentBlock> promptBlocks(const AmbrelProtocol::PromptInput& input);

    // A user message. With an operation id (a UUID text) the message opens a turn whose receipt
    // and user item are made durable together (a journal entry) before any of its outputs leave
    // or its task starts: the same id with the same message again succeeds without sending
    // anything; a new id needs an idle session. Without one the message goes to sendOrQueue
    // unless a stop or an edit is in progress. Throws RPCErrorInfo, the encoder's error or the
    // writer's (the receipt and the opened turn are then withdrawn, and nothing has left).
    void submitMessage(AmbrelProtocol::PromptInput prompt, std::optional<std::string> operationId,
        std::optional<std::string> senderLabel, bool autoApprove);
    // Starts a turn when none runs, else queues the message with a notice; drops it while a
    // stop or an edit is in progress. Never fails.
    void sendOrQueue(
        AmbrelProtocol::PromptInput prompt, std::optional<std::string> senderLabel, bool autoApprove);

    // Cancels the agent's work, drops the queue, releases waiting decisions and returns once
    // the turn has ended. Throws RPCErrorInfo when a stop is already in progress or the turn
    // outlasts the stop limit, and the errors of the agent's and the executions' stops.
    asio::awaitable<void> stopTurn();
    // Stops the turn (ignoring a failure), archives the session and shuts it down. Never fails.
    asio::awaitable<void> close();
    // Writes the file, cancels the turn task, closes the executions and the agent and writes
    // the file again. Never fails.
    asio::awaitable<void> shutdown();

    // The files a turn changed, with patches cut at FileDiff::maxPatchBytes. A turn without
    // both snapshots gives the working tree against HEAD, or the agent's reported diffs
    // outside git. Never fails.
    asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> turnDiff(std::string turnId);
    // Reads the agent's context usage and stores it when it changed; the stored window size
    // never shrinks.
    void refreshContextUsage();

    // The agent's reports, on the strand.
    void handleSessionUpdate(const ACP::SessionNotification& notification);
    void handleAgentExit(const ACP::ACPAgent& agent, std::int32_t status, const std::string& stderrText);

    // The agent's modes and models; a gateway session keeps no modes.
    void applyModesAndModels(const std::optional<ACP::SessionModeState>& modes,
        const std::optional<ACP::SessionModelState>& models);
    // The agent's options as the session's settings, with the mode and model they carry.
    void applyConfigOptions(std::vector<ACP::ConfigOption> options);

    // The session's agent, started when none runs: the gateway session's execution checked and
    // connected, the process launched in the working folder and its conversation restored.
    // Concurrent callers share one start and its outcome. A failed start leaves no agent and
    // no process; the next call starts afresh. A gateway session whose execution expired is
    // refused even while its agent runs.
    asio::awaitable<std::shared_ptr<ACP::ACPAgent>> startAgent();

    // Setting changes, sent to the agent (started when needed) and written into the record
    // once it has accepted them. A gateway session may change neither its mode nor other
    // options than the model and its effort. A mode or model that the agent offers as a
    // setting changes through that setting. Local option changes are remembered for new
    // sessions of the agent.
    asio::awaitable<void> setMode(std::string modeId);
    asio::awaitable<void> setModel(std::string modelId);
    asio::awaitable<void> setConfigOption(std::string configId, std::string value);

    // A gateway session's execution environment. resolveExecution checks that the agent may
    // run in the bound environment and makes the execution once; ensureExecution also refuses
    // an expired lease and connects the execution. Both pass on the execution's errors; a
    // local session has nothing to ensure. A start that fails drops its execution and is tried
    // once more with a new one, unless it was refused by the environment's rules.
    void resolveExecution();
    asio::awaitable<void> ensureExecution();
    // Before a prompt is taken: an expired lease is replaced by a new one, then the execution is
    // ensured until it has answered once; after that the turn checks it when it starts its agent.
    asio::awaitable<void> ensureExecutionForPrompt();
    // The lease is lost: the record says so and queued prompts are dropped until a new message
    // takes a new lease.
    void expireExecution();

    // The application's MCP server as the session describes it to its agent: the entry that
    // goes with the protocol session (absent when the program's own path is unknown), the
    // servers actually sent (none for a gateway agent other than Claude Code), and the MCP
    // configuration object for a launch (absent with the entry). The configuration goes on a
    // command line that every local account can read, so it names `tokenFile` in place of the
    // token.
    std::optional<ACP::McpServerStdio> agentEnvironment() const;
    std::vector<ACP::McpServerStdio> mcpServers() const;
    std::optional<Foundation::JSONValue> mcpConfiguration(const std::filesystem::path& tokenFile) const;

    // Ends an edit or rewind; a session left "running" or "waiting" without a turn becomes idle
    // (or "error" when its execution expired).
    void endConversationMutation();

    // The headline and explanation of an approval for a tool call, by its category.
    static std::pair<std::string, std::string> approvalText(const AmbrelProtocol::ToolCallItem& item);
    // The label shown for one of the agent's permission options.
    static std::string optionLabel(const ACP::PermissionOption& option);

    // The user's answer to a waiting approval or question: recorded in its item, handed to
    // the party that waits, and the session is "running" again once nothing waits. Throws
    // RPCErrorInfo when the decision is no longer waiting or the answer does not fit it; the
    // decision then still waits.
    void answerDecision(const std::string& decisionId, const std::vector<std::string>& optionIds,
        const std::optional<std::string>& text, const std::optional<std::string>& by);

    // One call of the session's MCP tools, from any thread. A call without the session's token
    // is answered as for a session that is not loaded; a gateway session runs only the
    // execution tools. Never fails.
    asio::awaitable<Store::ToolResponse> handleToolRequest(Store::ToolRequest request);
    // Whether the text is the session's token, compared in constant time. Any thread.
    bool acceptsToken(const std::optional<std::string>& token) const;
    // The tools themselves, on the strand. None fails: problems come back as error responses.
    // `ask` waits for the answer; `sendFile` asks first for a file outside the project folder.
    asio::awaitable<Store::ToolResponse> ask(Foundation::JSONValue arguments);
    asio::awaitable<Store::ToolResponse> sendFile(Foundation::JSONValue arguments);
    asio::awaitable<Store::ToolResponse> callLocalAutomationTool(std::string name, Foundation::JSONValue arguments);

    // Takes the conversation back to just before the user message `itemId`: stops the turn,
    // restores the files of that message's turn when asked, cuts the agent's conversation at
    // the agent message before it (or drops it when there is none), removes the message and
    // everything after it, and sends `replacement` as a new turn when given. A receipt under
    // the operation id (a fresh one when absent) makes a repeat return the first result.
    // Throws RPCErrorInfo for the refusals, and the errors of the stop, the execution, the code
    // restore, the agent and the saves; what was done before a failure stays done, and the
    // receipt stays pending.
    asio::awaitable<AmbrelProtocol::SessionRewindResult> rewind(std::string itemId, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
        bool autoApprove);

    // ACPAgentDelegate: each hops onto the strand.
    asio::awaitable<void> agentSessionUpdate(ACP::ACPAgent& agent, ACP::SessionNotification notification) override;
    asio::awaitable<ACP::RequestPermissionOutcome> agentRequestPermission(
        ACP::ACPAgent& agent, ACP::RequestPermissionRequest request) override;
    asio::awaitable<void> agentProcessExited(
        ACP::ACPAgent& agent, std::int32_t status, std::string stderrText) override;

private:
    struct Passkey {};
    // What changed since the state last made durable, by the file or the journal.
    struct UnsavedChanges {
        std::set<std::string> items;
        std::size_t turns = 0;
        std::set<std::string> promptReceipts;
        std::set<std::string> turnInputs;
        std::set<std::string> droppedTurnInputs;
    };
    // Whole writes of the file go one at a time, and one taken earlier never replaces a later one.
    struct FileWrites {
        std::mutex mutex;
        std::uint64_t written = 0;
    };
    struct TurnEnd {
        AmbrelProtocol::TurnSummary::Outcome outcome = AmbrelProtocol::TurnSummary::Outcome::Completed;
        std::optional<std::string> error;
        // Open tool calls fail rather than complete.
        bool closeFailed = true;
    };
    struct UpdateHandler;
    using StartOutcome = Platform::SharedOutcome<std::shared_ptr<ACP::ACPAgent>>;
    enum class Choice { Mode, Model };
    friend struct AgentSessionTestAccess;

public:
    AgentSession(Passkey, asio::any_io_executor executor, Store::SessionFile file, Host::Project project,
        Agents::AgentDefinition definition, std::shared_ptr<Host::HostConfigSnapshot> config,
        std::shared_ptr<SessionOutbox> outbox, SessionServices services);

private:
    void repairLoadedState();
    void endInterruptedTurn();
    std::int64_t nextRevision();
    void rebuildIndex();
    void changed();
    void yieldOps(AmbrelProtocol::TimelineOp op);
    void yield(SessionOutput output);
    // Saves first when the revision about to leave would pass what a reload starts above.
    void protectRevision();
    AmbrelProtocol::TimelineItem* findItem(const std::string& itemId);
    const std::string* openAgentTextView() const;
    std::optional<std::string> currentTurnId() const;
    bool isGateway() const { return clientGatewayId_.has_value(); }
    std::vector<AmbrelProtocol::Attachment> attachments(const AmbrelProtocol::PromptInput& input,
        const std::string& turnId) const;
    void keepTurnInput(const std::string& turnId, const AmbrelProtocol::PromptInput& input);
    void takeTitleFromPrompt(const std::string& text);
    void startTurnTask(std::string turnId, AmbrelProtocol::PromptInput input);
    static asio::awaitable<void> runTurnTask(std::weak_ptr<AgentSession> weak, std::uint64_t number,
        std::string turnId, AmbrelProtocol::PromptInput input);
    static asio::awaitable<void> saveLater(std::weak_ptr<AgentSession> weak, std::uint64_t number,
        std::chrono::steady_clock::duration delay);
    // The whole file's text, encoded from the record and timeline without copying them.
    std::string encodeFile();
    std::filesystem::path filePath() const;
    // Writes the text unless a later whole write has landed; returns whether it wrote. Any thread.
    static bool writeInOrder(const std::shared_ptr<FileWrites>& writes, const SessionFileWriter& writer,
        const std::filesystem::path& path, const std::string& text, std::uint64_t number);
    // The debounced save: encodes on the strand, marks the journal, writes off the strand, then
    // folds the journal into the new file.
    asio::awaitable<void> saveInBackground();
    void restartJournal(const std::string& digest);
    // Makes the unsaved changes durable: a journal entry when the journal runs, else the whole
    // file. Throws the writer's error.
    void makeDurable();
    Store::SessionJournalEntry journalEntry();
    // The record without its large members, copied without copying them.
    Store::SessionRecord recordHead();
    void releaseHeldOutputs();
    // Makes the changes of the held outputs durable; false, logged once a row, when that fails.
    bool persistHeldOutputs();
    // Tries until the held outputs' changes are durable, waiting between tries, or the session
    // shuts down; returns at once when nothing is held.
    asio::awaitable<void> awaitHeldOutputsDurable();
    static asio::awaitable<void> flushHeldOutputs(std::weak_ptr<AgentSession> weak);
    // What a prompt's turn start changed, taken back when its receipt cannot be made durable.
    struct OpenedTurnUndo {
        std::size_t itemCount = 0;
        std::string title;
        std::optional<std::string> lastMessage;
        AmbrelProtocol::SessionStatus status = AmbrelProtocol::SessionStatus::Idle;
        Foundation::Date updatedAt;
        std::int64_t rev = 0;
        bool autoApprove = false;
    };
    void undoOpenedTurn(const OpenedTurnUndo& undo);
    asio::awaitable<void> hop(std::function<void()> work);

    // The turn.
    asio::awaitable<void> runTurn(std::string turnId, AmbrelProtocol::PromptInput input);
    // A code snapshot of the project folder (see Store::takeCodeSnapshot).
    asio::awaitable<std::optional<std::string>> snapshotProject(bool history) const;
    asio::awaitable<ACP::StopReason> promptAgent(AmbrelProtocol::PromptInput input);
    void throwIfInterrupting() const;
    std::vector<ACP::ContentBlock> turnBlocks(const AmbrelProtocol::PromptInput& input) const;
    std::shared_ptr<Platform::WaitTimer> startUsageRefresher();
    static asio::awaitable<void> refreshUsage(
        std::weak_ptr<AgentSession> weak, std::shared_ptr<Platform::WaitTimer> timer, std::chrono::nanoseconds interval);

    // The turn's end.
    TurnEnd endOf(ACP::StopReason reason) const;
    TurnEnd endOf(std::exception_ptr failure, bool taskCancelled) const;
    std::string failureMessage(const std::exception& error) const;
    asio::awaitable<void> endTurn(TurnEnd end, std::shared_ptr<Platform::WaitTimer> refresher);
    asio::awaitable<std::optional<std::string>> closingSnapshot(bool stopping);
    asio::awaitable<std::vector<AmbrelProtocol::DiffStat>> changedFiles(const Store::TurnRecord& turn);
    std::vector<AmbrelProtocol::FileDiff> reportedDiffs() const;
    void recordTurn(Store::TurnRecord turn);
    std::string alertText(AmbrelProtocol::TurnSummary::Outcome outcome, const std::optional<std::string>& error,
        std::size_t fileCount) const;
    void startNextQueued();
    // Resumes every waiting approval and question as unanswered and marks its item cancelled.
    void releaseDecisions();

    // Stop.
    asio::awaitable<void> stopExecutions();
    // True once the turn has ended; false when it still runs at the stop limit.
    asio::awaitable<bool> awaitTurnEnd();

    // Diffs.
    asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> workingTreeDiff();

    // Agent start.
    static asio::awaitable<void> runStart(std::shared_ptr<AgentSession> self, std::shared_ptr<StartOutcome> outcome);
    asio::awaitable<std::shared_ptr<ACP::ACPAgent>> launchAgent();
    asio::awaitable<void> installMissingAdapter();
    void createGatewayFolder() const;
    // The configuration of a launch that takes the server on its command line, with the token
    // left in a new private file beside the application's socket; absent for other launches.
    std::optional<Foundation::JSONValue> launchConfiguration();
    // Deletes the token file of the last such launch when its bridge has not taken it.
    void discardBridgeTokenFile();
    asio::awaitable<void> restoreContext(std::shared_ptr<ACP::ACPAgent> agent);
    asio::awaitable<bool> continueConversation(ACP::ACPAgent& agent);
    asio::awaitable<void> openNewConversation(std::shared_ptr<ACP::ACPAgent> agent);
    void recordAgentSession(std::string acpSessionId);
    std::optional<Foundation::JSONValue> sessionMeta() const;
    std::vector<std::string> agentDirectories() const;
    asio::awaitable<void> applyRememberedSettings(
        std::shared_ptr<ACP::ACPAgent> agent, std::string sessionId, std::vector<ACP::ConfigOption> options);
    std::optional<std::string> rememberedTarget(const ACP::ConfigOption& option) const;

    // Setting changes.
    asio::awaitable<void> setChoice(Choice choice, std::string value);
    std::exception_ptr agentRefusal(const ACP::JSONRPCError& error);

    // Execution.
    asio::awaitable<void> connectExecution(bool retry);
    // Forgets the execution when it is still the session's; its expiry then changes nothing.
    void dropExecution(const std::shared_ptr<Execution::VMExecution>& execution);
    static asio::awaitable<void> expireFromExecution(std::weak_ptr<AgentSession> weak, std::uint64_t lease);

    // Approvals.
    asio::awaitable<ACP::RequestPermissionOutcome> decidePermission(ACP::RequestPermissionRequest request);
    bool refusesPermission(const std::string& acpSessionId) const;
    asio::awaitable<bool> gatewayPermits(const ACP::RequestPermissionRequest& request);
    bool isRestricted() const;
    bool approveAutomatically(const std::string& toolItemId);
    // Shows the approval and waits for its answer.
    asio::awaitable<ACP::RequestPermissionOutcome> awaitApproval(AmbrelProtocol::ApprovalItem approval);
    void failRefusedTool(const std::string& toolItemId);

    // Tools.
    asio::awaitable<Store::ToolResponse> routeTool(Store::ToolRequest request);
    asio::awaitable<bool> allowSending(const std::string& shownPath, const std::string& file);
    void addAttachment(AmbrelProtocol::Attachment attachment, std::optional<std::string> caption);
    asio::awaitable<std::shared_ptr<Execution::VMExecution>> automationFor(const std::string& name);
    asio::awaitable<std::shared_ptr<Execution::VMExecution>> startLocalAutomation();

    // Rewind.
    struct RewindPlan;
    std::optional<AmbrelProtocol::SessionRewindResult> storedRewind(
        const std::string& operationId, const std::string& fingerprint) const;
    RewindPlan planRewind(std::string itemId, bool restoreCode, const std::optional<AmbrelProtocol::PromptInput>& replacement,
        std::string operationId, std::string fingerprint) const;
    std::optional<std::string> rewindTree(const std::string& turnId) const;
    asio::awaitable<AmbrelProtocol::SessionRewindResult> runRewind(RewindPlan plan, bool autoApprove);
    std::optional<std::string> forkPointBefore(std::size_t position) const;
    asio::awaitable<std::shared_ptr<ACP::ACPAgent>> forkingAgent();
    asio::awaitable<std::optional<std::string>> restoreFiles(std::string tree);
    asio::awaitable<void> forkConversation(std::shared_ptr<ACP::ACPAgent> agent, std::string forkPoint);
    asio::awaitable<void> dropConversation();
    void cutConversation(std::size_t position);
    Store::SessionMutationRecord& receipt(const std::string& operationId);

    Platform::Strand strand_;
    const std::string id_;
    const std::optional<std::string> ownerUserId_;
    const std::optional<std::string> clientGatewayId_;
    const std::optional<Store::SessionCreation> creation_;
    const Foundation::Date createdAt_;
    Store::SessionRecord record_;
    std::vector<AmbrelProtocol::TimelineItem> items_;
    std::map<std::string, std::size_t> index_;
    const Host::Project project_;
    const Agents::AgentDefinition definition_;
    const std::shared_ptr<SessionOutbox> outbox_;
    const std::shared_ptr<Host::HostConfigSnapshot> config_;
    std::shared_ptr<ACP::ACPAgent> agent_;
    // The start in progress, which every caller awaits.
    std::shared_ptr<StartOutcome> starting_;
    std::shared_ptr<Execution::VMExecution> execution_;
    // The execution that last answered ensureExecution; not owned.
    std::weak_ptr<Execution::VMExecution> answeredExecution_;
    // Numbers the executions the session made, so that only the current one's expiry counts.
    std::uint64_t executionLease_ = 0;
    // The execution of this computer's own project for the local iOS tools.
    std::shared_ptr<Execution::VMExecution> localAutomation_;
    // Its creation in progress, which concurrent first calls share.
    std::shared_ptr<Platform::SharedOutcome<std::shared_ptr<Execution::VMExecution>>> automationStarting_;
    // Set when the shutdown begins: a component that finishes opening later is closed, not kept.
    bool shutDown_ = false;
    // The repair of a loaded file changed it.
    bool repairedOnLoad_ = false;
    bool replaying_ = false;
    std::vector<ACP::AvailableCommand> commands_;
    std::optional<Store::TurnRecord> currentTurn_;
    // The running turn's task and the pending save's, told apart from their successors by number.
    std::optional<std::uint64_t> turnTask_;
    // Cancels the running turn's task.
    std::shared_ptr<asio::cancellation_signal> turnCancellation_;
    // (prompt, sender label, auto-approve) waiting for the running turn.
    std::vector<std::tuple<AmbrelProtocol::PromptInput, std::optional<std::string>, bool>> queued_;
    bool mutatingConversation_ = false;
    bool interrupting_ = false;
    bool autoApprove_ = false;
    std::optional<std::string> openAgentItem_;
    std::optional<std::string> openThoughtItem_;
    // The last-message preview of the open agent reply once it has been cut: growing the reply
    // cannot change it, so it is not computed again.
    std::optional<std::string> openAgentPreview_;
    std::map<std::string, AmbrelProtocol::FileDiff> acpDiffs_;
    std::map<std::string, PendingDecision> pending_;
    std::optional<std::uint64_t> saveTask_;

    const SessionServices services_;
    const std::string sessionToken_;
    std::optional<std::filesystem::path> bridgeTokenFile_;
    std::uint64_t taskCount_ = 0;
    // The revision above which a reload of the last saved file starts.
    std::int64_t durableRevision_ = 0;
    UnsavedChanges unsaved_;
    // Absent until this session has written its file, and after the journal failed.
    std::optional<Store::SessionJournal> journal_;
    const std::shared_ptr<FileWrites> fileWrites_ = std::make_shared<FileWrites>();
    // Numbers the whole writes in the order their text was taken.
    std::uint64_t saveCount_ = 0;
    // The size of the last whole file written; 0 before one.
    std::size_t fileBytes_ = 0;
    // The last durable write of held outputs failed.
    bool durabilityFailing_ = false;
    // Outputs held back until the change they report is durable, and the turn that waits with
    // them (turn identifier, prompt).
    std::optional<std::vector<SessionOutput>> heldOutputs_;
    std::optional<std::pair<std::string, AmbrelProtocol::PromptInput>> deferredTurn_;
};

} // namespace Ambrel::Sessions
