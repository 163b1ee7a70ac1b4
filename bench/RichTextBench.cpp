// The windows' rich text beside Qt's own readers, offscreen at 700 wide, in one run.
// Reply: a 60 KB agent reply arriving in 1,000 chunks; ours gives the grown text to one
// MarkdownView after each chunk (parsed again, only changed blocks rebuilt) and paints the
// last 800 rows of it; plain gives the whole text to QTextDocument::setMarkdown after each
// chunk and paints the same part. Patch: a 1,500-row PatchView built and laid out, beside
// QPlainTextEdit::setPlainText of the same lines laid out.
#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Platform/BrowserOpener.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Ambrel::UI;

constexpr int width = 700;
constexpr int shownHeight = 800;

class NoBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string&) override {}
};

std::string replyText()
{
    std::string text;
    for (int part = 0; text.size() < 60'000; ++part) {
        text += "## Step " + std::to_string(part) + "\n\n";
        text += "This paragraph explains *why* the change to `module" + std::to_string(part)
            + "` matters, with **strong** words and a [link](https://example.com/" + std::to_string(part)
            + ").\nIt goes on over a second line of plain text.\n\n";
        text += "- first point of the list\n- second point with `code`\n  - a nested point\n\n";
        if (part % 3 == 0)
            text += "```cpp\nint value = compute(" + std::to_string(part) + ");\nreturn value * 2;\n```\n\n";
        if (part % 5 == 0)
            text += "| name | value |\n|---|---|\n| a | " + std::to_string(part) + " |\n| b | text |\n\n";
    }
    return text;
}

std::vector<std::string> chunksOf(const std::string& text, std::size_t count)
{
    std::vector<std::string> chunks;
    std::size_t size = text.size() / count + 1;
    for (std::size_t start = 0; start < text.size(); start += size)
        chunks.push_back(text.substr(start, size));
    return chunks;
}

void paintEnd(QWidget& widget, QImage& image)
{
    int height = widget.heightForWidth(width);
    widget.resize(width, height);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(0, std::max(0, height - shownHeight), width, shownHeight));
}

void paintEnd(QTextDocument& document, QImage& image)
{
    document.setTextWidth(width);
    qreal height = document.size().height();
    image.fill(Qt::white);
    QPainter painter(&image);
    qreal top = std::max<qreal>(0, height - shownHeight);
    painter.translate(0, -top);
    document.drawContents(&painter, QRectF(0, top, width, shownHeight));
}

void ReplyInChunksOurs(benchmark::State& state)
{
    auto chunks = chunksOf(replyText(), 1000);
    NoBrowser browser;
    const MarkdownView::Style style{15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary};
    QImage image(width, shownHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        MarkdownView view(style, browser);
        std::string text;
        for (const auto& chunk : chunks) {
            text += chunk;
            view.setText(text);
            paintEnd(view, image);
        }
    }
}
BENCHMARK(ReplyInChunksOurs)->Unit(benchmark::kMillisecond)->Iterations(1);

void ReplyInChunksPlain(benchmark::State& state)
{
    auto chunks = chunksOf(replyText(), 1000);
    QImage image(width, shownHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QTextDocument document;
        QString text;
        for (const auto& chunk : chunks) {
            text += QString::fromStdString(chunk);
            document.setMarkdown(text);
            paintEnd(document, image);
        }
    }
}
BENCHMARK(ReplyInChunksPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

AmbrelProtocol::FileDiff longDiff()
{
    AmbrelProtocol::FileDiff diff;
    diff.path = "src/long.cpp";
    diff.patch = "@@ -1,1500 +1,1500 @@";
    for (int line = 1; line < 1500; ++line) {
        diff.patch += '\n';
        diff.patch += line % 3 == 0 ? '+' : line % 3 == 1 ? '-' : ' ';
        diff.patch += "    auto value" + std::to_string(line) + " = compute(" + std::to_string(line * 7) + ");";
    }
    return diff;
}

void PatchRowsOurs(benchmark::State& state)
{
    auto diff = longDiff();
    for (auto _ : state) {
        // As the diff panel builds it: placed first, its rows filled then.
        PatchView view(diff, PatchView::Rows::Later);
        view.resize(width, shownHeight);
        view.fillRows();
        view.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.heightForWidth(width));
    }
}
BENCHMARK(PatchRowsOurs)->Unit(benchmark::kMillisecond);

void PatchRowsPlain(benchmark::State& state)
{
    QString text = QString::fromStdString(longDiff().patch);
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.setFont(Theme::get().mono());
        edit.setPlainText(text);
        edit.resize(width, shownHeight);
        edit.show();
        QCoreApplication::processEvents();
        // Lay out every line, as the patch view does.
        auto* layout = edit.document()->documentLayout();
        for (auto block = edit.document()->begin(); block.isValid(); block = block.next())
            benchmark::DoNotOptimize(layout->blockBoundingRect(block));
    }
}
BENCHMARK(PatchRowsPlain)->Unit(benchmark::kMillisecond);

} // namespace

// The application lives in main: as a static object it would end after the objects Qt's own
// ending still uses, and crash the program after its results are written.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Ambrel::UI::Theme::get().setChoice(Ambrel::UI::AppearanceChoice::Light);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
