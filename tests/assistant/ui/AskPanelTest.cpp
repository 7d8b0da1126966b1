/*
 * Drives the conversation panel against fakes for the host, service, recorder and voice, and
 * checks what the user sees and what reaches the host. A test queues or holds a page on the
 * service, builds the view, then selects a target and makes the store's panel visible, which
 * fetches that page. Sends travel from the composer's draft through the view into the host's list
 * of enqueued deliveries, while the store shows the message and waits for the reply. Host, store
 * and composer are shared fixture state, so a test that needs a fresh start calls build() again
 * and then makes a new view. The window tests add the real controller and need a display, since
 * they depend on actual window focus.
 */
#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskTaviConversationPanelController.h"
#include "assistant/ui/AskTaviConversationPanelView.h"
#include "assistant/ui/AskTaviMicButton.h"
#include "assistant/ui/AssistantConversationBubble.h"
#include "assistant/ui/ConversationLoadingSkeleton.h"
#include "assistant/ui/PreviewImage.h"
#include "core/TaviComponents.h"

#include "AskPanelFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/Screenshots.h"
#include "support/Services.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QKeyEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <limits>

namespace tz::test {
namespace {

using namespace std::chrono_literals;


// Delivers the key straight to the widget and returns after it was handled, so the caller can
// check the outcome on its next line. No key release follows the press.
void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// The comment thread that several tests open or expect a message to be addressed to. It is
// compared by value with the target of the sent delivery and of the store.
const AssistantConversationTarget kThread{"p1", "note-7", "notes"};

// Adds an owned panel view to the shared fixture. The view is not made in build(), because a test
// usually has to prepare the service's answer first.
class AskPanelTest : public AskPanelFixture {
protected:
    // Tests may call this again midway to start over. The view goes first because it was
    // constructed from the host, focus and pin of the fixture and must not outlive what the base
    // class is about to rebuild.
    void build() override {
        view.reset();
        AskPanelFixture::build();
    }
    void TearDown() override {
        // Same order as in build(): the view is destroyed before the objects it refers to.
        view.reset();
        AskPanelFixture::TearDown();
    }
    // Replaces any earlier view, so a reference returned by a previous call dangles afterwards.
    // The size is the one the controller gives its real window, 440 by 560.
    AskTaviConversationPanelView& makeView() {
        view = std::make_unique<AskTaviConversationPanelView>(*host, focus, pin);
        view->resize(440, 560);
        return *view;
    }
    // The store shows its panel: the first page is fetched.
    void open(std::optional<AssistantConversationTarget> target = std::nullopt) {
        // The target is selected before the panel becomes visible, so the first fetch is for that
        // target. The reply or hold for it must already be queued on the service when this runs.
        // With no target the user's own assistant chat opens.
        store->select(target);
        store->setPanelVisible(true);
        settleEvents();
    }

    // Null until makeView() is called, and null again after build().
    std::unique_ptr<AskTaviConversationPanelView> view;
};

// Walks the header through two loads, each held so that the state before the page can be examined.
// The own chat has its title at once, while a thread has to wait for the page to learn its name.
TEST_F(AskPanelTest, HeaderFollowsTheSelectedConversation) {
    // The own assistant chat before its first page.
    service.hold(page({}, std::nullopt));
    // The page is already on hold here, so the checks after open() see the panel while it is still
    // loading.
    auto& v = makeView();
    open();
    EXPECT_EQ(v.headerTitle(), "Tavi");
    EXPECT_EQ(v.headerSubtitle(), QStringLiteral("Desktop app conversation"));
    EXPECT_FALSE(v.isLoadingThreadTitle());
    EXPECT_EQ(v.replyBadgeText(), std::nullopt);
    EXPECT_TRUE(v.skeletonShown());
    EXPECT_TRUE(v.refreshIndicator()->isHidden());  // the skeleton alone tells
    EXPECT_EQ(v.placeholderText(), "Send a message to Tavi…");
    EXPECT_EQ(v.sendToolTip(), "Send to Tavi");
    release(service);

    // A comment thread: the title shimmers until its page arrives without names.
    auto t = thread("chat-2");
    // With both the assistant's name and the title empty, the loaded header has nothing of its own
    // to show and must fall back to "Comments" without a subtitle.
    t.assistantName.clear();
    t.title.clear();
    // The hold has to precede open(): otherwise the page could arrive before the shimmer is
    // checked.
    service.hold(page({}, t));
    open(kThread);
    EXPECT_TRUE(v.isLoadingThreadTitle());
    EXPECT_FALSE(v.titleSkeleton()->isHidden());
    EXPECT_EQ(v.titleSkeleton()->accessibleName(), "Loading conversation");
    release(service);
    EXPECT_FALSE(v.isLoadingThreadTitle());
    EXPECT_EQ(v.headerTitle(), "Comments");
    EXPECT_EQ(v.headerSubtitle(), std::nullopt);
    EXPECT_TRUE(v.subtitleLabel()->isHidden());
    EXPECT_EQ(v.placeholderText(), "Add a comment…");
    // This thread was given no address, so there is nothing to open and the button stays hidden.
    // The pin button does not depend on that.
    EXPECT_TRUE(v.openButton()->isHidden());
    EXPECT_FALSE(v.pinButton()->isHidden());
}

// Of the four combinations, the assistant stays silent just where isAssistant is false and enabled
// is unset. An unset isAssistant counts as a reply, enabled = true overrides isAssistant = false,
// and isAssistant = true wins over enabled = false. Badge, send tooltip and empty text must agree
// in each case.
TEST_F(AskPanelTest, ReplyBadgeAndEmptyStateFollowTheThreadsFlags) {
    const struct {
        std::optional<bool> isAssistant, enabled;
        QString badge, sendTip, emptyDescription;
    } cases[] = {
        {std::nullopt, std::nullopt, "Tavi will reply", "Add comment and request an assistant reply",
         "Add the first comment below. The assistant will reply."},
        {false, std::nullopt, "Assistant will not reply", "Add comment without an assistant reply",
         "Add the first comment below. The assistant will not reply."},
        {false, true, "Tavi will reply", "Add comment and request an assistant reply",
         "Add the first comment below. The assistant will reply."},
        {true, false, "Tavi will reply", "Add comment and request an assistant reply",
         "Add the first comment below. The assistant will reply."},
    };
    auto& v = makeView();
    int n = 0;
    // One view serves all four cases. Each gets its own chat id and target, "chat-1" with "o1" and
    // so on, so that every open() is a change of selection that loads the new flags.
    for (const auto& c : cases) {
        auto t = thread("chat-" + QString::number(++n), c.isAssistant, c.enabled);
        t.url = QUrl("https://app.zorvik.ai/t/" + QString::number(n));
        service.reply(page({}, t));
        open(AssistantConversationTarget{"p1", "o" + QString::number(n), "notes"});
        EXPECT_EQ(v.replyBadgeText(), c.badge);
        EXPECT_EQ(v.sendToolTip(), c.sendTip);
        EXPECT_FALSE(v.emptyState()->isHidden());
        EXPECT_EQ(v.emptyTitle(), "No comments yet");
        EXPECT_EQ(v.emptyDescription(), c.emptyDescription);
        EXPECT_FALSE(v.openButton()->isHidden());
    }
    // The view still shows the fourth thread, and one click must reach the host exactly once.
    v.openButton()->click();
    EXPECT_EQ(host->openInZorvik, 1);
}

// Follows one send from the button to the host's queue, then checks what it leaves behind: an
// empty draft, no attachment and a message already on display.
TEST_F(AskPanelTest, SendRunsThePrologueAndQueuesTheTrimmedDraft) {
    auto& v = makeView();
    service.reply(page({user("m1")}, thread("chat-1")));
    open(kThread);
    // Set before the draft, and expected to travel with the same delivery and then leave the chip.
    v.setSelectedAttachment(AssistantMessageAttachment{"a.png", "image/png", "AAAA"});
    composer->setDraft("  hello there \n");
    settleEvents();
    EXPECT_TRUE(v.sendButton()->isEnabled());
    v.sendButton()->click();

    ASSERT_EQ(host->enqueued.size(), 1u);
    const auto& sent = host->enqueued[0];
    // Spaces and the line break around the draft are cut, so "  hello there \n" goes out as "hello
    // there".
    EXPECT_EQ(sent.comment, "hello there");
    EXPECT_TRUE(sent.requestId.startsWith("ask-"));
    // With no capture in progress the send makes its own request id. The next test shows the other
    // case, where "ask-old" is reused.
    EXPECT_NE(sent.requestId, "ask-old");
    EXPECT_EQ(sent.sequence, 1);
    EXPECT_EQ(sent.target, kThread);
    EXPECT_EQ(sent.attachment->fileName, "a.png");
    EXPECT_EQ(sent.image, std::nullopt);
    // The host is handed the selection version along with the message, and it must be the store's
    // current one.
    EXPECT_EQ(host->versions[0], store->selectionVersion());
    EXPECT_TRUE(host->captureErrorCleared);
    EXPECT_EQ(host->dismissals, 1);
    EXPECT_EQ(composer->draft(), "");
    EXPECT_EQ(v.selectedAttachment(), std::nullopt);
    EXPECT_TRUE(v.chip()->isHidden());
    // The store shows the message at once and waits for the reply.
    EXPECT_EQ(store->displayedMessages().back().text, "hello there");
    EXPECT_TRUE(store->awaitingAssistant());
}

// The panel is open on the own chat, yet the message goes to the capture's thread and the store
// switches to it. The request id is kept and the sequence moves on by one, here from 4 to 5, so
// the delivery continues the capture's request instead of starting a new one.
TEST_F(AskPanelTest, ACaptureInProgressLendsItsTargetAndRequest) {
    auto& v = makeView();
    open();
    host->phaseValue = AskPanelHost::Phase::Selecting;
    host->captureTargetValue = kThread;
    host->sequence = 4;
    composer->setDraft("look");
    v.send();
    ASSERT_EQ(host->enqueued.size(), 1u);
    EXPECT_EQ(host->enqueued[0].requestId, "ask-old");
    EXPECT_EQ(host->enqueued[0].sequence, 5);
    EXPECT_EQ(host->enqueued[0].target, kThread);
    EXPECT_EQ(store->target(), kThread);
}

// Goes through the obstacles to a send one after another on the same view, and ends with a send
// that works, which shows that none of them left the panel stuck.
TEST_F(AskPanelTest, NothingIsSentThatCannotBe) {
    auto& v = makeView();
    open();
    // Blank drafts, also with an attachment.
    v.setSelectedAttachment(AssistantMessageAttachment{"a.txt", "text/plain", "AA"});
    // Whitespace alone counts as empty, and the attachment selected above does not make up for it.
    composer->setDraft(" \n\t ");
    settleEvents();
    EXPECT_FALSE(v.sendButton()->isEnabled());
    // Return is tried as well as the disabled button, because the key reaches the send by another
    // path. The host's queue is checked further down, once for all these attempts.
    pressReturn(v.input());
    // While dictating or transcribing.
    composer->setDraft("text");
    recorder.recording = true;
    // The fake's field is set directly, so the signal has to be emitted by hand for the view to
    // notice.
    emit recorder.changed();
    EXPECT_FALSE(v.sendButton()->isEnabled());
    // Calls send() past the disabled button: the refusal has to be in send() itself.
    v.send();
    recorder.recording = false;
    voice.reply = segments({"x"});
    recorder.recording = true;
    recorder.elapsed = 2;
    recorder.file = dir.file("r.m4a");
    // Ends the recording and starts the transcription, whose answer the voice fake keeps until
    // release(). That gap is where the disabled field, microphone and send button are checked.
    composer->finishRecording();
    EXPECT_TRUE(composer->isTranscribing());
    EXPECT_FALSE(v.sendButton()->isEnabled());
    EXPECT_FALSE(v.input()->isEnabled());
    EXPECT_FALSE(v.micButton()->isEnabled());
    v.send();
    EXPECT_TRUE(host->enqueued.empty());
    voice.release();
    // Without an account the notice shows and the draft stays.
    host->available = false;
    v.send();
    EXPECT_EQ(host->accountNotices, 1);
    // The transcript "x" was appended to the typed "text" with a space between them, and the
    // refused send left the whole draft in place.
    EXPECT_EQ(composer->draft(), "text x");
    EXPECT_TRUE(host->enqueued.empty());
    // Return sends once everything allows it.
    host->available = true;
    v.input()->setFocus();
    pressReturn(v.input());
    EXPECT_EQ(host->enqueued.size(), 1u);
}

// A chip changes only when a new file is really chosen. A cancelled choice and a failed one both
// leave the earlier attachment, and the failure adds its message.
TEST_F(AskPanelTest, ChoosingAnAttachmentKeepsOrReplacesTheChip) {
    auto& v = makeView();
    open();
    // Runs one choice from start to end. The host's answer comes only when its chooser is
    // advanced, so the checks before that line see the busy state, with the add button disabled,
    // and those after it see the result. An empty result without an error stands for a cancelled
    // dialog.
    auto choose = [&](std::optional<AssistantMessageAttachment> result, std::optional<QString> error) {
        host->chosen = result;
        host->chooseError = error;
        v.chooseAttachment();
        EXPECT_TRUE(v.isChoosingAttachment());
        EXPECT_FALSE(v.preparingRow()->isHidden());
        EXPECT_FALSE(v.addButton()->isEnabled());
        host->chooser.advance(Seconds(1));
        settleEvents();
        EXPECT_FALSE(v.isChoosingAttachment());
        EXPECT_TRUE(v.preparingRow()->isHidden());
    };
    choose(AssistantMessageAttachment{"holiday.jpeg", "image/jpeg", "AA"}, std::nullopt);
    EXPECT_EQ(v.chipSymbol(), "photo");
    EXPECT_FALSE(v.chip()->isHidden());
    choose(std::nullopt, std::nullopt);  // cancelled
    EXPECT_EQ(v.selectedAttachment()->fileName, "holiday.jpeg");
    const QString tooLarge = "The selected file is larger than 10 MB. Choose a smaller file and try again.";
    choose(std::nullopt, tooLarge);
    EXPECT_EQ(v.selectedAttachment()->fileName, "holiday.jpeg");
    EXPECT_EQ(v.attachmentErrorLabel()->text(), tooLarge);
    EXPECT_FALSE(v.attachmentErrorLabel()->isHidden());
    // "Capture Screenshot" clears the error and keeps the chip.
    v.addMenu()->actions()[0]->trigger();
    EXPECT_EQ(v.attachmentError(), std::nullopt);
    EXPECT_FALSE(v.chip()->isHidden());
    EXPECT_EQ(host->triggers.size(), 1u);
    // A PDF replaces the photo, and the symbol changes with it. The name is 44 characters long, 40
    // letters and the extension.
    choose(AssistantMessageAttachment{QString(40, 'n') + ".pdf", "application/pdf", "AA"}, std::nullopt);
    EXPECT_EQ(v.chipSymbol(), "doc");
    // Photo, cancel, too large and PDF make four. The screenshot action in between does not count
    // as a choice.
    EXPECT_EQ(host->choices, 4);
}

// The row's button has two roles. While the failed delivery can be sent again it says "Retry", and
// once that has been used it turns into "Refresh".
TEST_F(AskPanelTest, RetrySendsTheFailedPayloadAgainOnce) {
    auto& v = makeView();
    open();
    composer->setDraft("first");
    v.send();
    // Failure is reported to the store alone. The fake host needs its own failed flag and payload
    // below, because the retry takes the delivery from the host and not from the composer, which
    // is empty by now.
    store->noteFailed("Tavi is busy");
    settleEvents();
    EXPECT_FALSE(v.errorRow()->isHidden());
    EXPECT_EQ(v.errorText()->text(), "Tavi is busy");
    EXPECT_EQ(v.errorButton()->text(), "Retry");
    host->failed = true;
    host->retry = host->enqueued[0];
    v.errorButton()->click();
    ASSERT_EQ(host->enqueued.size(), 2u);
    // The whole delivery is compared, request id and sequence included: a retry repeats the
    // request and does not count as a new one.
    EXPECT_EQ(host->enqueued[1], host->enqueued[0]);
    EXPECT_FALSE(store->canRetrySend());
    EXPECT_EQ(v.errorButton()->text(), "Refresh");
    // A press that finds the delivery no longer failed does nothing.
    host->failed = false;
    v.retryOrRefresh();
    EXPECT_EQ(host->enqueued.size(), 2u);
}

// A pending answer's bubble has its own spinner, so the separate waiting row would say the same
// thing twice.
TEST_F(AskPanelTest, BubblesShowPendingAnswersAndTheWaitingRowOnlyWithoutOne) {
    auto& v = makeView();
    service.reply(page({user("u1"), answer("a1", true)}));
    open();
    ASSERT_EQ(v.bubbles().size(), 2);
    EXPECT_TRUE(v.bubbles()[1]->showsSpinner());
    // Text that has already arrived is shown even while the answer is still pending. The
    // placeholder checked below is for a pending answer with no text.
    EXPECT_EQ(AssistantConversationBubble::shownText(store->displayedMessages()[1]), "text of a1");
    composer->setDraft("more");
    v.send();
    EXPECT_TRUE(store->awaitingAssistant());
    EXPECT_TRUE(v.waitingRow()->isHidden());  // the pending bubble already says it

    auto pending = answer("a2", true);
    pending.text.clear();
    EXPECT_EQ(AssistantConversationBubble::shownText(pending), AssistantConversationBubble::kPreparing);
    auto rich = answer("a3");
    // An empty rich text is shown as it is and not replaced by the plain text.
    rich.richText = QString();
    EXPECT_EQ(AssistantConversationBubble::shownText(rich), "");
}

// The footer: the author and the time of day; a time that no date can hold shows no time.
TEST_F(AskPanelTest, BubbleFooterShowsTheTimeOnlyWhenADateCanHoldIt) {
    // Local time, as the footer shows it. Only the end of the footer is compared, so the hour may
    // be written in any style, but nothing may follow the minutes.
    const double afternoon = double(QDateTime(QDate(2026, 1, 5), QTime(14, 37)).toMSecsSinceEpoch());
    const struct {
        // Milliseconds since the epoch as a double. Converting one that is not a number or out of
        // range to an integer is undefined in C++, so the bubble has to test the value before it
        // makes a date.
        double createdAt;
        const char* time;  // what the footer shows after the author; null: nothing
    } cases[] = {
        {afternoon, ":37"},
        {double(QDateTime(QDate(9999, 12, 31), QTime(23, 59)).toMSecsSinceEpoch()), ":59"},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr},
        {1e300, nullptr},
        {-1e300, nullptr},
        {9.3e18, nullptr},  // just beyond the milliseconds a 64-bit count holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createdAt);
        auto m = answer("a1");
        m.authorName = "Tavi";
        m.createdAt = c.createdAt;
        AssistantConversationBubble bubble(m, std::nullopt, {});
        const QString footer = bubble.footer()->text();
        if (c.time) {
            EXPECT_TRUE(footer.startsWith("Tavi  ")) << footer.toStdString();
            EXPECT_TRUE(footer.endsWith(c.time)) << footer.toStdString();
        } else {
            EXPECT_EQ(footer, "Tavi");
        }
    }
}

// The dictation button keeps one size through idle, recording (any time, any level) and
// transcribing, beside a field (where the spinner's frame is 40 wide) and beside a send button.
TEST_F(AskPanelTest, DictationButtonKeepsOneSizeInEveryState) {
    // build() gives each pass a fresh composer. The row, which owns the button that uses the
    // composer, is destroyed at the end of the pass, before the next build() replaces it.
    for (const bool matchesSendButton : {false, true}) {
        SCOPED_TRACE(matchesSendButton ? "beside a send button" : "beside a field");
        build();
        QWidget row;
        taviAppearance(&row);
        auto* layout = new QHBoxLayout(&row);
        layout->addWidget(new QLineEdit(&row), 1);
        auto* button = new AskTaviMicButton(*composer, matchesSendButton, &row);
        layout->addWidget(button);
        row.resize(420, 60);
        row.show();
        std::vector<QSize> sizes;
        auto measure = [&] {
            // A changed size hint takes effect through a posted layout request. Delivering it and
            // activating the layout makes sure the size read next belongs to the current state and
            // not to the one before.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            layout->activate();
            sizes.push_back(button->size());
        };

        measure();  // idle
        composer->beginRecording();
        voice.release();
        ASSERT_TRUE(recorder.isRecording());
        measure();
        recorder.levelValue = 1;
        // 119 seconds are one minute and 59 seconds. Together with the full level this gives the
        // recording state a different time and meter than the measurement before.
        recorder.setElapsed(119);
        EXPECT_EQ(button->text(), "1:59");
        measure();
        composer->finishRecording();
        ASSERT_TRUE(composer->isTranscribing());
        EXPECT_TRUE(button->showsSpinner());
        measure();
        voice.release();
        ASSERT_FALSE(composer->isTranscribing());
        measure();

        // Idle, both recording states, transcribing and idle again must match the first
        // measurement exactly.
        for (const QSize& size : sizes) EXPECT_EQ(size, sizes.front());
        if (!matchesSendButton) {
            // The spinner's frame, 40 wide, with the style's own margins around it.
            QStyleOptionButton option;
            option.initFrom(button);
            const QSize frame = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(40, 16), button);
            EXPECT_GE(sizes.front().width(), frame.width());
        }
    }
}

// Makes a PNG in memory: a filled background with a white ellipse set in by 20 pixels on each
// side, so a size of 200 by 120 gets one of 160 by 80. Sizes of 40 or less leave no room for the
// ellipse.
QByteArray pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QRect(QPoint(0, 0), size).adjusted(20, 20, -20, -20));
    // The painter has to be finished before the image is read for saving.
    p.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// A preview appears for an image served over the web within the byte limit. Everything else falls
// back to the label, and activating a web attachment still opens it, whichever state it is in.
TEST_F(AskPanelTest, AttachmentPreviewsLoadOnlyFromTheWebWithinTheirLimit) {
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Plain);
    server.route("GET", "/p.png", [](const HttpRequest&) {
        return HttpReply::text(pngOf({200, 120}, QColor(0x2f, 0x6f, 0xd0)), 200, "image/png");
    });
    server.route("GET", "/big.png", [](const HttpRequest&) {
        // One byte over the limit, the smallest size that must be turned down.
        return HttpReply::text(QByteArray(kPreviewImageByteLimit + 1, 'x'), 200, "image/png");
    });
    server.route("GET", "/not-image", [](const HttpRequest&) { return HttpReply::text("<html>", 200, "text/html"); });
    const QString localFile = dir.file("local.png");
    QFile f(localFile);
    f.open(QIODevice::WriteOnly);
    // A real, readable PNG, so the label expected for it comes from the address being a local file
    // and not from bad data.
    f.write(pngOf({40, 40}, Qt::red));
    f.close();
    const struct {
        QUrl url;
        AssistantConversationAttachmentView::State state;
    } cases[] = {
        {server.url("/p.png"), AssistantConversationAttachmentView::State::Image},
        {server.url("/big.png"), AssistantConversationAttachmentView::State::Label},
        {server.url("/not-image"), AssistantConversationAttachmentView::State::Label},
        {QUrl::fromLocalFile(localFile), AssistantConversationAttachmentView::State::Label},
    };
    for (const auto& c : cases) {
        std::vector<QUrl> opened;
        AssistantConversationAttachmentView a(AssistantConversationAttachment{"image", "p.png", "image/png", c.url, {}},
                                              [&](const QUrl& u) {
                                                  opened.push_back(u);
                                                  return true;
                                              });
        // Loading is asynchronous, so events are processed until the state is settled, for up to
        // 20 seconds.
        EXPECT_TRUE(processEventsUntil(
            [&] { return a.state() != AssistantConversationAttachmentView::State::Loading; }, 20s))
            << c.url.toString().toStdString();
        EXPECT_EQ(a.state(), c.state) << c.url.toString().toStdString();
        EXPECT_EQ(a.symbolName(), "paperclip");
        a.activate();
        // The two web files that show just a label are still handed to the opener, but the local
        // file is not.
        EXPECT_EQ(opened.size(), c.url.isLocalFile() ? 0u : 1u);
    }
    // No opener is given, and the state is checked without waiting: an address that is not on the
    // web goes straight to the label.
    AssistantConversationAttachmentView video(
        AssistantConversationAttachment{"video", "clip.mp4", "video/mp4", QUrl("javascript:alert(1)"), {}}, {});
    EXPECT_EQ(video.state(), AssistantConversationAttachmentView::State::Label);
    EXPECT_EQ(video.symbolName(), "film");
}

// The first skeleton is made under reduced motion and stays still. The one made after the setting
// is turned off runs at once.
TEST_F(AskPanelTest, SkeletonAndShimmerGeometry) {
    ConversationLoadingSkeleton skeleton;
    ASSERT_EQ(skeleton.rows().size(), 6);
    EXPECT_EQ(skeleton.rows()[4].lineWidths, (QList<qreal>{206, 164, 92}));
    EXPECT_TRUE(skeleton.rows()[5].isUser);
    EXPECT_FALSE(skeleton.shimmer().isRunning());  // reduced motion: nothing moves
    // The band is 90 wide at widths 0 and 200 and 200 wide at 500, so it keeps a lower bound even
    // when there is no width yet.
    EXPECT_EQ(Shimmer::bandWidth(200), 90);
    EXPECT_EQ(Shimmer::bandWidth(500), 200);
    EXPECT_EQ(Shimmer::bandWidth(0), 90);
    // At 500 the band starts at minus its own width, fully outside on the left, and ends at 500,
    // just past the right edge, so it enters and leaves without a jump.
    EXPECT_EQ(Shimmer::offset(500, 0), -200);
    EXPECT_EQ(Shimmer::offset(500, 1), 500);
    EXPECT_EQ(Shimmer::highlightOpacity(true), 0.24);
    EXPECT_EQ(Shimmer::highlightOpacity(false), 0.62);
    Shimmer::setReduceMotion(false);
    ConversationLoadingSkeleton moving;
    EXPECT_TRUE(moving.shimmer().isRunning());
    EXPECT_EQ(AskTaviMicButton::elapsedText(65), "1:05");
}

// ---- the window, under a real X server ----

class AskPanelWindowTest : public AskPanelTest {
protected:
    void SetUp() override {
        AskPanelTest::SetUp();
        if (!hasDisplay() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    }
    // Activation is up to the window system and comes later, hence the wait of up to 5 seconds. A
    // null widget can't match and gives false when the time is up.
    bool waitActive(QWidget* w) {
        return processEventsUntil([&] { return w && QApplication::activeWindow() == w; }, 5s);
    }
};

// Follows one controller through show, pin, focus loss and close. The steps build on each other:
// each relies on the window that the one before left active.
TEST_F(AskPanelWindowTest, OpensTopRightClosesOnFocusLossUnlessPinnedAndHandsFocusBack) {
    TZ_REQUIRE_SERVICE(hasDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"), "An X display");
    QWidget popover;
    popover.setWindowTitle("popover");
    popover.resize(200, 100);
    popover.show();
    popover.activateWindow();
    // The popover must really hold the focus first, because the end of the test expects the focus
    // to return to it.
    ASSERT_TRUE(waitActive(&popover));

    AskTaviConversationPanelController controller;
    controller.show(*host, &popover, false);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(popover.isVisible());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside, so one is added to get the edge. On a screen 1920
    // wide that starts at 0 the panel's x is 1919 + 1 - 440 - 18 = 1462.
    EXPECT_EQ(panel->pos(), QPoint(available.right() + 1 - 440 - 18, available.top() + 18));
    EXPECT_EQ(panel->size(), QSize(440, 560));
    EXPECT_TRUE(store->isPanelVisible());
    ASSERT_TRUE(waitActive(panel));
    EXPECT_TRUE(processEventsUntil([&] { return controller.view()->input()->hasFocus(); }, 5s));

    // Showing again brings up the same window.
    controller.show(*host, nullptr, false);
    EXPECT_EQ(controller.panel(), panel);

    // Pinned, it survives another window taking focus; show(pinned: false) keeps the pin.
    controller.pinState().setPinned(true);
    controller.show(*host, nullptr, false);
    EXPECT_TRUE(controller.pinState().isPinned());
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitActive(&other));
    // Gives a close that was put off until later the chance to run, so that finding the same panel
    // afterwards means something.
    settleEvents();
    EXPECT_EQ(controller.panel(), panel);

    // Unpinned, losing focus closes it; the popover comes back as the active window.
    controller.show(*host, nullptr, false);
    // The panel has to be active before it can lose the focus. The pin is removed while it is, so
    // the following activation is what closes it.
    ASSERT_TRUE(waitActive(panel));
    controller.pinState().setPinned(false);
    other.activateWindow();
    EXPECT_TRUE(processEventsUntil([&] { return controller.panel() == nullptr; }, 5s));
    EXPECT_FALSE(store->isPanelVisible());
    // The popover was passed to the first show() alone. The later calls with null did not make the
    // controller forget it.
    EXPECT_TRUE(processEventsUntil([&] { return popover.isVisible() && QApplication::activeWindow() == &popover; }, 5s));

    // A new panel after a pinned one starts unpinned.
    controller.show(*host, nullptr, true);
    controller.close();
    settleEvents();
    EXPECT_FALSE(controller.pinState().isPinned());
    controller.show(*host, nullptr, false);
    EXPECT_FALSE(controller.pinState().isPinned());
}

// The picker takes the focus from the panel, and so does another window here, while the panel is
// unpinned. An open picker must hold off the close that would normally follow.
TEST_F(AskPanelWindowTest, TheFilePickerKeepsThePanelOpen) {
    TZ_REQUIRE_SERVICE(hasDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"), "An X display");
    AskTaviConversationPanelController controller;
    {
        auto none = runTask(controller.chooseAttachmentFile());
        EXPECT_EQ(none, std::nullopt);  // no panel: nothing shows
    }
    controller.show(*host, nullptr, false);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(waitActive(panel));
    // The probe keeps the task running while the test goes on processing events, which the dialog
    // needs in order to appear.
    TaskProbe<std::optional<QString>> pick(controller.chooseAttachmentFile());
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // Found as a child of the panel, so the picker belongs to the window it must keep open.
        dialog = panel->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }, 5s));
    EXPECT_TRUE(controller.isPresentingAttachmentPicker());
    EXPECT_EQ(dialog->windowTitle(), "Attach a file");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitActive(&other));
    settleEvents();  // a close deferred by the focus loss would have run
    EXPECT_EQ(controller.panel(), panel);
    // Cancelling finishes the task with no path and ends the picker state, and the panel is still
    // there afterwards.
    dialog->reject();
    ASSERT_TRUE(pick.waitDone(5s));
    EXPECT_EQ(pick.value(), std::nullopt);
    EXPECT_FALSE(controller.isPresentingAttachmentPicker());
    EXPECT_EQ(controller.panel(), panel);
}

// Screenshots of the panel's states, for a person to look at.
TEST_F(AskPanelWindowTest, Screenshots) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X display");
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Plain);
    server.route("GET", "/chart.png", [](const HttpRequest&) {
        return HttpReply::text(pngOf({360, 200}, QColor(0x3b, 0x82, 0xf6)), 200, "image/png");
    });
    // Reads the fixture's view at each call, so it follows the views made later in the test. A
    // failed assertion inside leaves just this lambda, and the test goes on to the next picture.
    auto shoot = [&](const QString& name) {
        view->show();
        // A scroll that is still pending would move the messages after the picture was taken.
        ASSERT_TRUE(processEventsUntil([&] { return view->isVisible() && !view->isScrollPending(); }, 5s));
        settleEvents(20);
        view->grab().save(screenshotPath(name));
    };

    // Loading: a comment thread before its first page.
    service.hold(page({}, thread("chat-1")));
    // The page is held, so the picture shows the skeleton. It is released after the shot.
    makeView();
    open(kThread);
    shoot("ask-panel-loading.png");
    release(service);

    // Empty: the own chat with no messages.
    build();
    service.reply(page({}, std::nullopt));
    makeView();
    open();
    shoot("ask-panel-empty.png");

    // A conversation with formatting, links, an image and a file.
    build();
    auto t = thread("chat-9", true);
    t.url = QUrl("https://app.zorvik.ai/p/p1/c/9");
    auto q = user("u1");
    q.text = "Can you summarise the **launch plan** and check https://www.example.com/plan?";
    q.attachments = {{"image", "chart.png", "image/png", server.url("/chart.png"), {}}};
    auto a = answer("a1");
    a.text = "## Launch plan\nHere is what I found:\n- [x] Budget approved\n- [ ] Press kit\n1. Beta on *Monday*\n"
             "> Ship it when ready.\n```\nlaunch --date 2026-01-12\n```\nSee `notes.md` and <img src=x onerror=alert(1)>.";
    a.attachments = {{"video", "walkthrough.mp4", "video/mp4", QUrl("https://app.zorvik.ai/v.mp4"), {}},
                     {"file", "launch-plan-final-version-2026.pdf", "application/pdf", QUrl("https://app.zorvik.ai/f.pdf"), {}}};
    // A pending answer without text, which shows the placeholder at the end of the conversation.
    auto w = answer("a2", true);
    w.text.clear();
    service.reply(page({q, a, w}, t, 0, true, 1.0));
    makeView();
    composer->setDraft("Thanks! Can you also draft the announcement?");
    view->setSelectedAttachment(AssistantMessageAttachment{"screenshot 2026-01-05 at 10.21.png", "image/png", "AA"});
    open(kThread);
    // Waits until no attachment is loading, so that the chart is in the picture. The outcome is
    // not checked: after 20 seconds the shot is taken with whatever has arrived.
    processEventsUntil([&] {
        for (auto* b : view->bubbles())
            for (auto* av : b->attachmentViews())
                if (av->state() == AssistantConversationAttachmentView::State::Loading) return false;
        return true;
    }, 20s);
    shoot("ask-panel-conversation.png");
    // The long conversation is taken three times: where it opens, at the top and at the bottom.
    view->scrollArea()->verticalScrollBar()->setValue(0);
    shoot("ask-panel-conversation-top.png");
    view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
    shoot("ask-panel-conversation-bottom.png");

    // Errors: a failed send and a voice error.
    build();
    service.reply(page({user("u1")}, std::nullopt));
    makeView();
    open();
    composer->setDraft("Please retry this");
    view->send();
    store->noteFailed("Tavi could not be reached. Check your connection and try again.");
    // Makes the recording that follows fail, so the voice error stands beside the failed send in
    // one picture.
    voice.eligible = false;
    composer->beginRecording();
    shoot("ask-panel-error.png");

    // Set before the view is made, so that the view is built with the dark theme from the start.
    // The question and answer of the earlier conversation are used again, without the pending one.
    TaviTheme::setDarkOverrideForTesting(true);
    build();
    service.reply(page({q, a}, t));
    makeView();
    open(AssistantConversationTarget{"p1", "dark", "notes"});
    shoot("ask-panel-dark.png");
}

}  // namespace
}  // namespace tz::test
