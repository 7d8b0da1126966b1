#pragma once

#include "account/AccountModel.h"
#include "assistant/text/CommentInline.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tz {

// One parsed line-level block of a comment.
struct ZorvikCommentBlock {
    struct Heading { int level; bool operator==(const Heading&) const = default; };
    struct Numbered { qint64 number; bool operator==(const Numbered&) const = default; };
    struct Checkbox { bool ticked; bool operator==(const Checkbox&) const = default; };
    struct Paragraph { bool operator==(const Paragraph&) const = default; };
    struct Bullet { bool operator==(const Bullet&) const = default; };
    struct Quote { bool operator==(const Quote&) const = default; };
    struct Code { bool operator==(const Code&) const = default; };
    struct Rule { bool operator==(const Rule&) const = default; };
    struct Empty { bool operator==(const Empty&) const = default; };
    using Kind = std::variant<Heading, Numbered, Checkbox, Paragraph, Bullet, Quote, Code, Rule, Empty>;

    int id = 0;                      // position in the list, from 0
    Kind kind;
    QList<CommentInlineRun> text;    // what is shown (code: one plain run)
    QString rawText;                 // the block's source text
};

// The rules of the service's comment dialect: inline Markdown plus a few line
// forms, two legacy tags, mention tokens, reserved tokens and bare addresses.
// Everything here is a pure function of its arguments and the settings store.
namespace ZorvikCommentMarkup {

// The code the service writes for a space inside a mention's name.
extern const QString mentionSpaceCode;
// Tokens starting with one of these and going on without white space are never shown.
extern const QStringList reservedIdentifiers;

// Clean Markdown for the renderer: legacy tags rewritten, reserved tokens
// removed, mentions turned into contact links (when `projectId` is set), bare
// addresses into labelled links, blanks before line ends and at both ends
// removed. Mentions, tokens and addresses inside code spans and fenced code
// blocks stay as written.
QString preparedMarkdown(const QString& source, const QList<ZorvikRichTextLink>& links,
                         const std::optional<QString>& projectId);

// The prepared text parsed line by line into blocks.
QList<ZorvikCommentBlock> blocks(const QString& source, const QList<ZorvikRichTextLink>& links,
                                 const std::optional<QString>& projectId);

// The prepared text as one line: line feeds and the white space around them become one space.
QString compactText(const QString& source, const QList<ZorvikRichTextLink>& links,
                    const std::optional<QString>& projectId);

// The "[quote]" and "[header]" tags rewritten as Markdown.
QString normalizeLegacyFormatting(const QString& text);
// Bare http(s) addresses written as "[label](address)".
QString linkifyBareURLs(const QString& text, const QList<ZorvikRichTextLink>& links);

// Every ASCII punctuation character preceded by a backslash: safe inside a link label.
QString escapeLabel(const QString& text);

struct DetectedLink {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};
// The http(s) addresses of `text` (trailing sentence punctuation and unbalanced ")" left out).
QList<DetectedLink> detectLinks(const QString& text);

// Ranges [start, end) of `text` that hold code: fenced blocks with their fence lines, and code spans.
QList<std::pair<qsizetype, qsizetype>> codeRanges(const QString& text);

}  // namespace ZorvikCommentMarkup
}  // namespace tz
