/*
 * Shows one row per permission and folds three sources into each row's state: the permission set
 * polled by a timer, the sound server's answer from a worker thread, and the recording's result
 * fixed at construction. accessOf() decides the state and render() turns it into text, button and
 * colours, so a change to a source has to be followed by render(). Showing the view starts both
 * reads and hiding it stops the polling. The worker gets copies and queues its answer to the main
 * thread, where the members are read and written.
 */
#include "popover/settings/PermissionsSettingsView.h"

#include "core/TaviTheme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::popover {

using platform::CapturePermission;
namespace Theme = TaviTheme;

namespace {
// ToCheck leaves the switch and takes the last return, so the function has a result for a value
// outside the enum too.
QString statusText(PermissionsSettingsView::Access access) {
    switch (access) {
        case PermissionsSettingsView::Access::Allowed:
            return QStringLiteral("✓ Allowed");
        case PermissionsSettingsView::Access::NotAllowed:
            return QStringLiteral("! Not allowed");
        case PermissionsSettingsView::Access::Unavailable:
            return QStringLiteral("✕ Unavailable");
        case PermissionsSettingsView::Access::ToCheck:
            break;
    }
    return QStringLiteral("ⓘ Check in System Settings");
}

// Drops the sign and the space after it: "✓ Allowed" becomes "Allowed". This holds while each sign
// in statusText() is one UTF-16 unit followed by one space.
QString plainStatus(PermissionsSettingsView::Access access) {
    return statusText(access).mid(2);
}

QColor statusColor(PermissionsSettingsView::Access access) {
    switch (access) {
        case PermissionsSettingsView::Access::Allowed:
            return Theme::success().current();
        case PermissionsSettingsView::Access::NotAllowed:
        case PermissionsSettingsView::Access::Unavailable:
            return Theme::warning().current();
        case PermissionsSettingsView::Access::ToCheck:
            break;
    }
    return Theme::secondary().current();
}

// Changes a copy of the label's own palette, so its other colour roles stay as they are.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
}  // namespace

PermissionsSettingsView::PermissionsSettingsView(std::optional<bool> meetingAudioAccess, ReadPermissions read,
                                                 RequestPermission request, QWidget* parent,
                                                 SystemAudioCheck systemAudio)
    : QWidget(parent),
      meetingAudioAccess_(meetingAudioAccess),
      read_(read ? std::move(read) : ReadPermissions(&platform::CapturePermissions::allowed)),
      request_(request ? std::move(request) : RequestPermission(&platform::CapturePermissions::requestFromSettings)),
      systemAudio_(std::move(systemAudio)) {
    // System Audio and Screen Recording share one permission, so accessOf() tells them apart by
    // the title. Renaming the System Audio row here means changing the comparison there.
    rows_ = {
        {QStringLiteral("Microphone"), QStringLiteral("Allow…"), CapturePermission::Microphone,
         QStringLiteral("Records your voice in meetings and voice messages.")},
        {QStringLiteral("System Audio"), QStringLiteral("Open Settings"), CapturePermission::ScreenRecording,
         QStringLiteral("Records other meeting participants from your computer's sound output.")},
        {QStringLiteral("Screen Recording"), QStringLiteral("Open Settings"), CapturePermission::ScreenRecording,
         QStringLiteral("Takes screenshots for notes, Capture & Ask, and Write with Tavi.")},
        {QStringLiteral("Accessibility"), QStringLiteral("Turn On"), CapturePermission::Accessibility,
         QStringLiteral("Lets Write with Tavi insert text where you’re typing.")},
    };
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(9);
    for (int i = 0; i < rows_.size(); ++i) {
        // A reference, because the widgets made below are stored in the row for render() and
        // applyColors() to use later.
        Row& row = rows_[i];
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            row.divider = divider;
            tab->addWidget(divider);
        }
        auto* rowLayout = new QVBoxLayout;
        rowLayout->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new QLabel(row.title, this);
        title->setTextFormat(Qt::PlainText);
        title->setFont(Theme::font(11, QFont::Medium));
        row.titleLabel = title;
        row.status = new QLabel(this);
        row.status->setTextFormat(Qt::PlainText);
        row.status->setFont(Theme::font(10));
        texts->addWidget(title);
        texts->addWidget(row.status);
        line->addLayout(texts);
        line->addStretch(1);
        row.button = new QPushButton(row.buttonTitle, this);
        row.button->setAccessibleName(row.buttonTitle + QStringLiteral(" for ") + row.title);
        const Permission permission = row.permission;
        // The returned task is dropped: a QCoro task starts at once and runs on without its
        // handle. The permission is captured by value, so the click does not depend on the row
        // reference of this loop.
        connect(row.button, &QPushButton::clicked, this, [this, permission] { this->request(permission); });
        line->addWidget(row.button);
        rowLayout->addLayout(line);
        auto* explanation = new QLabel(row.explanation, this);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        explanation->setFont(Theme::font(10));
        row.explanationLabel = explanation;
        rowLayout->addWidget(explanation);
        tab->addLayout(rowLayout);
    }
    tab->addStretch(1);
    TaviTheme::onAppearanceChange(this, [this] { applyColors(); });
    refreshTimer_.setInterval(1000);
    connect(&refreshTimer_, &QTimer::timeout, this, &PermissionsSettingsView::refresh);
    // Nothing has been read yet, so the permission set is empty here; showEvent() does the first
    // read.
    render();
}

// The flag goes down first, so an answer still queued for the main thread finds it false and
// leaves the destroyed view alone. The join then waits for a running check, which makes closing
// the view last as long as that check. A std::thread destroyed while joinable would end the
// program.
PermissionsSettingsView::~PermissionsSettingsView() {
    *alive_ = false;
    if (checker_.joinable()) checker_.join();
}

// The output device alone decides whether there is a problem. The input device only picks the
// reason: if one is described, the server does answer and just lacks an output.
std::optional<QString> PermissionsSettingsView::systemAudioProblem(platform::AudioSystem& audio) {
    if (audio.defaultOutputDescription()) return std::nullopt;
    if (audio.defaultInputDescription())
        return QStringLiteral(
            "The sound server has no output device, so other participants "
            "cannot be recorded.");
    return QStringLiteral(
        "No sound server (PulseAudio or PipeWire) answers, so other participants "
        "cannot be recorded.");
}

void PermissionsSettingsView::checkSystemAudio() {
    // A call during a running check is dropped, not queued.
    if (!systemAudio_ || checkingSystemAudio_) return;
    checkingSystemAudio_ = true;
    // A finished thread stays joinable until joined, and assigning a new one over it would end the
    // program.
    if (checker_.joinable()) checker_.join();  // the last check has reported: it is done
    checker_ = std::thread([this, check = systemAudio_, alive = alive_] {
        std::optional<QString> problem = check();
        // Read and written on the main thread only: while it is true, this view lives.
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, problem = std::move(problem)] {
                // Has to come before any use of the view, which may have been destroyed while the
                // answer was queued.
                if (!*alive) return;
                // Cleared even when the answer is the same as before, or no later check could
                // start.
                checkingSystemAudio_ = false;
                if (problem == systemAudioProblem_) return;
                systemAudioProblem_ = problem;
                render();
            },
            Qt::QueuedConnection);
    });
}

// For system audio the recording's result comes first, then the sound server's problem, then the
// permission. A recording that was refused gives NotAllowed even if screen recording is permitted.
// Without the permission that row says ToCheck, where the other rows say NotAllowed.
PermissionsSettingsView::Access PermissionsSettingsView::accessOf(int row) const {
    const Row& r = rows_[row];
    if (r.title == QStringLiteral("System Audio")) {
        // The outer test asks whether a result exists, the inner one what it is: a stored false is
        // still an answer.
        if (meetingAudioAccess_) return *meetingAudioAccess_ ? Access::Allowed : Access::NotAllowed;
        if (systemAudioProblem_) return Access::Unavailable;
        return allowed_.contains(CapturePermission::ScreenRecording) ? Access::Allowed : Access::ToCheck;
    }
    return allowed_.contains(r.permission) ? Access::Allowed : Access::NotAllowed;
}

// Button and explanation are read back from the widgets, so the result reflects the last render().
// isHidden() is used because isVisible() would be false for every button while the tab itself is
// not shown.
QList<PermissionsSettingsView::RowState> PermissionsSettingsView::rows() const {
    QList<RowState> result;
    for (int i = 0; i < rows_.size(); ++i) {
        const Access access = accessOf(i);
        result.append({rows_[i].title, access, plainStatus(access), !rows_[i].button->isHidden(), rows_[i].buttonTitle,
                       rows_[i].button->isEnabled(), rows_[i].explanationLabel->text()});
    }
    return result;
}

// value() gives a default Row for an index out of range, and so a null button.
QPushButton* PermissionsSettingsView::button(int row) const {
    return rows_.value(row).button;
}

// The sound server is asked once per showing, while the permissions are read now and then by the
// timer, whose first tick comes a second later.
void PermissionsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    checkSystemAudio();
    refresh();  // the first read happens at once
    refreshTimer_.start();
}

void PermissionsSettingsView::hideEvent(QHideEvent* event) {
    refreshTimer_.stop();
    QWidget::hideEvent(event);
}

void PermissionsSettingsView::refresh() {
    const auto now = read_();
    // The labels are touched only when the set differs, not on each tick.
    if (now != allowed_) {
        allowed_ = now;
        render();
    }
}

void PermissionsSettingsView::render() {
    for (int i = 0; i < rows_.size(); ++i) {
        const Access access = accessOf(i);
        rows_[i].status->setText(statusText(access));
        // Nothing here can bring a sound server: an unavailable row has no button, only the reason.
        rows_[i].button->setHidden(access == Access::Allowed || access == Access::Unavailable);
        // The row's own text is set again once the problem is gone. The second test guards the
        // dereference.
        rows_[i].explanationLabel->setText(access == Access::Unavailable && systemAudioProblem_ ? *systemAudioProblem_
                                                                                                : rows_[i].explanation);
        // One running request disables the buttons of all rows, not just its own.
        rows_[i].button->setEnabled(!requestInProgress_);
    }
    // The status colour depends on the access, so it has to follow each new status text.
    applyColors();
}

void PermissionsSettingsView::applyColors() {
    for (int i = 0; i < rows_.size(); ++i) {
        setColor(rows_[i].titleLabel, Theme::text().current());
        setColor(rows_[i].status, statusColor(accessOf(i)));
        setColor(rows_[i].explanationLabel, Theme::secondary().current());
        if (rows_[i].divider) {
            QPalette palette = rows_[i].divider->palette();
            palette.setColor(QPalette::WindowText, Theme::border().current());
            rows_[i].divider->setPalette(palette);
        }
    }
}

// applyColors() sets palettes on the child widgets, not on this view, so it does not send this
// view another palette change.
void PermissionsSettingsView::changeEvent(QEvent* event) {
    // A switch between light and dark re-colours the open tab at once.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ThemeChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

// Runs one request at a time: the rows are rendered with disabled buttons, the request is awaited,
// then the sources are read again and the buttons come back. The end is reached after an exception
// derived from std::exception as well, so a refusal does not leave the buttons disabled.
QCoro::Task<void> PermissionsSettingsView::request(Permission permission) {
    if (requestInProgress_) co_return;
    requestInProgress_ = true;
    render();
    QPointer<PermissionsSettingsView> self(this);
    auto request = request_;  // the view may be gone when the request returns
    try {
        co_await request(permission);
    } catch (const std::exception&) {
        // A refused request leaves the row as it is.
    }
    // The view can be destroyed during the await, so no member may be used before this test.
    if (!self) co_return;
    checkSystemAudio();
    // Read directly instead of through refresh(), which would skip render() for an unchanged set
    // and leave the buttons disabled.
    allowed_ = read_();
    requestInProgress_ = false;
    render();
}

}  // namespace tz::popover
