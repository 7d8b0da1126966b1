#include "platform/linux/XdgAutostart.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

using tz::platform::LoginItem;
using tz::platform::XdgAutostart;

TEST(XdgAutostart, RegistersItsProgramQuotedAndUnregisters) {
    tz::test::TempDir dir;
    // A program path with characters that the entry's Exec line must quote.
    const QString program = dir.file("my apps/tavi $zorvik \"100%\"");
    QDir().mkpath(dir.file("my apps"));
    QFile::copy(QCoreApplication::applicationFilePath(), program);
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    XdgAutostart item(program, dir.file("autostart"));
    EXPECT_EQ(item.status(), LoginItem::Status::NotRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::Enabled);
    QFile entry(item.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // Quoted, with $ and " escaped for the Exec line and the backslashes again for the value.
    EXPECT_TRUE(text.contains("\nExec=\"" + dir.path() + R"(/my apps/tavi \\$zorvik \\"100%%\\"")" + "\n"))
        << text.toStdString();
    entry.close();

    // Turned off in the desktop's session settings: not ours any more.
    QFile::remove(item.entryPath());
    QFile hidden(item.entryPath());
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.write((item.entryText() + "Hidden=true\n").toUtf8());
    hidden.close();
    EXPECT_EQ(item.status(), LoginItem::Status::NotRegistered);

    item.unregisterItem();
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::NotRegistered);
    item.unregisterItem();  // nothing to remove is fine
}

TEST(XdgAutostart, AMissingProgramIsNotFoundAndCannotRegister) {
    tz::test::TempDir dir;
    XdgAutostart item(dir.file("gone"), dir.file("autostart"));
    EXPECT_EQ(item.status(), LoginItem::Status::NotFound);
    EXPECT_THROW(item.registerItem(), tz::platform::LoginItemError);
    EXPECT_FALSE(QFile::exists(item.entryPath()));
}
