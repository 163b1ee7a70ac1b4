/*
 * Holds the search hits in a flat model, paints each as two lines of text and turns a choice into
 * the session's id. The delegate gets its text from the model by role, so the cleaning of outside
 * names happens in the model's data method alone. New rows arrive by a model reset, which clears
 * the view's current index, so the list notes the current session beforehand and sets a current
 * row again afterwards. Clicks and chooseCurrent both end in choose, which emits the signal.
 */
#include "Ambrel/UI/MainWindow/SessionSearchList.hpp"

#include "Ambrel/UI/Kit/ButtonRowsAccessible.hpp"
#include "Ambrel/UI/Kit/PaintedRowList.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAbstractListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int searchRowPaddingX = 10;
constexpr int titleSize = 13;
constexpr int agentSize = 11;
constexpr int AgentRole = Qt::UserRole + 1;

class SessionSearchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& theme = Theme::get();
        painter->save();
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(option.rect, theme.color(Palette::selection));
        // A row 50 high keeps 36 pixels between these margins. The title hangs from the top of
        // that rectangle and the agent's name stands on its bottom, so a smaller rowHeight would
        // push the two lines together.
        const QRect content = option.rect.adjusted(searchRowPaddingX, 7, -searchRowPaddingX, -7);
        // The font has to be set before fontMetrics is asked, since the text is elided by the
        // metrics of the painter's current font.
        painter->setFont(theme.font(titleSize));
        painter->setPen(theme.color(Palette::ink));
        painter->drawText(content, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, content.width()));
        painter->setFont(theme.font(agentSize));
        painter->setPen(theme.color(Palette::secondary));
        painter->drawText(content, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(index.data(AgentRole).toString(), Qt::ElideRight, content.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), SessionSearchList::rowHeight};
    }
};

} // namespace

class SessionSearchModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<SidebarLibraryViewModel::SessionEntry> rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    const SidebarLibraryViewModel::SessionEntry& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: rows have no children, so a valid parent counts zero.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const auto& entry = row(index.row());
        // Titles and agents' names come from outside.
        switch (role) {
        case Qt::DisplayRole: return shownName(entry.title);
        case AgentRole: return shownName(entry.agentName);
        case Qt::AccessibleTextRole: return shownLine(entry.title);
        default: return {};
        }
    }

private:
    std::vector<SidebarLibraryViewModel::SessionEntry> rows_;
};

SessionSearchList::SessionSearchList(QWidget* parent)
    : QListView(parent)
    , model_(new SessionSearchModel(this))
{
    ButtonRowsAccessible::mark(*this, [this](int row) { choose(row); });
    setObjectName(QStringLiteral("sessionSearchResults"));
    setAccessibleName(QStringLiteral("Sessions"));
    setModel(model_);
    setItemDelegate(new SessionSearchDelegate(this));
    setUpPaintedRowList(*this);
    // The search field keeps the keyboard.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
}

void SessionSearchList::setRows(std::vector<SidebarLibraryViewModel::SessionEntry> rows, bool fromTop)
{
    const bool keep = !fromTop && currentIndex().isValid();
    // The id must be read before the reset below, while the old index and the old rows still
    // belong together.
    const int was = keep ? currentIndex().row() : 0;
    const std::string current = keep ? model_->row(was).id : std::string();
    model_->setRows(std::move(rows));
    if (model_->rowCount() == 0)
        return;
    // The fallback when the session is gone: if row 7 was current and 5 rows remain, row 4 becomes
    // current. From the top, `was` is 0 and the loop does not run.
    int row = std::min(was, model_->rowCount() - 1);
    for (int index = 0; keep && index < model_->rowCount(); ++index)
        if (model_->row(index).id == current)
            row = index;
    setCurrentIndex(model_->index(row));
}

int SessionSearchList::rows() const { return model_->rowCount(); }

void SessionSearchList::step(int delta)
{
    if (model_->rowCount() == 0)
        return;
    const int from = currentIndex().isValid() ? currentIndex().row() : 0;
    // The clamp stops at the ends without wrapping: from row 2 of 4, a delta of 8 lands on row 3.
    const QModelIndex next = model_->index(std::clamp(from + delta, 0, model_->rowCount() - 1));
    setCurrentIndex(next);
    scrollTo(next);
}

void SessionSearchList::chooseCurrent()
{
    if (currentIndex().isValid())
        choose(currentIndex().row());
}

void SessionSearchList::choose(int row)
{
    if (row >= 0 && row < model_->rowCount())
        emit chosen(model_->row(row).id);
}

void SessionSearchList::mouseReleaseEvent(QMouseEvent* event)
{
    // The row is looked up before the base class handles the release, and chosen after it, so the
    // view has finished with the event when listeners run.
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool clicked = event->button() == Qt::LeftButton && index.isValid();
    QListView::mouseReleaseEvent(event);
    if (clicked)
        choose(index.row());
}

} // namespace Ambrel::UI
