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
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::writing {

namespace {

QVBoxLayout* column(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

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

// One session of the list: its title (two lines at most), project and date; a click opens it.
class SessionRow final : public QPushButton {
public:
    SessionRow(const WritingHistoryPresentation::SessionRow& row, QWidget* parent) : QPushButton(parent) {
        setObjectName(QStringLiteral("writingSessionRow"));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(row.title);
        setProperty("taviButtonStyle", QVariant());  // drawn as plain text, no button look
        auto* layout = column(this, 3);
        auto* title = new ThemedLabel(row.title, 13, TaviTheme::text(), this);
        title->setMaxLines(2);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* project = new ThemedLabel(row.project, 11, TaviTheme::secondary(), this);
        project->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* date = new ThemedLabel(row.dateText, 10, TaviTheme::secondary(), this);
        date->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(title);
        layout->addWidget(project);
        layout->addWidget(date);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    auto color = [line] {
        QPalette p = line->palette();
        p.setColor(QPalette::Window, TaviTheme::border().current());
        line->setPalette(p);
    };
    color();
    TaviTheme::onAppearanceChange(line, color);
    return line;
}

// The saved screenshot, as wide as the pane and as high as its aspect ratio asks.
class FittedImage final : public QLabel {
public:
    explicit FittedImage(QWidget* parent) : QLabel(parent) {
        setAccessibleName(QStringLiteral("Saved screenshot"));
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
        if (image_.isNull() || width() <= 0) return;
        const int h = image_.height() * width() / std::max(1, image_.width());
        setFixedHeight(h);
        setPixmap(QPixmap::fromImage(image_.scaled(width(), h, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    QImage image_;
};

}  // namespace

WritingHistoryView::WritingHistoryView(WritingViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("writingHistoryView"));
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
        const auto& selected = model_.state().selectedRevision;
        if (selected && selected->draftText) QGuiApplication::clipboard()->setText(*selected->draftText);
    });
    connect(revise, &QPushButton::clicked, this, [this] {
        if (const auto id = model_.state().sessionId) call(model_.actions.trigger, id);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (confirmDelete && confirmDelete(this)) call(model_.actions.deleteSelectedSession);
    });

    connect(&model_, &WritingViewModel::changed, this, &WritingHistoryView::refresh);
    refresh();
}

void WritingHistoryView::rebuildRows(const WritingHistoryPresentation& p) {
    // The rows already shown that the new list starts with stay as they are: a
    // page loaded with "Load more" only adds its rows at the end.
    const auto sameRow = [](const WritingHistoryPresentation::SessionRow& a,
                            const WritingHistoryPresentation::SessionRow& b) {
        return a.id == b.id && a.title == b.title && a.project == b.project && a.dateText == b.dateText;
    };
    qsizetype kept = 0;
    while (kept < shownRows_.size() && kept < p.sessions.size() && sameRow(shownRows_[kept], p.sessions[kept])) ++kept;
    if (kept == shownRows_.size() && kept == p.sessions.size()) return;
    QWidget* host = rows_->parentWidget();
    // Hidden while rows come and go, the list is laid out once.
    host->setUpdatesEnabled(false);
    while (static_cast<qsizetype>(rowWidgets_.size()) > kept) {
        for (QWidget* widget : {rowWidgets_.back().first, rowWidgets_.back().second}) {
            rows_->removeWidget(widget);
            // A row may be the sender of the click that changed the list.
            widget->hide();
            widget->deleteLater();
        }
        rowWidgets_.pop_back();
    }
    for (qsizetype i = kept; i < p.sessions.size(); ++i) {
        const auto& session = p.sessions[i];
        auto* rowButton = new SessionRow(session, host);
        const QString id = session.id;
        connect(rowButton, &QPushButton::clicked, this, [this, id] { call(model_.actions.openSession, id); });
        QFrame* line = divider(host);
        rows_->addWidget(rowButton);
        rows_->addWidget(line);
        rowWidgets_.push_back({rowButton, line});
    }
    shownRows_ = p.sessions;
    host->setUpdatesEnabled(true);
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
