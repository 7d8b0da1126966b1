/*
 * Checks which images ZorvikNotesClient::attachments picks from a note's markdown, using real
 * files in a temporary folder. NoteFolder lays out the folder and passes the note's path along,
 * and references are resolved against the directory of that path. The expectations cover the link
 * syntax, the file's place and kind, the size limits and the count.
 */
#include "account/ZorvikNotesClient.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace tz;

namespace {

class NoteFolder {
public:
    NoteFolder() {
        QDir(dir_.path()).mkpath("notes/sub");
        note_ = path("note.md");
    }
    QString path(const QString& name) const { return dir_.file("notes/" + name); }
    QString outside(const QString& name) const { return dir_.file(name); }
    void write(const QString& name, qint64 size, char fill = 'x') const { writeAt(path(name), size, fill); }
    // ASSERT_TRUE returns from the enclosing function on failure, so it needs a void one. The file
    // closes when f goes out of scope, which flushes the data before attach reads it.
    static void writeAt(const QString& file, qint64 size, char fill = 'x') {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, fill));
    }
    QList<ZorvikNoteAttachment> attach(const QString& markdown) const {
        return ZorvikNotesClient::attachments(markdown, note_);
    }

private:
    tz::test::TempDir dir_;
    QString note_;
};

QStringList references(const QList<ZorvikNoteAttachment>& list) {
    QStringList out;
    for (const auto& a : list) out << a.reference;
    return out;
}

}  // namespace

TEST(NoteAttachments, FindsImagesInAngleBracketsOnce) {
    NoteFolder f;
    f.write("2026-03-01 10.00 Screenshot 1.png", 10, 'a');
    f.write("b.JPG", 3);
    f.write("c.gif", 3);
    EXPECT_TRUE(f.attach("no images here, ![x](b.JPG)").isEmpty());
    // b.JPG is named three times but listed once, and its upper-case extension still counts. c.gif
    // exists and is left out by its type; missing.png is skipped without an error.
    const auto list = f.attach(
        "![Screenshot](<2026-03-01 10.00 Screenshot 1.png>)\n![a](<b.JPG>) ![a](<b.JPG>) ![a](<b.JPG>) "
        "![g](<c.gif>) ![m](<missing.png>)");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].reference, "2026-03-01 10.00 Screenshot 1.png");
    EXPECT_EQ(list[0].fileName, "2026-03-01 10.00 Screenshot 1.png");
    EXPECT_EQ(list[0].mimeType, "image/png");
    EXPECT_EQ(list[0].dataBase64, QString::fromLatin1(QByteArray(10, 'a').toBase64()));
    EXPECT_EQ(list[1].mimeType, "image/jpeg");
}

TEST(NoteAttachments, OnlyRegularFilesDirectlyInTheNoteFolder) {
    NoteFolder f;
    f.write("in.png", 4);
    f.write("sub/deep.png", 4);
    NoteFolder::writeAt(f.outside("secret.png"), 4);
    // Links that lead out of the folder, or to something that is not a regular file.
    ASSERT_TRUE(QFile::link(f.outside("secret.png"), f.path("link.png")));
    ASSERT_TRUE(QFile::link(f.path("sub"), f.path("dir.png")));
    ASSERT_TRUE(QFile::link(f.path("in.png"), f.path("alias.png")));
    // The place is judged after links and dot-dot are resolved, while the reference stays as
    // written: sub/../in.png resolves to in.png and passes, link.png resolves to a file outside
    // and fails. The file in.png comes up twice, because duplicates are matched by reference and
    // not by file.
    const auto list = f.attach(
        "![](<sub/deep.png>) ![](<../secret.png>) ![](<sub/../in.png>) ![](<link.png>) ![](<dir.png>) "
        "![](<alias.png>) ![](</etc/passwd.png>)");
    EXPECT_EQ(references(list), (QStringList{"sub/../in.png", "alias.png"}));
}

TEST(NoteAttachments, SizeLimits) {
    NoteFolder f;
    f.write("exact.png", 5'000'000);
    f.write("over.png", 5'000'001);
    f.write("empty.png", 0);
    EXPECT_EQ(references(f.attach("![](<exact.png>)![](<over.png>)![](<empty.png>)")), QStringList{"exact.png"});

    NoteFolder g;
    QString md;
    for (int i = 1; i <= 5; ++i) {
        g.write(QString("big%1.webp").arg(i), 4'500'000);
        md += QString("![](<big%1.webp>)").arg(i);
    }
    // Four big files make 18,000,000 bytes and a fifth would make 22,500,000, which is over the
    // total limit. It is skipped without ending the scan, so small.png still fits at 19,000,000.
    g.write("small.png", 1'000'000);
    md += "![](<small.png>)";
    EXPECT_EQ(references(g.attach(md)), (QStringList{"big1.webp", "big2.webp", "big3.webp", "big4.webp", "small.png"}));
}

TEST(NoteAttachments, AtMostTwelveInTextOrder) {
    NoteFolder f;
    QString md;
    QStringList expected;
    for (int i = 0; i < 15; ++i) {
        f.write(QString("%1.png").arg(i), 2);
        md += QString("![](<%1.png>)\n").arg(i);
        if (i < 12) expected << QString("%1.png").arg(i);
    }
    EXPECT_EQ(references(f.attach(md)), expected);
}
