/*
 * Shows the progress of a writing run in a small floating panel and looks after that panel's
 * lifetime and position. The panel keeps no progress state of its own: each model change,
 * appearance change, show or hide leads to refresh(), which derives a presentation from the model
 * and applies it to the widgets. Cancelling goes straight to the model's actions, while closing,
 * opening and moving are reported through callbacks that the controller sets. The controller
 * creates the panel on the first show, then reuses it, stores its frame and runs the delayed hide.
 */
#include "writing/views/WritingActivityPanel.h"

#include "assistant/ui/ActivityIndicator.h"
#include "core/FloatingPlacement.h"
#include "core/Log.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"
#include "core/WindowDrag.h"
#include "platform/WindowHints.h"
#include "writing/views/WritingModeBadge.h"
#include "writing/views/WritingViewModel.h"
#include "writing/views/WritingWidgets.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TZ_LOGGING_CATEGORY(lcWritingProgress, "writing-progress")

namespace tz::writing {

namespace {

using P = WritingActivityPresentation;


QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
    QPushButton* button = textButton(title, name, parent);
    button->setFont(TaviTheme::font(11));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

WritingActivityPanel::WritingActivityPanel(WritingViewModel& model, Clock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      model_(model),
      clock_(clock) {
    setObjectName(QStringLiteral("writingActivityPanel"));
    setWindowTitle(QStringLiteral("Tavi writing progress"));
    // Together with WindowDoesNotAcceptFocus this leaves the keyboard with the application the
    // user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The corners outside the rounded shape drawn by paintEvent() must stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Keeps this panel out of Qt's decision to quit when the last window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    taviAppearance(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // Spinner and status icon share one fixed 20 by 20 box, so swapping them doesn't shift the
    // texts beside it.
    auto* icon = new QWidget(this);
    icon->setFixedSize(20, 20);
    auto* iconLayout = new QHBoxLayout(icon);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new ActivityIndicator(16, icon);
    statusIcon_ = new QLabel(icon);
    statusIcon_->setFixedSize(18, 18);
    iconLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    iconLayout->addWidget(statusIcon_, 0, Qt::AlignCenter);
    top->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new ThemedLabel(QString(), 12, TaviTheme::text(), this, QFont::Medium);
    title_->setObjectName(QStringLiteral("writingProgressTitle"));
    detail_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), this);
    detail_->setObjectName(QStringLiteral("writingProgressDetail"));
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    top->addWidget(new TaviPanelDragHandle(this), 0, Qt::AlignTop);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("writingProgressClose"));
    close_->setFlat(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setFixedSize(18, 18);
    close_->setAccessibleName(QStringLiteral("Hide writing progress"));
    close_->setCursor(Qt::PointingHandCursor);
    // Setting an invalid QVariant removes a dynamic property instead of storing a value.
    close_->setProperty("taviButtonStyle", QVariant());
    setThemedIcon(close_, QStringLiteral("xmark"), TaviTheme::muted(), 12);
    top->addWidget(close_, 0, Qt::AlignTop);
    layout->addLayout(top);

    busyRow_ = new QWidget(this);
    auto* busy = new QHBoxLayout(busyRow_);
    busy->setContentsMargins(0, 0, 0, 0);
    elapsed_ = new ThemedLabel(QString(), 11, TaviTheme::secondary(), busyRow_);
    elapsed_->setObjectName(QStringLiteral("writingProgressElapsed"));
    busy->addWidget(elapsed_);
    auto* badge = new WritingModeBadge(false, [this] { call(model_.actions.openWritingModeSettings); }, busyRow_);
    busy->addWidget(badge);
    busy->addStretch(1);
    auto* cancel = smallButton(QStringLiteral("Cancel writing"), "writingProgressCancel", busyRow_);
    busy->addWidget(cancel);
    layout->addWidget(busyRow_);

    openRow_ = new QWidget(this);
    auto* openLayout = new QHBoxLayout(openRow_);
    openLayout->setContentsMargins(0, 0, 0, 0);
    open_ = smallButton(QString(), "writingProgressOpen", openRow_);
    openLayout->addWidget(open_);
    openLayout->addStretch(1);
    layout->addWidget(openRow_);
    layout->addStretch(1);

    // The callback is tested at the click, since the controller assigns it after this constructor
    // has returned.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (onOpen) onOpen();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { call(model_.actions.cancel); });
    connect(&model_, &WritingViewModel::changed, this, &WritingActivityPanel::refresh);
    // The status pixmaps are drawn in the colour current at that moment, so a switch between light
    // and dark has to render them again.
    TaviTheme::onAppearanceChange(this, [this] { refresh(); });
    // The panel filters its own events to learn when it is shown or hidden.
    installEventFilter(this);
    // The top strip moves the panel; the close button's corner and the rows below keep their clicks.
    new WindowDrag(this, &P::inDragStrip, [this] {
        qCInfo(lcWritingProgress, "Writing progress position: x=%d y=%d", x(), y());
        if (onMoved) onMoved();
    });
    // Fills the widgets from the present state; the connections above act on later changes only.
    refresh();
}

WritingActivityPresentation WritingActivityPanel::presentation() const {
    return P::of(model_.state());
}

void WritingActivityPanel::refresh() {
    const P p = presentation();
    title_->setText(p.title);
    // The "lines" property remembers the limit last applied, so setMaxLines() runs only when it
    // changes. Before the first refresh the property is unset and reads as 0.
    if (detail_->property("lines").toInt() != p.detailLines) {
        detail_->setProperty("lines", p.detailLines);
        detail_->setMaxLines(p.detailLines);
    }
    detail_->setFullText(p.detail);
    // The paragraph tag makes Qt treat the tooltip as rich text, which wraps long details;
    // escaping keeps characters such as "<" in the detail literal.
    detail_->setToolTip(p.detail.isEmpty() ? QString() : QStringLiteral("<p>") + p.detail.toHtmlEscaped() + "</p>");
    spinner_->setVisible(p.icon == P::Icon::Spinner);
    statusIcon_->setVisible(p.icon != P::Icon::Spinner);
    if (p.icon == P::Icon::Warning)
        statusIcon_->setPixmap(
            writingSymbolPixmap(QStringLiteral("exclamationmark.circle.fill"), TaviTheme::warning().current(), 18));
    else if (p.icon == P::Icon::Check)
        statusIcon_->setPixmap(
            writingSymbolPixmap(QStringLiteral("checkmark.circle.fill"), TaviTheme::success().current(), 18));
    close_->setToolTip(p.closeToolTip);
    busyRow_->setVisible(p.row == P::Row::Busy);
    openRow_->setVisible(p.row == P::Row::Open);
    open_->setText(p.openTitle);
    elapsed_->setVisible(p.showsElapsed);
    // The timer ticks only while the elapsed time is wanted and the panel is visible. A running
    // timer is left alone, because restarting it at each model change would keep pushing the next
    // tick back.
    if (p.showsElapsed && isVisible()) {
        if (!elapsedTimer_.isActive())
            elapsedTimer_ = clock_.repeating(Seconds(1), [this] { refreshElapsed(); }, Clock::Precision::Coarse);
    } else {
        elapsedTimer_.cancel();
    }
    // Updates the label at once instead of leaving it stale until the first tick a second later.
    refreshElapsed();
}

void WritingActivityPanel::refreshElapsed() {
    const auto& start = model_.state().generationStartedAt;
    // Without a start time the label keeps its last text.
    if (!start) return;
    elapsed_->setText(P::elapsedText(*start, clock_.now()));
}

void WritingActivityPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel border inside the widget: centred on x = 0.5, the
    // left edge covers 0 to 1.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const bool dark = TaviTheme::isDark();
    painter.fillPath(path, TaviTheme::windowColor().resolve(dark));
    painter.strokePath(path, QPen(TaviTheme::blueBorder().resolve(dark), 1));
}

bool WritingActivityPanel::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // refresh() depends on isVisible(), so the elapsed timer can start on show and must stop
        // on hide. The event itself is passed on, not consumed.
        if (watched == this) refresh();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

WritingActivityPanelController::WritingActivityPanelController(WritingViewModel& model, Clock& clock)
    : model_(model), clock_(clock) {}

// The pending hide captures this controller and must be cancelled before it goes. The panel has no
// parent, so it is deleted here; the QPointer is null if it is already gone.
WritingActivityPanelController::~WritingActivityPanelController() {
    completion_.cancel();
    delete panel_.data();
}

std::optional<QRect> WritingActivityPanelController::savedFrame() {
    return storedWindowFrame(kFrameKey);
}

void WritingActivityPanelController::saveFrame(const QRect& frame) {
    storeWindowFrame(kFrameKey, frame);
}

void WritingActivityPanelController::show(QScreen* screen) {
    // A hide left over from an earlier run would otherwise close the panel during the new one.
    completion_.cancel();
    std::optional<QRect> placed;
    if (!panel_) {
        panel_ = new WritingActivityPanel(model_, clock_);
        panel_->onClose = [this] {
            if (onClose) onClose();
        };
        panel_->onOpen = [this] {
            if (onOpen) onOpen();
        };
        panel_->onMoved = [this] { saveFrame(panel_->geometry()); };
        placed = savedFrame();
        // Stays false when no frame was stored, until a screen is found below and the panel gets
        // its first position.
        hasPlacedPanel_ = placed.has_value();
        // winId() creates the native window if needed, so both hints are set before the first
        // show. Later shows reuse that window.
        platform::keepOnAllWorkspaces(panel_->winId());
        platform::skipTaskbarAndPager(panel_->winId());
    } else if (hasPlacedPanel_) {
        // A reused panel starts from where it is now, including where the user dragged it.
        placed = panel_->geometry();
    }
    // The primary screen can be null too; placement is then skipped and the panel is shown with
    // the geometry it has.
    if (!screen) screen = QGuiApplication::primaryScreen();
    const bool hasError = model_.state().error.has_value();
    if (screen) {
        QList<QRect> areas;
        for (QScreen* each : QGuiApplication::screens()) areas << each->availableGeometry();
        // The frame is worked out anew at each show, from the target screen, the usable areas of
        // all screens, the earlier position if there is one, and whether an error is present.
        const QRect frame = P::frame(screen->availableGeometry(), areas, placed, hasError);
        // The size is fixed to that of the computed frame first, so setGeometry() isn't held to
        // the limits of an earlier show.
        panel_->setFixedSize(frame.size());
        panel_->setGeometry(frame);
        hasPlacedPanel_ = true;
        saveFrame(frame);
    }
    panel_->show();
    panel_->raise();
    qCInfo(lcWritingProgress, "Writing progress shown: busy=%d visible=%d", model_.state().isBusy(),
           panel_->isVisible());
}

void WritingActivityPanelController::dismissAfterCompletion() {
    // The handle is kept so that show() or hide() can call off the delayed hide before it fires.
    completion_ = clock_.singleShot(Seconds(P::kHideDelaySeconds), [this] { hide(); });
}

void WritingActivityPanelController::hide() {
    completion_.cancel();
    // The panel is hidden, not deleted, so its position and callbacks last until the next show.
    // Before the first show there is nothing to hide.
    if (panel_) panel_->hide();
}

}  // namespace tz::writing
