/*
 * Builds one row of the conversation from a message: a rounded bubble with the text, the
 * attachments and a footer with author and time. All content is set in the constructor; afterwards
 * only the attachment views change. An image attachment starts a load, shows a spinner meanwhile,
 * and ends on the picture or, if the load fails, on the file label. Background colours are asked
 * for at each paint, while the footer's colour and the file symbol are fixed when built.
 */
#include "assistant/ui/AssistantConversationBubble.h"

#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskSymbols.h"
#include "assistant/ui/PreviewImage.h"
#include "core/TaviTheme.h"
#include "platform/UrlGate.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace tz {

namespace {

QColor alpha(QColor c, qreal a) {
    c.setAlphaF(a);
    return c;
}

// Changes a copy of the widget's palette, so its other colours stay. WindowText is the role a
// QLabel draws its text with.
void setColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// A rounded rectangle behind the children: fill and an optional outline.
class RoundedBackground final : public QWidget {
public:
    // Both colours are functions, called at each paint, so a theme change shows with the next
    // repaint. The outline function may be empty, which means no outline.
    RoundedBackground(std::function<QColor()> fill, std::function<std::optional<QColor>()> outline, qreal radius,
                      QWidget* parent)
        : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side, so the outline, 1 wide, lies wholly inside the widget
        // and is not cut off at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(fill_());
        // An empty std::function throws when called, so it is tested first. A function that
        // returns nothing also leaves the outline out.
        if (auto o = outline_ ? outline_() : std::nullopt) p.setPen(QPen(*o, 1));
        else p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, radius_, radius_);
    }

private:
    std::function<QColor()> fill_;
    std::function<std::optional<QColor>()> outline_;
    qreal radius_;
};

// An image scaled to fit its height limit and the width it gets, clipped to rounded corners.
class RoundedImage final : public QLabel {
public:
    explicit RoundedImage(QWidget* parent) : QLabel(parent) {}
    void setImage(const QImage& image) {
        image_ = image;
        // The size hint goes from 0 by 0 to the picture's size, so the layout has to ask again; a
        // repaint alone would not give it room.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        if (image_.isNull()) return {0, 0};
        // At most 180 high and never enlarged: 800 by 400 becomes 360 by 180, while 100 by 50
        // stays as it is.
        const qreal h = std::min<qreal>(180, image_.height());
        return QSize(int(image_.width() * h / image_.height()), int(h));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        if (image_.isNull()) return 0;
        // The smallest of the limit, the picture's own height and the height that fits the width.
        // For 800 by 400, a width of 200 gives 100; a width of 600 would give 300 and is held at
        // 180. The null test above also keeps the division from a zero width.
        return int(std::min<qreal>({180.0, qreal(image_.height()), w * qreal(image_.height()) / image_.width()}));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF size = image_.size();
        size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
        // The picture sits at the top left, with spare room to the right or below. The clip
        // follows this rectangle and not the widget, so the rounded corners lie on the picture
        // itself.
        const QRectF target(0, 0, size.width(), size.height());
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

}  // namespace

// Builds all three pages at once and then only switches between them. Without a loader it uses
// loadPreviewImage; a caller can pass its own to get pictures from elsewhere.
AssistantConversationAttachmentView::AssistantConversationAttachmentView(AssistantConversationAttachment attachment,
                                                                         OpenWebUrl openUrl, ImageLoader loadImage,
                                                                         QWidget* parent)
    : QWidget(parent), attachment_(std::move(attachment)), openUrl_(std::move(openUrl)),
      loadImage_(loadImage ? std::move(loadImage) : ImageLoader(loadPreviewImage)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(attachment_.fileName);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    // The file label: the symbol and the name on a light rounded rectangle.
    auto* labelBox = new RoundedBackground([] { return alpha(TaviTheme::text().current(), 0.06); }, {}, 7, this);
    auto* row = new QHBoxLayout(labelBox);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(5);
    auto* icon = new QLabel(labelBox);
    icon->setPixmap(askSymbolPixmap(symbolName(), TaviTheme::secondary().current(), 13, devicePixelRatioF()));
    auto* name = new QLabel(labelBox);
    // File names are shown literally; otherwise QLabel could take one that looks like markup for
    // rich text.
    name->setTextFormat(Qt::PlainText);
    name->setFont(TaviTheme::font(11));
    // Measured with the label's font, so the font must be set before. Names wider than 260 pixels
    // lose their middle, which keeps the start and the extension; the tool tip has the full name.
    name->setText(QFontMetrics(name->font()).elidedText(attachment_.fileName, Qt::ElideMiddle, 260));
    row->addWidget(icon);
    row->addWidget(name);
    row->addStretch();
    label_ = labelBox;
    stack->addWidget(label_);

    auto* spinnerBox = new QWidget(this);
    spinnerBox->setFixedHeight(80);
    auto* sl = new QHBoxLayout(spinnerBox);
    sl->addWidget(new ActivityIndicator(16, spinnerBox), 0, Qt::AlignCenter);
    stack->addWidget(spinnerBox);

    image_ = new RoundedImage(this);
    stack->addWidget(image_);
    // The order gives the indexes for showPage: 0 the label, 1 the spinner, 2 the picture.
    pages_ = {label_, spinnerBox, image_};

    showPage(0);
    // Other kinds stay on the label and load nothing.
    if (attachment_.kind == QLatin1String("image")) {
        state_ = State::Loading;
        showPage(1);
        // The preview address is used when there is one, else the file itself. A click still opens
        // the file's address.
        const QUrl source = attachment_.previewUrl.value_or(attachment_.url);
        tasks_.start("preview", [this, source](std::stop_token stop) { return load(source, stop); });
    }
}

// The load works on this view's members and pages, so the tasks are shut down before any of them
// is destroyed.
AssistantConversationAttachmentView::~AssistantConversationAttachmentView() { tasks_.shutdown(); }

// Address and token are taken by value because the coroutine outlives the call that starts it.
QCoro::Task<void> AssistantConversationAttachmentView::load(QUrl url, std::stop_token stop) {
    QImage image;
    try {
        image = co_await loadImage_(url, stop);
    } catch (...) {
        image = QImage();
    }
    // Checked after the wait and before any member is touched: a stopped load leaves state and
    // pages alone.
    if (stop.stop_requested()) co_return;
    if (image.isNull()) {
        showLabel();
        co_return;
    }
    // The cast holds because the constructor puts nothing but a RoundedImage into image_. The
    // picture is set before its page is shown, so the page never appears empty.
    static_cast<RoundedImage*>(image_)->setImage(image);
    state_ = State::Image;
    showPage(2);
}

void AssistantConversationAttachmentView::showPage(int index) {
    // Only the page shown takes room.
    for (int i = 0; i < int(pages_.size()); ++i) pages_[i]->setVisible(i == index);
    updateGeometry();
}

void AssistantConversationAttachmentView::showLabel() {
    state_ = State::Label;
    showPage(0);
}

QString AssistantConversationAttachmentView::labelText() const { return attachment_.fileName; }

QString AssistantConversationAttachmentView::symbolName() const {
    return attachment_.kind == QLatin1String("video") ? QStringLiteral("film") : QStringLiteral("paperclip");
}

void AssistantConversationAttachmentView::activate() {
    // Needs both a web address and an opener; with either missing, a click does nothing.
    if (platform::UrlGate::isWebAddress(attachment_.url) && openUrl_) openUrl_(attachment_.url);
}

void AssistantConversationAttachmentView::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the view, so a press can be cancelled by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

QString AssistantConversationBubble::timeOfDay(double createdAt) {
    // Only times a date can hold: anything else (not finite, or beyond the milliseconds
    // a 64-bit count holds) would not even convert.
    if (!(std::fabs(createdAt) < 0x1p63)) return {};
    // The negated comparison above also turns away NaN, which fails every comparison, so this cast
    // is always in range. Fractions of a millisecond are dropped.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(createdAt));
    if (!when.isValid()) return {};
    // Hours and minutes in the user's locale.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Takes out the seconds with the separator before them: "h:mm:ss AP" becomes "h:mm AP". A
    // format without seconds is left unchanged.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return QLocale().toString(when.time(), format.trimmed());
}

QString AssistantConversationBubble::shownText(const AssistantConversationMessage& message) {
    const QString text = displayedText(message);
    // The placeholder stands in only while the message is pending and has no text. Partial text is
    // shown as it is, and a finished empty message stays empty.
    if (message.pending && text.isEmpty()) return kPreparing;
    return text;
}

AssistantConversationBubble::AssistantConversationBubble(const AssistantConversationMessage& message,
                                                         std::optional<QString> projectId, OpenWebUrl openUrl,
                                                         AssistantConversationAttachmentView::ImageLoader loadImage,
                                                         QWidget* parent)
    : QWidget(parent), id_(message.id) {
    const bool user = message.role == AssistantConversationMessage::Role::User;
    auto* rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);

    // The flag is captured by value, since the function runs at each paint, long after the
    // constructor has returned.
    bubble_ = new RoundedBackground(
        [user] { return user ? TaviTheme::blueWash().current() : TaviTheme::paper().current(); },
        [] { return std::optional<QColor>(TaviTheme::border().current()); }, 12, this);
    bubble_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(6);

    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    // Decided once, here: a bubble built for a pending message keeps its spinner, so the finished
    // message needs a new bubble.
    if (message.pending) {
        spinner_ = new ActivityIndicator(12, bubble_);
        top->addWidget(spinner_, 0, Qt::AlignTop);
    }
    ZorvikCommentText::Content content;
    content.source = shownText(message);
    content.links = message.links.value_or(QList<ZorvikRichTextLink>());
    content.projectId = std::move(projectId);
    content.presentation = ZorvikCommentText::Full{};
    content.allowsTextSelection = true;
    // openUrl is copied and not moved, because the attachments below still need it. projectId is
    // moved, as nothing reads it afterwards.
    text_ = new ZorvikCommentText(std::move(content), openUrl, bubble_);
    text_->setTextFont(TaviTheme::font(13));
    top->addWidget(text_, 1);
    column->addLayout(top);

    for (const auto& attachment : message.attachments) {
        auto* view = new AssistantConversationAttachmentView(attachment, openUrl, loadImage, bubble_);
        attachments_.push_back(view);
        column->addWidget(view, 0, Qt::AlignLeft);
    }

    footer_ = new QLabel(bubble_);
    footer_->setTextFormat(Qt::PlainText);
    footer_->setFont(TaviTheme::font(10));
    const QString time = timeOfDay(message.createdAt);
    // An unusable time gives an empty text, and then the name stands alone without the two spaces.
    footer_->setText(time.isEmpty() ? message.authorName : message.authorName + QStringLiteral("  ") + time);
    setColor(footer_, TaviTheme::secondary().current());
    column->addWidget(footer_);

    // The user's bubble lies to the right, others to the left. The fixed 44 stays free on the
    // opposite side at any width, and the stretch of 100 to 1 gives the bubble nearly all the
    // rest.
    if (user) {
        rowLayout->addSpacing(44);
        rowLayout->addStretch(1);
        rowLayout->addWidget(bubble_, 100);
    } else {
        rowLayout->addWidget(bubble_, 100);
        rowLayout->addStretch(1);
        rowLayout->addSpacing(44);
    }
}

}  // namespace tz
