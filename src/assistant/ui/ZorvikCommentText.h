#pragma once

#include "account/AccountModel.h"
#include "assistant/text/CommentInline.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QLabel;

namespace tz {

struct ZorvikCommentBlock;

// Hands a web address to the desktop (through the platform's URL gate);
// returns whether it was opened.
using OpenWebUrl = std::function<bool(const QUrl&)>;

// One comment or assistant message of the service, prepared and shown either
// compact (one run of inline text cut to a number of lines) or full (a column
// of blocks). Outside text is always escaped: no HTML of the message is
// honoured and no resource is loaded. A clicked link opens only when it is
// http or https.
class ZorvikCommentText final : public QWidget {
public:
    struct Compact {
        int lineLimit = 1;
    };
    struct Full {};
    using Presentation = std::variant<Compact, Full>;

    struct Content {
        QString source;
        QList<ZorvikRichTextLink> links;
        std::optional<QString> projectId;
        Presentation presentation = Full{};
        std::function<void()> onOpenURL;  // called just before a link opens
        bool allowsTextSelection = false;
    };

    ZorvikCommentText(Content content, OpenWebUrl openUrl, QWidget* parent = nullptr);

    // Sets the base font of every text but headings and code blocks.
    void setTextFont(const QFont& font);

    // What a click on `href` does: opens http(s) after `onOpenURL`; anything else is discarded.
    // Returns whether the link was handled.
    bool activateLink(const QString& href);

    // The labels showing text, in order (for the compact presentation: one).
    QList<QLabel*> textLabels() const { return labels_; }
    int blockCount() const { return blockCount_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* blockView(const ZorvikCommentBlock& block);
    QLabel* textLabel(const QString& html, bool selectable);
    void buildCompact();
    // The compact text: what its lines show at the current width and font (the
    // last line ending in an ellipsis when the text goes on), and its height.
    void fitCompactHeight();
    void buildFull();

    Content content_;
    OpenWebUrl openUrl_;
    QList<QLabel*> labels_;
    QList<QLabel*> headingLabels_;
    QList<QLabel*> markerLabels_;  // list numbers and bullets
    QList<CommentInlineRun> compactRuns_;  // the compact text, whole
    int blockCount_ = 0;
};

}  // namespace tz
