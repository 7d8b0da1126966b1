/*
 * Fills the Meetings page with checkbox rows and, between the first two, a block for calendar
 * reminders. A plain row ties one switch of the app state to a getter, a setter and a change
 * signal, and needs nothing else. The reminder block depends on the account as well, so it has a
 * `sync` closure that decides what is shown and runs on the signals of both the app state and the
 * sign-in. All closures hold the app state by reference, so it has to outlive the page.
 */
#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tz::popover {

namespace {

// A checkbox row bound to one of the state's switches.
template <typename Signal>
QWidget* boundRow(app::AppState& state, QWidget* page, const char* name, const QString& title, const QString& caption,
                  Signal changed, bool (app::AppState::*read)() const, void (app::AppState::*write)(bool)) {
    // settingRow() makes the checkbox inside the row, so it is fetched from there to be named and
    // bound.
    QWidget* row = settingRow(title, caption, page);
    auto* box = row->findChild<QCheckBox*>();
    box->setObjectName(QString::fromLatin1(name));
    // The member pointers are copied into the closures and called on the state later. For the
    // screenshot row, a click ends in setAutoScreenshotEnabled(on) and the mark is read from
    // autoScreenshotEnabled().
    bindCheckBox(
        box, &state, changed, [&state, read] { return (state.*read)(); }, [&state, write](bool on) { (state.*write)(on); });
    return row;
}

// Signed out, no account summary yet and a summary that does not say all count as not connected.
bool calendarConnected(const app::AppState& state) {
    const AuthManager* auth = state.auth();
    return auth && auth->accountSummary() && auth->accountSummary()->calendarConnected.value_or(false);
}

// False as well when nobody is signed in, which hides the reminder block.
bool isAppEdition(const app::AppState& state) {
    const AuthManager* auth = state.auth();
    return auth && auth->user() && auth->user()->isAppEdition();
}

// Calendar reminders of an app-edition account: the switch, and either the lead
// time (a calendar is connected) or the way to connect one.
QWidget* reminderBlock(app::AppState& state, QWidget* page) {
    auto* block = new QWidget(page);
    block->setObjectName(QStringLiteral("meetingReminders"));
    QVBoxLayout* column = settingsStack(block, 4);
    QCheckBox* remind = settingsCheckBox(QStringLiteral("Remind me before calendar meetings"), "meetingReminder", block);
    column->addWidget(remind);

    // This part and `disconnected` below take turns: `sync` gives them opposite visibility, so one
    // of them is shown at a time.
    auto* connected = new QWidget(block);
    QVBoxLayout* connectedColumn = settingsStack(connected, 4);
    connectedColumn->addWidget(settingsCaption(QStringLiteral("Tavi shows a card shortly before each meeting on your "
                                                              "Zorvik calendar, with one click to join and record it."),
                                               connected));
    auto* lead = new QSpinBox(connected);
    lead->setObjectName(QStringLiteral("meetingReminderLeadMinutes"));
    // The spin box clamps what it is given: a stored 45 would show as 30. As `sync` blocks its
    // signals, showing it does not write the 30 back.
    lead->setRange(1, 30);
    lead->setSingleStep(1);
    lead->setFont(TaviTheme::font(11));
    // Keeps the box at its natural width, where it could otherwise stretch across the column.
    lead->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectedColumn->addSpacing(2);
    connectedColumn->addWidget(lead);
    column->addWidget(connected);

    auto* disconnected = new QWidget(block);
    QVBoxLayout* disconnectedColumn = settingsStack(disconnected, 4);
    disconnectedColumn->addWidget(settingsCaption(
        QStringLiteral("Connect a calendar on Zorvik and Tavi will show a card shortly before each meeting, with one "
                       "click to join and record it."),
        disconnected));
    auto* connect = new QPushButton(QStringLiteral("Connect a calendar"), disconnected);
    connect->setObjectName(QStringLiteral("connectCalendar"));
    // Flat, without border or padding and in the accent colour, the button reads as a link in line
    // with the caption above.
    connect->setFlat(true);
    connect->setCursor(Qt::PointingHandCursor);
    connect->setFont(TaviTheme::font(10));
    connect->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    setColor(connect, ColorToken::AccentText);
    disconnectedColumn->addWidget(connect, 0, Qt::AlignLeft);
    column->addWidget(disconnected);

    // Brings the whole block in line with the state. It sets each value outright, so running it
    // twice in a row changes nothing more.
    auto sync = [&state, block, remind, connected, disconnected, lead] {
        block->setVisible(isAppEdition(state));
        const bool calendar = calendarConnected(state);
        remind->setEnabled(calendar);
        connected->setVisible(calendar);
        disconnected->setVisible(!calendar);
        // A connected calendar is not enough: the lead time is also hidden while reminders are not
        // active.
        lead->setVisible(state.meetingRemindersActive());
        // setValue() would otherwise emit valueChanged, whose handler writes to the state and
        // calls `sync` again.
        const QSignalBlocker blocker(lead);
        const int minutes = state.meetingReminderLeadMinutes();
        lead->setValue(minutes);
        // The suffix is chosen anew for each value: "1 minute before the start", but "2 minutes
        // before the start".
        lead->setSuffix(minutes == 1 ? QStringLiteral(" minute before the start")
                                     : QStringLiteral(" minutes before the start"));
    };
    // The one list of signals that can change this block, used for both the check mark and `sync`
    // so that the two cannot drift apart. A new source of change belongs here.
    const auto subscribe = [&state, block](const std::function<void()>& action) {
        QObject::connect(&state, &app::AppState::meetingReminderPreferenceChanged, block, action);
        QObject::connect(&state, &app::AppState::meetingReminderLeadMinutesChanged, block, action);
        // The sign-in is looked up once, while building. Without it the block follows the two app
        // state signals alone.
        if (AuthManager* auth = state.auth()) {
            QObject::connect(auth, &AuthManager::userChanged, block, action);
            QObject::connect(auth, &AuthManager::accountSummaryChanged, block, action);
        }
    };
    // The mark is read from whether reminders are active, while a click writes the preference.
    // These are two different members of the state, so the box need not show the last click.
    bindCheckBoxTo(
        remind, subscribe, [&state] { return state.meetingRemindersActive(); },
        [&state](bool on) { state.setMeetingReminderPreference(on); });
    // Sets the first state by hand, as subscribing only covers later changes.
    sync();
    subscribe(sync);
    // Runs for changes by the user, since `sync` blocks the signal for its own. The value is
    // stored first, because `sync` reads it back from the state to choose the suffix.
    QObject::connect(lead, &QSpinBox::valueChanged, block, [&state, sync](int minutes) {
        state.setMeetingReminderLeadMinutes(minutes);
        sync();
    });
    QObject::connect(connect, &QPushButton::clicked, block, [&state] {
        if (AuthManager* auth = state.auth()) auth->openZorvikAppIntegrations();
    });
    return block;
}

}  // namespace

// The page must already have a QVBoxLayout, which takes the rows in the order they are added here.
// The names passed to boundRow() become the object names of the checkboxes.
QWidget* buildMeetingsSettingsTab(app::AppState& state, QWidget* page) {
    using S = app::AppState;
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    column->addWidget(boundRow(
        state, page, "meetingDetection", QStringLiteral("Ask when a meeting starts"),
        QStringLiteral("When another app starts using your microphone, Tavi shows a small prompt offering to record & "
                       "transcribe the meeting. If the meeting keeps the microphone until the countdown ends, "
                       "recording starts automatically; choose Not now to skip."),
        &S::meetingDetectionEnabledChanged, &S::meetingDetectionEnabled, &S::setMeetingDetectionEnabled));
    // Added for every account: the block hides itself where it does not apply and can appear
    // later, when the user changes.
    column->addWidget(reminderBlock(state, page));
    column->addWidget(boundRow(
        state, page, "autoScreenshot", QStringLiteral("Automatic screenshot once underway"),
        QStringLiteral("Captures one screenshot a few minutes in, once everyone has joined and the call has settled on "
                       "what it's about. You can always capture more with the camera button."),
        &S::autoScreenshotEnabledChanged, &S::autoScreenshotEnabled, &S::setAutoScreenshotEnabled));
    // Here and in the next row a checked box hides something. The value goes to the setter as it
    // is, with no inversion.
    column->addWidget(boundRow(
        state, page, "suppressMeetingPopups", QStringLiteral("Suppress automatic meeting pop-ups"),
        QStringLiteral("Hides Tavi's automatic start, meeting-ended, and silence-detected prompts. Recordings keep "
                       "running until you stop them; the 12-hour safety limit still applies."),
        &S::suppressMeetingPopupsChanged, &S::suppressMeetingPopups, &S::setSuppressMeetingPopups));
    column->addWidget(boundRow(
        state, page, "hideRecordingIndicator", QStringLiteral("Hide recording indicator in the tray"),
        QStringLiteral("Hides the orange recording badge only. Recording and transcription continue normally and stay "
                       "visible when you open Tavi."),
        &S::hideRecordingIndicatorChanged, &S::hideRecordingIndicator, &S::setHideRecordingIndicator));
    return page;
}

}  // namespace tz::popover
