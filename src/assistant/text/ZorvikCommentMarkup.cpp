/*
 * Turns the source text of a comment into Markdown, into a single line or into a list of blocks.
 * The last two both start from preparedMarkdown, which passes the text through four rewrites in a
 * fixed order: legacy tags, reserved tokens, mentions, bare addresses. The last three leave code
 * alone, and each of them works out the code ranges again, because the rewrite before it has moved
 * the offsets. They build their result with a Splicer, which needs its replacements in text order.
 */
#include "assistant/text/ZorvikCommentMarkup.h"

#include "account/ZorvikEndpoint.h"
#include "assistant/text/BacktickRuns.h"
#include "core/Deployment.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace tz::ZorvikCommentMarkup {

// Fixed by the service's comment format.
const QString mentionSpaceCode = QStringLiteral("zq7SPACEm3nt10n");
const QStringList reservedIdentifiers = {QStringLiteral("zq7HIDDENt0k3n1"), QStringLiteral("zq7SYSTEMt0k3n2"),
                                         QStringLiteral("zq7ASSISTt0k3n3")};

namespace {

using Ranges = QList<std::pair<qsizetype, qsizetype>>;

// With this option \s, \d and \b follow Unicode, so a no-break space counts as white space in
// these patterns.
QRegularExpression pattern(const QString& p) {
    return QRegularExpression(p, QRegularExpression::UseUnicodePropertiesOption);
}

// The first range covers line feed, vertical tab, form feed and carriage return. Each newline is
// one UTF-16 unit, so testing single QChars is enough.
bool isNewline(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The lines of `text`, each ended by a newline character or by a CR LF pair.
QStringList splitAtLineTerminators(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text[i])) continue;
        lines << text.mid(start, i - start);
        // Steps over the line feed of a CR LF pair, so "a\r\nb" gives "a" and "b" without an empty
        // line between them.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // The rest is added even when empty, so empty text gives one empty line.
    lines << text.mid(start);
    return lines;
}

// Trimmed of the Unicode space separators and the tab.
QString trimBlanks(const QString& line) {
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype a = 0;
    qsizetype b = line.size();
    while (a < b && blank(line[a])) ++a;
    while (b > a && blank(line[b - 1])) --b;
    return line.mid(a, b - a);
}

// One line together with its offset in the whole text, which turns positions inside the line back
// into positions in the text.
struct Line {
    qsizetype start;
    QString text;
};

// Unlike splitAtLineTerminators, this ends a line at the CR and again at the LF. "a\r\nb" gives
// "a" at 0, "" at 2 and "b" at 3, so the offsets stay exact.
QList<Line> splitLines(const QString& text) {
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text[i])) {
            lines.push_back({start, text.mid(start, i - start)});
            start = i + 1;
        }
    }
    lines.push_back({start, text.mid(start)});
    return lines;
}

// Opening and closing fences share this test, so a line such as "```cpp" toggles a fence in either
// role.
bool isFence(const QString& line) {
    return trimBlanks(line).startsWith(QStringLiteral("```"));
}

// Whether [start, end) meets one of `ranges`, which are in order and do not overlap.
bool overlaps(const Ranges& ranges, qsizetype start, qsizetype end) {
    // The first range that ends after `start`: the only one that can begin before `end`.
    const auto r = std::upper_bound(ranges.begin(), ranges.end(), start,
                                    [](qsizetype at, const auto& range) { return at < range.second; });
    // Ranges that merely touch do not meet: with ranges [2,5) and [8,12), the piece [5,8) finds
    // the second range, whose start 8 is not below 8.
    return r != ranges.end() && r->first < end;
}

// `text` with some of its pieces replaced, built front to back in one pass.
class Splicer {
public:
    // Keeps a reference to the text, which must outlive the Splicer.
    explicit Splicer(const QString& text) : text_(text) { out_.reserve(text.size()); }
    // Replaces [start, start + length), which begins at or after the end of the last piece replaced.
    void replace(qsizetype start, qsizetype length, const QString& with) {
        // Copies the untouched text since the last piece first. For "see X now", replace(4, 1,
        // "Y") appends "see " and "Y" and sets done_ to 5; finish() then adds " now".
        out_.append(QStringView(text_).mid(done_, start - done_));
        out_.append(with);
        done_ = start + length;
    }
    QString finish() {
        out_.append(QStringView(text_).mid(done_));
        // Moves the result out, so finish() is called once, as the last step.
        return std::move(out_);
    }

private:
    const QString& text_;
    QString out_;
    qsizetype done_ = 0;
};

// Every match of `re` outside code, replaced by `replace(match)`.
template <typename F>
QString rewriteOutsideCode(const QString& text, const QRegularExpression& re, F replace) {
    // A pattern that does not compile leaves the text as it is.
    if (!re.isValid()) return text;
    // Taken from the same text as the matches, so both use the same offsets.
    const Ranges code = codeRanges(text);
    Splicer out(text);
    // globalMatch gives matches from front to back without overlap, which is the order the Splicer
    // needs. Replacements are not searched again.
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!overlaps(code, m.capturedStart(), m.capturedEnd()))
            out.replace(m.capturedStart(), m.capturedLength(), replace(m));
    }
    return out.finish();
}

// Percent-encoding that keeps only the unreserved characters, so nothing in
// an id can end the link or change its path.
QString encodeId(const QString& id) {
    // For example, "a/b)" becomes "a%2Fb%29".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The address that contact links start with. A missing or empty override falls back to the
// deployment's site, and one final slash is cut because the caller adds "/projects/" itself.
QString webAppBase() {
    QString base = ZorvikEndpoint::baseOverride().value_or(QString());
    if (base.isEmpty()) base = ServiceAddress::site(Deployment::current().appSiteHost).toString();
    if (base.endsWith(u'/')) base.chop(1);
    return base;
}

QString rewriteMentions(const QString& text, const std::optional<QString>& projectId) {
    // A name up to white space or "#", then "#id" with an optional "###" tail, or the "###" tail
    // alone. "@Ann#42###x" gives the name "Ann" and the id "42"; a bare "@Ann" does not match.
    static const QString re = QStringLiteral(R"(@([^\s#]+)(?:#([A-Za-z0-9_-]+)(?:###[^\s]+)?|###[^\s]+))");
    // The contacts' address up to the contact's id, read once for the whole text.
    std::optional<QString> contacts;
    return rewriteOutsideCode(text, pattern(re), [&](const QRegularExpressionMatch& m) {
        QString name = m.captured(1);
        name.replace(mentionSpaceCode, QStringLiteral(" "));
        const QString plain = QStringLiteral("@") + name;
        // The start is -1 when the id group took no part, as in "@Ann###x". Without an id there is
        // no contact to link to, so the name alone remains.
        if (m.capturedStart(2) < 0) return plain;
        if (!projectId || projectId->isEmpty()) return plain;
        // Built at the first mention that becomes a link, so a text without one does not read the
        // settings.
        if (!contacts)
            contacts = webAppBase() + QStringLiteral("/projects/") + encodeId(*projectId) + QStringLiteral("/contacts/");
        // The address directly follows "(", and linkifyBareURLs relies on that to leave this link
        // alone.
        return QStringLiteral("[@") + escapeLabel(name) + QStringLiteral("](") + *contacts + encodeId(m.captured(2)) +
               QStringLiteral(")");
    });
}

// Removes each token from its identifier up to the next white space. At least one character must
// follow the identifier, so an identifier standing alone stays. The blanks around a token are
// kept.
QString stripReservedTokens(const QString& text) {
    QStringList escaped;
    // Escaped so that the pattern takes each identifier literally.
    for (const auto& id : reservedIdentifiers) escaped << QRegularExpression::escape(id);
    const QString re = QStringLiteral("(?:") + escaped.join(u'|') + QStringLiteral(")\\S+");
    return rewriteOutsideCode(text, pattern(re), [](const QRegularExpressionMatch&) { return QString(); });
}

}  // namespace

// The four ranges are the ASCII punctuation; letters, digits, spaces and all non-ASCII characters
// pass unchanged. "a_b]" becomes "a\_b\]".
QString escapeLabel(const QString& text) {
    QString out;
    // Room for the worst case, in which every character gets a backslash.
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126))
            out += u'\\';
        out += c;
    }
    return out;
}

// The ranges come out in text order and without overlap, because lines are read in order and the
// scan of a line moves only forward. The binary search in overlaps() depends on this. Fences go
// first: backticks inside a fenced block are not examined.
Ranges codeRanges(const QString& text) {
    Ranges ranges;
    bool inFence = false;
    qsizetype fenceStart = 0;
    const QList<Line> lines = splitLines(text);
    for (const Line& line : lines) {
        const qsizetype lineEnd = line.start + line.text.size();
        if (isFence(line.text)) {
            // A fenced block is recorded when it closes, from the start of its opening line to the
            // end of its closing line.
            if (inFence) ranges.push_back({fenceStart, lineEnd});
            else fenceStart = line.start;
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        // Code spans: a run of backticks closed by the next run of the same length on the line.
        const QString& s = line.text;
        BacktickRuns runs(s);
        qsizetype i = 0;
        while (i < s.size()) {
            // Outside a span a backslash takes the next character with it, so an escaped backtick
            // opens nothing. Inside a span backslashes have no effect, because the scan jumps
            // straight to the closing run.
            if (s[i] == u'\\' && i + 1 < s.size()) {
                i += 2;
                continue;
            }
            if (s[i] != u'`') {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < s.size() && s[j] == u'`') ++j;
            const qsizetype n = j - i;
            const qsizetype closer = runs.next(n, j);
            // Without a closer the whole run is skipped. In "``a`", moving on by one backtick
            // would wrongly pair the second with the last.
            if (closer < 0) {
                i = j;
                continue;
            }
            const qsizetype close = closer + n;
            // For "x `a` y" on a line that starts at 10, i is 2 and close is 5, which gives [12,
            // 15).
            ranges.push_back({line.start + i, line.start + close});
            i = close;
        }
    }
    // A fence left open makes everything to the end of the text code.
    if (inFence) ranges.push_back({fenceStart, text.size()});
    return ranges;
}

QList<DetectedLink> detectLinks(const QString& text) {
    // The word boundary rejects "http" in the middle of a word. An address runs until white space,
    // an angle bracket, a double quote, a backtick, a backslash or a control character.
    static const QRegularExpression re(QStringLiteral(R"((?i)\bhttps?://[^\s<>"`\\\x{0}-\x{1f}]+)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QList<DetectedLink> found;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        QString written = m.captured(0);
        // Sentence punctuation after an address is not part of it; nor is a ")" without its "(".
        // The brackets are counted once and kept up to date as the end is cut.
        qsizetype open = written.count(u'('), close = written.count(u')');
        qsizetype openSquare = written.count(u'['), closeSquare = written.count(u']');
        qsizetype length = written.size();
        // An ending "a_(b))." loses the full stop, then one ")" because two close and one opens,
        // and stops at "a_(b)". Cutting "*", "_" and "~" leaves emphasis marks outside the
        // address.
        while (length > 0) {
            const QChar last = written[length - 1];
            if (QStringLiteral(".,:;!?'*_~").contains(last)) {
                --length;
            } else if (last == u')' && close > open) {
                --length;
                --close;
            } else if (last == u']' && closeSquare > openSquare) {
                --length;
                --closeSquare;
            } else {
                break;
            }
        }
        written.truncate(length);
        // Whatever the strict parser rejects stays plain text.
        const QUrl url(written, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        // The length is that of the cut address, so the punctuation removed above stays in the
        // text behind the link.
        found.push_back({m.capturedStart(0), written.size(), url});
    }
    return found;
}

QString normalizeLegacyFormatting(const QString& text) {
    static const QString quote = QStringLiteral("[quote]");
    static const QString header = QStringLiteral("[header]");
    const QStringList pieces = text.split(quote);
    // Fewer than three pieces means fewer than two tags, so there is no pair to quote; a lone tag
    // is just dropped.
    if (pieces.size() < 3) {
        QString out = text;
        out.remove(quote);
        out.replace(header, QStringLiteral("**"));
        return out;
    }
    QString out;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString piece = pieces[i];
        piece.replace(header, QStringLiteral("**"));
        // Odd pieces lie between an opening and a closing tag. The last piece has no tag after it:
        // in "a[quote]b[quote]c[quote]d", "b" is quoted while "d" stays plain.
        if (i % 2 == 1 && i != pieces.size() - 1) {
            QStringList lines;
            // Each line needs its own marker, and an empty line gets a bare ">" so that the quote
            // goes on across it.
            for (const QString& line : splitAtLineTerminators(piece))
                lines << (line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line);
            piece = lines.join(u'\n');
        }
        out += piece;
    }
    return out;
}

QString linkifyBareURLs(const QString& text, const QList<ZorvikRichTextLink>& links) {
    QHash<QString, ZorvikRichTextLink> lookup;
    for (const auto& link : links) {
        const QString key = link.url.toString();
        // When several links share an address, the first one gives the title.
        if (!lookup.contains(key)) lookup.insert(key, link);
    }
    const Ranges code = codeRanges(text);
    const QList<DetectedLink> found = detectLinks(text);
    Splicer out(text);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const qsizetype start = it->start;
        const qsizetype end = start + it->length;
        if (overlaps(code, start, end)) continue;
        // After "(" or "<" the address is taken to be part of a link already, among them the
        // contact links from rewriteMentions; wrapping it again would break them.
        if (start > 0 && (text[start - 1] == u'(' || text[start - 1] == u'<')) continue;
        const QString written = text.mid(start, it->length);
        // Points into lookup, which must not change while the pointer is in use.
        const ZorvikRichTextLink* link = nullptr;
        // Tries the address as written first, then as QUrl spells it, which also finds a link when
        // the host differs in letter case.
        if (auto f = lookup.constFind(written); f != lookup.cend()) link = &*f;
        else if (auto g = lookup.constFind(it->url.toString()); g != lookup.cend()) link = &*g;
        QString label;
        if (link) {
            label = QStringLiteral("@") + escapeLabel(link->title);
        } else if (!it->url.host().isEmpty()) {
            QString host = it->url.host();
            host.remove(QStringLiteral("www."));
            label = escapeLabel(host);
        } else {
            label = escapeLabel(written);
        }
        QString target = written;
        // A target with parentheses is written between angle brackets so it cannot end the link early.
        if (target.contains(u'(') || target.contains(u')')) target = u'<' + target + u'>';
        out.replace(start, it->length, u'[' + label + QStringLiteral("](") + target + u')');
    }
    return out.finish();
}

QString preparedMarkdown(const QString& source, const QList<ZorvikRichTextLink>& links,
                         const std::optional<QString>& projectId) {
    // The order matters. Tokens go before mentions, since a token glued to a mention would be read
    // as part of its id, and mentions go before addresses, so that contact links are already in
    // place to be skipped.
    QString text = normalizeLegacyFormatting(source);
    text = stripReservedTokens(text);
    text = rewriteMentions(text, projectId);
    text = linkifyBareURLs(text, links);
    // Also removes the two spaces that make a hard break in Markdown, and works inside code too.
    static const QRegularExpression trailing(QStringLiteral("[ \\t]+\\n"));
    text.replace(trailing, QStringLiteral("\n"));
    return text.trimmed();
}

QString compactText(const QString& source, const QList<ZorvikRichTextLink>& links,
                    const std::optional<QString>& projectId) {
    static const QRegularExpression joins(QStringLiteral("\\s*\\n+\\s*"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = preparedMarkdown(source, links, projectId);
    // The prepared text is already trimmed, so no joining space ends up at either end.
    text.replace(joins, QStringLiteral(" "));
    return text;
}

QList<ZorvikCommentBlock> blocks(const QString& source, const QList<ZorvikRichTextLink>& links,
                                 const std::optional<QString>& projectId) {
    QList<ZorvikCommentBlock> out;
    const QString prepared = preparedMarkdown(source, links, projectId);
    // Without this, empty text would count as one line and give an Empty block.
    if (prepared.isEmpty()) return out;

    // White space must follow the marks, so "#tag" is no heading.
    const QRegularExpression heading = pattern(QStringLiteral(R"(^#{1,6}\s+)"));
    // Has to be tried before the bullet pattern, which matches these lines as well. "- [x]" with
    // no text after it falls through to a bullet.
    const QRegularExpression checkbox = pattern(QStringLiteral(R"(^[-*+]\s+\[([ xX])\]\s+(.*)$)"));
    const QRegularExpression bullet = pattern(QStringLiteral(R"(^[-*+]\s+(.*)$)"));
    const QRegularExpression numbered = pattern(QStringLiteral(R"(^(\d+)\.\s+(.*)$)"));
    const QRegularExpression rule = pattern(QStringLiteral(R"(^(---+|___+|\*\*\*+)$)"));

    auto push = [&](ZorvikCommentBlock::Kind kind, const QString& raw, bool parseInline) {
        ZorvikCommentBlock b;
        // The size before the append is the index the block will have.
        b.id = int(out.size());
        b.kind = kind;
        b.rawText = raw;
        if (parseInline) b.text = parseCommentInline(raw);
        else if (!raw.isEmpty()) b.text = {CommentInlineRun{raw}};
        out.push_back(b);
    };

    // A split that ends every line at each newline character, including the last one.
    QStringList lines;
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < prepared.size(); ++i) {
            if (isNewline(prepared[i])) {
                lines << prepared.mid(start, i - start);
                start = i + 1;
            }
        }
        lines << prepared.mid(start);
    }

    bool inFence = false;
    QStringList fence;
    for (const QString& line : lines) {
        const QString trimmed = trimBlanks(line);
        // The same test as isFence, so blocks and codeRanges agree on what is fenced. The fence
        // line itself, with any language word, is dropped.
        if (trimmed.startsWith(QStringLiteral("```"))) {
            if (inFence) {
                push(ZorvikCommentBlock::Code{}, fence.join(u'\n'), false);
                fence.clear();
            }
            inFence = !inFence;
            continue;
        }
        if (inFence) {
            // Kept untrimmed to preserve the indentation of the code.
            fence << line;
            continue;
        }
        if (trimmed.isEmpty()) {
            push(ZorvikCommentBlock::Empty{}, QString(), false);
            continue;
        }
        if (auto m = heading.match(trimmed); heading.isValid() && m.hasMatch()) {
            // The match guarantees one to six marks: "## Plan" gives level 2 and the text "Plan".
            int level = 0;
            while (level < trimmed.size() && trimmed[level] == u'#') ++level;
            push(ZorvikCommentBlock::Heading{level}, trimBlanks(trimmed.mid(level)), true);
            continue;
        }
        if (auto m = checkbox.match(trimmed); checkbox.isValid() && m.hasMatch()) {
            push(ZorvikCommentBlock::Checkbox{m.captured(1).compare(QStringLiteral("x"), Qt::CaseInsensitive) == 0},
                 m.captured(2), true);
            continue;
        }
        if (auto m = bullet.match(trimmed); bullet.isValid() && m.hasMatch()) {
            push(ZorvikCommentBlock::Bullet{}, m.captured(1), true);
            continue;
        }
        if (auto m = numbered.match(trimmed); numbered.isValid() && m.hasMatch()) {
            bool ok = false;
            qint64 number = m.captured(1).toLongLong(&ok);
            // A number too large for 64 bits, such as 9223372036854775808, is shown as 1.
            if (!ok) number = 1;
            push(ZorvikCommentBlock::Numbered{number}, m.captured(2), true);
            continue;
        }
        if (trimmed.startsWith(u'>')) {
            // Takes off one marker, so ">> a" keeps "> a" as its text.
            push(ZorvikCommentBlock::Quote{}, trimBlanks(trimmed.mid(1)), true);
            continue;
        }
        if (rule.isValid() && rule.match(trimmed).hasMatch()) {
            push(ZorvikCommentBlock::Rule{}, QString(), false);
            continue;
        }
        // Whatever matched nothing above; the untrimmed line is used, so leading blanks survive.
        push(ZorvikCommentBlock::Paragraph{}, line, true);
    }
    // A fence still open at the end gives its lines as code, but no block when it has none.
    if (!fence.isEmpty()) push(ZorvikCommentBlock::Code{}, fence.join(u'\n'), false);
    return out;
}

}  // namespace tz::ZorvikCommentMarkup
