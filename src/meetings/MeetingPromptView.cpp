/*
 * Builds and paints the prompt card: a frameless window with a header, optional note options and a
 * row of buttons. Clicks go out through the callbacks that the panel sets after construction, and
 * the countdown text comes in through setRemaining(). The note options work as a loop: a control
 * writes to the shared options object, its changed() signal calls refreshNoteOptions(), and that
 * sets the controls and rebuilds the project menu from the stored values. The card paints its own
 * rounded shape, masks the window to it and lets the user drag it.
 */
#include "meetings/MeetingPromptView.h"

#include "account/ZorvikNoteProjectMenu.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <xcb/xcb.h>

namespace tz::meetings {

namespace {

constexpr qreal kCornerRadius = 14;

QPixmap timerGlyph(const QColor& color) {
    // The pixmap has 11 by 11 logical units but is stored in device pixels, so at a ratio of 2 it
    // holds 22 by 22 and stays sharp. The drawing below uses logical units.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(11, 11) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.2));
    p.drawEllipse(QRectF(1, 1.5, 9, 9));
    p.drawLine(QPointF(5.5, 6), QPointF(5.5, 3.5));
    p.drawLine(QPointF(5.5, 6), QPointF(7.5, 6));
    p.drawLine(QPointF(4, 0.5), QPointF(7, 0.5));
    return pixmap;
}

// A button label is shown as written: "&" is no shortcut marker here.
QString buttonText(const QString& label) {
    QString text = label;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, since a label by default guesses from the text whether it is rich text.
    label->setTextFormat(Qt::PlainText);  // outside text never renders as markup
    label->setText(text);
    return label;
}

}  // namespace

// Lays the card out from top to bottom and connects the buttons. The width is fixed, so wrapped
// text and the optional parts change the height alone.
MeetingPromptView::MeetingPromptView(const MeetingPromptPanel::Content& content, bool hasCountdown,
                                     const QString& countdownLabel, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      options_(content.noteOptions),
      countdownText_(countdownLabel) {
    // Showing the window must not activate it; with the window flags and the NoFocus policies
    // below, typing stays in the app the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(content.title);
    setFixedWidth(kCardWidth + 2 * kInset);
    taviAppearance(this);

    auto* outer = new QVBoxLayout(this);
    // The inset is the strip around the painted card; the 14 on each side is the padding inside
    // it, which leaves kCardWidth - 28 for the content.
    outer->setContentsMargins(kInset + 14, kInset + 12, kInset + 14, kInset + 12);
    outer->setSpacing(10);

    // Header: avatar, then title, subtitle and countdown.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->setAlignment(Qt::AlignTop);
    auto* avatar = new TaviAvatar(32, this);
    header->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = plainLabel(content.title, this);
    title_->setFont(TaviTheme::font(13, QFont::DemiBold));
    subtitle_ = plainLabel(content.subtitle, this);
    subtitle_->setFont(TaviTheme::font(11));
    subtitle_->setWordWrap(true);
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, TaviTheme::secondary().current());
    subtitle_->setPalette(secondary);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    if (hasCountdown) {
        const QColor orange(0xFF, 0x95, 0x00);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->setContentsMargins(0, 2, 0, 0);
        auto* glyph = new QLabel(this);
        glyph->setPixmap(timerGlyph(orange));
        // Exists only with a countdown, so setRemaining() checks for it. It stays empty until the
        // first call of setRemaining().
        countdown_ = plainLabel(QString(), this);
        countdown_->setFont(TaviTheme::font(10, QFont::Medium));
        QPalette palette = countdown_->palette();
        palette.setColor(QPalette::WindowText, orange);
        countdown_->setPalette(palette);
        row->addWidget(glyph);
        row->addWidget(countdown_);
        row->addStretch();
        texts->addLayout(row);
    }
    header->addLayout(texts, 1);
    outer->addLayout(header);

    if (options_) {
        auto* container = new QWidget(this);
        buildNoteOptions(container);
        outer->addWidget(container);
    }

    // Buttons: the optional third at the far left, then dismiss and the main action.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Points at the shared button row unless the width check below gives the third button its own.
    auto* tertiaryRow = buttons;
    if (content.tertiaryActionLabel) {
        tertiary_ = new QPushButton(buttonText(*content.tertiaryActionLabel), this);
        tertiary_->setFlat(true);
        tertiary_->setFont(TaviTheme::font(11));
        QPalette palette = tertiary_->palette();
        palette.setColor(QPalette::ButtonText, TaviTheme::secondary().current());
        tertiary_->setPalette(palette);
        tertiary_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }"));
        connect(tertiary_, &QPushButton::clicked, this, [this] {
            // Calls a copy, so the function stays alive while it runs even if the member is
            // replaced or cleared meanwhile. The other buttons do the same.
            if (auto callback = onTertiaryAction) callback();
        });
    }
    buttons->addStretch();
    dismiss_ = new QPushButton(buttonText(content.dismissLabel), this);
    setButtonStyle(dismiss_, TaviButtonStyle::Secondary);
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (auto callback = onDismiss) callback();
    });
    action_ = new QPushButton(buttonText(content.actionLabel), this);
    const QIcon icon = QIcon::fromTheme(content.actionIcon);
    // An icon theme may lack this name; the button then shows its text alone.
    if (!icon.isNull()) action_->setIcon(icon);
    setButtonStyle(action_, TaviButtonStyle::Primary);
    connect(action_, &QPushButton::clicked, this, [this] {
        if (auto callback = onAction) callback();
    });
    for (QPushButton* button : {dismiss_, action_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    for (QPushButton* button : {dismiss_, action_}) {
        button->setFont(TaviTheme::font(12, button == action_ ? QFont::Medium : QFont::Normal));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    buttons->addWidget(dismiss_);
    buttons->addWidget(action_);
    if (tertiary_) {
        tertiary_->setFocusPolicy(Qt::NoFocus);
        // Where the three do not fit in one row the third takes a row of its own above.
        const int needed = tertiary_->sizeHint().width() + dismiss_->sizeHint().width() +
                           action_->sizeHint().width() + 2 * buttons->spacing();
        // Compares the three buttons and the two 8 pixel gaps between them with the content width
        // inside the padding.
        if (needed > kCardWidth - 28) {
            tertiaryRow = new QHBoxLayout;
            // Added to the outer layout before the main button row, which puts it above that row.
            outer->addLayout(tertiaryRow);
        }
        // Index 0 places it in front of the stretch, so it sits at the left edge in either row.
        tertiaryRow->insertWidget(0, tertiary_);
        if (tertiaryRow != buttons) tertiaryRow->addStretch();
    }
    outer->addLayout(buttons);
}

// Creates the two checkboxes and the project button with its menu. The entries are not filled in
// here but in refreshNoteOptions(), called last, when all the controls it uses exist.
void MeetingPromptView::buildNoteOptions(QWidget* container) {
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(40, 0, 0, 0);
    layout->setSpacing(4);
    auto* toggles = new QHBoxLayout;
    sync_ = new QCheckBox(ZorvikNoteSyncToggles::syncLabel(), container);
    sync_->setToolTip(ZorvikNoteSyncToggles::syncHelp());
    private_ = new QCheckBox(ZorvikNoteSyncToggles::privateLabel(), container);
    private_->setToolTip(ZorvikNoteSyncToggles::privateHelp());
    for (QCheckBox* box : {sync_, private_}) {
        box->setFont(TaviTheme::font(11));
        box->setFocusPolicy(Qt::NoFocus);
        toggles->addWidget(box);
    }
    toggles->addStretch();
    layout->addLayout(toggles);
    project_ = new QToolButton(container);
    // A click opens the menu directly; the button has no action of its own.
    project_->setPopupMode(QToolButton::InstantPopup);
    project_->setFont(TaviTheme::font(11));
    project_->setFocusPolicy(Qt::NoFocus);
    project_->setAutoRaise(true);
    auto* menu = new QMenu(project_);
    project_->setMenu(menu);
    auto* projectRow = new QHBoxLayout;
    projectRow->setContentsMargins(18, 0, 0, 0);
    projectRow->addWidget(project_);
    projectRow->addStretch();
    layout->addLayout(projectRow);

    connect(sync_, &QCheckBox::toggled, this, [this](bool on) { options_->setSyncWhenDone(on); });
    connect(private_, &QCheckBox::toggled, this, [this](bool on) { options_->setMakePrivate(on); });
    // The options object is shared and may outlive the card; with the card as context, the
    // connection ends when the card is destroyed.
    connect(options_.get(), &MeetingPromptNoteOptions::changed, this, [this] { refreshNoteOptions(); });
    connect(menu, &QMenu::aboutToShow, this, [this] {
        // Stops the panel's timers first, so the card cannot time out underneath an open menu.
        if (auto tracking = onMenuTracking) tracking(true);
        // Does nothing when projects are there or a load is running. The returned task is not
        // awaited, because the result arrives through changed().
        options_->loadProjectsIfNeeded();
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (auto tracking = onMenuTracking) tracking(false);
    });
    refreshNoteOptions();
}

// Brings all the controls in line with the options object. It runs once at construction and then
// on each changed(), including those emitted while a load starts or ends.
void MeetingPromptView::refreshNoteOptions() {
    if (!options_ || !sync_) return;
    // Setting a checkbox from code would otherwise emit toggled() and send the value back to the
    // options.
    const QSignalBlocker blockSync(sync_);
    const QSignalBlocker blockPrivate(private_);
    sync_->setChecked(options_->syncWhenDone());
    private_->setChecked(options_->makePrivate());
    const bool showProjects = options_->syncWhenDone();
    // Until the card is on screen isVisible() is false for its children, whatever their own
    // setting, so isHidden() is checked as well. That way the button is also hidden when the card
    // is built with sync off.
    if (project_->isVisible() != showProjects || project_->isHidden() == showProjects) {
        project_->setVisible(showProjects);
        // Before the card is shown, the panel sizes it; afterwards it has to grow or shrink here.
        if (isVisible()) adjustSize();
    }
    // Each appearance of the menu tries one load; the end of a load (which
    // refreshes this view too) must not start the next one.
    const bool menuOnScreen = showProjects && project_->isVisibleTo(this);
    const bool appeared = menuOnScreen && !projectMenuShown_;
    // Stored before the load starts, because loading emits changed() at once and so re-enters this
    // function; the nested call must see the button as already shown. Turning sync off and on
    // again counts as a new appearance.
    projectMenuShown_ = menuOnScreen;
    if (appeared) options_->loadProjectsIfNeeded();
    ZorvikNoteProjectMenu::Input input;
    input.projects = options_->projects();
    input.selectedProjectId = options_->selectedProjectId();
    input.isLoading = options_->isLoadingProjects();
    const ZorvikNoteProjectMenu presented = ZorvikNoteProjectMenu::make(input);
    project_->setText(presented.label);
    project_->setToolTip(presented.helpText);
    QMenu* menu = project_->menu();
    // Rebuilt from scratch on each refresh; clear() also deletes the old actions the menu owns,
    // and their connections go with them.
    menu->clear();
    for (const ZorvikNoteProjectMenu::Item& item : presented.items) {
        if (item.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(item.title);
        // A disabled entry is not checkable and so carries no check mark.
        action->setCheckable(item.enabled);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        // Copied for the closure, since the item belongs to a local object that is gone when the
        // user clicks.
        const std::optional<QString> id = item.projectId;
        connect(action, &QAction::triggered, this, [this, id] { options_->setSelectedProjectId(id); });
    }
}

// Formats as minutes and two-digit seconds: 75 gives 1:15 and 5 gives 0:05. Negative input counts
// as 0, and minutes are not turned into hours, so 3600 gives 60:00.
QString MeetingPromptView::formatRemaining(int seconds) {
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void MeetingPromptView::setRemaining(int seconds) {
    if (countdown_) countdown_->setText(countdownText_ + QLatin1Char(' ') + formatRemaining(seconds));
}

void MeetingPromptView::present() {
    // The property is set before show(), as window managers read it when the window is mapped.
    markAllDesktops();
    show();
    raise();
}

// Asks the window manager to show the card on every desktop (_NET_WM_DESKTOP = all).
void MeetingPromptView::markAllDesktops() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // There is no X11 connection on other platforms such as Wayland, so the step is skipped there.
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("_NET_WM_DESKTOP");
    // Waits for the X server's answer. The reply is allocated by xcb and belongs to the caller,
    // hence the free() at the end.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!atom) return;
    const quint32 allDesktops = 0xFFFFFFFF;
    // winId() creates the native window if there is none yet, which makes it possible to set the
    // property before the first show.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), atom->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    free(atom);
}

void MeetingPromptView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = TaviTheme::isDark();
    // The half pixel centres the 1 pixel border line on whole pixels, so it is drawn crisp and
    // within the mask.
    const QRectF card = QRectF(rect()).adjusted(kInset + 0.5, kInset + 0.5, -kInset - 0.5, -kInset - 0.5);
    QPainterPath path;
    path.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // The area outside the card (the window is masked to it) takes the card's edge colour.
    painter.fillRect(rect(), TaviTheme::blueBorder().resolve(dark));
    painter.save();
    painter.setClipPath(path);
    TaviTheme::paintWindowBackground(painter, card, dark);
    // Lifts the clip before the border is drawn; the clip runs along the middle of that line and
    // would cut off its outer half.
    painter.restore();
    painter.setPen(QPen(TaviTheme::blueBorder().resolve(dark), 1));
    painter.drawPath(path);
}

// Recomputes the mask for each new size, for instance when the project button appears and the card
// grows. The polygon is rounded to whole pixels, so the mask has hard, stepped corners, and the
// border-coloured fill from paintEvent() shows in those steps.
void MeetingPromptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MeetingPromptView::mousePressEvent(QMouseEvent* event) {
    // Remembers where inside the window it was grabbed. With the card at (1480, 16), a press at
    // (1500, 40) stores (20, 24); moving to (1400, 100) then puts the card at (1380, 76).
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void MeetingPromptView::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no single button that caused it, so the held buttons are tested instead.
    // Without a stored press the card stays put.
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void MeetingPromptView::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the drag whichever button was released; the next one needs a new left press.
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tz::meetings
