/*
 * Shows failed transcription jobs as a column of cards that follows the job list and the signed-in
 * user. Each change signal leads to a refresh, which asks JobCardPresenter for the wanted views
 * and then reconciles the existing widgets with them by job id. Dismissing a card only tells the
 * jobs object; the widget goes when a later refresh no longer finds the job listed.
 */
#include "popover/notes/FailedJobCards.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/notes/NotesPresentation.h"
#include "popover/notes/NotesSymbols.h"
#include "transcription/TranscriptionJobs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tz::popover {

namespace {
// A missing account manager counts as nobody signed in, so callers need no null check of their
// own.
std::optional<AuthUser> userOf(AuthManager* auth) {
    return auth ? auth->user() : std::nullopt;
}
}  // namespace

// ---- top-up button --------------------------------------------------------

TopUpButton::TopUpButton(AuthManager* auth, QWidget* parent) : QPushButton(parent), auth_(auth) {
    setButtonStyle(this, TaviButtonStyle::Primary);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(13, 13));
    setIcon(QIcon(notesSymbolPixmap(QStringLiteral("cart"), Qt::white, 13)));
    connect(this, &QPushButton::clicked, this, [this] {
        if (auth_) auth_->openBuyCreditsPage();
    });
    // The wording depends on the account, so the button relabels itself on a user change, whether
    // or not its card gets a new view.
    if (auth_) connect(auth_, &AuthManager::userChanged, this, &TopUpButton::refresh);
    refresh();
}

void TopUpButton::refresh() {
    setText(JobCardPresenter::buyBalanceLabel(userOf(auth_)));
}

// ---- card -----------------------------------------------------------------

FailedJobCard::FailedJobCard(AuthManager* auth, QWidget* parent)
    : QWidget(parent), message_(new QLabel), dismiss_(new QPushButton), topUp_(new TopUpButton(auth)) {
    // The child widgets were created without a parent; placing them in this layout makes the card
    // own them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    message_->setTextFormat(Qt::PlainText);  // the message may come from a server
    message_->setWordWrap(true);
    message_->setFont(TaviTheme::font(11));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    top->addWidget(message_, 1, Qt::AlignTop);
    dismiss_->setFlat(true);
    dismiss_->setFixedSize(16, 16);
    dismiss_->setIconSize(QSize(10, 10));
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    dismiss_->setToolTip(QString::fromUtf16(JobCardPresenter::kDismissHelp));
    dismiss_->setAccessibleName(QString::fromUtf16(JobCardPresenter::kDismissHelp));
    top->addWidget(dismiss_, 0, Qt::AlignTop);
    column->addLayout(top);
    column->addWidget(topUp_);
    topUp_->hide();
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    TaviTheme::onAppearanceChange(this, [this] { refreshColors(); });
    refreshColors();
}

void FailedJobCard::setView(const JobCardView& view) {
    // An untouched card already matches a default view: empty message, hidden top-up button.
    // Skipping equal views avoids resetting the label, and with it any text selection, on
    // unrelated refreshes.
    if (view == view_) return;
    view_ = view;
    message_->setText(view.message);
    topUp_->setVisible(view.showsTopUp);
}

// The close icon is a pixmap with its colour painted in, so a theme change means drawing it again;
// a palette change alone would not reach it.
void FailedJobCard::refreshColors() {
    const bool dark = TaviTheme::isDark();
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, resolve(ColorToken::Error, dark));
    message_->setPalette(palette);
    dismiss_->setIcon(QIcon(notesSymbolPixmap(QStringLiteral("xmark"), resolve(ColorToken::Muted, dark), 10)));
}

// ---- cards ----------------------------------------------------------------

FailedJobCards::FailedJobCards(app::AppState& state, QWidget* parent)
    : FailedJobCards(state.transcriptionJobs(), state.auth(), parent) {}

// The jobs object is held by reference and must outlive this widget, while the account manager may
// be null. The closing refresh shows jobs that had failed before the signals were connected.
FailedJobCards::FailedJobCards(TranscriptionJobs& jobs, AuthManager* auth, QWidget* parent)
    : QWidget(parent), jobs_(jobs), auth_(auth), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    connect(&jobs_, &TranscriptionJobs::jobsChanged, this, &FailedJobCards::refresh);
    if (auth_) connect(auth_, &AuthManager::userChanged, this, &FailedJobCards::refresh);
    refresh();
}

// The order is read from the layout because the hash holding the cards has none.
QList<FailedJobCard*> FailedJobCards::cardsInOrder() const {
    QList<FailedJobCard*> out;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* card = dynamic_cast<FailedJobCard*>(layout_->itemAt(i)->widget())) out.append(card);
    return out;
}

void FailedJobCards::refresh() {
    const QList<JobCardView> views = JobCardPresenter::cards(jobs_.jobs(), userOf(auth_));
    QSet<QUuid> listed;
    for (int i = 0; i < views.size(); ++i) {
        const JobCardView& view = views[i];
        listed.insert(view.id);
        // An id that is not in the hash yields a null pointer, which means a new card is needed.
        FailedJobCard* card = cards_.value(view.id);
        if (!card) {
            card = new FailedJobCard(auth_);
            // The id is copied for the handler, since the view it comes from belongs to a list
            // that dies with this call.
            const QUuid id = view.id;
            card->onDismiss = [this, id] { jobs_.dismissJob(id); };
            cards_.insert(id, card);
        }
        card->setView(view);
        // After pass i the first i + 1 slots match the views. With cards A, B, C and B gone, C
        // sits at 2 instead of 1 and moves before B, which the loop below then removes. A new card
        // has index -1 and is inserted the same way.
        if (layout_->indexOf(card) != i) {
            layout_->removeWidget(card);
            layout_->insertWidget(i, card);
        }
        // A child added to a parent that is already visible stays hidden until shown.
        card->show();
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        layout_->removeWidget(it.value());
        it.value()->hide();
        // Deletion is deferred because a refresh may run from within this card's own dismiss
        // click, whose handler must still return into a living object.
        it.value()->deleteLater();
        // Erasing yields the next valid iterator, so the loop advances only for cards it keeps.
        it = cards_.erase(it);
    }
    setVisible(!views.isEmpty());
}

}  // namespace tz::popover
