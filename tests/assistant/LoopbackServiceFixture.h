#pragma once

#include "core/Deployment.h"
#include "core/UserDefaults.h"

#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tz::test {

// A private settings file and a deployment whose sites are all the loopback
// server `server`, with "zorvik.example" as the trusted domain.
class LoopbackServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        Deployment d = Deployment::builtIn();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        d.appSiteHost = host;
        d.functionsHost = host;
        d.trustedDomain = "zorvik.example";
        Deployment::setForTesting(d);
    }
    void TearDown() override {
        Deployment::resetForTesting();
        UserDefaults::setSharedForTesting(nullptr);
    }

    TempDir dir;
    LoopbackHttpServer server;
};

}  // namespace tz::test
