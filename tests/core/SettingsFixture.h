#pragma once

#include "core/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace tz::test {

// Points UserDefaults::shared() at a settings file of the test's own.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    void TearDown() override { UserDefaults::setSharedForTesting(nullptr); }

    QString settingsPath() const { return dir_.file("settings.json"); }
    UserDefaults& defaults() { return UserDefaults::shared(); }

    // Replaces the file's content with these raw values and reopens the store.
    void storeRaw(const QJsonObject& values) {
        defaults().flush();
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(values).toJson());
        f.close();
        reopen();
    }

    // The file as a later process would read it (after the store's pending write).
    QJsonObject onDisk() {
        defaults().flush();
        QFile f(settingsPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    void reopen() { UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(settingsPath())); }

    TempDir dir_;
};

}  // namespace tz::test
