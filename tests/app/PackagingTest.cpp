#include <gtest/gtest.h>

#include <QFile>
#include <QMap>

// The desktop entry that makes the desktop hand "corvalis:" links to the app.
TEST(DesktopEntry, RegistersTheSignInLinkSchemeAndPassesTheURL) {
    QFile file(qEnvironmentVariable("TZ_SOURCE_DIR") + "/packaging/tavi-zorvik.desktop");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_EQ(lines.value(0), "[Desktop Entry]");
    for (const QString& line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
    }
    EXPECT_EQ(entry.value("Type"), "Application");
    EXPECT_EQ(entry.value("Name"), "Tavi Zorvik");
    EXPECT_TRUE(entry.value("MimeType").split(';').contains("x-scheme-handler/corvalis"));
    EXPECT_EQ(entry.value("Exec"), "tavi-zorvik %u");
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("TZ_SOURCE_DIR") + "/packaging/icons/AppIcon.png"));
}
