/*
 * Turns styled runs into one div, wrapping each run separately in the tags its style bits and link
 * call for. Anchors are written whatever their scheme; isOpenableCommentLink tests that
 * separately.
 */
#include "assistant/text/CommentHtml.h"

#include <QUrl>

namespace tz {

namespace {

QString escapeText(const QString& text) {
    // Escaping comes before the line breaks, or the br tags would be escaped too.
    QString out = text.toHtmlEscaped();
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\n', QStringLiteral("<br>"));
    return out;
}

}  // namespace

QString commentRunsHtml(const QList<CommentInlineRun>& runs, const QString& linkColor) {
    QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
    for (const auto& run : runs) {
        QString piece = escapeText(run.text);
        // Tags nest from the inside out: code, s, i, b, then the anchor. Styles 3, Emphasis with
        // Strong, puts i inside b.
        if (run.styles & CommentInlineRun::Code)
            piece = QStringLiteral("<code style=\"font-family:monospace\">") + piece + QStringLiteral("</code>");
        if (run.styles & CommentInlineRun::Strikethrough) piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
        if (run.styles & CommentInlineRun::Emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.styles & CommentInlineRun::Strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.link) {
            const QString style = linkColor.isEmpty() ? QString()
                                                      : QStringLiteral(" style=\"color:%1\"").arg(linkColor.toHtmlEscaped());
            piece = QStringLiteral("<a href=\"") + run.link->toHtmlEscaped() + u'"' + style + u'>' + piece +
                    QStringLiteral("</a>");
        }
        html += piece;
    }
    html += QStringLiteral("</div>");
    return html;
}

bool isOpenableCommentLink(const QString& href) {
    const QUrl url(href);
    // A relative address such as page.html can be valid but has an empty scheme, so the comparison
    // below refuses it.
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace tz
