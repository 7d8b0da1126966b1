/*
 * Writes meeting notes and rescued recordings into temporary folders and checks the resulting
 * bytes, file names and Markdown structure. SetUp creates three small screenshot sources in one
 * folder, while the notes go to a subfolder of another that starts out absent, so a successful
 * save also shows that the writer creates it. Layout is checked twice in places: as exact text,
 * and as the outline a Markdown parser sees, which catches markup that looks right but reads
 * differently. Expected titles follow the default locale, and the fixed start time makes the file
 * names predictable.
 */
#include "transcription/MeetingNoteWriter.h"

#include "account/ZorvikNotesClient.h"

#include "MarkdownTree.h"
#include "support/FileSizeLimit.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QLocale>

namespace tz::test {
namespace {

using Shot = MeetingNoteWriter::Screenshot;

// A file that cannot be opened reads as empty bytes. Comparisons with expected content then fail
// as they should, but a check that some text is absent would pass on a missing file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, not the test that called it: the failure is recorded and
// the test goes on without its file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds the expected heading from the default locale, so the layout tests hold on a machine with
// any language setting. The time part comes from shortTime(), the writer's own function, and is
// therefore not checked independently here; the table in TitleTimeHasNoSeconds pins it to literal
// values.
QString titleLine(const QDateTime& at) {
    const QLocale locale;
    return "# Meeting Notes \u2014 " + locale.toString(at.toLocalTime().date(), QLocale::LongFormat) + " " +
           MeetingNoteWriter::shortTime(at.toLocalTime().time(), locale) + "\n\n";
}

class NoteWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(work.path());
        // Each source has its own content, "jpeg-1" to "jpeg-3", so a test can tell from the bytes
        // which one ended up under a given name.
        for (int i = 1; i <= 3; ++i) writeFile(work.file(QString("shot-%1.jpg").arg(i)), "jpeg-" + QByteArray::number(i));
    }
    QString shot(int i) const { return work.file(QString("shot-%1.jpg").arg(i)); }
    // SetUp does not create this folder. A test that places files in it beforehand has to call
    // mkpath() first, or writeFile() fails.
    QString notes() const { return folder.file("Notes"); }

    TempDir work;
    TempDir folder;
    // Built without a time zone, so it is local time and toLocalTime() leaves it unchanged. The 30
    // seconds must show up nowhere: file names use 14.05.
    const QDateTime start{QDate(2026, 3, 4), QTime(14, 5, 30)};
};

TEST_F(NoteWriterTest, NoteHasTheLayoutAndAReaderSeesItsStructure) {
    const Transcript segments{{"Ann", 7.4, 9, "Hello there."}, {"Bob", 59.5, 70, "Second point."}};
    // Given out of order; equal offsets keep their order; one after the last segment.
    const std::vector<Shot> shots{{80, shot(3)}, {7.4, shot(1)}, {7.4, shot(2)}};
    // The duration of 119 seconds is one second short of two minutes and is expected as "1 min",
    // so whole minutes are counted and the rest is dropped.
    const QString path = MeetingNoteWriter::saveMarkdown(segments, 119, "en", 3, start, shots, notes());

    EXPECT_EQ(path, QDir(notes()).filePath("Meeting 2026-03-04 14.05.md"));
    // Screenshots are merged with the segments by offset and numbered after sorting: the shot at
    // 80 s is passed first but becomes number 3. At an equal offset the screenshot stands before
    // the segment, so both shots at 7.4 s precede Ann. Bob's 59.5 s rounds to 60 and shows as
    // 1:00, and 80 s shows as 1:20.
    const QString expected = titleLine(start) +
                             "_Duration: 1 min \u00B7 Language: en \u00B7 3 credits \u00B7 Transcribed by Tavi Zorvik_\n\n"
                             "---\n\n"
                             "![Screenshot at 0:07](<Meeting 2026-03-04 14.05 screenshot 1.jpg>)\n\n"
                             "![Screenshot at 0:07](<Meeting 2026-03-04 14.05 screenshot 2.jpg>)\n\n"
                             "**Ann** _[0:07]_\nHello there.\n\n"
                             "**Bob** _[1:00]_\nSecond point.\n\n"
                             "![Screenshot at 1:20](<Meeting 2026-03-04 14.05 screenshot 3.jpg>)\n\n";
    EXPECT_EQ(QString::fromUtf8(readFile(path)), expected);
    // The two shots at 7.4 s have the same caption, so only the copied bytes show that sorting
    // kept them in the order given.
    EXPECT_EQ(readFile(QDir(notes()).filePath("Meeting 2026-03-04 14.05 screenshot 2.jpg")), "jpeg-2");

    const QStringList outline = markdownOutline(readFile(path));
    // Everything after the separator is the body. If the separator were missing, indexOf() would
    // give -1 and the body would be the whole outline, which fails the comparison below.
    const QStringList body = outline.mid(outline.indexOf("thematic_break") + 1);
    EXPECT_EQ(outline.first(), "heading1");
    // The three entries before the separator must be one paragraph with one emphasised text: the
    // underscores around the information line have to act as markup, and nothing inside the line
    // may split it.
    EXPECT_EQ(outline.mid(outline.indexOf("thematic_break") - 3, 3),
              (QStringList{"paragraph", "emph",
                           "text:Duration: 1 min \u00B7 Language: en \u00B7 3 credits \u00B7 Transcribed by Tavi Zorvik"}));
    EXPECT_EQ(body, (QStringList{"paragraph", "image:Meeting 2026-03-04 14.05 screenshot 1.jpg", "text:Screenshot at 0:07",
                                 "paragraph", "image:Meeting 2026-03-04 14.05 screenshot 2.jpg", "text:Screenshot at 0:07",
                                 "paragraph", "strong", "text:Ann", "text: ", "emph", "text:[0:07]", "softbreak",
                                 "text:Hello there.",
                                 "paragraph", "strong", "text:Bob", "text: ", "emph", "text:[1:00]", "softbreak",
                                 "text:Second point.",
                                 "paragraph", "image:Meeting 2026-03-04 14.05 screenshot 3.jpg", "text:Screenshot at 1:20"}));
}

TEST_F(NoteWriterTest, InformationLineMinutesAndCredits) {
    // Minutes have a lower bound of 1, so 0 and 59 seconds both give "1 min", and they are not
    // turned into hours: 3600 gives "60 min". Credits appear only when positive; 0 and -2 drop
    // that part together with its separator dot.
    struct Case {
        int duration;
        int credits;
        QString line;
    } cases[] = {
        {0, 0, "_Duration: 1 min \u00B7 Language: de \u00B7 Transcribed by Tavi Zorvik_"},
        {59, -2, "_Duration: 1 min \u00B7 Language: de \u00B7 Transcribed by Tavi Zorvik_"},
        {120, 1, "_Duration: 2 min \u00B7 Language: de \u00B7 1 credits \u00B7 Transcribed by Tavi Zorvik_"},
        {3600, 0, "_Duration: 60 min \u00B7 Language: de \u00B7 Transcribed by Tavi Zorvik_"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(MeetingNoteWriter::noteText({}, c.duration, "de", c.credits, start, {}));
        // Without segments and screenshots the note ends after the separator.
        EXPECT_EQ(text, titleLine(start) + c.line + "\n\n---\n\n") << c.duration;
    }
}

// A language code from a reply is written only in its own form; anything else is
// left out of the information line.
TEST_F(NoteWriterTest, LanguageCodeIsWrittenOnlyInItsOwnForm) {
    // Exactly 16 characters, the longest code kept; adding "4" makes 17 and drops it. Letters,
    // digits, hyphen and underscore pass. The trailing newline in "en\n" is a case of its own
    // because a pattern ending in $ would accept it. The long entry starts like a valid code, then
    // closes the emphasis and tries to open a link target.
    const QString sixteen = "abcdefgh-ijk_123";
    const std::pair<QString, bool> cases[] = {
        {"en", true},    {"pt-BR", true},  {"zh_Hant", true}, {sixteen, true},  {"unknown", true},
        {"", false},     {sixteen + "4", false},  {"e n", false},  {"en\n", false}, {"d\u00E9", false},
        {"en_](<Meeting 2026-01-01 08.00 screenshot 1.jpg>)", false}, {"en *bold*", false},
    };
    for (const auto& [code, kept] : cases) {
        const QString text = QString::fromUtf8(MeetingNoteWriter::noteText({}, 60, code, 0, start, {}));
        // A rejected code takes its "Language:" label and one separator dot with it, so no empty
        // field remains. Note that "unknown" is kept, being an ordinary word in the permitted
        // form.
        const QString info = kept ? "_Duration: 1 min \u00B7 Language: " + code + " \u00B7 Transcribed by Tavi Zorvik_"
                                  : QString("_Duration: 1 min \u00B7 Transcribed by Tavi Zorvik_");
        EXPECT_EQ(text.toStdString(), (titleLine(start) + info + "\n\n---\n\n").toStdString());
    }
}

// The title shows the locale's short time without seconds, also where the locale's
// short format has them (the C locale).
TEST_F(NoteWriterTest, TitleTimeHasNoSeconds) {
    struct Case {
        const char* locale;
        QString time;
    } cases[] = {
        {"C", "14:05"}, {"en_US", "2:05 PM"}, {"de_DE", "14:05"}, {"fi_FI", "14.05"}, {"ja_JP", "14:05"},
    };
    // Holds the default locale from before the loop. The default is shared by the whole process,
    // and titleLine() in other tests depends on it, so it has to be put back. The loop uses only
    // EXPECT checks, which do not return early, so a mismatch still reaches the restoring line.
    const QLocale saved;
    for (const Case& c : cases) {
        const QLocale locale(c.locale);
        // noteText() has no locale parameter and takes the default one, so the default must change
        // for each case, whereas shortTime() is handed its locale directly.
        QLocale::setDefault(locale);
        EXPECT_EQ(MeetingNoteWriter::shortTime(start.time(), locale), c.time) << c.locale;
        const QString text = QString::fromUtf8(MeetingNoteWriter::noteText({}, 60, "en", 0, start, {}));
        EXPECT_TRUE(text.startsWith("# Meeting Notes \u2014 " + locale.toString(start.date(), QLocale::LongFormat) +
                                    " " + c.time + "\n\n"))
            << c.locale << ": " << text.section('\n', 0, 0).toStdString();
    }
    QLocale::setDefault(saved);
}

TEST(NoteTimestamp, RoundsHalvesAwayFromZeroAndSwitchesToHours) {
    // Rounding comes before the split into minutes and seconds, otherwise 59.5 could show as 0:60.
    // 3599.4 rounds to 3599 and stays 59:59, while 3600 gains an hour field. 4000 is 3600 + 6 * 60
    // + 40, so 1:06:40. The sign goes in front of the whole value: -4.6 gives -0:05. NaN and 1e300
    // have no usable whole number of seconds and fall back to 0:00. Hours may exceed two digits.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},        {7.4, "0:07"},      {59.5, "1:00"},          {3599.4, "59:59"},
        {3600, "1:00:00"},  {4000, "1:06:40"},  {-4.6, "-0:05"},         {std::nan(""), "0:00"},
        {1e300, "0:00"},    {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MeetingNoteWriter::timestamp(seconds), text) << seconds;
}

TEST_F(NoteWriterTest, AFailedScreenshotCopyLeavesAGapAndIsNotEmbedded) {
    // Removing the source makes the second copy fail while its entry stays in the list passed in.
    // The note must still be saved, since a lost picture is no reason to lose the transcript.
    QFile::remove(shot(2));
    const QString path = MeetingNoteWriter::saveMarkdown({{"A", 100, 101, "x"}}, 60, "en", 0, start,
                                                         {{1, shot(1)}, {2, shot(2)}, {3, shot(3)}}, notes());
    const QStringList files = QDir(notes()).entryList(QDir::Files, QDir::Name);
    // The third shot keeps number 3, so a number follows the position in the sorted list and not
    // the count of successful copies. The list is complete, so it also shows that no empty or
    // partial file remains. Screenshots sort before the note because a space comes before a dot.
    EXPECT_EQ(files, (QStringList{"Meeting 2026-03-04 14.05 screenshot 1.jpg",
                                  "Meeting 2026-03-04 14.05 screenshot 3.jpg", "Meeting 2026-03-04 14.05.md"}));
    const QString text = QString::fromUtf8(readFile(path));
    EXPECT_TRUE(text.contains("screenshot 1.jpg>)"));
    EXPECT_FALSE(text.contains("screenshot 2.jpg"));
    EXPECT_TRUE(text.contains("screenshot 3.jpg>)"));
}

// Server text is shown as it was spoken, but it can never add images, links or
// structure to the note, and so cannot make a push attach another file.
TEST_F(NoteWriterTest, TranscriptTextCannotForgeStructureOrImages) {
    writeFile(QDir(work.path()).filePath("secret.jpg"), "secret");
    QDir().mkpath(notes());
    // A file with the forged name really lies beside the note, so an embed that slipped through
    // would have something to attach. Without it, the attachment count below could be right merely
    // because the file was absent.
    writeFile(QDir(notes()).filePath("secret.jpg"), "not for upload");
    // Each entry tries one way to gain structure: embeds, links, block markers at the start of a
    // line, a blank line followed by an imitated speaker heading, and inline markup with HTML, an
    // entity and a backslash. The empty one covers a segment without words.
    const QStringList texts = {
        "look ![x](<secret.jpg>) here",
        "see [link](https://evil.example) and <https://evil.example>",
        "# not a heading",
        "---",
        "1. not a list",
        "- nor this",
        "> nor a quote",
        "two\n\n**Mallory** _[0:00]_\nfake speaker",
        "a <b>tag</b> &amp; `code` *em* _em_ ~~strike~~ back\\slash",
        "",
    };
    Transcript segments;
    // The speaker name comes from the same source as the text and stands inside bold markers, so
    // its asterisks and brackets need the same escaping.
    for (const QString& t : texts) segments.append({"Sp*ea*ker [1]", 1, 2, t});
    const QString path = MeetingNoteWriter::saveMarkdown(segments, 60, "en", 0, start, {{0, shot(1)}}, notes());
    const QByteArray markdown = readFile(path);

    const QStringList outline = markdownOutline(markdown);
    const QStringList body = outline.mid(outline.indexOf("thematic_break") + 1);
    QStringList expected{"paragraph", "image:Meeting 2026-03-04 14.05 screenshot 1.jpg", "text:Screenshot at 0:00"};
    // Taken by value because the newlines are replaced in it. Each newline becomes one space, so
    // "two\n\n**Mallory**" is expected with two spaces and stays in its paragraph.
    for (QString t : texts) {
        expected << "paragraph" << "strong" << "text:Sp*ea*ker [1]" << "text: " << "emph" << "text:[0:01]";
        t.replace("\n", " ");
        // An empty text leaves the speaker line alone, with no line break after it. Otherwise the
        // parser must give back the text character for character as a single text entry, which
        // shows that escaping neither changes what a reader sees nor lets markup through.
        if (!t.isEmpty()) expected << "softbreak" << "text:" + t;
    }
    EXPECT_EQ(body, expected);

    // Runs the client's own attachment search over the note, since that decides which files a push
    // would take along. The size is asserted first because first() needs a non-empty list.
    const auto attached = ZorvikNotesClient::attachments(QString::fromUtf8(markdown), path);
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached.first().fileName, "Meeting 2026-03-04 14.05 screenshot 1.jpg");
}

TEST_F(NoteWriterTest, NameClashesGetANumberedSuffixAndNothingIsReplaced) {
    QDir().mkpath(notes());
    const QDir dir(notes());
    // The plain name is taken by a note, and "(2)" only by a screenshot without a note. A name
    // counts as free when neither the note nor the screenshots it needs would clash, so the writer
    // has to go on to "(3)" and use that one number for both files.
    writeFile(dir.filePath("Meeting 2026-03-04 14.05.md"), "earlier note");
    writeFile(dir.filePath("Meeting 2026-03-04 14.05 (2) screenshot 1.jpg"), "earlier rescue");

    const QString path = MeetingNoteWriter::saveMarkdown({{"A", 5, 6, "hi"}}, 60, "en", 0, start, {{1, shot(1)}}, notes());
    EXPECT_EQ(QFileInfo(path).fileName(), "Meeting 2026-03-04 14.05 (3).md");
    EXPECT_TRUE(readFile(path).contains("](<Meeting 2026-03-04 14.05 (3) screenshot 1.jpg>)"));
    EXPECT_EQ(readFile(dir.filePath("Meeting 2026-03-04 14.05 (3) screenshot 1.jpg")), "jpeg-1");
    EXPECT_EQ(readFile(dir.filePath("Meeting 2026-03-04 14.05.md")), "earlier note");
    EXPECT_EQ(readFile(dir.filePath("Meeting 2026-03-04 14.05 (2) screenshot 1.jpg")), "earlier rescue");

    // Rescues within one minute: each copy gets its own name.
    ManualClock clock(start);
    writeFile(work.file("upload.m4a"), "audio");
    // The clock stands at the same minute for both calls. The first copy gets the plain name even
    // though a note of that minute exists, because "(audio).m4a" makes it a different file; the
    // second then moves on to "(2)".
    const auto first = MeetingNoteWriter::preserveAudio(work.file("upload.m4a"), notes(), clock);
    const auto second = MeetingNoteWriter::preserveAudio(work.file("upload.m4a"), notes(), clock);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QFileInfo(*first).fileName(), "Meeting 2026-03-04 14.05 (audio).m4a");
    EXPECT_EQ(QFileInfo(*second).fileName(), "Meeting 2026-03-04 14.05 (2) (audio).m4a");
    // The rescue copies and does not move, so the upload file is still there. A missing source
    // gives an empty result and no exception.
    EXPECT_TRUE(QFileInfo::exists(work.file("upload.m4a")));
    EXPECT_FALSE(MeetingNoteWriter::preserveAudio(work.file("missing.m4a"), notes(), clock));

    // The plain name is free for two screenshots; then it, "(2)" and "(3)" are taken.
    EXPECT_EQ(MeetingNoteWriter::preserveScreenshots({{9, shot(2)}, {1, shot(1)}}, notes(), clock), 2);
    // The shot at 9 s is passed first, yet number 1 holds the bytes of the shot at 1 s, so rescued
    // screenshots are sorted by offset as they are in a note.
    EXPECT_EQ(readFile(dir.filePath("Meeting 2026-03-04 14.05 screenshot 1.jpg")), "jpeg-1");
    EXPECT_EQ(MeetingNoteWriter::preserveScreenshots({{1, shot(3)}}, notes(), clock), 1);
    EXPECT_EQ(readFile(dir.filePath("Meeting 2026-03-04 14.05 (4) screenshot 1.jpg")), "jpeg-3");
}

// A notes folder that cannot take the copy (a full disk; here the file-size
// limit, which fails the same writes) gives the system's reason, and leaves no
// partial copy behind.
TEST_F(NoteWriterTest, AFailedAudioCopyGivesTheSystemsReason) {
    // Four times the limit set below, so the copy starts normally and fails part of the way
    // through, which is when a partial file could be left behind.
    QByteArray audio(256 * 1024, 'a');
    writeFile(work.file("upload.m4a"), audio);
    QString reason;
    std::optional<QString> copy;
    {
        // The inner block keeps the limit to the copy alone. The upload file is written before it,
        // and the checks run after it.
        FileSizeLimit limit(64 * 1024);
        copy = MeetingNoteWriter::preserveAudio(work.file("upload.m4a"), notes(), start, &reason);
    }
    EXPECT_FALSE(copy);
    // The reason must be the system's own text for the error number, in the local 8-bit encoding
    // that strerror() uses, with nothing added.
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_TRUE(QDir(notes()).entryList(QDir::Files).isEmpty()) << "a partial copy was left";
    EXPECT_EQ(QFileInfo(work.file("upload.m4a")).size(), audio.size());
}

TEST_F(NoteWriterTest, UnwritableFolderThrows) {
    // A regular file stands where a parent folder is needed, so creating "sub" fails for any user.
    // Removing write permission would not stop a test run as root.
    writeFile(folder.file("plain-file"), "x");
    // The two entry points report failure differently: saving a note throws, while the audio
    // rescue returns an empty result that its caller has to check.
    EXPECT_THROW(MeetingNoteWriter::saveMarkdown({}, 1, "en", 0, start, {}, folder.file("plain-file/sub")),
                 NoteFileError);
    EXPECT_FALSE(MeetingNoteWriter::preserveAudio(shot(1), folder.file("plain-file/sub")));
}

}  // namespace
}  // namespace tz::test
