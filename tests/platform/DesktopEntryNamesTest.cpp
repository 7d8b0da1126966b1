/*
 * Writes desktop entry files into two temporary data folders, one for the user and one for the
 * system, then looks up application names by a window's class and instance. The files come first,
 * the lookup object is built over both folders next, and a table of windows gives the expected
 * names. An empty name stands for no usable entry.
 */
#include "platform/linux/DesktopEntryNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using tz::platform::DesktopEntryNames;

namespace {

// The file is closed when the function returns, so its content is on disk before the lookup reads
// it.
void writeEntry(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

TEST(DesktopEntryNames, NamesAWindowsApplicationAsTheDesktopDoes) {
    tz::test::TempDir user;
    tz::test::TempDir system;
    // The action section has a Name of its own, which must not replace the application's.
    writeEntry(system.file(QStringLiteral("applications/libreoffice-writer.desktop")),
               "[Desktop Entry]\nType=Application\nName=LibreOffice Writer\nStartupWMClass=libreoffice-writer\n"
               "[Desktop Action New]\nName=New Document\n");
    writeEntry(system.file(QStringLiteral("applications/org.xfce.mousepad.desktop")),
               "[Desktop Entry]\nType=Application\nName=Mousepad\n");
    // Lies in a subfolder of applications and starts with a comment line; both must be accepted.
    writeEntry(system.file(QStringLiteral("applications/kde/org.kde.kwrite.desktop")),
               "# KWrite\n[Desktop Entry]\nName=KWrite\nType=Application\nStartupWMClass=kwrite\n");
    writeEntry(system.file(QStringLiteral("applications/firefox-esr.desktop")),
               "[Desktop Entry]\nType=Application\nName=Firefox ESR\nName[xx]=Feuerfuchs\n");
    writeEntry(system.file(QStringLiteral("applications/hidden.desktop")),
               "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\n");
    writeEntry(system.file(QStringLiteral("applications/link.desktop")), "[Desktop Entry]\nType=Link\nName=A link\n");
    // The user's own entry wins over the system's.
    writeEntry(user.file(QStringLiteral("applications/firefox-esr.desktop")),
               "[Desktop Entry]\nType=Application\nName=My Firefox\n");

    // The user's folder is listed first, so its firefox-esr entry is the one found.
    const DesktopEntryNames names({user.path(), system.path()});
    struct Case {
        const char* windowClass;
        const char* instance;
        const char* name;
    } cases[] = {
        {"libreoffice-writer", "libreoffice", "LibreOffice Writer"},
        {"Mousepad", "mousepad", "Mousepad"},
        {"kwrite", "kwrite", "KWrite"},
        {"firefox-esr", "Navigator", "My Firefox"},
        {"hidden", "hidden", ""},
        {"link", "link", ""},
        {"xterm", "xterm", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names.nameFor(QString::fromLatin1(c.windowClass), QString::fromLatin1(c.instance)),
                  QString::fromLatin1(c.name))
            << c.windowClass;
    }
}

}  // namespace
