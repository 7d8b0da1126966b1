/*
 * Hosts either the tray window's page or the settings page in one widget and keeps the tray page
 * in step with the application. Signals from the state, the transcription jobs, the account and
 * the project store all lead to refresh(), which takes a full snapshot that apply() writes into
 * the existing widgets. The coach, Ask and writing parts arrive later and go into places the page
 * has already reserved. In settings mode none of the tray widgets exist, so the entry points check
 * for that before touching them.
 */
#include "popover/PopoverShell.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "app/SettingsWindowController.h"
#include "app/UpdaterManager.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "meetings/MeetingCostSection.h"
#include "meetings/UpcomingMeetingScheduler.h"
#include "coach/capture/CaptureAskManager.h"
#include "popover/AccountSection.h"
#include "popover/AskSection.h"
#include "popover/CardScroll.h"
#include "popover/DiscardDialog.h"
#include "popover/MeetingNotesSection.h"
#include "popover/notes/CoachControls.h"
#include "popover/notes/FailedJobCards.h"
#include "popover/notes/RecentNotesTray.h"
#include "popover/PopoverWidgets.h"
#include "popover/RoomSection.h"
#include "popover/WindowOpening.h"
#include "popover/settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;
using app::SettingsSection;

// The page is built before any source is connected, because refresh() uses its widgets without
// null checks. Without a clock argument the system clock is used.
PopoverShell::PopoverShell(app::AppState& state, bool settingsOnly, SettingsSection tab, QWidget* parent, Clock* clock)
    : QWidget(parent), state_(state), clock_(clock ? *clock : Clock::system()), settingsOnly_(settingsOnly) {
    taviAppearance(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsOnly ? buildSettingsPage(tab) : buildTrayPage());
    if (!settingsOnly) {
        connectSources();
        // The signals report changes only, so this first pass shows what the state already holds.
        refresh();
    }
    Theme::onAppearanceChange(this, [this] { recolor(this); });
}

PopoverShell::~PopoverShell() = default;

// Builds the signed-out and signed-in content once, side by side. apply() later switches between
// them by visibility, so widgets and their connections last as long as the page.
QWidget* PopoverShell::buildTrayPage() {
    auto* page = new QWidget(this);
    page_ = page;
    page->setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // The natural height of the content, never stretched; shorter only when the screen is, the cards then scroll.
    page->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new TaviAvatar(36, page));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(plainLabel(QString::fromUtf8(WindowPresenter::kTitle), 17, ColorToken::Text, page, QFont::Medium));
    titles->addWidget(plainLabel(QString::fromUtf8(WindowPresenter::kSubtitle), 10, ColorToken::Secondary, page));
    header->addLayout(titles);
    header->addStretch(1);
    // The colour and the empty text are placeholders until apply() receives a room status.
    roomDot_ = new Dot(8, ColorToken::Orange, page);
    roomText_ = plainLabel(QString(), 11, ColorToken::Secondary, page);
    header->addWidget(roomDot_);
    header->addSpacing(-3);  // 5 px between the dot and its text
    header->addWidget(roomText_);
    gear_ = iconButton(QStringLiteral("gearshape"), ColorToken::Secondary, QStringLiteral("Settings"), true, page);
    // The cast is unchecked: iconButton() has to return a QToolButton here.
    static_cast<QToolButton*>(gear_)->setIconSize(QSize(16, 16));
    connect(gear_, &QAbstractButton::clicked, this, [] { app::SettingsWindowController::shared().show(); });
    header->addWidget(gear_);
    column->addLayout(header);

    // The cards between the header and the footer, which stay in view.
    auto* cardsColumn = new QWidget;
    auto* cardsLayout = new QVBoxLayout(cardsColumn);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(10);
    cards_ = new CardScroll(cardsColumn, page);
    column->addWidget(cards_);

    // Signed out.
    signedOutCard_ = buildSignedOutCard(cardsColumn);
    cardsLayout->addWidget(signedOutCard_);

    // Signed in: the cards in their order. The account, Ask, writing and room
    // cards come from their own sections.
    signedInCards_ = new QWidget(cardsColumn);
    auto* cards = new QVBoxLayout(signedInCards_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    // One card around `content`.
    const auto card = [this, cards](QWidget* content, bool tinted) {
        // Cards are appended in the order of the calls, which fixes their order on screen. Null
        // content gives an empty card that can be filled later.
        auto* frame = new TaviCard(tinted, 12, signedInCards_);
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(0, 0, 0, 0);
        if (content) {
            content->setParent(frame);
            inner->addWidget(content);
        }
        cards->addWidget(frame);
        return frame;
    };
    // Without an account manager this card is left out, and attachAsk() does nothing either.
    if (AuthManager* auth = state_.auth()) {
        account_ = new AccountSection(state_, *auth);
        card(account_, true);
    }
    // The Ask card comes with attachAsk(); the writing card with setWritingSection().
    askCard_ = card(nullptr, false);
    // The empty card is hidden but already holds its place. Appended only when its section
    // arrives, it would land below the room card.
    askCard_->hide();
    writingCard_ = card(nullptr, true);
    writingCard_->hide();
    auto* notesCard = new TaviCard(false, 12, signedInCards_);
    auto* notesLayout = new QVBoxLayout(notesCard);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    meetingNotes_ = new MeetingNotesSection(state_, clock_, notesCard);
    // The dialog does not exist yet at this point. The callback reads the member when the button
    // is clicked, by which time the end of this function has created it.
    meetingNotes_->onDiscardRequested = [this] { discard_->present(); };
    notesLayout->addWidget(meetingNotes_);
    cards->addWidget(notesCard);
    auto* costCard = new TaviCard(false, 12, signedInCards_);
    auto* costLayout = new QVBoxLayout(costCard);
    costLayout->setContentsMargins(0, 0, 0, 0);
    meetingCost_ = new meetings::MeetingCostSection(state_.meetingCost(), costCard);
    costLayout->addWidget(meetingCost_);
    cards->addWidget(costCard);
    // The account pointer may be null here; unlike the account card, the room card is added in
    // either case.
    room_ = new RoomSection(state_, state_.auth());
    card(room_, false);
    // The join form comes into view when the card opens at the bottom of a short screen.
    connect(room_, &RoomSection::expandedChanged, this, [this](bool expanded) {
        // isVisibleTo() asks whether the form would show if the room section did, so the answer
        // does not depend on the window being open. When the form is hidden, the connected view is
        // scrolled to instead.
        if (expanded) cards_->reveal(room_->form()->isVisibleTo(room_) ? room_->form() : room_->connectedView());
    });
    cardsLayout->addWidget(signedInCards_);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    update_ = iconButton(QStringLiteral("arrow.triangle.2.circlepath"), ColorToken::Secondary,
                         QStringLiteral("Check for updates"), true, page);
    connect(update_, &QAbstractButton::clicked, this, [] {
        // There may be no update controller, in which case the click does nothing.
        if (auto* controller = app::UpdaterManager::shared().controller()) controller->checkForUpdates();
    });
    footer->addWidget(update_);
    footer->addStretch(1);
    quit_ = new QPushButton(QStringLiteral("Quit"), page);
    quit_->setFont(Theme::font(11));
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (onQuit) onQuit();
    });
    footer->addWidget(quit_);
    column->addLayout(footer);

    // A child of the shell rather than of the page, because it covers the whole widget;
    // resizeEvent() keeps it at that size.
    discard_ = new DiscardDialog(this);
    discard_->onDiscard = [this] { state_.discardMeetingRecording(); };
    return page;
}

// Both sign-in buttons look up the account manager at the click and do nothing when there is none.
// The message label starts empty, and apply() shows it only while there is a message.
QWidget* PopoverShell::buildSignedOutCard(QWidget* parent) {
    auto* card = new TaviCard(false, 12, parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel* title =
        plainLabel(QString::fromUtf8(WindowPresenter::kSignedOutTitle), 13, ColorToken::Text, card, QFont::DemiBold);
    column->addWidget(title);
    QLabel* body = plainLabel(QString::fromUtf8(WindowPresenter::kSignedOutBody), 11, ColorToken::Secondary, card);
    body->setWordWrap(true);
    column->addWidget(body);
    authMessage_ = plainLabel(QString(), 11, ColorToken::Red, card);  // a server's sentence: plain text
    authMessage_->setWordWrap(true);
    column->addWidget(authMessage_);
    signInTeam_ = new QPushButton(QString::fromUtf8(WindowPresenter::kSignInTeam), card);
    setButtonStyle(signInTeam_, TaviButtonStyle::Primary);
    setIcon(signInTeam_, QStringLiteral("person.crop.circle.badge.checkmark"), ColorToken::OnAccent, 16);
    signInTeam_->setMinimumHeight(32);
    connect(signInTeam_, &QPushButton::clicked, this, [this] {
        if (auto* auth = state_.auth()) auth->openSignInPage();
    });
    column->addWidget(signInTeam_);
    signInApp_ = new QPushButton(QString::fromUtf8(WindowPresenter::kSignInApp), card);
    setIcon(signInApp_, QStringLiteral("person.crop.circle"), ColorToken::Text, 16);
    signInApp_->setMinimumHeight(32);
    connect(signInApp_, &QPushButton::clicked, this, [this] {
        if (auto* auth = state_.auth()) auth->openZorvikAppSignInPage();
    });
    column->addWidget(signInApp_);
    QLabel* foot = plainLabel(QString::fromUtf8(WindowPresenter::kSignedOutFootnote), 10, ColorToken::Muted, card);
    foot->setWordWrap(true);
    column->addWidget(foot);
    return card;
}

// Each source triggers the same complete refresh, so a new signal needs only a line here and no
// update code of its own. One user action that fires several signals simply refreshes several
// times.
void PopoverShell::connectSources() {
    using app::AppState;
    // The signals of one braced list must have the same parameter types, otherwise the list's type
    // cannot be deduced. One with different arguments needs its own connect call or list.
    for (auto signal : {&AppState::recordingChanged, &AppState::recordingTimelineChanged,
                        &AppState::systemAudioPermissionMissingChanged, &AppState::screenshotNoteChanged,
                        &AppState::recordingWriteErrorChanged, &AppState::transcriptionEngineChanged, &AppState::autoSyncNotesChanged,
                        &AppState::makeSyncedNotesPrivateChanged, &AppState::zorvikProjectsChanged,
                        &AppState::autoSyncProjectIdChanged, &AppState::statusChanged, &AppState::isMicMutedChanged})
        connect(&state_, signal, this, &PopoverShell::refresh);
    TranscriptionJobs& jobs = state_.transcriptionJobs();
    for (auto signal : {&TranscriptionJobs::jobsChanged, &TranscriptionJobs::recentNotesChanged,
                        &TranscriptionJobs::localModelStateChanged})
        connect(&jobs, signal, this, &PopoverShell::refresh);
    // The account manager and the project store are optional; without them their signals are
    // skipped.
    if (auto* auth = state_.auth()) {
        for (auto signal : {&AuthManager::userChanged, &AuthManager::authMessageChanged})
            connect(auth, signal, this, &PopoverShell::refresh);
    }
    if (const ZorvikProjectStore* store = state_.projectStore())
        connect(store, &ZorvikProjectStore::changed, this, &PopoverShell::refresh);
}

void PopoverShell::refresh() {
    if (settingsOnly_) return;
    apply(PopoverSnapshot::of(state_, state_.auth()));
}

// Writes one snapshot into the widgets without rebuilding anything, so repeating it with equal
// data is harmless. Exactly one of the signed-out card and the signed-in group is set visible.
void PopoverShell::apply(const PopoverSnapshot& snapshot) {
    if (settingsOnly_) return;
    presented_ = WindowPresenter::make(snapshot);
    const WindowPresenter& w = presented_;
    roomDot_->setVisible(w.roomStatus.has_value());
    roomText_->setVisible(w.roomStatus.has_value());
    // Without a status the old colour and text remain in the widgets, but both were hidden just
    // above.
    if (w.roomStatus) {
        roomDot_->setColor(w.roomStatus->dot);
        roomText_->setText(w.roomStatus->text);
    }
    signedOutCard_->setVisible(w.signedOutCard);
    authMessage_->setVisible(w.authMessage.has_value());
    if (w.authMessage) authMessage_->setText(*w.authMessage);
    signedInCards_->setVisible(!w.signedOutCard);
    update_->setVisible(w.updateButton);
    // The notes card is left as it was while signed out. A snapshot is complete, so the first one
    // after signing in brings it up to date.
    if (!w.signedOutCard) meetingNotes_->apply(snapshot);
    // The confirmation only makes sense while a recording runs.
    if (!snapshot.recording.isRecording()) discard_->dismiss();
}

// Meant to be called once, after construction: each call adds another set of widgets to the slots.
// In settings mode there is no notes section and the call returns at once.
void PopoverShell::attachCoachAndNotes(coach::CallCoachManager& coach, platform::Desktop& desktop) {
    if (!meetingNotes_) return;
    meetingNotes_->coachButtonSlot()->addWidget(new CoachButton(coach, state_, meetingNotes_));
    meetingNotes_->coachStatusSlot()->addWidget(new CoachStatusRow(coach, meetingNotes_));
    meetingNotes_->jobCardsSlot()->addWidget(new FailedJobCards(state_, meetingNotes_));
    auto* tray = new RecentNotesTray(state_, desktop, meetingNotes_);
    meetingNotes_->recentNotesSlot()->addWidget(tray);
    // The window's flag follows the user's clicks on the tray's header, and each
    // opening closes the tray again.
    connect(tray->header(), &QAbstractButton::clicked, this, [this, tray] { setRecentNotesExpanded(tray->isExpanded()); });
    // The way back from flag to tray, needed when the window rather than a click changes it. A
    // click thus returns to the tray with the value it already has, and the round trip ends there
    // because the flag no longer differs.
    connect(this, &PopoverShell::recentNotesExpandedChanged, tray, [this, tray](bool expanded) {
        tray->setExpanded(expanded);
        if (expanded) cards_->reveal(tray);
    });
    Theme::onAppearanceChange(tray, [tray] { tray->refreshColors(); });
    // The notes and failures the state already holds show at once, not only after their next change.
    refresh();
}

// Emits only on a real change: setting true twice gives one signal. The flag is stored first, so a
// receiver that calls back with the same value returns immediately.
void PopoverShell::setRecentNotesExpanded(bool expanded) {
    if (expanded == recentNotesExpanded_) return;
    recentNotesExpanded_ = expanded;
    emit recentNotesExpandedChanged(expanded);
}

// The opening steps belong to the tray window; a settings window skips them.
void PopoverShell::windowOpened() {
    if (!settingsOnly_) runOpening();
}

// Ignored in settings mode, without an account manager, or when an Ask section is already in
// place, so the first manager passed stays in use.
void PopoverShell::attachAsk(CaptureAskManager& manager) {
    if (!askCard_ || ask_ || !state_.auth()) return;
    ask_ = new AskSection(manager, *state_.auth(), [this] { return state_.activeCaptureAskHotkeyLabel(); }, askCard_);
    // The shell's own handler is looked up at the time of use, so it may be set after this call.
    // Without one the top-level window is hidden, which is the shell itself when it has no parent.
    ask_->dismiss = [this] {
        if (dismiss)
            dismiss();
        else
            window()->hide();
    };
    askCard_->layout()->addWidget(ask_);
    askCard_->show();
    // The section gets the label through a callback, so a refresh is enough to show the new
    // hotkey.
    connect(&state_, &app::AppState::activeCaptureAskHotkeyLabelChanged, ask_, &AskSection::refresh);
}

// Takes over the section: the previous one is deleted, so the caller must not use it afterwards.
// Null empties and hides the card, and passing the current section again changes nothing, which
// keeps it from being deleted while in use.
void PopoverShell::setWritingSection(QWidget* section) {
    if (!writingCard_ || section == writing_) return;
    if (writing_) {
        // Detached first, so that late show or hide events of the old section no longer reach the
        // filter. deleteLater() waits for the event loop, which allows a replacement from within
        // the old section's own handler.
        writing_->removeEventFilter(this);
        writing_->deleteLater();
    }
    writing_ = section;
    if (section) {
        section->setParent(writingCard_);
        writingCard_->layout()->addWidget(section);
        // Installed after the move into the card, so events sent during it are not filtered; the
        // line below sets the starting visibility.
        section->installEventFilter(this);
    }
    // isHidden() looks at the section's own flag. isVisible() would also be false because this
    // card is still hidden, and the card could then not appear.
    writingCard_->setVisible(section && !section->isHidden());
}

// The ToParent events report the section's own show and hide calls. Plain Show and Hide also
// arrive when an ancestor changes, so closing the window would hide the card, and a section inside
// a hidden card gets no Show to bring it back.
bool PopoverShell::eventFilter(QObject* watched, QEvent* event) {
    // The writing card shows exactly while its section does.
    if (watched == writing_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        writingCard_->setVisible(event->type() == QEvent::ShowToParent);
    return QWidget::eventFilter(watched, event);
}

// The dialog is not managed by a layout, so an open one has to follow the window by hand. The null
// check covers settings mode and resizes before the page is built.
void PopoverShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (discard_ && discard_->isVisible()) discard_->setGeometry(rect());
}

// Hands the opening its actions as callbacks and then runs it, so the order and conditions of the
// steps are decided in WindowOpening and not by the order of the assignments here.
void PopoverShell::runOpening() {
    ++openings_;
    WindowOpening opening;
    opening.collapseRecentNotes = [this] { setRecentNotesExpanded(false); };
    opening.refreshLaunchAtLoginStatus = [this] { state_.refreshLaunchAtLoginStatus(); };
    opening.refreshRecentNotes = [this] { state_.transcriptionJobs().refreshRecentNotes(); };
    // Passed on as it stands now, so it has to be set before the window opens to take part.
    opening.refreshConversation = refreshConversation;
    opening.now = [this] { return clock_.now(); };
    opening.storeLastOpened = [](const QDateTime& at) { Settings::setLastPopoverOpenedAt(at); };
    // Left unset when there is no account manager.
    if (auto* auth = state_.auth())
        opening.scheduleAccountSummaryRefresh = [auth](const QDateTime& at) { auth->scheduleAccountSummaryRefresh(at); };
    opening.upcomingMeetingsEnabled = [this] { return state_.upcomingMeetings().enabled(); };
    opening.pollUpcomingMeetingsNow = [this] { state_.upcomingMeetings().schedulePoll(0); };
    opening.startBalanceRefresh = [this] { state_.startBalanceRefresh(); };
    opening.run();
}

// Creates none of the tray widgets, which is why the other methods test settingsOnly_ or a pointer
// first. The tab bar belongs to the page; the shell only keeps a pointer to it.
QWidget* PopoverShell::buildSettingsPage(SettingsSection tab) {
    auto* page = new SettingsPage(state_, tab, this);
    tabs_ = page->tabs();
    return page;
}

}  // namespace tz::popover
