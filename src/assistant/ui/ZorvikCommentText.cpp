/*
 * Shows a comment either as one compact label limited to a number of lines or as a column of
 * widgets, one for each parsed block. The constructor picks the form once from the content's
 * presentation. Text labels come from textLabel, which records them for later font changes and
 * routes their links through activateLink. The compact form keeps its parsed runs and fits them
 * again whenever the width, font, visibility or appearance changes, so text cut for a narrow width
 * returns when there is room. The helpers above the class do that fitting by laying out trial
 * documents.
 */
#include "assistant/ui/ZorvikCommentText.h"

#include "assistant/text/CommentHtml.h"
#include "assistant/text/ZorvikCommentMarkup.h"
#include "core/TaviTheme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tz {

namespace {

void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

// The bar at the leading edge of a quote.
class QuoteBar final : public QWidget {
public:
    explicit QuoteBar(QWidget* parent) : QWidget(parent) { setFixedWidth(3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = TaviTheme::secondary().current();
        c.setAlphaF(0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(rect(), 1, 1);
    }
};

// The square of a checkbox item: filled with a tick in the accent colour, or an empty outline.
class CheckSquare final : public QWidget {
public:
    CheckSquare(bool ticked, QWidget* parent) : QWidget(parent), ticked_(ticked) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 1 keeps the outline's stroke inside the widget, leaving a square from 1 to
        // 13 on both axes.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (ticked_) {
            p.setPen(Qt::NoPen);
            p.setBrush(TaviTheme::accent().current());
            p.drawRoundedRect(r, 3, 3);
            QPen pen(Qt::white, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // In the 14 by 14 widget the tick runs from (4, 7) down to (6, 10) and up to (10.5,
            // 4).
            p.drawPolyline(QPolygonF({{r.left() + 3, r.center().y()},
                                      {r.center().x() - 1, r.bottom() - 3},
                                      {r.right() - 2.5, r.top() + 3}}));
        } else {
            p.setPen(QPen(TaviTheme::secondary().current(), 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 3, 3);
        }
    }

private:
    bool ticked_;
};

// The rounded background of a code block.
class CodeFrame final : public QWidget {
public:
    explicit CodeFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = TaviTheme::text().current();
        c.setAlphaF(0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

QFont headingFont(int level) {
    const qreal size = level == 1 ? 17 : level == 2 ? 15 : level == 3 ? 13 : 11;
    return TaviTheme::font(size, QFont::DemiBold);
}

QFont codeFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    return f;
}

// A row: a leading item beside the text, aligned on the first line.
QWidget* row(QWidget* parent, QWidget* lead, QWidget* text, int spacing, Qt::Alignment leadAlignment) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    // Adding both widgets to this layout makes the row their parent, whatever parent they were
    // created with. The lead keeps its own width and the text takes the rest.
    h->addWidget(lead, 0, leadAlignment);
    h->addWidget(text, 1);
    return w;
}

// The first `characters` characters of `runs` (a surrogate pair is never split).
QList<CommentInlineRun> leadingRuns(const QList<CommentInlineRun>& runs, qsizetype characters) {
    QList<CommentInlineRun> out;
    for (const CommentInlineRun& run : runs) {
        if (characters <= 0) break;
        out.push_back(run);
        if (run.text.size() > characters) {
            qsizetype cut = characters;
            // The index is valid because the loop ends before a count below 1 gets here. A high
            // surrogate in last place would lose its partner, so it is dropped and the result is
            // one unit shorter.
            if (run.text[cut - 1].isHighSurrogate()) --cut;
            out.back().text.truncate(cut);
        }
        characters -= run.text.size();
    }
    return out;
}

// The most characters `lines` lines of text in `font` can show: lines as wide as
// the widest screen, filled with the narrowest of the common characters.
qsizetype charactersInLines(int lines, const QFont& font) {
    int widest = 0;
    for (const QScreen* screen : QGuiApplication::screens()) widest = std::max(widest, screen->availableGeometry().width());
    // With no screen to measure, a generous width stands in, so the estimate does not fall to
    // almost nothing.
    if (widest <= 0) widest = 4096;
    const QFontMetrics metrics(font);
    int narrowest = widest;
    for (QChar c : QStringLiteral(" .,'|!ijl:;"))
        narrowest = std::min(narrowest, std::max(1, metrics.horizontalAdvance(c)));
    return qsizetype(std::max(1, lines)) * (widest / narrowest + 1);
}

// The compact text's markup: links in the accent that reads as text in the current appearance.
QString compactHtml(const QList<CommentInlineRun>& runs) {
    return commentRunsHtml(runs, TaviTheme::accentText().current().name());
}

// `runs` laid out at `width` in `font`, as a word-wrapped label lays them out.
void layOut(QTextDocument& document, const QList<CommentInlineRun>& runs, const QFont& font, int width) {
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(compactHtml(runs));
    document.setTextWidth(width);
    (void)document.size();  // the lines are made when the size is asked for
}

int lineCount(const QTextDocument& document) {
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

// `runs` as they show in `lines` lines at `width`: whole when they fit, else cut
// after the last character that still leaves room for an ellipsis on the last line.
QList<CommentInlineRun> runsInLines(const QList<CommentInlineRun>& runs, int lines, const QFont& font, int width) {
    QTextDocument document;
    layOut(document, runs, font, width);
    const QTextBlock first = document.begin();
    QTextLayout* layout = first.layout();
    // Line positions count from the start of their own block, so the cut below only works for text
    // in a single block; text of several blocks is returned whole.
    if (!layout || first.next().isValid() || layout->lineCount() <= lines) return runs;
    const QTextLine last = layout->lineAt(lines - 1);
    // An offset in the laid-out text is used here as a count of characters in the runs, so the two
    // texts must correspond one to one. If the last allowed line starts at 40 and holds 38
    // characters, the first try keeps 78, the next 77.
    qsizetype cut = last.textStart() + last.textLength();
    // A few characters give way to the ellipsis; each try lays out no more than the lines shown.
    for (int tries = 0; cut > 0 && tries < 64; ++tries, --cut) {
        QList<CommentInlineRun> shortened = leadingRuns(runs, cut);
        // Trailing spaces go first, so "see the " becomes "see the…". A run left empty is removed
        // and the trimming goes on in the one before it.
        while (!shortened.isEmpty()) {
            QString& text = shortened.back().text;
            while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
            if (!text.isEmpty()) break;
            shortened.removeLast();
        }
        // The ellipsis is a run of its own, so it does not become part of a link or styled run
        // that was cut.
        shortened.push_back(CommentInlineRun{QStringLiteral("\u2026")});
        QTextDocument tried;
        layOut(tried, shortened, font, width);
        if (lineCount(tried) <= lines) return shortened;
    }
    // When no try fits, the text stays uncut and the label's maximum height, set in
    // fitCompactHeight, limits what shows.
    return runs;
}

}  // namespace

ZorvikCommentText::ZorvikCommentText(Content content, OpenWebUrl openUrl, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), openUrl_(std::move(openUrl)) {
    if (std::holds_alternative<Compact>(content_.presentation)) buildCompact();
    else buildFull();
}

// Headings keep the font of their level, and code labels keep theirs because they are not in
// labels_. Numbers and bullets follow the text. The compact text is fitted again because a new
// font changes the line breaks and line height.
void ZorvikCommentText::setTextFont(const QFont& font) {
    for (QLabel* label : labels_)
        if (!headingLabels_.contains(label)) label->setFont(font);
    for (QLabel* label : markerLabels_) label->setFont(font);
    fitCompactHeight();
}

// Does nothing in the full form or before the label exists. It starts from the stored runs each
// time, not from the label's text, which may already be cut.
void ZorvikCommentText::fitCompactHeight() {
    const auto* compact = std::get_if<Compact>(&content_.presentation);
    if (!compact || labels_.isEmpty()) return;
    QLabel* label = labels_.front();
    // Only what the lines can show is laid out: a long message costs no more than a short one.
    QList<CommentInlineRun> runs = leadingRuns(compactRuns_, charactersInLines(compact->lineLimit, label->font()));
    // Text that goes on past the last line ends it with an ellipsis, placed for the
    // width the text is shown at (not known before it shows).
    if (const int width = contentsRect().width(); width > 0 && isVisible())
        runs = runsInLines(runs, std::max(1, compact->lineLimit), label->font(), width);
    const QString html = compactHtml(runs);
    // Setting the text asks for a new layout, which can resize this widget and lead back here;
    // skipping equal text lets that come to rest.
    if (label->text() != html) label->setText(html);
    // A limit below 1 counts as one line. Three lines with a spacing of 16 allow 3 * 16 + 1 = 49
    // pixels.
    label->setMaximumHeight(std::max(1, compact->lineLimit) * label->fontMetrics().lineSpacing() + 1);
}

void ZorvikCommentText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCompactHeight();
}

// Fits made before the widget is visible leave out the ellipsis, so the text is fitted again here
// even if the width has not changed.
void ZorvikCommentText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitCompactHeight();
}

// A refused address calls neither callback. For an accepted one onOpenURL runs before the opener,
// and the result is true even when no opener was given.
bool ZorvikCommentText::activateLink(const QString& href) {
    if (!isOpenableCommentLink(href)) return false;
    if (content_.onOpenURL) content_.onOpenURL();
    if (openUrl_) openUrl_(QUrl(href));
    return true;
}

QLabel* ZorvikCommentText::textLabel(const QString& html, bool selectable) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // Links must not be opened by the label itself; they arrive through linkActivated, so
    // activateLink can check them first.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                              : Qt::LinksAccessibleByMouse);
    label->setText(html);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(label, &QLabel::linkActivated, this, [this](const QString& href) { activateLink(href); });
    labels_.push_back(label);
    return label;
}

// The order matters: fitCompactHeight reads compactRuns_ and the first entry of labels_, so the
// text is parsed and the label made before it is called.
void ZorvikCommentText::buildCompact() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString text = ZorvikCommentMarkup::compactText(content_.source, content_.links, content_.projectId);
    compactRuns_ = parseCommentInline(text);
    QLabel* label = textLabel(QString(), content_.allowsTextSelection);
    fitCompactHeight();
    // The link colour is written into the HTML, so a change of appearance needs the markup built
    // anew.
    TaviTheme::onAppearanceChange(this, [this] { fitCompactHeight(); });
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    blockCount_ = text.isEmpty() ? 0 : 1;
}

void ZorvikCommentText::buildFull() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    const auto blocks = ZorvikCommentMarkup::blocks(content_.source, content_.links, content_.projectId);
    blockCount_ = int(blocks.size());
    for (const auto& block : blocks) layout->addWidget(blockView(block));
}

// Returns one widget for the block, testing the kinds in turn; whatever matches none of them falls
// through to a plain paragraph label. Rows and frames own the labels placed in them, while labels_
// and markerLabels_ only point to them for later font changes.
QWidget* ZorvikCommentText::blockView(const ZorvikCommentBlock& block) {
    using B = ZorvikCommentBlock;
    const bool select = content_.allowsTextSelection;
    const QString html = commentRunsHtml(block.text);
    if (const auto* h = std::get_if<B::Heading>(&block.kind)) {
        auto* w = new QWidget(this);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, h->level <= 2 ? 3 : 1, 0, 0);
        QLabel* label = textLabel(html, select);
        label->setFont(headingFont(h->level));
        // textLabel has already put this label in labels_; listing it here too is what makes
        // setTextFont pass over it.
        headingLabels_.push_back(label);
        v->addWidget(label);
        return w;
    }
    if (const auto* n = std::get_if<B::Numbered>(&block.kind)) {
        auto* number = new QLabel(QString::number(n->number) + u'.', this);
        number->setTextFormat(Qt::PlainText);
        QFont f = number->font();
        f.setStyleHint(QFont::Monospace);
        number->setFont(f);
        // Markers are kept apart from labels_ so they can follow the text font without being taken
        // for text labels.
        markerLabels_.push_back(number);
        return row(this, number, textLabel(html, select), 7, Qt::AlignTop);
    }
    if (const auto* c = std::get_if<B::Checkbox>(&block.kind)) {
        // A ticked item is struck through and dimmed. The tags go around the finished HTML, so
        // links and styles inside it remain.
        QLabel* label = textLabel(c->ticked ? QStringLiteral("<s>") + html + QStringLiteral("</s>") : html, select);
        setTextColor(label, c->ticked ? TaviTheme::secondary().current() : TaviTheme::text().current());
        auto* box = new CheckSquare(c->ticked, this);
        box->setContentsMargins(0, 2, 0, 0);
        auto* w = row(this, box, label, 7, Qt::AlignTop);
        w->layout()->setAlignment(box, Qt::AlignTop);
        return w;
    }
    if (std::holds_alternative<B::Bullet>(block.kind)) {
        auto* dot = new QLabel(QStringLiteral("•"), this);
        dot->setTextFormat(Qt::PlainText);
        markerLabels_.push_back(dot);
        return row(this, dot, textLabel(html, select), 7, Qt::AlignTop);
    }
    if (std::holds_alternative<B::Quote>(block.kind)) {
        QLabel* label = textLabel(html, select);
        setTextColor(label, TaviTheme::secondary().current());
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(new QuoteBar(w));
        h->addWidget(label, 1);
        return w;
    }
    if (std::holds_alternative<B::Code>(block.kind)) {
        auto* frame = new CodeFrame(this);
        auto* v = new QVBoxLayout(frame);
        v->setContentsMargins(8, 8, 8, 8);
        auto* scroll = new QScrollArea(frame);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QLabel { background: transparent; }"));
        // This label is made directly, not by textLabel: plain text shows markup characters as
        // they are, setTextFont leaves the fixed-width font alone, and the code can be selected
        // whatever allowsTextSelection says.
        auto* code = new QLabel(block.rawText, scroll);
        code->setTextFormat(Qt::PlainText);
        code->setFont(codeFont());
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setAutoFillBackground(false);
        scroll->setWidget(code);
        // The label does not wrap, so its height hint covers the lines of the code as written, and
        // the block shows in full height without vertical scrolling. The font has to be set before
        // this, since the hint depends on it.
        scroll->setFixedHeight(code->sizeHint().height());
        v->addWidget(scroll);
        return frame;
    }
    if (std::holds_alternative<B::Rule>(block.kind)) {
        auto* w = new QWidget(this);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 3, 0, 3);
        auto* line = new QFrame(w);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(TaviTheme::border().current().name()));
        v->addWidget(line);
        return w;
    }
    if (std::holds_alternative<B::Empty>(block.kind)) {
        // With the layout's spacing of 5 on either side, an empty block between two others leaves
        // 5 + 3 + 5 = 13 pixels.
        auto* w = new QWidget(this);
        w->setFixedHeight(3);
        return w;
    }
    return textLabel(html, select);  // paragraph
}

}  // namespace tz
