/*
 * Drives the chat's row, card and preview widgets with simulated clicks and checks what they show
 * and what they report back. A protocol item becomes a view model, or goes in directly, and is
 * rendered; the children are then mostly found by object name, so renaming one in a widget breaks
 * its test here. Files are read away from the test's own flow, which is why results are polled
 * with qWaitFor instead of checked straight after a call. Reduced motion lives in the Theme shared
 * by the whole process, so a test that turns it on has to turn it off again.
 */
#include "Ambrel/UI/Chat/ThoughtStepRowView.hpp"
#include "Ambrel/UI/Chat/TimelineRowView.hpp"
#include "Ambrel/UI/Chat/TurnEndCardView.hpp"
#include "Ambrel/UI/Chat/WorkStepRowView.hpp"
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"
#include "TestSupport.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using namespace Ambrel::UI;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

namespace {

// A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
// goes on without the picture. ASSERT also needs the return type to stay void.
void writePNG(const std::filesystem::path& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before saving.
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// The subject is a bare file name. It becomes a full path through the folder handed to
// WorkStepRowViewModel::make, so "shot.png" must lie in that folder for a thumbnail to appear.
AmbrelProtocol::ToolCallItem readOf(std::string subject)
{
    AmbrelProtocol::ToolCallItem tool;
    tool.title = "Read";
    tool.category = AmbrelProtocol::ToolCategory::Read;
    tool.state = AmbrelProtocol::ToolState::Failed;
    tool.subject = std::move(subject);
    tool.output = "line one\nline two";
    return tool;
}

} // namespace

TEST(WorkStepRowView, FindsTheThumbnailOnTheWorkerAndOpensTheFile)
{
    UITest::FakeUIContext context;
    writePNG(context.folder.path() / "shot.png", {400, 200});
    ExpansionState expansion;
    // Declared before the row, because the row's callback holds a reference to it and must not
    // outlive it.
    std::vector<std::filesystem::path> previewed;
    WorkStepRowView row(context, expansion, "s1", [&](const std::filesystem::path& file) { previewed.push_back(file); });
    row.render(WorkStepRowViewModel::make(readOf("shot.png"), false, context.folder.path(), true, "/home/u"));
    row.resize(600, row.sizeHint().height());
    row.show();

    // The button exists from the first render and stays hidden until the picture has been read, so
    // it can be looked up before the wait.
    auto* thumbnail = UITest::child<QToolButton>(row, "workStepPreview");
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(QTest::qWaitFor([&] { return thumbnail->isVisible(); }, 10'000));
    QTest::mouseClick(thumbnail, Qt::LeftButton);
    // The callback gets the full path, not the bare subject the tool call named.
    EXPECT_EQ(previewed, std::vector<std::filesystem::path>{context.folder.path() / "shot.png"});

    auto loaded = WorkStepRowView::loadThumbnail(context.folder.path() / "shot.png");
    EXPECT_TRUE(loaded.exists);
    // The 400x200 picture is scaled by 0.3 to 120x60, which keeps its 2:1 shape.
    EXPECT_EQ(loaded.image.size(), QSize(120, 60));
    EXPECT_FALSE(WorkStepRowView::loadThumbnail(context.folder.path() / "gone.png").exists);

    // At once: no animation to wait for.
    Theme::get().setReduceMotion(true);
    QTest::mouseClick(UITest::child<QPushButton>(row, "workStepHeader"), Qt::LeftButton);
    // Reset right after the click, before any check, so that later tests in the process still run
    // with animation.
    Theme::get().setReduceMotion(false);
    // The open state is kept in ExpansionState under the row's id, outside the widget.
    EXPECT_TRUE(expansion.isOpen("s1"));
    EXPECT_TRUE(UITest::child<QWidget>(row, "workStepDetails")->isVisible());
    // The row has no layout around it to grow it, so the test gives it the height its opened
    // content needs at this width.
    row.resize(600, row.heightForWidth(600));
    EXPECT_EQ(UITest::child<QLabel>(row, "workStepDetail")->text(), "shot.png");
    EXPECT_EQ(UITest::child<QLabel>(row, "workStepOutput")->text(), "line one\nline two");
    UITest::saveArtifact(UITest::grab(row), "work-step-open");
}

// An agent may name a FIFO like a picture: reading it must neither hang a thread nor show a
// thumbnail, and the model, whose threads the windows' work never takes, answers meanwhile.
TEST(WorkStepRowView, AFIFONamedLikeAPictureShowsNoThumbnailAndTheModelKeepsAnswering)
{
    UITest::FakeUIContext context;
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nothing
    // here ever does. A plain open would therefore never return.
    ASSERT_EQ(::mkfifo((context.folder.path() / "shot.png").c_str(), 0600), 0);
    UITest::ModelBridgeRig rig;
    ExpansionState expansion;
    std::vector<std::unique_ptr<WorkStepRowView>> rows;
    // Five rows ask for the same path, each under its own id, so several reads are wanted while
    // the model is being asked.
    for (const auto* id : {"s1", "s2", "s3", "s4", "s5"}) {
        rows.push_back(std::make_unique<WorkStepRowView>(context, expansion, id, [](const std::filesystem::path&) {}));
        rows.back()->render(WorkStepRowViewModel::make(readOf("shot.png"), false, context.folder.path(), true, "/home/u"));
        rows.back()->show();
    }

    ModelActions actions(rig.fixture.model);
    QObject receiver;
    std::optional<ActionResult<int>> answer;
    // The coroutine runs for the model and its 7 comes back through the callback. qWaitFor keeps
    // the event loop turning so that the answer can be delivered.
    actions.run<int>(
        "answer", &receiver, [](Ambrel::App::AppModel&) -> asio::awaitable<int> { co_return 7; },
        [&](ActionResult<int> result) { answer = std::move(result); });
    // An ASSERT, because the next line dereferences the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60'000));
    EXPECT_EQ(answer->value, 7);

    // Without this wait the check below would pass simply because no read had ended yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return context.worker.pendingKeys() == 0; }, 60'000)) << "every read ended";
    for (const auto& row : rows)
        EXPECT_FALSE(UITest::child<QToolButton>(*row, "workStepPreview")->isVisible());
}

TEST(FilePreviewDialog, TwoPreviewsOpenedOneAfterTheOtherBothFinish)
{
    UITest::FakeUIContext context;
    TestSupport::writeFile(context.folder.path() / "a.txt", "first");
    TestSupport::writeFile(context.folder.path() / "b.txt", "second");
    // Parent of both dialogs, which it deletes with itself, so the test doesn't delete them.
    QWidget window;
    auto* first = FilePreviewDialog::present(context, &window, context.folder.path() / "a.txt");
    auto* second = FilePreviewDialog::present(context, &window, context.folder.path() / "b.txt");
    // Gives an empty string while the text widget doesn't exist yet, so it can be polled from the
    // moment the dialog is presented.
    const auto textOf = [](QWidget* dialog) {
        auto* text = dialog->findChild<QPlainTextEdit*>("previewText");
        return text ? text->toPlainText() : QString();
    };
    // Both texts must be there at the same time: a second preview that replaced or cancelled the
    // first would run into the timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(first) == "first" && textOf(second) == "second"; }, 60'000))
        << textOf(first).toStdString() << " / " << textOf(second).toStdString();
}

TEST(FilePreviewDialog, ReadsPicturesTextOrOnlyTheSize)
{
    TestSupport::TemporaryFolder folder;
    writePNG(folder.path() / "a.png", {10, 10});
    TestSupport::writeFile(folder.path() / "notes.txt", "héllo\n");
    // The explicit length keeps the NUL byte; from the literal alone the string would end after
    // "a". That byte is what sets this file apart from text.
    TestSupport::writeFile(folder.path() / "blob.bin", std::string("a\0b", 3));
    // One byte over 1 MiB: 1048576 + 1 = 1048577. The content is plain text, so it is the size
    // alone that turns it into a summary.
    TestSupport::writeFile(folder.path() / "big.txt", std::string((1 << 20) + 1, 'x'));
    using Kind = FilePreviewDialog::Content::Kind;
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"a.png", Kind::Image}, {"notes.txt", Kind::Text}, {"blob.bin", Kind::Summary}, {"big.txt", Kind::Summary},
        {"missing", Kind::Missing},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(FilePreviewDialog::read(folder.path() / testCase.name).kind, testCase.kind);
    }
    // The é takes two bytes in UTF-8, so this fails if the bytes are decoded as Latin-1. The final
    // newline is kept too.
    EXPECT_EQ(FilePreviewDialog::read(folder.path() / "notes.txt").text, QString::fromUtf8("héllo\n"));
    EXPECT_EQ(FilePreviewDialog::read(folder.path() / "blob.bin").size, 3);
}

TEST(TurnEndCardView, ListsEightFilesAndOpensTheDiff)
{
    int opened = 0;
    TurnEndCardView card([&] { ++opened; });
    AmbrelProtocol::TurnSummary summary;
    // 65000 ms are 65 s, shown as "1m 5s".
    summary.durationMs = 65'000;
    // Nine files against a limit of eight rows: 9 - 8 leaves the 1 in "1 more files".
    for (int index = 0; index < 9; ++index)
        summary.files.push_back({"src/file" + std::to_string(index) + ".cpp", {}, 2, 1});
    card.render(TurnEndCardViewModel::make(summary));

    EXPECT_EQ(card.findChildren<QLabel*>("turnFilePath").size(), 8);
    EXPECT_EQ(UITest::child<QLabel>(card, "turnMoreFiles")->text(), "1 more files");
    EXPECT_EQ(UITest::child<QLabel>(card, "turnDuration")->text(), "· 1m 5s");
    QTest::mouseClick(UITest::child<QPushButton>(card, "viewDiff"), Qt::LeftButton);
    EXPECT_EQ(opened, 1);

    summary.files.clear();
    card.render(TurnEndCardViewModel::make(summary));
    // The same card is rendered again, and the button must have left the widget tree by the time
    // render returns; hiding it or leaving it for a later deletion would still let findChild see
    // it.
    EXPECT_EQ(card.findChild<QPushButton*>("viewDiff"), nullptr);
    EXPECT_EQ(UITest::child<QLabel>(card, "turnTitle")->text(), "Turn finished");
}

TEST(TimelineRowView, BindsAnswersToTheirDecision)
{
    UITest::FakeUIContext context;
    ExpansionState expansion;
    // Pairs of decision id and option id, filled by questions and approvals alike.
    std::vector<std::pair<std::string, std::string>> answers;
    TimelineRowActions actions;
    actions.respond = [&](const std::string& decision, const std::string& option) { answers.emplace_back(decision, option); };
    TimelineRowView row(context, expansion, actions);

    AmbrelProtocol::QuestionItem question;
    question.questionId = "q1";
    question.question = "Which one?";
    question.options = {{"o1", "First", std::nullopt}, {"o2", "Second", std::nullopt}};
    row.render(TimelineItem{"it", 1, std::nullopt, {}, {TimelineBody::Question{question}}});
    QTest::mouseClick(UITest::child<QPushButton>(row, "questionOption-o2"), Qt::LeftButton);

    // Once resolved, the option buttons stay in the row but can no longer be pressed.
    question.state = {AmbrelProtocol::DecisionState::Resolved{"Second", true, std::nullopt}};
    row.render(TimelineItem{"it", 2, std::nullopt, {}, {TimelineBody::Question{question}}});
    EXPECT_FALSE(UITest::child<QPushButton>(row, "questionOption-o1")->isEnabled());

    AmbrelProtocol::ApprovalItem approval;
    approval.approvalId = "ap9";
    approval.title = "Edit";
    approval.options = {{"allow", "Allow", AmbrelProtocol::ApprovalOptionKind::AllowOnce}};
    // The same row now turns from a question into an approval, so nothing of the old decision may
    // stick to its buttons.
    row.render(TimelineItem{"ap", 3, std::nullopt, {}, {TimelineBody::Approval{approval}}});
    QTest::mouseClick(UITest::child<QPushButton>(row, "approvalPrimary"), Qt::LeftButton);

    // In the order of the clicks. Ids are reported, not labels: "o2" rather than "Second".
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::string>>{{"q1", "o2"}, {"ap9", "allow"}}));
}

TEST(ThoughtStepRowView, ShowsTheThoughtOnlyWhileOpen)
{
    const QString thought = QStringLiteral("The build fails because the header moved.");
    // Counts visible labels only, since the thought's label exists while the row is closed.
    const auto shownTexts = [](QWidget& row) {
        QStringList texts;
        for (auto* label : row.findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    };
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduced motion" : "animated");
        Theme::get().setReduceMotion(reduceMotion);
        // New for each pass; a state shared by both would carry what the first pass left under
        // "t1".
        ExpansionState expansion;
        ThoughtStepRowView row(expansion, "t1");
        row.setText(thought.toStdString());
        row.resize(500, 200);
        row.show();
        QApplication::processEvents();
        EXPECT_FALSE(row.isOpen());
        EXPECT_EQ(shownTexts(row), QStringList{"Thinking"});
        auto* text = UITest::child<QLabel>(row, "thoughtText");

        QTest::mouseClick(UITest::child<QPushButton>(row, "thoughtHeader"), Qt::LeftButton);
        EXPECT_TRUE(row.isOpen());
        EXPECT_TRUE(text->isVisible()) << "the text shows at once, the animation only opens its height";
        // Fully open once the animation, if any, has ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return text->maximumHeight() == QWIDGETSIZE_MAX; }, 5'000));
        EXPECT_EQ(shownTexts(row), (QStringList{"Thinking", thought}));

        QTest::mouseClick(UITest::child<QPushButton>(row, "thoughtHeader"), Qt::LeftButton);
        EXPECT_FALSE(row.isOpen());
        // isOpen turns false at the click, while the text stays visible until the closing
        // animation has ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !text->isVisible(); }, 5'000));
        EXPECT_EQ(shownTexts(row), QStringList{"Thinking"});
    }
    // The last pass leaves reduced motion on.
    Theme::get().setReduceMotion(false);
}
