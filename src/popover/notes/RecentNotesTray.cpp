/*
 * Shows a collapsible list of the notes that want something from the user and keeps it in step
 * with the transcription jobs. Signals from the jobs and the account lead to refresh(), which
 * takes a snapshot, has RecentNotesPresenter turn it into a view, and touches the widgets when
 * that view differs from the one on screen. Clicks go the other way: the header flips the expanded
 * flag and refreshes, while a row runs a callback that looks its note up by path in the last
 * snapshot. Colours come from the theme during painting or in refreshColors(), so a switch of
 * appearance needs no new view.
 */
#include "popover/notes/RecentNotesTray.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TaviTheme.h"
#include "platform/Desktop.h"
#include "popover/Disclosure.h"
#include "popover/notes/ClipBox.h"
#include "popover/notes/CoachControls.h"
#include "popover/notes/ElidedLabel.h"
#include "popover/notes/NoteActions.h"
#include "popover/notes/NotesSymbols.h"
#include "transcription/TranscriptionJobs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace {
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Labels draw with WindowText and buttons with ButtonText; setting both roles lets one helper
// serve either kind. The colour is fixed at the time of the call, so it has to run again after a
// switch of appearance.
void setTextColor(QWidget* widget, ColorToken token) {
    QPalette palette = widget->palette();
    const QColor color = resolve(token, TaviTheme::isDark());
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QFont weighted(qreal size, QFont::Weight weight) {
    QFont font = TaviTheme::font(size);
    font.setWeight(weight);
    return font;
}
}  // namespace

// ---- header ---------------------------------------------------------------

NotesTrayHeader::NotesTrayHeader(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setText(QString::fromUtf16(RecentNotesPresenter::kTitle));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The badge sits 3 px inside the header's edges: room for the focus ring round the row.
constexpr qreal kRingRoom = 3;
constexpr qreal kBadgeHeight = 18;

// The height is 18 + 2 * 3 = 24 px, and the Fixed vertical policy set in the constructor makes a
// layout keep to it. The width is only a starting point, as the header expands sideways.
QSize NotesTrayHeader::sizeHint() const {
    return {200, int(kBadgeHeight + 2 * kRingRoom)};
}

// No badge clears the accessible description too. A badge of "3" is described as "3 need
// attention".
void NotesTrayHeader::setBadge(const std::optional<QString>& badge) {
    if (badge == badge_) return;
    badge_ = badge;
    setAccessibleDescription(badge ? *badge + QStringLiteral(" need attention") : QString());
    update();
}

void NotesTrayHeader::setChevronRotation(qreal degrees) {
    if (degrees == rotation_) return;
    rotation_ = degrees;
    update();
}

// Lays the row out from both ends: the chevron at the left, the badge at the right, and the title
// in what is left between them. The badge must come before the title because it moves the title's
// right limit.
void NotesTrayHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = TaviTheme::isDark();
    const QRectF area = rect();
    // The chevron, 10 px, turned about its centre.
    const QPixmap chevron = notesSymbolPixmap(QStringLiteral("chevron.right"), resolve(ColorToken::Muted, dark), 10,
                                              rotation_);
    p.drawPixmap(QPointF(0, (area.height() - 10) / 2), chevron);
    qreal right = area.width() - kRingRoom;
    if (badge_) {
        const QFont font = weighted(10, QFont::Bold);
        // At least as wide as it is high, so a short count gives a circle: text 7 px wide asks for
        // 13 and gets 18, while text 15 px wide gets 21.
        const qreal w = std::max<qreal>(kBadgeHeight, QFontMetricsF(font).horizontalAdvance(*badge_) + 6);
        const QRectF capsule(right - w, (area.height() - kBadgeHeight) / 2, w, kBadgeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(resolve(ColorToken::AccentFill, dark));
        // A radius of 9 is half the badge height, which makes the ends half circles; it has to
        // change along with kBadgeHeight.
        p.drawRoundedRect(capsule, 9, 9);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, *badge_);
        // In a header 200 px wide, an 18 px badge spans 179 to 197 and the title must end at 197 -
        // 18 - 6 = 173.
        right -= w + 6;
    }
    p.setFont(weighted(11, QFont::Medium));
    p.setPen(resolve(ColorToken::Secondary, dark));
    // The text starts at 16, clear of the 10 px chevron. The lower bound of 0 keeps the rectangle
    // from getting a negative width in a very narrow header.
    p.drawText(QRectF(16, 0, std::max<qreal>(0, right - 16), area.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(resolve(ColorToken::Accent, dark), 0.6), 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel inset puts the middle of the 1 px pen on pixel centres, so the ring stays
        // sharp and inside the widget.
        p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

// ---- row ------------------------------------------------------------------

RecentNoteRow::RecentNoteRow(QWidget* parent)
    : QFrame(parent),
      icon_(new QLabel),
      title_(new ElidedLabel(Qt::ElideMiddle)),
      status_(new ElidedLabel(Qt::ElideRight)),
      action_(new QPushButton),
      menuButton_(new QToolButton),
      menu_(new QMenu(this)) {
    // The parts are created without a parent. They become children of the row, and are deleted
    // with it, once their layout is part of this one.
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 7, 8, 7);
    line->setSpacing(7);
    icon_->setFixedSize(14, 14);
    icon_->setAlignment(Qt::AlignCenter);
    line->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_->setFont(weighted(11, QFont::Medium));
    status_->setFont(TaviTheme::font(10));
    texts->addWidget(title_);
    texts->addWidget(status_);
    line->addLayout(texts, 1);
    line->addSpacing(4);
    makeMiniButton(action_);
    line->addWidget(action_, 0, Qt::AlignVCenter);

    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setAutoRaise(true);
    menuButton_->setFixedSize(20, 20);
    menuButton_->setIconSize(QSize(16, 16));
    // The button opens its menu at once, so the arrow Qt would add says nothing new and would
    // crowd the 20 px square.
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setToolTip(QString::fromUtf16(RecentNotesPresenter::kMoreActions));
    menuButton_->setAccessibleName(QString::fromUtf16(RecentNotesPresenter::kMoreActions));
    menuButton_->setMenu(menu_);
    line->addWidget(menuButton_, 0, Qt::AlignVCenter);

    // Calling an empty std::function throws, so a callback that was not set is skipped. The
    // lambdas below read the members at the time of the click, which lets the owner assign them
    // after construction.
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    connect(action_, &QPushButton::clicked, this, [this, call] { call(onAction); });
    connect(menu_->addAction(QString::fromUtf16(RecentNotesPresenter::kOpenNote)), &QAction::triggered, this,
            [this, call] { call(onOpenNote); });
    connect(menu_->addAction(QString::fromUtf16(RecentNotesPresenter::kShowInFileManager)), &QAction::triggered, this,
            [this, call] { call(onReveal); });
    // The separator and its entry are kept as members because they are shown and hidden as a pair;
    // otherwise two separators would stand with nothing between them.
    zorvikSeparator_ = menu_->addSeparator();
    openInZorvik_ = menu_->addAction(QString::fromUtf16(RecentNotesPresenter::kOpenInZorvik));
    connect(openInZorvik_, &QAction::triggered, this, [this, call] { call(onOpenInZorvik); });
    menu_->addSeparator();
    connect(menu_->addAction(QString::fromUtf16(RecentNotesPresenter::kDismiss)), &QAction::triggered, this,
            [this, call] { call(onDismiss); });
    // Matches the default view_, which has no URL. setView() skips a view equal to the current
    // one, so the widgets must start out in the state that view_ describes.
    zorvikSeparator_->setVisible(false);
    openInZorvik_->setVisible(false);
    refreshColors();
}

// Stores the view before updating the widgets, since refreshColors() takes the icon and its colour
// from view_.
void RecentNoteRow::setView(const NoteRowView& view) {
    if (view == view_) return;
    view_ = view;
    title_->setFullText(view.title);
    status_->setFullText(view.status);
    action_->setText(view.buttonTitle);
    // Qt shows a tooltip that looks like markup as rich text, and this one can hold a server's
    // message, so it does not go to setToolTip() directly.
    setToolTip(plainToolTip(view.toolTip));
    zorvikSeparator_->setVisible(view.zorvikURL.has_value());
    openInZorvik_->setVisible(view.zorvikURL.has_value());
    refreshColors();
}

void RecentNoteRow::refreshColors() {
    const bool dark = TaviTheme::isDark();
    // The icon name is still empty when the constructor calls this; the symbol first appears with
    // the first setView().
    if (!view_.icon.isEmpty()) icon_->setPixmap(notesSymbolPixmap(view_.icon, resolve(view_.iconColor, dark), 12));
    menuButton_->setIcon(QIcon(notesSymbolPixmap(QStringLiteral("ellipsis"), resolve(ColorToken::Secondary, dark), 16)));
    setTextColor(title_, ColorToken::Text);
    setTextColor(status_, ColorToken::Secondary);
}

void RecentNoteRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(resolve(ColorToken::Text, TaviTheme::isDark()), 0.04));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- tray -----------------------------------------------------------------

RecentNotesTray::RecentNotesTray(app::AppState& state, platform::Desktop& desktop, QWidget* parent)
    : RecentNotesTray(state.transcriptionJobs(), state.auth(), desktop, parent) {}

// The jobs and the desktop are held by reference and must outlive the tray. The signals are
// connected before the closing refresh(), which fills the widgets for the first time.
RecentNotesTray::RecentNotesTray(TranscriptionJobs& jobs, AuthManager* auth, platform::Desktop& desktop, QWidget* parent)
    : QWidget(parent),
      jobs_(jobs),
      desktop_(desktop),
      header_(new NotesTrayHeader),
      list_(new QWidget),
      rowsLayout_(new QVBoxLayout),
      nothing_(new QLabel(QString::fromUtf16(RecentNotesPresenter::kNothing))),
      openFolder_(new QPushButton(QString::fromUtf16(RecentNotesPresenter::kOpenFolder))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(7);
    column->addWidget(header_);
    // While it opens or closes, the list is cut off at its growing edge, never squeezed.
    listBox_ = new ClipBox(list_, this);
    column->addWidget(listBox_);

    auto* listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(16, 0, 0, 0);
    listColumn->setSpacing(6);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    listColumn->addLayout(rowsLayout_);
    nothing_->setFont(TaviTheme::font(10));
    listColumn->addWidget(nothing_);
    openFolder_->setFlat(true);
    openFolder_->setFont(TaviTheme::font(10));
    openFolder_->setCursor(Qt::PointingHandCursor);
    openFolder_->setToolTip(QString::fromUtf16(RecentNotesPresenter::kOpenFolderHelp));
    openFolder_->setIconSize(QSize(12, 12));
    openFolder_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    listColumn->addWidget(openFolder_, 0, Qt::AlignLeft);
    // The chevron turns while the list opens or closes.
    disclosure_ = new Disclosure(listBox_, 180, this);
    connect(disclosure_, &Disclosure::progressChanged, header_,
            [this] { header_->setChevronRotation(disclosure_->chevronRotation()); });

    // The header keeps no open or closed state of its own; expanded_ is the one source, and the
    // chevron follows the disclosure's progress.
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    connect(openFolder_, &QPushButton::clicked, this, [this] { jobs_.openNotesFolder(); });
    connect(&jobs_, &TranscriptionJobs::jobsChanged, this, &RecentNotesTray::refresh);
    connect(&jobs_, &TranscriptionJobs::recentNotesChanged, this, &RecentNotesTray::refresh);
    connect(&jobs_, &TranscriptionJobs::dismissedRecentNoteFileNamesChanged, this, &RecentNotesTray::refresh);
    // Without an account manager there is no user to follow, and the jobs' signals alone drive the
    // refreshes.
    if (auth) connect(auth, &AuthManager::userChanged, this, &RecentNotesTray::refresh);
    TaviTheme::onAppearanceChange(this, [this] { refreshColors(); });
    refreshColors();
    view_.visible = true;  // differs from the first view: refresh() applies it
    refresh();
}

// Labels, buttons and rows hold palettes and pixmaps made for one appearance, so they are made
// anew. The header resolves its colours while painting and needs just a repaint.
void RecentNotesTray::refreshColors() {
    const bool dark = TaviTheme::isDark();
    setTextColor(nothing_, ColorToken::Muted);
    setTextColor(openFolder_, ColorToken::Secondary);
    openFolder_->setIcon(QIcon(notesSymbolPixmap(QStringLiteral("folder"), resolve(ColorToken::Secondary, dark), 12)));
    for (RecentNoteRow* row : std::as_const(rows_)) row->refreshColors();
    header_->update();
}

// Changes only the flag; whether the list then opens is decided by the presenter's listVisible,
// which refresh() hands to the disclosure.
void RecentNotesTray::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    refresh();
}

// Walks the layout because rows_ is a hash and has no useful order. Rows dropped by refresh() have
// already left the layout, so they do not turn up here while they await deletion.
QList<RecentNoteRow*> RecentNotesTray::rowsInOrder() const {
    QList<RecentNoteRow*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = dynamic_cast<RecentNoteRow*>(rowsLayout_->itemAt(i)->widget())) out.append(row);
    return out;
}

// Searches the last snapshot and returns a copy, so a refresh that replaces input_ during an
// action does not change the note being handled. A path that is no longer listed gives nullopt,
// and the row's callbacks then do nothing.
std::optional<AttentionNote> RecentNotesTray::current(const QString& path) const {
    for (const AttentionNote& note : input_.notes)
        if (note.note.path == path) return note;
    return std::nullopt;
}

// The row has no parent yet; refresh() gives it one by inserting it into the layout. The callbacks
// capture the path by value, as the view that supplied it is replaced by later refreshes.
RecentNoteRow* RecentNotesTray::makeRow(const QString& path) {
    auto* row = new RecentNoteRow;
    // Every action reads the note as it is now, not as it was when the row was made.
    row->onAction = [this, path] {
        if (const auto note = current(path)) NoteActions::performAttentionAction(jobs_, note->attention, note->note);
    };
    row->onOpenNote = [this, path] {
        if (const auto note = current(path)) NoteActions::openNote(desktop_, Settings::outputDirectory(), note->note);
    };
    row->onReveal = [this, path] {
        if (const auto note = current(path)) NoteActions::revealNote(desktop_, Settings::outputDirectory(), note->note);
    };
    row->onOpenInZorvik = [this, path] {
        if (const auto note = current(path)) NoteActions::openInZorvik(desktop_, note->note);
    };
    row->onDismiss = [this, path] {
        if (const auto note = current(path)) jobs_.dismissRecentNote(note->note);
    };
    return row;
}

void RecentNotesTray::refresh() {
    // Stored even when the view turns out the same, because the row callbacks read their note from
    // input_ and a note can change in ways the view does not show.
    input_ = RecentNotesPresenter::snapshot(jobs_, expanded_);
    const NotesTrayView next = RecentNotesPresenter::present(input_);
    if (next == view_) return;
    view_ = next;

    setVisible(view_.visible);
    header_->setToolTip(view_.headerToolTip);
    header_->setBadge(view_.badge);
    disclosure_->setOpen(view_.listVisible);
    nothing_->setVisible(view_.showsNothingNeedsAttention);

    // Rows are kept by note file, so a row whose note stays listed keeps its
    // widget (and an open menu); only their order and content follow.
    QSet<QString> listed;
    // Rows before index i are already in place, so each step has to settle just one. With A, B, C
    // in the layout and C, A wanted, C moves from 2 to 0, A is then found at 1 and stays, and B is
    // removed by the loop below.
    for (int i = 0; i < view_.rows.size(); ++i) {
        const NoteRowView& rowView = view_.rows[i];
        listed.insert(rowView.path);
        RecentNoteRow* row = rows_.value(rowView.path);
        if (!row) rows_.insert(rowView.path, row = makeRow(rowView.path));
        row->setView(rowView);
        // A new row is not in the layout, so its index is -1 and it is inserted by the same branch
        // that moves an old one.
        if (rowsLayout_->indexOf(row) != i) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(i, row);
        }
        row->show();
    }
    // The iterator advances by hand because erase() already returns the next entry; a further step
    // after it would pass over a row.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        rowsLayout_->removeWidget(it.value());
        it.value()->hide();
        // Deletion waits for the event loop because this can run inside the row's own click or
        // menu handler, for example after Dismiss. Until then the row is still a child of the
        // list, hence the hide() before it.
        it.value()->deleteLater();
        it = rows_.erase(it);
    }
}

}  // namespace tz::popover
