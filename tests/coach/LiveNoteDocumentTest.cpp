/*
 * Pins the exact text built for a live transcript: time stamps, minute labels, the title, the
 * header and the size cap. The fixture fixes the default locale, because expected times such as
 * "2:10 PM" depend on it. The cap test first measures the header of a document without lines, then
 * builds text of just the length that lands on or over 300,000 characters.
 */
#include "coach/LiveNoteDocument.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

using namespace tz::coach;

namespace {
class LiveNoteDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    // Locale data may put a narrow space before the day period.
    static qsizetype characters(const QString& text) {
        // The finder starts at 0 and each step moves to the end of one visible character, so "e"
        // plus a combining accent counts once though size() is 2.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype count = 0;
        while (finder.toNextBoundary() != -1) ++count;
        return count;
    }
    static QString plain(QString text) { return text.replace(QChar(0x202f), QChar(' ')); }
    const QDateTime updated{QDate(2026, 3, 5), QTime(14, 10), Qt::LocalTime};
};
}  // namespace

TEST_F(LiveNoteDocumentTest, StampsMinutesAndTitle) {
    // Fractions are cut, not rounded: 59.9 gives 0:59 and 3599.9 still has no hour part. Negative
    // seconds count as zero.
    const std::pair<double, const char*> stamps[] = {{0.0, "0:00"},       {59.9, "0:59"},    {65.0, "1:05"},
                                                     {3599.9, "59:59"},   {3600.0, "1:00:00"}, {3725.0, "1:02:05"},
                                                     {-4.0, "0:00"},      {0.5, "0:00"},     {36000.0, "10:00:00"}};
    for (const auto& [seconds, text] : stamps) EXPECT_EQ(LiveNoteDocument::stamp(seconds), text) << seconds;

    // A started minute counts in full, with one as the least: 960,000 frames make a minute, and
    // one frame more gives 2.
    const std::pair<std::int64_t, const char*> minutes[] = {
        {0, "1 min"}, {960'000, "1 min"}, {960'001, "2 min"}, {1'440'000, "2 min"}, {1'920'001, "3 min"}};
    for (const auto& [frames, text] : minutes) EXPECT_EQ(LiveNoteDocument::minutesLabel(frames), text) << frames;

    EXPECT_EQ(plain(LiveNoteDocument::liveTitle(QDateTime(QDate(2026, 3, 5), QTime(14, 4), Qt::LocalTime))),
              "Meeting in progress \u2014 Mar 5, 2:04 PM");
}

TEST_F(LiveNoteDocumentTest, DocumentLines) {
    // The second text keeps its own two leading spaces, so three spaces follow its stamp in the
    // expected text.
    const QList<CoachLine> lines{{12.4, "Welcome, everyone."}, {3725, "  *Raw* text stays as said "}};
    EXPECT_EQ(plain(LiveNoteDocument::liveMarkdown("Weekly", lines, false, updated)),
              "# Weekly\n"
              "_Live transcript \u00b7 updated 2:10 PM \u00b7 mic only \u00b7 recorded by Tavi Zorvik_\n\n---\n\n"
              "_[0:12]_ Welcome, everyone.\n\n"
              "_[1:02:05]_   *Raw* text stays as said \n\n");
    EXPECT_EQ(plain(LiveNoteDocument::liveMarkdown("Weekly", {}, true, updated)),
              "# Weekly\n_Live transcript \u00b7 updated 2:10 PM \u00b7 recorded by Tavi Zorvik_\n\n---\n\n");
}

TEST_F(LiveNoteDocumentTest, TheCapKeepsTheNewestCharacters) {
    const QString marker = QString::fromUtf16(LiveNoteDocument::kTruncatedMarker);
    ASSERT_EQ(marker.size(), 34);
    const QString header = LiveNoteDocument::liveMarkdown("T", {}, true, updated);
    const qsizetype stampLength = QStringLiteral("_[0:00]_ \n\n").size();
    // Header, stamp with blank line (11 characters) and this filler add up to exactly the total
    // asked for.
    const auto body = [&](qsizetype total) { return QString(total - header.size() - stampLength, QChar('a')); };

    // Exactly at the cap: whole. One over: the marker and the newest part, exactly at the cap.
    const QString whole = LiveNoteDocument::liveMarkdown("T", {{0, body(300'000)}}, true, updated);
    EXPECT_EQ(whole.size(), 300'000);
    EXPECT_FALSE(whole.contains(marker));
    const QString tail = QStringLiteral("the newest words");
    QString text = body(300'001);
    // Overwrites the last 16 characters in place, so the document stays one over the cap.
    text.replace(text.size() - tail.size(), tail.size(), tail);
    const QString cut = LiveNoteDocument::liveMarkdown("T", {{0, text}}, true, updated);
    EXPECT_EQ(cut.size(), 300'000);
    EXPECT_TRUE(cut.startsWith(header + marker));
    EXPECT_TRUE(cut.endsWith(tail + "\n\n"));

    // A header that leaves no room keeps only the marker.
    const QString longTitle(299'966 - (header.size() - 1), QChar('t'));
    const QString onlyMarker = LiveNoteDocument::liveMarkdown(longTitle, {{0, QString(100, QChar('x'))}}, true, updated);
    EXPECT_EQ(onlyMarker.size(), 299'966 + 34);
    EXPECT_TRUE(onlyMarker.endsWith("---\n\n" + marker));

    // Characters of several code points count once and are never split.
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");  // four UTF-16 units, one character
    const QString accented = QStringLiteral("e\u0301");
    QString mixed;
    // Alternating 2 and 4 UTF-16 units gives 310,000 characters in 930,000 units, so a cap counted
    // in units would fail the last check.
    for (int i = 0; i < 310'000; ++i) mixed += (i % 2 ? thumbs : accented);
    const QString capped = LiveNoteDocument::liveMarkdown("T", {{0, mixed}}, true, updated);
    const QString kept = capped.mid(header.size() + marker.size());
    EXPECT_TRUE(kept.startsWith(thumbs) || kept.startsWith(accented)) << "the cut falls between characters";
    EXPECT_EQ(characters(capped), 300'000);
}
