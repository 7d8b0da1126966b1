/*
 * Builds the foldable meeting cost section: a header with the live total, controls for an active
 * count, and a set-up form for when none is active. User input goes to the counter, whose
 * `changed` signal runs refresh(), and that copies the counter's state back into the widgets.
 * Signal blockers there stop this copy from being taken for new input. Between changes a 250 ms
 * timer updates the total alone, and it runs only while the section is visible and the count is
 * neither paused nor finished.
 */
#include "meetings/MeetingCostSection.h"

#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "meetings/MeetingCostSymbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace tz::meetings {

namespace {
const QStringList kCurrencies{QStringLiteral("EUR"), QStringLiteral("USD"), QStringLiteral("GBP"),
                              QStringLiteral("CHF")};

// A small filled circle: red while counting, orange while paused.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    void setPaused(bool paused) {
        paused_ = paused;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(paused_ ? QColor(0xFF, 0x95, 0x00) : QColor(0xFF, 0x3B, 0x30));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool paused_ = false;
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Resolves the colour at the time of the call, so it has to be applied again after the appearance
// changes; refresh() does that. Both roles are set because widgets differ in which one they draw
// their text with.
void setColor(QWidget* widget, const DynamicColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color.current());
    palette.setColor(QPalette::Text, color.current());
    widget->setPalette(palette);
}
}  // namespace

MeetingCostSection::MeetingCostSection(MeetingCostCounter& counter, QWidget* parent)
    : QWidget(parent), counter_(counter) {
    timeline_.setInterval(250);
    timeline_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early: never more than 4 a second
    connect(&timeline_, &QTimer::timeout, this, &MeetingCostSection::refreshTotal);
    // A switch between light and dark that leaves the desktop's palette as it was reaches the widgets only here.
    TaviTheme::onAppearanceChange(this, [this] { refresh(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Header: title, status dot, total and chevron; the whole row folds the body.
    header_ = new QWidget(this);
    header_->setToolTip(QStringLiteral("Count what a meeting costs, to the second"));
    header_->setCursor(Qt::PointingHandCursor);
    // The labels inside the row leave mouse clicks unhandled, so these pass up to the header,
    // where the filter sees them.
    header_->installEventFilter(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    auto* title = plainLabel(QStringLiteral("Meeting cost"), header_);
    title->setFont(TaviTheme::font(11));
    // The object name is a colour tag: refresh() looks for labels named `secondary` or `muted` and
    // colours them. A label without such a name has to be coloured separately, as is done for
    // total_.
    title->setObjectName(QStringLiteral("secondary"));
    headerRow->addWidget(title);
    dot_ = new StatusDot(header_);
    headerRow->addWidget(dot_);
    headerRow->addStretch(1);
    total_ = plainLabel(QString(), header_);
    QFont totalFont = TaviTheme::font(11, QFont::Bold);
    total_->setFont(totalFont);
    headerRow->addWidget(total_);
    chevron_ = new QLabel(header_);
    chevron_->setFixedSize(12, 12);
    headerRow->addWidget(chevron_);
    column->addWidget(header_);

    // Running controls.
    running_ = new QWidget(this);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(6);
    pause_ = new QPushButton(running_);
    panelToggle_ = new QPushButton(running_);
    end_ = new QPushButton(QStringLiteral("End"), running_);
    setDestructive(end_, true);
    for (QPushButton* button : {pause_, panelToggle_, end_}) button->setFont(TaviTheme::font(11));
    runningRow->addWidget(pause_);
    runningRow->addWidget(panelToggle_);
    runningRow->addStretch(1);
    runningRow->addWidget(end_);
    column->addWidget(running_);
    connect(pause_, &QPushButton::clicked, this, [this] { counter_.togglePause(); });
    connect(panelToggle_, &QPushButton::clicked, this, [this] {
        if (counter_.isPanelVisible())
            counter_.hidePanel();
        else
            counter_.showPanel();
    });
    connect(end_, &QPushButton::clicked, this, [this] { counter_.stop(); });

    // Set-up of the next count.
    setUp_ = new QWidget(this);
    auto* setUpColumn = new QVBoxLayout(setUp_);
    setUpColumn->setContentsMargins(0, 0, 0, 0);
    setUpColumn->setSpacing(8);

    auto* rowOne = new QHBoxLayout;
    rowOne->setSpacing(6);
    auto* peopleIcon = new QLabel(setUp_);
    peopleIcon->setPixmap(costSymbolPixmap(QStringLiteral("person.2.fill"), TaviTheme::text().current(), 14));
    rowOne->addWidget(peopleIcon);
    people_ = new QSpinBox(setUp_);
    people_->setRange(static_cast<int>(MeetingCostCounter::minParticipants),
                      static_cast<int>(MeetingCostCounter::maxParticipants));
    people_->setToolTip(QStringLiteral("People in the meeting"));
    rowOne->addWidget(people_);
    auto* times = plainLabel(QStringLiteral("×"), setUp_);
    times->setObjectName(QStringLiteral("muted"));
    rowOne->addWidget(times);
    salary_ = new QLineEdit(setUp_);
    salary_->setPlaceholderText(QStringLiteral("80.000"));
    salary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    salary_->setFixedWidth(76);
    salary_->setToolTip(QStringLiteral("Average gross annual salary of one person"));
    rowOne->addWidget(salary_);
    currency_ = new QComboBox(setUp_);
    // The item shows the symbol and carries the code as its data. The handler for a choice and
    // refresh() both go by the data, so the shown text can change without affecting what is
    // stored.
    for (const QString& code : kCurrencies) currency_->addItem(MeetingCostCounter::symbol(code), code);
    currency_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    rowOne->addWidget(currency_);
    auto* perYear = plainLabel(QStringLiteral("/yr each"), setUp_);
    perYear->setFont(TaviTheme::font(11));
    perYear->setObjectName(QStringLiteral("secondary"));
    rowOne->addWidget(perYear);
    rowOne->addStretch(1);
    setUpColumn->addLayout(rowOne);

    hourly_ = plainLabel(QString(), setUp_);
    hourly_->setWordWrap(true);
    hourly_->setFont(TaviTheme::font(10));
    hourly_->setObjectName(QStringLiteral("muted"));
    setUpColumn->addWidget(hourly_);

    auto* rowThree = new QHBoxLayout;
    rowThree->setSpacing(8);
    startsWithRecording_ = new QCheckBox(QStringLiteral("Start with meeting recordings"), setUp_);
    startsWithRecording_->setFont(TaviTheme::font(11));
    startsWithRecording_->setToolTip(QStringLiteral("Count automatically while Tavi records a meeting"));
    rowThree->addWidget(startsWithRecording_);
    rowThree->addStretch(1);
    start_ = new QPushButton(setUp_);
    setButtonStyle(start_, TaviButtonStyle::Primary);
    rowThree->addWidget(start_);
    setUpColumn->addLayout(rowThree);

    // A widget of its own, so that refresh() can hide the label and the button together when there
    // is no finished count.
    lastMeetingRow_ = new QWidget(setUp_);
    auto* rowFour = new QHBoxLayout(lastMeetingRow_);
    rowFour->setContentsMargins(0, 0, 0, 0);
    rowFour->setSpacing(6);
    lastMeeting_ = plainLabel(QString(), lastMeetingRow_);
    lastMeeting_->setFont(TaviTheme::font(10));
    lastMeeting_->setObjectName(QStringLiteral("muted"));
    rowFour->addWidget(lastMeeting_);
    rowFour->addStretch(1);
    clear_ = new QPushButton(QStringLiteral("Clear"), lastMeetingRow_);
    rowFour->addWidget(clear_);
    setUpColumn->addWidget(lastMeetingRow_);
    column->addWidget(setUp_);
    // Extra height goes below the body, so the header stays at the top.
    column->setAlignment(Qt::AlignTop);

    // The comparison skips a value the counter already holds, which would otherwise be stored and
    // announced again.
    connect(people_, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != counter_.participants()) counter_.setParticipants(value);
    });
    connect(salary_, &QLineEdit::editingFinished, this, &MeetingCostSection::commitSalary);
    // `activated` fires for a choice made by the user, not for setCurrentIndex(), so no comparison
    // with the counter is needed here.
    connect(currency_, &QComboBox::activated, this,
            [this](int index) { counter_.setCurrencyCode(currency_->itemData(index).toString()); });
    connect(startsWithRecording_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != counter_.startsWithRecording()) counter_.setStartsWithRecording(on);
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        // Losing the focus makes the field emit editingFinished, so a salary still being typed is
        // committed before the count takes its rate. A click on a button does not move the focus
        // on every platform.
        salary_->clearFocus();
        counter_.start();
    });
    connect(clear_, &QPushButton::clicked, this, [this] { counter_.dismiss(); });
    connect(&counter_, &MeetingCostCounter::changed, this, &MeetingCostSection::refresh);

    refresh();
}

void MeetingCostSection::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
}

bool MeetingCostSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        setExpanded(!expanded_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The timer stands still while the section is hidden, so the total may be out of date; refresh()
// updates it and starts the timer again if a count is running. The widget already counts as
// visible when this event arrives.
void MeetingCostSection::showEvent(QShowEvent*) {
    refresh();
}

void MeetingCostSection::hideEvent(QHideEvent*) {
    // refresh() still runs on `changed` while the section is hidden, but its visibility test keeps
    // the timer off.
    timeline_.stop();
}

// The colours of labels and symbols follow the desktop when its appearance changes.
void MeetingCostSection::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) refresh();
    QWidget::changeEvent(event);
}

// Runs when Return is pressed or the field loses the focus. With a German locale `80.000` loses
// its point and reads as 80000. An entry of 5000 is accepted but raised to the counter's minimum
// of 10000, and text that is not a number leaves the salary as it was.
void MeetingCostSection::commitSalary() {
    const QLocale locale;
    // Grouping is optional when typing, also as plain spaces where the locale groups with a no-break space.
    QString text = salary_->text();
    text.remove(locale.groupSeparator());
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (ok && std::isfinite(value)) counter_.setAnnualSalary(value);
    // The field shows what the counter keeps (also after a refused entry).
    salary_->setText(QLocale().toString(counter_.annualSalary(), 'f', 0));
    refresh();
}

// Also the slot of the timer, so it touches one label and leaves the rest to refresh(). A finished
// count gives the same total at whatever moment it is asked, as the counter reads it at its end.
void MeetingCostSection::refreshTotal() {
    const bool hasMeter = counter_.meter().has_value();
    total_->setVisible(hasMeter);
    if (hasMeter) total_->setText(counter_.format(counter_.cost(counter_.clock().now()), 2));
}

// Brings the widgets in line with the counter after construction, on `changed`, on show, on
// folding and when the appearance changes. One action can run it several times, since start() and
// stop() on the counter emit more than once, so repeating it must give the same result.
void MeetingCostSection::refresh() {
    const bool active = counter_.isActive();
    const bool paused = counter_.isPaused();
    const bool finished = counter_.isFinished();

    // Colours follow the appearance at every refresh.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("secondary")) setColor(label, TaviTheme::secondary());
        if (label->objectName() == QLatin1String("muted")) setColor(label, TaviTheme::muted());
    }
    setColor(total_, active ? TaviTheme::accentText() : TaviTheme::secondary());

    dot_->setVisible(active);
    static_cast<StatusDot*>(dot_)->setPaused(paused);
    refreshTotal();
    chevron_->setPixmap(costSymbolPixmap(QStringLiteral("chevron.right"), TaviTheme::muted().current(), 12,
                                         expanded_ ? 90 : 0));

    running_->setVisible(expanded_ && active);
    // A finished count is not active, so the set-up form comes back as soon as a count ends,
    // together with the row for the last meeting.
    setUp_->setVisible(expanded_ && !active);

    pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    pause_->setIcon(costSymbolPixmap(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
                                     TaviTheme::secondary().current(), 14));
    const bool panelVisible = counter_.isPanelVisible();
    panelToggle_->setText(panelVisible ? QStringLiteral("Hide counter") : QStringLiteral("Show counter"));
    panelToggle_->setIcon(costSymbolPixmap(panelVisible ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                           TaviTheme::secondary().current(), 14));
    end_->setIcon(costSymbolPixmap(QStringLiteral("stop.fill"), TaviTheme::error().current(), 14));

    // Setting the value would fire valueChanged; the blocker keeps that from reaching the input
    // handler. The cast fits an int, as the counter bounds the number to 500.
    if (people_->value() != counter_.participants()) {
        const QSignalBlocker block(people_);
        people_->setValue(static_cast<int>(counter_.participants()));
    }
    // Text in a focused field is left alone, or a `changed` signal from elsewhere would overwrite
    // what is being typed. After Return the focus stays in the field, which is why commitSalary()
    // sets the text itself.
    if (!salary_->hasFocus()) salary_->setText(QLocale().toString(counter_.annualSalary(), 'f', 0));
    // A stored code outside the menu selects none of its items.
    const int currencyIndex = currency_->findData(counter_.currencyCode());
    // findData() gives -1 for such a code, and setCurrentIndex(-1) clears the selection. The
    // stored code stays until the user picks an item.
    if (currency_->currentIndex() != currencyIndex) {
        const QSignalBlocker block(currency_);
        currency_->setCurrentIndex(currencyIndex);
    }
    if (startsWithRecording_->isChecked() != counter_.startsWithRecording()) {
        const QSignalBlocker block(startsWithRecording_);
        startsWithRecording_->setChecked(counter_.startsWithRecording());
    }
    hourly_->setText(QStringLiteral("Average annual salary, plus 25 % employer costs = ") +
                     counter_.format(counter_.rate().perPersonHourly(), 0) + QStringLiteral("/h per person"));
    // The currency symbol in bold before the title, drawn as the button's icon.
    const QString symbol = MeetingCostCounter::symbol(counter_.currencyCode());
    // White on the themed primary button; the button's own text colour elsewhere.
    const QColor symbolColor =
        hasTaviAppearance(start_) ? QColor(Qt::white) : start_->palette().color(QPalette::ButtonText);
    if (symbol != startSymbol_ || symbolColor != startSymbolColor_) {
        startSymbol_ = symbol;
        startSymbolColor_ = symbolColor;
        const QFont font = TaviTheme::font(12, QFont::Bold);
        const QFontMetricsF metrics(font);
        // Rounded up so that the text is not cut off by a fraction of a pixel. The size is in
        // logical pixels: 8 × 15 at a ratio of 2 makes a pixmap of 16 × 30 device pixels, and
        // setting the ratio on it lets the painter work in logical coordinates.
        const QSize size(qCeil(metrics.horizontalAdvance(symbol)), qCeil(metrics.height()));
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(symbolColor);
        painter.drawText(QRectF(QPointF(0, 0), QSizeF(size)), Qt::AlignCenter, symbol);
        // The painter has to be finished before the icon takes a copy of the pixmap it draws on.
        painter.end();
        start_->setIcon(QIcon(pixmap));
        start_->setIconSize(size);
    }
    start_->setText(finished ? QStringLiteral("New") : QStringLiteral("Start"));
    lastMeetingRow_->setVisible(finished);
    // Passing the current moment works here because the counter puts the end moment of a finished
    // count in its place.
    if (finished) {
        lastMeeting_->setText(QStringLiteral("Last meeting: ") +
                              MeetingCostCounter::elapsedString(counter_.elapsed(counter_.clock().now())) +
                              QStringLiteral(" · ") + QString::number(counter_.participants()) +
                              QStringLiteral(" people"));
    }

    // A paused count does not grow and a hidden section is not seen, so neither needs ticks. A
    // running timer is not started again, because start() would begin its 250 ms anew and frequent
    // refreshes could keep putting off the next tick.
    const bool run = isVisible() && active && !paused;
    if (run && !timeline_.isActive())
        timeline_.start();
    else if (!run)
        timeline_.stop();
}

}  // namespace tz::meetings
