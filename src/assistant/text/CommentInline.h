#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tz {

// One run of inline-formatted comment text: its characters and their styles.
struct CommentInlineRun {
    enum Style : int { Emphasis = 1, Strong = 2, Strikethrough = 4, Code = 8 };
    QString text;
    int styles = 0;
    // The destination of the link this run belongs to, as written (absent: no link).
    std::optional<QString> link;
    bool operator==(const CommentInlineRun&) const = default;
};

// Inline Markdown in the sense of CommonMark: emphasis, strong emphasis,
// strikethrough ("~~"), code spans, inline links, autolinks, backslash
// escapes, and entity and numeric character references ("&amp;", "&#35;",
// "&#x1F600;"), which are decoded everywhere but in code spans. Line-level
// syntax is not interpreted; spaces and line breaks stay. Raw HTML and images
// are not interpreted: they stay text as written (an image's "!" stays before
// its label, which becomes a plain link). Adjacent runs of equal style and
// link are merged. The work is linear in the length of the text.
QList<CommentInlineRun> parseCommentInline(const QString& text);
// The same, adding to `work` the characters and list entries the parser
// visited on the way: a measure of its effort for tests and benchmarks.
QList<CommentInlineRun> parseCommentInline(const QString& text, qint64& work);

// The characters of `runs` without styles.
QString plainText(const QList<CommentInlineRun>& runs);

}  // namespace tz
