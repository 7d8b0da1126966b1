#include "assistant/text/CommentInline.h"

#include "assistant/text/BacktickRuns.h"
#include "assistant/text/HtmlEntities.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tz {

namespace {

// Parentheses nest at most this deep in a link destination. The search for
// a destination's end stops there, so that no part of the text is searched
// more than a bounded number of times.
constexpr int kMaxParenDepth = 32;

bool isAsciiPunct(QChar c) {
    const ushort u = c.unicode();
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

bool isAsciiAlnum(QChar c) {
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The value of an ASCII digit in base 10 or 16; -1 for any other character.
int digitValue(QChar c, int base) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (base == 16 && u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (base == 16 && u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool isPunct(QChar c) {
    if (isAsciiPunct(c)) return true;
    switch (c.category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// One piece of the text while it is parsed: literal text, or a run of
// emphasis delimiters that may still become formatting.
struct Node {
    QString text;
    int styles = 0;
    std::optional<QString> link;
    bool delimiter = false;
    QChar delimChar;
    int count = 0;      // delimiter characters left
    int origCount = 0;  // delimiter characters of the run as written
    bool canOpen = false;
    bool canClose = false;
    bool inStack = false;
};

struct Bracket {
    int node;        // index of the "[" text node
    int stackSize;   // delimiter stack size when it was pushed
    bool active = true;
};

// Every look-ahead below ends after a bounded number of characters, or where
// no other look-ahead of its kind can have gone, so the parse is linear in
// the length of the text. `work_` counts the characters and list entries
// visited, which shows it.
class Parser {
public:
    explicit Parser(const QString& text) : s_(text), size_(text.size()) {}

    QList<CommentInlineRun> run() {
        qsizetype i = 0;
        QString pending;
        auto flush = [&] {
            if (!pending.isEmpty()) {
                nodes_.push_back(Node{pending});
                pending.clear();
            }
        };
        while (i < size_) {
            ++work_;
            const QChar c = s_[i];
            if (c == u'\\' && i + 1 < size_ && isAsciiPunct(s_[i + 1])) {
                pending += s_[i + 1];
                i += 2;
            } else if (c == u'\\' && i + 1 < size_ && s_[i + 1] == u'\n') {
                pending += u'\n';  // a hard line break: the line break stays
                i += 2;
            } else if (c == u'&') {
                if (!appendReference(i, size_, pending)) {
                    pending += c;
                    ++i;
                }
            } else if (c == u'`') {
                qsizetype end = 0;
                QString code;
                if (codeSpan(i, end, code)) {
                    flush();
                    Node n{code};
                    n.styles = CommentInlineRun::Code;
                    nodes_.push_back(n);
                    i = end;
                } else {
                    qsizetype j = i;
                    while (j < size_ && s_[j] == u'`') ++j;
                    pending += s_.mid(i, j - i);
                    i = j;
                }
            } else if (c == u'<') {
                qsizetype end = 0;
                QString uri;
                if (autolink(i, end, uri)) {
                    flush();
                    Node n{uri};
                    n.link = uri;
                    nodes_.push_back(n);
                    i = end;
                } else {
                    pending += c;
                    ++i;
                }
            } else if (c == u'*' || c == u'_' || c == u'~') {
                flush();
                qsizetype j = i;
                while (j < size_ && s_[j] == c) ++j;
                pushDelimiter(i, j);
                i = j;
            } else if (c == u'[') {
                flush();
                nodes_.push_back(Node{QStringLiteral("[")});
                brackets_.push_back(Bracket{int(nodes_.size()) - 1, int(stack_.size())});
                ++i;
            } else if (c == u']') {
                flush();
                i = closeBracket(i);
            } else {
                pending += c;
                ++i;
            }
        }
        flush();
        processEmphasis(0);
        return collect();
    }

    qint64 work() const { return work_ + (backticks_ ? backticks_->work() : 0); }

private:
    // A character reference at `i` that ends before `limit` ("&amp;",
    // "&#35;", "&#x1F600;"): its text is appended to `out` and `i` moves past
    // it. Numbers that name no character (zero, surrogates, beyond U+10FFFF)
    // give U+FFFD. Returns false, changing nothing, when there is none.
    bool appendReference(qsizetype& i, qsizetype limit, QString& out) {
        qsizetype j = i + 1;
        if (j < limit && s_[j] == u'#') {
            ++j;
            int base = 10;
            int maxDigits = 7;
            if (j < limit && (s_[j] == u'x' || s_[j] == u'X')) {
                base = 16;
                maxDigits = 6;
                ++j;
            }
            char32_t value = 0;
            int digits = 0;
            for (; j < limit && digits <= maxDigits; ++j, ++digits) {
                ++work_;
                const int d = digitValue(s_[j], base);
                if (d < 0) break;
                value = value * char32_t(base) + char32_t(d);
            }
            if (digits == 0 || digits > maxDigits || j >= limit || s_[j] != u';') return false;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
            out += QString::fromUcs4(&value, 1);
            i = j + 1;
            return true;
        }
        std::string name;
        for (; j < limit && name.size() <= kHtmlEntityNameMax && isAsciiAlnum(s_[j]); ++j) {
            ++work_;
            name += char(s_[j].unicode());
        }
        if (name.empty() || name.size() > kHtmlEntityNameMax || j >= limit || s_[j] != u';') return false;
        const auto text = htmlNamedEntity(name);
        if (!text) return false;
        out += QString::fromUtf8(text->data(), qsizetype(text->size()));
        i = j + 1;
        return true;
    }

    // A code span opening at `i`: a run of backticks closed by the next run of
    // the same length.
    bool codeSpan(qsizetype i, qsizetype& end, QString& code) {
        qsizetype j = i;
        while (j < size_ && s_[j] == u'`') {
            ++work_;
            ++j;
        }
        const qsizetype n = j - i;
        if (!backticks_) backticks_.emplace(s_);
        const qsizetype k = backticks_->next(n, j);
        if (k < 0) return false;
        work_ += k - j;
        code = s_.mid(j, k - j);
        code.replace(u'\n', u' ');
        if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && !code.trimmed().isEmpty())
            code = code.mid(1, code.size() - 2);
        end = k + n;
        return true;
    }

    // "<scheme:...>" with a scheme of 2 to 32 characters and no spaces or angle brackets.
    bool autolink(qsizetype i, qsizetype& end, QString& uri) {
        qsizetype j = i + 1;
        qsizetype schemeLen = 0;
        while (j < size_ && schemeLen <= 32) {
            ++work_;
            const QChar c = s_[j];
            const bool ok = (c.unicode() < 128) &&
                            (c.isLetter() || (schemeLen > 0 && (c.isDigit() || c == u'+' || c == u'.' || c == u'-')));
            if (!ok) break;
            ++schemeLen;
            ++j;
        }
        if (schemeLen < 2 || schemeLen > 32 || j >= size_ || s_[j] != u':') return false;
        ++j;
        while (j < size_ && s_[j] != u'>') {
            ++work_;
            const QChar c = s_[j];
            if (c == u'<' || c.isSpace() || c.unicode() < 32) return false;
            ++j;
        }
        if (j >= size_) return false;
        uri.clear();
        for (qsizetype k = i + 1; k < j;) {
            ++work_;
            if (s_[k] == u'&' && appendReference(k, j, uri)) continue;
            uri += s_[k++];
        }
        end = j + 1;
        return true;
    }

    void pushDelimiter(qsizetype start, qsizetype end) {
        work_ += end - start;
        const QChar c = s_[start];
        const QChar before = start > 0 ? s_[start - 1] : QChar(u' ');
        const QChar after = end < size_ ? s_[end] : QChar(u' ');
        const bool beforeSpace = before.isSpace();
        const bool afterSpace = after.isSpace();
        const bool left = !afterSpace && (!isPunct(after) || beforeSpace || isPunct(before));
        const bool right = !beforeSpace && (!isPunct(before) || afterSpace || isPunct(after));
        Node n{s_.mid(start, end - start)};
        n.delimiter = true;
        n.delimChar = c;
        n.count = n.origCount = int(end - start);
        if (c == u'_') {
            n.canOpen = left && (!right || isPunct(before));
            n.canClose = right && (!left || isPunct(after));
        } else if (c == u'~' && n.count > 2) {
            n.canOpen = n.canClose = false;  // only "~" and "~~" strike through
        } else {
            n.canOpen = left;
            n.canClose = right;
        }
        nodes_.push_back(n);
        if (n.canOpen || n.canClose) {
            nodes_.back().inStack = true;
            stack_.push_back(int(nodes_.size()) - 1);
        }
    }

    // "]" at `i`: a link when an opener waits and an inline destination follows.
    qsizetype closeBracket(qsizetype i) {
        if (brackets_.empty()) {
            nodes_.push_back(Node{QStringLiteral("]")});
            return i + 1;
        }
        const Bracket opener = brackets_.back();
        brackets_.pop_back();
        qsizetype end = 0;
        QString destination;
        if (!opener.active || !inlineDestination(i + 1, end, destination)) {
            nodes_.push_back(Node{QStringLiteral("]")});
            return i + 1;
        }
        processEmphasis(opener.stackSize);
        nodes_[opener.node].text.clear();
        for (int k = opener.node + 1; k < int(nodes_.size()); ++k) {
            ++work_;
            if (!nodes_[k].link) nodes_[k].link = destination;
        }
        // No links inside links: the openers before this one can no longer
        // make one. Those below an inactive opener are inactive already.
        for (auto b = brackets_.rbegin(); b != brackets_.rend() && b->active; ++b) {
            ++work_;
            b->active = false;
        }
        return end;
    }

    // "(" destination [title] ")" starting at `i`. References are decoded in
    // the destination.
    bool inlineDestination(qsizetype i, qsizetype& end, QString& destination) {
        if (i >= size_ || s_[i] != u'(') return false;
        qsizetype j = i + 1;
        auto skipSpace = [&] {
            while (j < size_ && s_[j].isSpace()) {
                ++work_;
                ++j;
            }
        };
        skipSpace();
        destination.clear();
        if (j < size_ && s_[j] == u'<') {
            ++j;
            while (j < size_ && s_[j] != u'>') {
                ++work_;
                const QChar c = s_[j];
                if (c == u'<' || c == u'\n') return false;
                if (c == u'\\' && j + 1 < size_ && isAsciiPunct(s_[j + 1])) {
                    destination += s_[j + 1];
                    j += 2;
                    continue;
                }
                if (c == u'&' && appendReference(j, size_, destination)) continue;
                destination += c;
                ++j;
            }
            if (j >= size_) return false;
            ++j;
        } else {
            int depth = 0;
            while (j < size_) {
                ++work_;
                const QChar c = s_[j];
                if (c.isSpace() || c.unicode() < 32) break;
                if (c == u'\\' && j + 1 < size_ && isAsciiPunct(s_[j + 1])) {
                    destination += s_[j + 1];
                    j += 2;
                    continue;
                }
                if (c == u'&' && appendReference(j, size_, destination)) continue;
                if (c == u'(' && ++depth > kMaxParenDepth) return false;
                if (c == u')') {
                    if (depth == 0) break;
                    --depth;
                }
                destination += c;
                ++j;
            }
            if (depth != 0) return false;
        }
        const qsizetype afterDestination = j;
        skipSpace();
        if (j < size_ && j > afterDestination && (s_[j] == u'"' || s_[j] == u'\'' || s_[j] == u'(')) {
            // A title in parentheses holds no unescaped "(": its search ends at the next one.
            const QChar open = s_[j];
            const QChar close = open == u'(' ? QChar(u')') : open;
            ++j;
            while (j < size_ && s_[j] != close) {
                ++work_;
                if (open == u'(' && s_[j] == u'(') return false;
                if (s_[j] == u'\\' && j + 1 < size_) ++j;
                ++j;
            }
            if (j >= size_) return false;
            ++j;
            skipSpace();
        }
        if (j >= size_ || s_[j] != u')') return false;
        end = j + 1;
        return true;
    }

    // The emphasis pass over the delimiters above `bottom` in the stack. The
    // delimiters form a linked list, and every search stops at the point where
    // an earlier search for the same kind failed, so the pass stays linear.
    void processEmphasis(int bottom) {
        const std::vector<int> list(stack_.begin() + bottom, stack_.end());
        stack_.resize(bottom);
        const int n = int(list.size());
        std::vector<int> prev(n), next(n);
        std::vector<char> alive(n, 1);
        for (int i = 0; i < n; ++i) {
            prev[i] = i - 1;
            next[i] = i + 1;
        }
        auto unlink = [&](int i) {
            if (!alive[i]) return;
            alive[i] = 0;
            if (prev[i] >= 0) next[prev[i]] = next[i];
            if (next[i] < n) prev[next[i]] = prev[i];
        };
        // openersBottom[char][canOpen][origCount % 3]: searches stop at this list index.
        std::array<std::array<std::array<int, 3>, 2>, 3> openersBottom{};
        for (auto& a : openersBottom)
            for (auto& b : a) b.fill(-1);
        auto charIndex = [](QChar c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; };
        int ci = 0;
        while (ci < n) {
            Node& closer = nodes_[list[ci]];
            if (!alive[ci] || !closer.canClose || closer.count == 0) {
                ci = next[ci];
                continue;
            }
            int& floor = openersBottom[charIndex(closer.delimChar)][closer.canOpen ? 1 : 0][closer.origCount % 3];
            int found = -1;
            for (int oi = prev[ci]; oi >= 0 && oi > floor; oi = prev[oi]) {
                ++work_;
                const Node& opener = nodes_[list[oi]];
                if (!opener.canOpen || opener.count == 0 || opener.delimChar != closer.delimChar) continue;
                if (closer.delimChar == u'~') {
                    if (opener.count != closer.count) continue;
                } else if ((opener.canClose || closer.canOpen) && (opener.origCount + closer.origCount) % 3 == 0 &&
                           !(opener.origCount % 3 == 0 && closer.origCount % 3 == 0)) {
                    continue;
                }
                found = oi;
                break;
            }
            if (found < 0) {
                floor = prev[ci];
                const int after = next[ci];
                if (!closer.canOpen) unlink(ci);
                ci = after;
                continue;
            }
            Node& opener = nodes_[list[found]];
            int used = 0;
            int style = 0;
            if (closer.delimChar == u'~') {
                used = closer.count;
                style = CommentInlineRun::Strikethrough;
            } else {
                used = (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
                style = used == 2 ? CommentInlineRun::Strong : CommentInlineRun::Emphasis;
            }
            ranges_.push_back({list[found] + 1, list[ci], style});
            opener.count -= used;
            closer.count -= used;
            for (int k = next[found]; k != ci && k < n;) {
                const int after = next[k];
                unlink(k);
                k = after;
            }
            if (opener.count == 0) unlink(found);
            if (closer.count == 0) {
                const int after = next[ci];
                unlink(ci);
                ci = after;
            }
            // Otherwise the rest of the closer may close another opener.
        }
    }

    QList<CommentInlineRun> collect() {
        // Each style range adds its style to the nodes inside it.
        const int count = int(nodes_.size());
        std::array<std::vector<int>, 3> depth;
        const int bits[3] = {CommentInlineRun::Emphasis, CommentInlineRun::Strong, CommentInlineRun::Strikethrough};
        for (auto& d : depth) d.assign(count + 1, 0);
        for (const auto& r : ranges_) {
            for (int b = 0; b < 3; ++b)
                if (r.style == bits[b] && r.from < r.to) {
                    ++depth[b][r.from];
                    --depth[b][r.to];
                }
        }
        std::array<int, 3> open{};
        for (int i = 0; i < count; ++i)
            for (int b = 0; b < 3; ++b) {
                open[b] += depth[b][i];
                if (open[b] > 0) nodes_[i].styles |= bits[b];
            }
        QList<CommentInlineRun> runs;
        for (const Node& n : nodes_) {
            QString text = n.text;
            if (n.delimiter) {
                // Used delimiters disappear from both ends of the run; what is left stays literal.
                text = QString(n.count, n.delimChar);
            }
            if (text.isEmpty()) continue;
            if (!runs.isEmpty() && runs.back().styles == n.styles && runs.back().link == n.link) {
                runs.back().text += text;
            } else {
                runs.push_back(CommentInlineRun{text, n.styles, n.link});
            }
        }
        return runs;
    }

    const QString& s_;
    const qsizetype size_;
    std::vector<Node> nodes_;
    std::vector<int> stack_;
    std::vector<Bracket> brackets_;
    struct StyleRange {
        int from;  // first node inside
        int to;    // the closing node (outside)
        int style;
    };
    std::vector<StyleRange> ranges_;
    std::optional<BacktickRuns> backticks_;  // listed at the first code span
    qint64 work_ = 0;
};

}  // namespace

QList<CommentInlineRun> parseCommentInline(const QString& text) {
    return Parser(text).run();
}

QList<CommentInlineRun> parseCommentInline(const QString& text, qint64& work) {
    Parser parser(text);
    auto runs = parser.run();
    work += parser.work();
    return runs;
}

QString plainText(const QList<CommentInlineRun>& runs) {
    QString out;
    for (const auto& r : runs) out += r.text;
    return out;
}

}  // namespace tz
