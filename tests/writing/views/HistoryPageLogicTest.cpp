/*
 * Checks how the contents of the history page follow from a WritingViewState, without a window or
 * a service. The result of P::of() is a snapshot, so the tests change the state and call it again.
 * Screenshot decoding is checked separately with an image encoded in memory.
 */
#include "writing/views/WritingHistoryPresentation.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace tz::writing {
namespace {

using P = WritingHistoryPresentation;

// Gives the decoder a real PNG without an image file on disk.
QString pngBase64(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first so that it outlives the
    // buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST(HistoryPageLogic, ListRowsLoadingAndPaging) {
    WritingViewState s;
    s.phase = WritingPhase::History;
    P p = P::of(s);
    EXPECT_TRUE(p.showsEmptyNote);
    EXPECT_FALSE(p.showsSpinner);
    EXPECT_TRUE(p.refreshEnabled);

    s.historyLoading = true;
    // The cursor decides whether "load more" is visible, and the running load decides whether it
    // is enabled.
    s.nextCursor = "c2";
    p = P::of(s);
    EXPECT_FALSE(p.showsEmptyNote);
    EXPECT_TRUE(p.showsSpinner);
    EXPECT_TRUE(p.showsLoadMore);
    EXPECT_FALSE(p.loadMoreEnabled);
    EXPECT_FALSE(p.refreshEnabled);

    s.historyLoading = false;
    WritingSessionSummary first;
    first.id = "s1";
    first.title = "Reply to Ann";
    // Noon UTC in milliseconds, so the date expected below holds in time zones from UTC-12 to just
    // under UTC+12.
    first.updatedAt = 1699963200000.0;
    WritingSessionSummary second = first;
    second.id = "s2";
    second.projectName = "Sales";
    s.sessions = {first, second};
    p = P::of(s);
    ASSERT_EQ(p.sessions.size(), 2);
    // The first session has no project name and gets the placeholder.
    EXPECT_EQ(p.sessions[0].project, "Choosing project…");
    EXPECT_EQ(p.sessions[1].project, "Sales");
    EXPECT_EQ(p.sessions[0].date, QDate(2023, 11, 14));
    EXPECT_TRUE(p.loadMoreEnabled);
    EXPECT_FALSE(p.showsPicker);
    EXPECT_FALSE(p.revision);
}

TEST(HistoryPageLogic, RevisionPickerAndTheShownRevision) {
    WritingViewState s;
    s.phase = WritingPhase::History;
    WritingRevision writing;
    writing.id = "r1";
    writing.createdAt = 1699963200000.0;
    // The copy gains the optional texts, so the two revisions show the fallbacks next to real
    // values.
    WritingRevision failed = writing;
    failed.id = "r2";
    failed.instructions = "Be brief";
    failed.error = "The service is busy";
    failed.projectName = "Sales";
    failed.assistantName = "Sales bot";
    failed.reasoning = "Short reply";
    s.revisions = {writing, failed};
    s.selectedRevision = writing;

    P p = P::of(s);
    ASSERT_TRUE(p.showsPicker);
    // Two revisions plus a leading entry with an empty id, which is also the picked id when
    // nothing is selected.
    ASSERT_EQ(p.picker.size(), 3);
    EXPECT_EQ(p.picker[0].label, "Select revision");
    EXPECT_EQ(p.picker[0].id, "");
    EXPECT_EQ(p.picker[1].id, "r1");
    // Checks the year alone and leaves the rest of the date format open.
    EXPECT_TRUE(p.picker[1].label.contains("2023"));
    EXPECT_EQ(p.pickedId, "r1");
    ASSERT_TRUE(p.revision);
    EXPECT_EQ(p.revision->source, "Zorvik · assistant");
    EXPECT_EQ(p.revision->instructions, "Generated from screenshot and Zorvik context");
    EXPECT_EQ(p.revision->body, "Writing…");
    EXPECT_FALSE(p.revision->copyEnabled);
    EXPECT_FALSE(p.revision->reasoning);

    s.selectedRevision = failed;
    p = P::of(s);
    EXPECT_EQ(p.revision->source, "Sales · Sales bot");
    EXPECT_EQ(p.revision->instructions, "Be brief");
    EXPECT_EQ(p.revision->body, "The service is busy");
    EXPECT_EQ(p.revision->reasoning, "Short reply");
    EXPECT_FALSE(p.revision->copyEnabled);

    // The error is still set, so this shows the order for the body: draft, then error, then
    // "Writing…". Copying needs a draft.
    s.selectedRevision->draftText = "Dear Ann";
    EXPECT_EQ(P::of(s).revision->body, "Dear Ann");
    EXPECT_TRUE(P::of(s).revision->copyEnabled);

    s.selectedRevision.reset();
    EXPECT_EQ(P::of(s).pickedId, "");
    EXPECT_FALSE(P::of(s).revision);
}

TEST(HistoryPageLogic, OnlyAScreenshotThatDecodesIsShown) {
    EXPECT_EQ(P::decodeImage(AssistantMessageImage{"image/png", pngBase64(40, 20), 40, 20}).size(), QSize(40, 20));
    EXPECT_TRUE(P::decodeImage(AssistantMessageImage{"image/png", "%%%not base64", 1, 1}).isNull());
    // Valid base64 whose bytes are not an image. Like the other failures, it gives a null image.
    EXPECT_TRUE(P::decodeImage(AssistantMessageImage{"image/png", QString::fromLatin1(QByteArray("hello").toBase64()), 1, 1})
                    .isNull());
    EXPECT_TRUE(P::decodeImage(std::nullopt).isNull());
}

}  // namespace
}  // namespace tz::writing
