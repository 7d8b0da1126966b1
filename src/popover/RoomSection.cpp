/*
 * Builds the room card, a clickable header over a body that holds both the join form and the room
 * view, and keeps it in step with the app state. Data goes round in one direction: edits and
 * clicks call the state, the state's signals call refresh(), and refresh() runs the values through
 * RoomPresenter and writes the result into the widgets. Most widgets are built once in the
 * constructor and then shown, hidden or refilled, while the participant rows are made again when
 * the people or their flags change. The last result stays in presented_, which the claim button
 * reads when clicked.
 */
#include "popover/RoomSection.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "core/SymbolPixmap.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/Disclosure.h"
#include "popover/LevelMeters.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/notes/ClipBox.h"
#include "popover/notes/FailedJobCards.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;

namespace {

// The "LIVE" capsule.
class LiveBadge final : public QLabel {
public:
    explicit LiveBadge(QWidget* parent) : QLabel(QStringLiteral("LIVE"), parent) {
        setTextFormat(Qt::PlainText);
        setFont(Theme::font(10, QFont::Bold));
        // The margins count in the label's size hint, so the capsule gets 5 px beside the text and
        // 1 px above and below it.
        setContentsMargins(5, 1, 5, 1);
        setColor(this, ColorToken::OnAccent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before QLabel opens its own, since a widget can
            // have one active painter at a time. The capsule comes first so that the text lies on
            // top.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            // A green dark enough for white text in both appearances.
            painter.setBrush(QColor(0x1E, 0x7B, 0x34));
            const QRectF r = QRectF(rect());
            painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        QLabel::paintEvent(event);
    }
};

QLineEdit* inputField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::font(12));
    field->setMinimumHeight(28);
    return field;
}

QWidget* labelledField(const QString& label, QLineEdit* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plainLabel(label, 11, ColorToken::Secondary, box));
    // The box owns the field from here on and deletes it with itself; the caller's pointer is
    // still the way to reach it.
    field->setParent(box);
    // The visible label is a separate widget that is not tied to the field, so the field carries
    // the name itself.
    field->setAccessibleName(label);
    column->addWidget(field);
    return box;
}

}  // namespace

// `auth` may be null: its signal is then not connected and the caption uses the unit "credit".
// Labels whose text depends on the state start empty and are filled by the refresh() at the end,
// which therefore has to come after everything it writes to exists.
RoomSection::RoomSection(app::AppState& state, AuthManager* auth, QWidget* parent)
    : QWidget(parent), state_(state), auth_(auth) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header.
    header_ = new AreaButton(this);
    header_->setToolTip(QString::fromUtf8(RoomPresenter::kHeaderHelp));
    header_->setAccessibleName(QString::fromUtf8(RoomPresenter::kTitle));
    auto* head = new QHBoxLayout(header_);
    // The row sits inside the header's edges: room for the focus ring and its rounded corners round it.
    head->setContentsMargins(4, 3, 4, 3);
    head->setSpacing(6);
    head->addWidget(plainLabel(QString::fromUtf8(RoomPresenter::kTitle), 11, ColorToken::Secondary, header_));
    headerDot_ = new Dot(6, ColorToken::Orange, header_);
    head->addWidget(headerDot_);
    headerText_ = plainLabel(QString(), 10, ColorToken::Muted, header_);
    head->addWidget(headerText_);
    head->addStretch(1);
    chevron_ = new QLabel(header_);
    head->addWidget(chevron_);
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    column->addWidget(header_);

    // The body under the header: the join form or the room.
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);

    // Join form.
    form_ = new QWidget(body_);
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    QLabel* intro = plainLabel(QString::fromUtf8(RoomPresenter::kIntro), 11, ColorToken::Secondary, form_);
    intro->setWordWrap(true);
    form->addWidget(intro);
    name_ = inputField(QStringLiteral("Your name"), form_);
    form->addWidget(labelledField(QStringLiteral("Display name"), name_, form_));
    code_ = inputField(QStringLiteral("e.g. ABCD"), form_);
    form->addWidget(labelledField(QStringLiteral("Group code"), code_, form_));
    formError_ = plainLabel(QString(), 11, ColorToken::Red, form_);
    formError_->setWordWrap(true);
    form->addWidget(formError_);
    topUp_ = new TopUpButton(auth_, form_);
    topUp_->setMinimumHeight(30);
    form->addWidget(topUp_);
    connect_ = new QPushButton(QStringLiteral("Connect"), form_);
    setIcon(connect_, QStringLiteral("antenna.radiowaves.left.and.right"), ColorToken::Secondary, 14);
    connect_->setMinimumHeight(32);
    // Passes no values, because the name and the code are already in the state from the edits.
    connect(connect_, &QPushButton::clicked, this, [this] { state_.connectToRoom(); });
    form->addWidget(connect_);
    caption_ = plainLabel(QString(), 10, ColorToken::Muted, form_);
    caption_->setAlignment(Qt::AlignHCenter);
    caption_->setWordWrap(true);
    form->addWidget(caption_);
    bodyColumn->addWidget(form_);
    // Both fields write the state on every edit; the code is cleaned on each change.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setDisplayName(text); });
    // textEdited fires for the user's typing and not for setText(), so refresh() can write the
    // fields without setting off another write to the state.
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setRoomCode(text); });
    // Typing "ab-1" stores "ab-1", this handler stores "AB1" in its place, and the change signal
    // for that finds the code clean and goes on to refresh(). The early return leaves the refresh
    // to that second round, so the uncleaned code is not put on show in between.
    connect(&state_, &app::AppState::roomCodeChanged, this, [this] {
        const QString code = state_.roomCode();
        // Asks whether the form is hidden within this section, whatever the window's own
        // visibility. While the room view has replaced the form, the code is left exactly as the
        // state has it.
        if (form_->isVisibleTo(this)) {
            const QString clean = RoomPresenter::cleanGroupCode(code);
            if (clean != code) {
                state_.setRoomCode(clean);
                return;
            }
        }
        refresh();
    });
    connect(&state_, &app::AppState::displayNameChanged, this, &RoomSection::refresh);

    // The room.
    room_ = new QWidget(body_);
    auto* room = new QVBoxLayout(room_);
    room->setContentsMargins(0, 0, 0, 0);
    room->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    auto* people = new QLabel(room_);
    // A pixmap keeps the colours it was drawn with, so the symbol is drawn again at each
    // appearance change. Tying the callback to the label is enough, as it touches nothing else.
    const auto paintPeople = [people] {
        people->setPixmap(PopoverIcons::icon(QStringLiteral("person.3.fill"), ColorToken::Text, 14).pixmap(14, 14));
    };
    paintPeople();
    Theme::onAppearanceChange(people, paintPeople);
    titleRow->addWidget(people);
    roomTitle_ = plainLabel(QString(), 13, ColorToken::Text, room_, QFont::DemiBold);
    titleRow->addWidget(roomTitle_);
    titleRow->addStretch(1);
    disconnect_ = new QPushButton(QStringLiteral("Disconnect"), room_);
    disconnect_->setFont(Theme::font(11));
    connect(disconnect_, &QPushButton::clicked, this, [this] { state_.disconnectFromRoom(); });
    titleRow->addWidget(disconnect_);
    room->addLayout(titleRow);

    auto* card = new TintedPanel(ColorToken::Secondary, 0.12, 8, room_);
    card_ = card;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    cardColumn->setSpacing(2);
    // The title can hold a participant's name of any length, so it is shortened to one line; the
    // subtitle below wraps instead.
    cardTitle_ = elidedLabel(13, ColorToken::Secondary, card, QFont::Bold);
    cardSubtitle_ = plainLabel(QString(), 11, ColorToken::Secondary, card);
    cardSubtitle_->setWordWrap(true);
    cardColumn->addWidget(cardTitle_);
    cardColumn->addWidget(cardSubtitle_);
    room->addWidget(card);

    auto* mic = new QVBoxLayout;
    mic->setSpacing(4);
    auto* micRow = new QHBoxLayout;
    micRow->addWidget(plainLabel(QStringLiteral("Your mic"), 11, ColorToken::Secondary, room_));
    micRow->addStretch(1);
    micState_ = plainLabel(QString(), 11, ColorToken::Green, room_, QFont::Bold);
    micRow->addWidget(micState_);
    mic->addLayout(micRow);
    // The level is handed over once here; refresh() later tells the meter just whether the mic is
    // muted.
    meter_ = new MicLevelMeter(state_.micLevel(), room_);
    mic->addWidget(meter_);
    room->addLayout(mic);

    // A container of its own lets rebuildRows() empty and refill the list without touching the
    // rest of the room view.
    rows_ = new QWidget(room_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    room->addWidget(rows_);

    claim_ = new QPushButton(room_);
    claim_->setMinimumHeight(32);
    connect(claim_, &QPushButton::clicked, this, [this] {
        // Goes by what was last presented, so the click does what the button's label says. "Claim
        // mic" and "Take over claim" both end in claimMic().
        if (presented_.claimReleases)
            state_.releaseMic();
        else
            state_.claimMic();
    });
    room->addWidget(claim_);
    roomError_ = plainLabel(QString(), 11, ColorToken::Red, room_);
    roomError_->setWordWrap(true);
    room->addWidget(roomError_);
    bodyColumn->addWidget(room_);
    // While it opens or closes, the body is cut off at its growing edge, never squeezed.
    bodyBox_ = new ClipBox(body_, this);
    column->addWidget(bodyBox_);
    disclosure_ = new Disclosure(bodyBox_, 200, this);
    // The arrow is redrawn at each step of the movement, so it turns together with the opening
    // body.
    connect(disclosure_, &Disclosure::progressChanged, this, &RoomSection::paintChevron);

    using S = app::AppState;
    // The list needs signals of one and the same type. refresh() reads more values than these
    // signals name, such as the claim holder and the active speaker, so a change in those shows
    // with the next of these signals.
    for (auto signal : {&S::statusChanged, &S::roomChanged, &S::isMicMutedChanged, &S::lastErrorChanged,
                        &S::lastErrorCodeChanged})
        connect(&state_, signal, this, &RoomSection::refresh);
    // The balance unit in the caption is the one value refresh() takes from the account.
    if (auth_) connect(auth_, &AuthManager::userChanged, this, &RoomSection::refresh);
    // The chevron's pixmap and the level bars' resolved colours do not follow a switch by
    // themselves.
    Theme::onAppearanceChange(this, [this] {
        paintChevron();
        refresh();
    });
    // Has to come after disclosure_ is made, because the arrow's angle is read from it.
    paintChevron();
    refresh();
}

void RoomSection::setExpanded(bool expanded) {
    // Asking for the present state does nothing, so a listener that answers the signal by setting
    // the same value causes no loop.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    disclosure_->setOpen(expanded);
    // Runs after expanded_ is set, since the header's accessible description is taken from it. The
    // signal comes last, when the section already matches the new value.
    refresh();
    emit expandedChanged(expanded);
}

void RoomSection::paintChevron() {
    const QPixmap chevron = PopoverIcons::icon(QStringLiteral("chevron.right"), ColorToken::Muted, 10).pixmap(10, 10);
    chevron_->setPixmap(symbolPixmap(10, disclosure_->chevronRotation(), [&chevron](QPainter& painter) {
        // The source rectangle is in the pixmap's own pixels. On a screen with a scale of 2 the
        // picture can be 20 by 20 pixels, and all of it is drawn into the 10 by 10 target.
        painter.drawPixmap(QRectF(0, 0, 10, 10), chevron, QRectF(chevron.rect()));
    }));
}

// Reads everything afresh and fills both views, the hidden one too, so a switch between form and
// room shows current texts. It can be called at any time after construction and keeps no record of
// what changed.
void RoomSection::refresh() {
    RoomPresenter::Inputs in;
    in.status = state_.status();
    in.roomCode = state_.roomCode();
    in.room = state_.room();
    in.participantId = state_.participantId();
    in.youHaveClaim = state_.youHaveClaim();
    in.youAreLive = state_.youAreLive();
    in.claimHolder = state_.claimHolder();
    in.activeSpeaker = state_.activeSpeaker();
    in.isMicMuted = state_.isMicMuted();
    in.lastError = state_.lastError();
    in.lastErrorCode = state_.lastErrorCode();
    in.balanceUnit = auth_ ? auth_->balanceUnit() : QStringLiteral("credit");
    presented_ = RoomPresenter::make(in);
    const RoomPresenter& p = presented_;

    headerDot_->setVisible(p.headerStatus.has_value());
    headerText_->setVisible(p.headerStatus.has_value());
    headerDot_->setColor(p.headerDot);
    headerText_->setText(p.headerStatus.value_or(QString()));
    // The arrow is just a picture, so the open or closed state is also given in words for screen
    // readers.
    header_->setAccessibleDescription(expanded_ ? QStringLiteral("expanded") : QStringLiteral("collapsed"));

    // Exactly one of the two is shown; connecting already shows the room, with its Disconnect
    // button.
    form_->setVisible(!p.connectedView);
    room_->setVisible(p.connectedView);
    // setText() moves the cursor to the end. Comparing first leaves the cursor alone while someone
    // edits in the middle of a text that the state already holds.
    if (name_->text() != state_.displayName()) name_->setText(state_.displayName());
    if (code_->text() != state_.roomCode()) code_->setText(state_.roomCode());
    // The same error goes to a label in each view, and the visible view decides which one is seen.
    // The top-up button exists in the form alone.
    formError_->setVisible(p.error.has_value());
    formError_->setText(p.error.value_or(QString()));
    topUp_->setVisible(p.topUp);
    caption_->setText(p.caption);

    roomTitle_->setText(state_.roomCode());
    // The cast holds because the constructor stores a TintedPanel in card_; keep the two in step.
    static_cast<TintedPanel*>(card_)->setTint(p.card.color);
    // With a long name, the kept end saves " claimed the mic" from being cut, so the name is what
    // gets shortened.
    cardTitle_->setFullText(p.card.title, p.card.keptEnd);
    setColor(cardTitle_, p.card.color);
    cardSubtitle_->setText(p.card.subtitle);
    micState_->setText(p.micState);
    setColor(micState_, p.micColor);
    meter_->setMuted(state_.isMicMuted());
    rebuildRows();
    claim_->setText(p.claimLabel);
    setButtonStyle(claim_, p.claimReleases ? TaviButtonStyle::Primary : TaviButtonStyle::Secondary);
    // The icon's colour goes with the style chosen above: the accent's contrast colour on the
    // primary button, the secondary colour otherwise.
    setIcon(claim_, p.claimReleases ? QStringLiteral("hand.raised.slash") : QStringLiteral("hand.raised"),
            p.claimReleases ? ColorToken::OnAccent : ColorToken::Secondary, 14);
    roomError_->setVisible(p.error.has_value());
    roomError_->setText(p.error.value_or(QString()));
}

// Takes one of two ways: with the same people in the same states it moves the existing bars,
// otherwise it throws the list away and builds it again. Frequent level changes thus do not create
// widgets.
void RoomSection::rebuildRows() {
    // The same people in the same states: only the levels move.
    const auto sameRows = [](const QList<RoomPresenter::Row>& a, const QList<RoomPresenter::Row>& b) {
        // Order matters as well as content. Ann going from level 0.2 to 0.6 still counts as the
        // same; Ann gaining the claim, or two people changing places, does not.
        if (a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].id != b[i].id || a[i].label != b[i].label || a[i].isActive != b[i].isActive ||
                a[i].hasClaim != b[i].hasClaim)
                return false;
        return true;
    };
    // On the first call both lists can be empty and so equal. The count check still forces a build
    // then, or the heading and the waiting text would never appear.
    if (rowsLayout_->count() > 0 && sameRows(presented_.rows, shownRows_)) {
        const auto bars = rows_->findChildren<LevelBar*>();
        for (qsizetype i = 0; i < bars.size() && i < presented_.rows.size(); ++i) {
            // The bar holds a resolved colour and not a token, so it is set again even for
            // unchanged rows; this is how an appearance switch reaches it.
            bars[i]->setTint(resolve(presented_.rows[i].isActive ? ColorToken::Green : ColorToken::Accent));
            bars[i]->setLevel(presented_.rows[i].level);
        }
        shownRows_ = presented_.rows;
        return;
    }
    shownRows_ = presented_.rows;
    // Taking an item out of a layout deletes neither the item nor its widget, so both are released
    // here, the widget once control is back in the event loop. takeAt() returns null on an empty
    // layout, which ends the loop.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    rowsLayout_->addWidget(plainLabel(QStringLiteral("Participants"), 11, ColorToken::Secondary, rows_));
    // The heading is already in place, so the layout is not empty and the next call with no
    // participants can take the short way.
    if (shownRows_.isEmpty()) {
        rowsLayout_->addWidget(plainLabel(QString::fromUtf8(RoomPresenter::kWaiting), 11, ColorToken::Muted, rows_));
        return;
    }
    for (const RoomPresenter::Row& r : shownRows_) {
        auto* row = new QWidget(rows_);
        row->setObjectName(QStringLiteral("participant"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QLabel* name = plainLabel(r.label, 11, ColorToken::Text, row);
        name->setObjectName(QStringLiteral("name"));
        // One width for all names makes the level bars start at the same place in each row.
        name->setFixedWidth(110);
        name->setToolTip(plainToolTip(r.label));
        // Shortened by the label's own font, which plainLabel() has already set; measured with
        // another font the text could overrun the 110 px. The tool tip keeps the full label.
        name->setText(name->fontMetrics().elidedText(r.label, Qt::ElideRight, 110));
        line->addWidget(name);
        auto* bar = new LevelBar(resolve(r.isActive ? ColorToken::Green : ColorToken::Accent), row);
        bar->setLevel(r.level);
        // The stretch gives the bar all the width that the name, the hand and the badge leave
        // over.
        line->addWidget(bar, 1);
        // The claim and the live state are separate flags, so a row can show the hand, the badge,
        // both or neither.
        if (r.hasClaim) {
            auto* hand = new QLabel(row);
            hand->setObjectName(QStringLiteral("claim"));
            hand->setPixmap(PopoverIcons::icon(QStringLiteral("hand.raised.fill"), ColorToken::Orange, 10).pixmap(10, 10));
            hand->setToolTip(QStringLiteral("Manually claimed the mic"));
            line->addWidget(hand);
        }
        if (r.isActive) {
            auto* live = new LiveBadge(row);
            live->setObjectName(QStringLiteral("live"));
            line->addWidget(live);
        }
        rowsLayout_->addWidget(row);
    }
}

}  // namespace tz::popover
