/*
 * Builds a two-column page, a list of sessions beside the revision opened from it, and keeps both
 * in step with the view model. The constructor makes the lasting widgets once; after that each
 * change signal runs refresh(), which turns the model's state into a WritingHistoryPresentation
 * and copies it into them. Clicks go the other way, mostly into the model's actions, and the page
 * follows when the model signals again. Session rows come and go in rebuildRows(), where
 * shownRows_, rowWidgets_ and groups_ must agree between calls.
 */
#include "writing/views/WritingHistoryView.h"

#include "assistant/ui/ActivityIndicator.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "writing/views/TitledPicker.h"
#include "writing/views/WritingViewModel.h"
#include "writing/views/WritingWidgets.h"

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tz::writing {

namespace {

// Zero margins replace the style's defaults. The layout installs itself on `parent`, which must
// not have one yet: Qt refuses a second layout.
QVBoxLayout* column(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The area takes ownership of `content`, so callers may create it without a parent. Resizable
// content follows the viewport's width, which makes wrapped labels break their lines at the pane's
// edge.
QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // The card shows through (setWidget() makes the content fill its background).
    content->setAutoFillBackground(false);
    return area;
}

// One session of the list: its title (two lines at most), project and date,
// and the divider under it; a click opens it. The row draws its texts itself:
// a list of a thousand sessions is a thousand plain widgets of a fixed height,
// which a layout places without laying out any text.
class SessionRow final : public QPushButton {
public:
    static constexpr int kSpacing = 3;
    static constexpr int kDividerGap = 10;

    // The button's own text stays empty because the row paints itself, so assistive tools depend
    // on the accessible name and description set here. fit() gives the row a fixed height before a
    // layout places it.
    SessionRow(const WritingHistoryPresentation::SessionRow& row, int width, QWidget* parent)
        : QPushButton(parent), row_(row) {
        setObjectName(QStringLiteral("writingSessionRow"));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(row.title);
        setAccessibleDescription(row.project + QStringLiteral(", ") + row.dateText);
        setProperty("taviButtonStyle", QVariant());  // drawn as plain text, no button look
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        fit(width);
    }
    // The base class would measure an empty label; the row reports the height that fit() has fixed
    // instead.
    QSize sizeHint() const override { return {width(), height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // fit() may change the height and so cause another resize event; comparing widths alone
        // stops that one from measuring the text again.
        if (event->oldSize().width() != width()) fit(width());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        int y = 0;
        // Draws one text at `y` and moves `y` past it. Each line advances by the font's line
        // spacing, the measure fit() adds up, so the texts end where the height expects them. An
        // empty text still splits into one empty line and keeps its place.
        const auto draw = [&](const QString& text, const QFont& font, const DynamicColor& color) {
            const QFontMetrics metrics(font);
            p.setFont(font);
            p.setPen(color.current());
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                p.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.lineSpacing();
            }
            y += kSpacing;
        };
        draw(title_, titleFont(), TaviTheme::text());
        draw(row_.project, detailFont(11), TaviTheme::secondary());
        draw(row_.dateText, detailFont(10), TaviTheme::secondary());
        // With line spacings of 16, 14 and 12 and a two-line title the row is 75 high: 32 + 3 + 14
        // + 3 + 12 + 10 + 1. The texts end at 64 and the divider fills the last pixel row, 74.
        p.fillRect(QRect(0, height() - 1, width(), 1), TaviTheme::border().current());
        if (hasFocus()) {
            QColor ring = TaviTheme::accent().current();
            p.setPen(QPen(ring, 1.5));
            p.setBrush(Qt::NoBrush);
            // The 0.75 inset is half the pen's width, which keeps the whole stroke inside the row.
            // The bottom also leaves out the divider and its gap: in a row 75 high the stroke's
            // outer edge falls at 64, where the date ends.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -1.75 - kDividerGap), 4, 4);
        }
    }

private:
    static QFont titleFont() { return TaviTheme::font(13); }
    static QFont detailFont(int size) { return TaviTheme::font(size); }

    // The title cut to two lines at `width`, and the row's height for it.
    void fit(int width) {
        // The floor of 1 covers a row measured at width 0. The cut title carries its line breaks
        // as newlines, which the count below and the split in paintEvent() both rely on.
        title_ = elidedToLines(row_.title, titleFont(), std::max(1, width), 2);
        titleLines_ = std::max<int>(1, int(title_.count(QLatin1Char('\n'))) + 1);
        const int h = QFontMetrics(titleFont()).lineSpacing() * titleLines_ + kSpacing +
                      QFontMetrics(detailFont(11)).lineSpacing() + kSpacing + QFontMetrics(detailFont(10)).lineSpacing() +
                      kDividerGap + 1;
        if (h != height() || minimumHeight() != h) setFixedHeight(h);
        update();
    }

    WritingHistoryPresentation::SessionRow row_;
    QString title_;
    int titleLines_ = 1;
};

// The saved screenshot, as wide as the pane and as high as its aspect ratio asks.
class FittedImage final : public QLabel {
public:
    explicit FittedImage(QWidget* parent) : QLabel(parent) {
        setAccessibleName(QStringLiteral("Saved screenshot"));
        // Ignored horizontally, because a label would otherwise ask for its pixmap's width and
        // keep the pane from becoming narrower.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setImage(const QImage& image) {
        image_ = image;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (event->oldSize().width() != width()) fit();
    }

private:
    void fit() {
        // Without a width there is nothing to scale to; the resize that brings one calls this
        // again. A null image leaves the old pixmap in place, unseen because refresh() hides the
        // label.
        if (image_.isNull() || width() <= 0) return;
        // Integer division rounds down: a 1920 x 1080 image shown 600 wide gets 1080 * 600 / 1920
        // = 337.
        const int h = image_.height() * width() / std::max(1, image_.width());
        setFixedHeight(h);
        setPixmap(QPixmap::fromImage(image_.scaled(width(), h, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    QImage image_;
};

}  // namespace

WritingHistoryView::WritingHistoryView(WritingViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("writingHistoryView"));
    // Returns true for the delete button alone; Cancel, Escape and closing the box give false.
    // exec() runs its own event loop, so the model can change while the question is open.
    confirmDelete = [](QWidget* parent) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete session"),
                        QStringLiteral("Delete this writing session and all its screenshots?"), QMessageBox::NoButton,
                        parent);
        QPushButton* remove = box.addButton(QStringLiteral("Delete session"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == remove;
    };

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    // Left: the sessions.
    auto* left = new TaviCard(false, 12, this);
    left->setFixedWidth(170 + 24);
    QVBoxLayout* leftColumn = column(left, 10);
    auto* heading = new QWidget(left);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(6);
    auto* headingText = new ThemedLabel(QStringLiteral("Private writing sessions"), 14, TaviTheme::text(), heading,
                                        QFont::Medium);
    headingText->setWordWrap(true);
    headingRow->addWidget(headingText, 1);
    spinner_ = new ActivityIndicator(12, heading);
    headingRow->addWidget(spinner_);
    leftColumn->addWidget(heading);

    // Created without a parent, as scrollArea() hands it to the scroll area below. The rows get an
    // inner widget of their own, so groups appended to rows_ stay above the "Load more" button and
    // the note.
    rowsHost_ = new QWidget;
    QVBoxLayout* hostColumn = column(rowsHost_, 10);
    auto* rowsWidget = new QWidget(rowsHost_);
    rows_ = column(rowsWidget, 10);
    hostColumn->addWidget(rowsWidget);
    loadMore_ = textButton(QStringLiteral("Load more"), "writingLoadMore", rowsHost_);
    hostColumn->addWidget(loadMore_, 0, Qt::AlignLeft);
    emptyNote_ = new ThemedLabel(QStringLiteral("Your writing sessions will appear here."), 13, TaviTheme::secondary(),
                                 rowsHost_);
    emptyNote_->setWordWrap(true);
    hostColumn->addWidget(emptyNote_);
    hostColumn->addStretch(1);
    leftColumn->addWidget(scrollArea(rowsHost_, left), 1);
    refresh_ = textButton(QStringLiteral("Refresh"), "writingRefresh", left);
    leftColumn->addWidget(refresh_, 0, Qt::AlignLeft);
    page->addWidget(left);
    connect(loadMore_, &QPushButton::clicked, this, [this] { call(model_.actions.loadHistory, true); });
    connect(refresh_, &QPushButton::clicked, this, [this] { call(model_.actions.loadHistory, false); });

    // Right: the opened session.
    auto* right = new TaviCard(false, 12, this);
    QVBoxLayout* rightColumn = column(right, 10);
    picker_ = new TitledPicker(QStringLiteral("Revision"), right);
    picker_->setObjectName(QStringLiteral("writingRevisionPicker"));
    rightColumn->addWidget(picker_, 0, Qt::AlignLeft);
    // activated fires for a choice by the user and not when refresh() sets the index, so showing a
    // revision does not request it again.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QString id = picker_->itemData(index).toString();
        // "Select revision" is no revision: the selection clears here, nothing is asked of the service.
        if (id.isEmpty())
            call(model_.actions.clearRevision);
        else
            call(model_.actions.openRevision, id);
    });
    placeholder_ = new ThemedLabel(QStringLiteral("Select a session to view its screenshots and drafts."), 13,
                                   TaviTheme::secondary(), right);
    placeholder_->setObjectName(QStringLiteral("writingRevisionPlaceholder"));
    placeholder_->setWordWrap(true);
    rightColumn->addWidget(placeholder_);

    revision_ = new QWidget(right);
    QVBoxLayout* revisionColumn = column(revision_, 10);
    source_ = new ThemedLabel(QString(), 12, TaviTheme::secondary(), revision_);
    source_->setObjectName(QStringLiteral("writingRevisionSource"));
    revisionColumn->addWidget(source_);
    reasoning_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), revision_);
    reasoning_->setWordWrap(true);
    revisionColumn->addWidget(reasoning_);
    auto* content = new QWidget;
    QVBoxLayout* contentColumn = column(content, 12);
    image_ = new FittedImage(content);
    contentColumn->addWidget(image_);
    instructions_ = new ThemedLabel(QString(), 12, TaviTheme::secondary(), content);
    instructions_->setObjectName(QStringLiteral("writingRevisionInstructions"));
    instructions_->setWordWrap(true);
    instructions_->makeSelectable();
    contentColumn->addWidget(instructions_);
    body_ = new ThemedLabel(QString(), 13, TaviTheme::text(), content);
    body_->setObjectName(QStringLiteral("writingRevisionBody"));
    body_->setWordWrap(true);
    body_->makeSelectable();
    contentColumn->addWidget(body_);
    contentColumn->addStretch(1);
    revisionColumn->addWidget(scrollArea(content, revision_), 1);
    auto* buttons = new QWidget(revision_);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    copy_ = textButton(QStringLiteral("Copy"), "writingRevisionCopy", buttons);
    auto* revise = textButton(QStringLiteral("Revise in focused textbox"), "writingRevise", buttons);
    buttonRow->addWidget(copy_);
    buttonRow->addWidget(revise);
    buttonRow->addStretch(1);
    revisionColumn->addWidget(buttons);
    auto* remove = textButton(QStringLiteral("Delete session…"), "writingDeleteSession", revision_);
    setDestructive(remove, true);
    revisionColumn->addWidget(remove, 0, Qt::AlignLeft);
    rightColumn->addWidget(revision_, 1);
    rightColumn->addStretch(0);
    page->addWidget(right, 1);

    connect(copy_, &QPushButton::clicked, this, [this] {
        // Reads the draft from the state and not from body_, which can show an error or a progress
        // text instead.
        const auto& selected = model_.state().selectedRevision;
        if (selected && selected->draftText) QGuiApplication::clipboard()->setText(*selected->draftText);
    });
    connect(revise, &QPushButton::clicked, this, [this] {
        // The id is copied out first, so it stays valid if the action changes the state.
        if (const auto id = model_.state().sessionId) call(model_.actions.trigger, id);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (confirmDelete && confirmDelete(this)) call(model_.actions.deleteSelectedSession);
    });

    // Slots run in the order they were connected, and WritingPanel connects its own after building
    // the pages, so its fitPage() measures a page already refreshed. The direct call below shows
    // the present state, which no signal announces.
    connect(&model_, &WritingViewModel::changed, this, &WritingHistoryView::refresh);
    refresh();
}

void WritingHistoryView::rebuildRows(const WritingHistoryPresentation& p) {
    // The rows already shown that the new list starts with stay as they are: a
    // page loaded with "Load more" only adds its rows at the end.
    const auto sameRow = [](const WritingHistoryPresentation::SessionRow& a,
                            const WritingHistoryPresentation::SessionRow& b) {
        // `date` is left out because the row draws just dateText.
        return a.id == b.id && a.title == b.title && a.project == b.project && a.dateText == b.dateText;
    };
    // Counts the common start. With A, B, C shown and A, B, C, D coming, kept is 3 and D is
    // appended; if C moves to the front, kept is 0 and all rows are made again.
    qsizetype kept = 0;
    while (kept < shownRows_.size() && kept < p.sessions.size() && sameRow(shownRows_[kept], p.sessions[kept])) ++kept;
    if (kept == shownRows_.size() && kept == p.sessions.size()) return;
    // Rows go from the end, so a group that empties is the last one. Cutting 120 rows to the first
    // 70 empties the third group of its 20 and removes it, then takes 30 from the second.
    while (static_cast<qsizetype>(rowWidgets_.size()) > kept) {
        const ShownRow row = rowWidgets_.back();
        rowWidgets_.pop_back();
        row.group->layout()->removeWidget(row.button);
        // A row may be the sender of the click that changed the list.
        row.button->hide();
        row.button->deleteLater();
        if (row.group->layout()->count() == 0) {
            groups_.removeAll(row.group);
            rows_->removeWidget(row.group);
            row.group->hide();
            row.group->deleteLater();
        }
    }
    for (qsizetype i = kept; i < p.sessions.size(); ++i) {
        // Rows sit in groups of a page each: a new page lays out its own group,
        // and the list moves whole groups, however many rows it holds.
        QWidget* group = groups_.isEmpty() ? nullptr : groups_.last().data();
        // The last group is filled up before another starts: with 70 rows in groups of 50 and 20,
        // the next 30 join the second. The cast holds because column() gave the group its layout.
        if (!group || static_cast<QVBoxLayout*>(group->layout())->count() >= kRowsPerGroup) {
            group = new QWidget(rows_->parentWidget());
            column(group, 10);
            rows_->addWidget(group);
            group->show();
            groups_ << group;
        }
        auto* groupLayout = static_cast<QVBoxLayout*>(group->layout());
        const auto& session = p.sessions[i];
        auto* rowButton = new SessionRow(session, rows_->parentWidget()->width(), group);
        const QString id = session.id;
        connect(rowButton, &QPushButton::clicked, this, [this, id] { call(model_.actions.openSession, id); });
        groupLayout->addWidget(rowButton);
        rowButton->show();
        rowWidgets_.push_back({rowButton, group});
    }
    // Must describe rowWidgets_ one for one: the next call compares against this list to decide
    // how many of the widgets may stay.
    shownRows_ = p.sessions;
}

void WritingHistoryView::refresh() {
    const WritingHistoryPresentation p = WritingHistoryPresentation::of(model_.state());
    spinner_->setVisible(p.showsSpinner);
    rebuildRows(p);
    loadMore_->setVisible(p.showsLoadMore);
    loadMore_->setEnabled(p.loadMoreEnabled);
    emptyNote_->setVisible(p.showsEmptyNote);
    refresh_->setEnabled(p.refreshEnabled);

    picker_->setVisible(p.showsPicker);
    {
        const QSignalBlocker blocker(picker_);
        picker_->clear();
        for (const auto& entry : p.picker) picker_->addItem(entry.label, entry.id);
        // findData() gives -1 for an id that is not in the list; the first entry is shown then,
        // not an empty box.
        const int index = picker_->findData(p.pickedId);
        picker_->setCurrentIndex(std::max(0, index));
    }
    placeholder_->setVisible(!p.revision);
    revision_->setVisible(p.revision.has_value());
    if (const auto& r = p.revision) {
        source_->setText(r->source);
        reasoning_->setVisible(r->reasoning.has_value());
        reasoning_->setText(r->reasoning.value_or(QString()));
        image_->setVisible(!r->image.isNull());
        // Smooth scaling of a screenshot is slow, and the model can signal again with the same
        // image. The cast is needed because FittedImage is local to this source file, so the
        // header holds a plain QLabel.
        if (r->image != shownImage_) {
            shownImage_ = r->image;
            static_cast<FittedImage*>(image_)->setImage(r->image);
        }
        instructions_->setText(r->instructions);
        body_->setText(r->body);
        copy_->setEnabled(r->copyEnabled);
    }
}

}  // namespace tz::writing
