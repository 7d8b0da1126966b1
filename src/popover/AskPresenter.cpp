/*
 * Decides what the Ask section says, without touching a widget. The comment preview is found by
 * building up to three candidates, from the conversation, the local preview and the account
 * summary, and keeping the newest. The store overload only reads the values out of the store and
 * passes them to the plain one, which holds the whole rule. The other two functions put together
 * the capture button's help and the line on the background delivery, where a delivery state goes
 * before a status note.
 */
#include "popover/AskPresenter.h"

#include "assistant/AskTaviConversationStore.h"

#include <QTimeZone>

namespace tz::popover {

namespace {
// The milliseconds arrive as a double and any fraction is cut off. The time is kept in UTC; the
// card turns it into local time when it shows it.
QDateTime fromMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}
// Rich text wins whenever it is present, even if empty. The placeholder stands in only for a
// pending comment with nothing to show; a finished empty comment stays empty.
QString shownText(const std::optional<QString>& rich, const QString& text, bool pending) {
    QString shown = rich.value_or(text);
    if (pending && shown.isEmpty()) shown = QString::fromUtf8(LastCommentPreviewData::kPreparing);
    return shown;
}
}  // namespace

std::optional<LastCommentPreviewData> LastCommentPreviewData::choose(const AskTaviConversationStore& store,
                                                                     const std::optional<ZorvikAccountSummary>& summary) {
    // After a failed send the optimistic copy of that send does not count.
    return choose(store.canRetrySend() ? store.messages() : store.displayedMessages(), store.thread(),
                  store.unreadCount(), store.target(), store.localPreview(), summary);
}

std::optional<LastCommentPreviewData> LastCommentPreviewData::choose(
    const QList<AssistantConversationMessage>& messages, const std::optional<AssistantConversationThread>& thread,
    qint64 storeUnread, const std::optional<AssistantConversationTarget>& storeTarget,
    const std::optional<AssistantConversationLocalPreview>& localPreview,
    const std::optional<ZorvikAccountSummary>& summary) {
    std::optional<LastCommentPreviewData> result;
    // Keeps the newest candidate so far. Because of >=, the order of the offers below settles
    // ties: with equal dates the summary beats the local preview, which beats the conversation.
    const auto offer = [&result](LastCommentPreviewData candidate) {
        if (!result || candidate.date >= result->date) result = std::move(candidate);
    };
    if (!messages.isEmpty()) {
        // Takes the list's last entry as the newest; the dates within the list are not compared.
        const AssistantConversationMessage& m = messages.last();
        LastCommentPreviewData d;
        d.text = shownText(m.richText, m.text, m.pending);
        d.links = m.links.value_or(QList<ZorvikRichTextLink>{});
        // Without a thread the project and object names stay unset, and the card then hides the
        // object line and leaves the project out of its footer.
        if (thread) {
            d.projectId = thread->projectId;
            d.objectName = thread->title;
            d.projectName = thread->projectName;
        }
        d.authorName = m.authorName;
        d.date = fromMs(m.createdAt);
        d.pending = m.pending;
        d.unreadCount = storeUnread;
        d.followed = true;
        d.destination = storeTarget;
        offer(std::move(d));
    }
    // This candidate keeps the defaults for pending and unreadCount, so it shows no spinner and no
    // badge, and its text goes in without the placeholder.
    if (localPreview) {
        const AssistantConversationMessage& m = localPreview->message;
        LastCommentPreviewData d;
        d.text = m.richText.value_or(m.text);
        d.links = m.links.value_or(QList<ZorvikRichTextLink>{});
        d.projectId = localPreview->target.projectId;
        d.objectName = localPreview->objectName;
        d.projectName = localPreview->projectName;
        d.authorName = m.authorName;
        d.date = fromMs(m.createdAt);
        d.followed = true;
        d.destination = localPreview->target;
        offer(std::move(d));
    }
    if (summary && summary->lastComment) {
        const ZorvikLastComment& c = *summary->lastComment;
        LastCommentPreviewData d;
        d.text = shownText(c.richText, c.text, c.pending);
        d.links = c.links.value_or(QList<ZorvikRichTextLink>{});
        d.projectId = c.projectId;
        d.objectName = c.objectName;
        d.projectName = c.projectName;
        d.authorName = c.authorName;
        d.date = fromMs(c.createdAt);
        d.pending = c.pending;
        d.unreadCount = c.unreadCount;
        d.followed = c.followed;
        // The summary's comment names its own thread, so a click opens that one and not the
        // store's current target.
        d.destination = AssistantConversationTarget{c.projectId, c.objectId, c.objectType};
        offer(std::move(d));
    }
    return result;
}

// An absent label ends the sentence with a full stop, while "Ctrl+K" ends it with " (Ctrl+K).". An
// empty label would leave empty brackets, so callers pass nullopt for no shortcut.
QString AskPresenter::captureHelp(bool available, const std::optional<QString>& hotkeyLabel) {
    if (!available) return QStringLiteral("Sign in via Zorvik to use Capture & Ask.");
    const QString base = QStringLiteral("Freeze the screen, select an area, and send it to your Tavi assistant");
    if (!hotkeyLabel) return base + QLatin1Char('.');
    return base + QStringLiteral(" (") + *hotkeyLabel + QStringLiteral(").");
}

AskPresenter::Feedback AskPresenter::feedback(const BackgroundAssistantMessageDelivery::State& state,
                                              const std::optional<QString>& statusNote, bool hasLastResult) {
    using D = BackgroundAssistantMessageDelivery;
    Feedback f;
    if (const auto* s = std::get_if<D::Sending>(&state)) {
        f.kind = Feedback::Kind::Sending;
        f.text = s->count == 1 ? QStringLiteral("Sending to Tavi in the background…")
                               : QStringLiteral("Sending %1 messages to Tavi in the background…").arg(s->count);
    } else if (const auto* s = std::get_if<D::Sent>(&state)) {
        f.kind = Feedback::Kind::Sent;
        f.text = QStringLiteral("Sent to ") +
                 (s->result.assistantName.isEmpty() ? QStringLiteral("Tavi") : s->result.assistantName);
        f.openChats = true;
    } else if (const auto* s = std::get_if<D::Failed>(&state)) {
        f.kind = Feedback::Kind::Failed;
        f.text = s->message;
        f.retry = true;
    } else if (statusNote) {
        // Reached only when the delivery is neither sending, sent nor failed, so a note never
        // covers a delivery's outcome. The chats button joins the note only if there is an earlier
        // result.
        f.kind = Feedback::Kind::Note;
        f.text = *statusNote;
        f.openChats = hasLastResult;
    }
    return f;
}

}  // namespace tz::popover
