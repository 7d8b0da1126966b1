/*
 * Gives a test its own settings file and a fixed app host by replacing two process-wide objects in
 * SetUp and resetting both in TearDown.
 */
#pragma once

#include "core/Deployment.h"
#include "core/UserDefaults.h"
#include "support/TempDir.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tz::test {

// Settings of their own and a deployment whose app site is "app.zorvik.test".
class CommentMarkupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        Deployment d = Deployment::builtIn();
        d.appSiteHost = QStringLiteral("app.zorvik.test");
        Deployment::setForTesting(d);
    }
    void TearDown() override {
        Deployment::resetForTesting();
        UserDefaults::setSharedForTesting(nullptr);
    }
    // Destroyed after TearDown has run, so the folder outlasts the settings object that uses a
    // file in it.
    TempDir dir;
};

}  // namespace tz::test
