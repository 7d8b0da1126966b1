#pragma once

#include "assistant/text/CommentInline.h"

#include <QString>

namespace tz {

// The rich-text markup of styled runs for a Qt text label. Every character of
// the runs and every link destination is escaped, so the result holds only the
// tags written here (bold, italic, strike, code, anchors, line breaks) and no
// image, style sheet or other resource that Qt would load.
QString commentRunsHtml(const QList<CommentInlineRun>& runs, const QString& linkColor = QString());

// Whether a clicked link may be handed to the browser: http or https (any case).
bool isOpenableCommentLink(const QString& href);

}  // namespace tz
