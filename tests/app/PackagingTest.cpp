#include "app/ApplicationBusService.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

namespace {
// The key=value lines of a desktop-style file, after its group header.
QMap<QString, QString> readEntry(const QString& path, const QString& group) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (lines.value(0) != group) return {};
    for (const QString& line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
    }
    return entry;
}
}  // namespace

// The desktop entry makes the desktop hand "corvalis:" links to the app, over
// the session bus where the desktop supports it.
TEST(DesktopEntry, RegistersTheSignInLinkSchemeAndIsActivatedOverTheSessionBus) {
    const QString packaging = qEnvironmentVariable("TZ_SOURCE_DIR") + "/packaging/";
    const QString id = QString::fromLatin1(tz::app::ApplicationBusService::kAppId);
    const auto entry = readEntry(packaging + id + ".desktop", "[Desktop Entry]");
    ASSERT_FALSE(entry.isEmpty()) << "the entry is named after the app id";
    EXPECT_EQ(entry.value("Type"), "Application");
    EXPECT_EQ(entry.value("Name"), "Tavi Zorvik");
    EXPECT_TRUE(entry.value("MimeType").split(';').contains("x-scheme-handler/corvalis"));
    EXPECT_EQ(entry.value("DBusActivatable"), "true");
    EXPECT_EQ(entry.value("Exec"), "tavi-zorvik %u") << "launchers without D-Bus activation";
    EXPECT_TRUE(QFile::exists(packaging + "icons/AppIcon.png"));

    // The bus service that activation starts has the same name.
    const auto service =
        readEntry(qEnvironmentVariable("TZ_BINARY_DIR") + "/src/app/" + id + ".service", "[D-BUS Service]");
    EXPECT_EQ(service.value("Name"), id);
    EXPECT_TRUE(service.value("Exec").startsWith('/')) << "an absolute path";
    EXPECT_TRUE(service.value("Exec").endsWith("/tavi-zorvik"));
    // A valid bus name: reverse-DNS elements of letters, digits and underscores.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$").match(id).hasMatch());
}
