#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmark.h>

namespace tz::test {

// A note parsed with the CommonMark reference parser, flattened into one line
// per node ("paragraph", "strong", "text:<literal>", "image:<url>", …) in
// document order, so tests can compare what a reader sees.
inline QStringList markdownOutline(const QByteArray& markdown) {
    cmark_node* document = cmark_parse_document(markdown.constData(), static_cast<size_t>(markdown.size()),
                                                CMARK_OPT_DEFAULT);
    QStringList lines;
    cmark_iter* iter = cmark_iter_new(document);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter);
        const QString type = QString::fromUtf8(cmark_node_get_type_string(node));
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                break;
            case CMARK_NODE_TEXT: {
                // The parser splits a run of text at escapes and brackets: join it again.
                const QString literal = QString::fromUtf8(cmark_node_get_literal(node));
                cmark_node* previous = cmark_node_previous(node);
                if (previous && cmark_node_get_type(previous) == CMARK_NODE_TEXT && !lines.isEmpty())
                    lines.last() += literal;
                else
                    lines << "text:" + literal;
                break;
            }
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                lines << type + ":" + QString::fromUtf8(cmark_node_get_literal(node));
                break;
            case CMARK_NODE_IMAGE:
            case CMARK_NODE_LINK:
                lines << type + ":" + QString::fromUtf8(cmark_node_get_url(node));
                break;
            case CMARK_NODE_HEADING:
                lines << type + QString::number(cmark_node_get_heading_level(node));
                break;
            default:
                lines << type;
        }
    }
    cmark_iter_free(iter);
    cmark_node_free(document);
    return lines;
}

}  // namespace tz::test
