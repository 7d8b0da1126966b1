/*
 * Checks the plain data side of writing, with no desktop involved: the arithmetic for placing a
 * draft in a text, the reading of JSON records and the decoding of screenshots. The two policy
 * tests belong together, as replacing() builds the text a draft should lead to and accepts()
 * judges what a field really shows, with a small allowance for line feeds. Bad input is reported
 * through an empty optional, false or a null image, and the tests check for these instead of
 * exceptions.
 */
#include "writing/WritingDestination.h"
#include "writing/WritingImage.h"
#include "writing/WritingRecords.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tz;
using namespace tz::writing;

namespace {

// A location equal to the length is valid and appends, one beyond it is refused, as are negative
// numbers. The two cases with the largest qint64 guard the bounds check itself: adding location
// and length, as in 1 + max, would overflow, so the check must not depend on that sum.
TEST(WritingInsertionPolicyTest, ReplacingChecksTheRangeInUtf16Units) {
    struct Case {
        QString text;
        WritingRange range;
        std::optional<QString> result;
    } cases[] = {
        {"abc", {3, 0}, "abcX"},
        {"abc", {2, 2}, std::nullopt},
        {"abc", {1, 1}, "aXc"},
        {"abc", {0, 3}, "X"},
        {"abc", {-1, 0}, std::nullopt},
        {"abc", {0, -1}, std::nullopt},
        {"abc", {4, 0}, std::nullopt},
        {"", {0, 0}, "X"},
        {"a\U0001F600b", {1, 2}, "aXb"},  // an emoji counts two units
        {"abc", {std::numeric_limits<qint64>::max(), 0}, std::nullopt},
        {"abc", {1, std::numeric_limits<qint64>::max()}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.range.location));
        EXPECT_EQ(WritingInsertionPolicy::replacing(c.text, c.range, "X"), c.result);
    }
}

// The draft is "Hi". For "a\nb" at 1 the exact result is "aHi\nb", and "aHib" passes too because
// one line feed next to the draft may vanish. Losing two, or a different character, is refused,
// since text of the user's would be missing.
TEST(WritingInsertionPolicyTest, AcceptsTheDraftInPlaceAndOneSwallowedLineFeedOnly) {
    struct Case {
        const char* name;
        QString original;
        WritingRange range;
        QString value;
        bool accepted;
    } cases[] = {
        {"empty field", "", {0, 0}, "Hi", true},
        {"replaced selection", "Dear X,", {5, 1}, "Dear Hi,", true},
        {"lone line feed editor", "\n", {0, 0}, "Hi", true},
        {"lone line feed kept", "\n", {0, 0}, "Hi\n", true},
        {"line feed after swallowed", "a\nb", {1, 0}, "aHib", true},
        {"line feed before swallowed", "a\n", {2, 0}, "aHi", true},
        {"other character swallowed", "abc", {1, 0}, "aHic", false},
        {"two line feeds swallowed", "a\n\nb", {2, 0}, "aHib", false},
        {"draft elsewhere", "abc", {0, 0}, "abcHi", false},
        {"unchanged", "abc", {1, 1}, "abc", false},
        {"range no longer fits", "abc", {2, 5}, "abHi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WritingInsertionPolicy::accepts(c.original, c.range, "Hi", c.value), c.accepted);
    }
}

// A null value and a missing key both read as an empty optional, and an unknown key is ignored. A
// record inside the envelope that lacks a required key makes the whole envelope fail instead of
// being skipped.
TEST(WritingRecordsTest, EnvelopeReadsOptionalKeysAndRefusesBrokenRecords) {
    const auto read = [](const char* json) { return WritingEnvelope::fromJson(QJsonDocument::fromJson(json).object()); };
    const auto full = read(R"({"success":true,"nextCursor":null,"unknown":1,
        "sessions":[{"id":"s","title":"T","updatedAt":5,"status":"done","projectName":null}],
        "revision":{"id":"r","instructions":"i","status":"completed","draftText":"D","createdAt":7,
                    "image":{"mimeType":"image/jpeg","dataBase64":"AA==","width":1,"height":1}}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->nextCursor, std::nullopt);
    ASSERT_TRUE(full->sessions);
    EXPECT_EQ(full->sessions->first().projectName, std::nullopt);
    EXPECT_EQ(full->revision->draftText, "D");
    EXPECT_EQ(full->revision->image->width, 1);
    EXPECT_EQ(full->revisions, std::nullopt);

    // Each text has a single fault, so a record that is accepted by mistake points to the check
    // that failed.
    for (const char* broken : {
             R"({"error":"x"})",                                                            // no success
             R"({"success":"yes"})",                                                        // wrong type
             R"({"success":true,"revision":{"id":"r","instructions":"i","status":"x"}})",   // no createdAt
             R"({"success":true,"sessions":[{"id":"s","title":"T","updatedAt":5}]})",       // no status
             R"({"success":true,"revision":{"id":"r","instructions":"i","status":"x","createdAt":1,
                 "image":{"mimeType":"image/jpeg","dataBase64":"AA==","width":1}}})",       // image lacks height
             R"({"success":true,"error":5})",
         }) {
        EXPECT_FALSE(read(broken)) << broken;
    }
}

TEST(WritingRecordsTest, TextboxContextRoundTripsWithAllKeysRequired) {
    const WritingTextboxContext c{"App", "Win", "Label", "Text", "ex", 1, 2};
    const auto back = WritingTextboxContext::fromJson(c.toJson().toJsonValue());
    EXPECT_EQ(back, c);
    // Starts from a complete object and takes out one key, so the missing label is the only
    // possible reason for the refusal.
    QJsonObject missing = c.toJson().toJsonValue().toObject();
    missing.remove("label");
    EXPECT_FALSE(WritingTextboxContext::fromJson(missing));
}

// Encodes a real picture, so the size stands in the PNG data itself and can differ from the width
// and height a test declares beside it.
QString pngBase64(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it, or the bytes stay
    // empty.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The oversized picture is declared as 1 by 1, so its refusal has to come from the size found in
// the data and not from the declared numbers.
TEST(WritingImageTest, ScreenshotsAreDecodedWithinTheirBounds) {
    EXPECT_EQ(decodeWritingImage({"image/png", pngBase64({40, 30}), 40, 30}).size(), QSize(40, 30));
    // Too many pixels on a side: refused before the pixels are allocated.
    EXPECT_TRUE(decodeWritingImage({"image/png", pngBase64({kMaxImageSide + 1, 2}), 1, 1}).isNull());
    // Not base64, not an image, or more bytes than allowed.
    EXPECT_TRUE(decodeWritingImage({"image/png", "@@@@", 1, 1}).isNull());
    EXPECT_TRUE(decodeWritingImage({"image/png", QString::fromLatin1(QByteArray("hello").toBase64()), 1, 1}).isNull());
    // Four base64 characters carry three bytes. The division may drop up to 2 bytes of the limit,
    // while the 8 extra characters add 6, so the data is at least 4 bytes over.
    const QString huge(static_cast<qsizetype>(kMaxImageBytes / 3 * 4 + 8), QLatin1Char('A'));
    EXPECT_TRUE(decodeWritingImage({"image/png", huge, 1, 1}).isNull());
}

}  // namespace
