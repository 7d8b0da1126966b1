/*
 * Builds a small file tree, records one folder and one file in a gate, then checks a table of URLs
 * against the verdict expected for each. Web addresses depend on scheme and host, while local
 * files depend on what was recorded beforehand.
 */
#include "platform/UrlGate.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using tz::platform::UrlGate;

namespace {

// Opening for writing creates a file but not its directories, so the parent path is made first. A
// failed assertion here leaves only this helper, not the calling test.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(UrlGate, AllowsWebAddressesAndOnlyTheFilesTheAppWrote) {
    tz::test::TempDir dir;
    const QString notes = dir.file("Notes");
    const QString note = notes + "/2026-12-16 Weekly.md";
    const QString written = dir.file("export/summary.txt");
    const QString other = dir.file("other/secret.txt");
    touch(note);
    touch(written);
    touch(other);
    touch(dir.file("export/not-this-one.txt"));
    // The link's own path lies inside the allowed folder while its target does not, so comparing
    // path text alone would accept it.
    ASSERT_TRUE(QFile::link(other, notes + "/link-out.txt"));
    // This folder name begins with the allowed one, so a prefix test without a separator would let
    // its file through.
    QDir().mkpath(dir.file("Notes-evil"));
    touch(dir.file("Notes-evil/x.md"));

    UrlGate gate;
    gate.allowFolder(notes);
    gate.allowFile(written);

    const std::vector<std::pair<QUrl, bool>> cases{
        {QUrl("https://meet.example/j/123"), true},
        {QUrl("HTTP://calendar.example/e"), true},
        {QUrl("https:///no-host"), false},
        {QUrl("javascript:alert(1)"), false},
        {QUrl("data:text/html,<b>x</b>"), false},
        {QUrl("corvalis://auth?token=x"), false},
        {QUrl("ftp://files.example/x"), false},
        {QUrl("smb://server/share"), false},
        {QUrl::fromLocalFile(note), true},
        {QUrl::fromLocalFile(notes), true},
        {QUrl::fromLocalFile(written), true},
        {QUrl::fromLocalFile(dir.file("export/not-this-one.txt")), false},
        {QUrl::fromLocalFile(other), false},
        {QUrl::fromLocalFile(notes + "/../other/secret.txt"), false},
        {QUrl::fromLocalFile(notes + "/link-out.txt"), false},  // a link that leaves the folder
        {QUrl::fromLocalFile(dir.file("Notes-evil/x.md")), false},
        {QUrl::fromLocalFile(notes + "/missing.md"), false},
        {QUrl("file://elsewhere.example" + note), false},
        {QUrl("file://localhost" + note), true},
        {QUrl("file:relative/path.md"), false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(gate.allows(url), allowed) << url.toString().toStdString();
    // A fresh gate refuses the very note accepted above.
    EXPECT_FALSE(UrlGate().allows(QUrl::fromLocalFile(note)));  // nothing recorded: no local file
}
