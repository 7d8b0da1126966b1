#include "platform/linux/XdgAutostart.h"

#include "app/AppState.h"
#include "popover/PopoverShell.h"
#include "AppFixture.h"

#include "support/Services.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QLabel>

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

class StartAtLoginSwitch : public tz::test::AppFixture {};

// The General tab's "Start at login" shows the status on disk and, under it,
// why a change failed; the room card's error stays untouched.
TEST_F(StartAtLoginSwitch, AFailureShowsWhyUnderTheSwitchWhichKeepsTheRealState) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "An X11 display");
    tz::test::TempDir dir;
    QFile blocker(dir.file("autostart"));  // a file where the autostart folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    bool installed = true;
    tz::app::AppState::Services services;
    services.loginItem = std::make_shared<XdgAutostart>(QCoreApplication::applicationFilePath(), dir.file("autostart"));
    services.isInstalledInApplications = [&] { return installed; };
    tz::app::AppState state(services);
    tz::popover::PopoverShell page(state, true, tz::app::SettingsSection::General);
    page.resize(560, 560);
    page.show();
    auto* box = page.findChild<QCheckBox*>("startAtLogin");
    auto* error = page.findChild<QLabel*>("startAtLoginError");
    auto* caption = page.findChild<QLabel*>("startAtLoginCaption");
    ASSERT_TRUE(box && error && caption);
    EXPECT_TRUE(error->isHidden());
    EXPECT_EQ(caption->text(), "Open Tavi Zorvik automatically when you log in.");

    box->click();
    EXPECT_FALSE(box->isChecked()) << "nothing was registered";
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(
        error->text().startsWith("Could not update login item: Cannot create the folder " + dir.file("autostart")))
        << error->text().toStdString();
    EXPECT_TRUE(state.lastError().isNull());
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    const QString folder = qEnvironmentVariable("TZ_BINARY_DIR") + "/screenshots";
    QDir().mkpath(folder);
    page.grab().save(folder + "/settings-general-start-at-login-failure.png");

    // Once the folder can be written, the next change works and the sentence goes.
    QFile::remove(dir.file("autostart"));
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(QFile::exists(dir.file("autostart/tavi-zorvik.desktop")));

    // Run from a build folder: the switch cannot be used, and the caption says how to install.
    installed = false;
    tz::popover::PopoverShell notInstalled(state, true, tz::app::SettingsSection::General);
    notInstalled.show();
    auto* disabled = notInstalled.findChild<QCheckBox*>("startAtLogin");
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_TRUE(notInstalled.findChild<QLabel*>("startAtLoginCaption")->text().startsWith("Install Tavi Zorvik"));
    state.setLaunchAtLogin(false);
    EXPECT_TRUE(disabled->isChecked()) << "the entry on disk is untouched and still shown";
    EXPECT_TRUE(QFile::exists(dir.file("autostart/tavi-zorvik.desktop")));
}
