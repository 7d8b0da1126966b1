#pragma once

#include "core/SettingsFixture.h"
#include "core/TempRoot.h"

#include "support/TempDir.h"

namespace tz::test {

// A settings file and a private temp folder of the test's own, so that the
// state object's start-up sweep never touches files of other tests.
class AppFixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        TempRoot::setOverrideForTesting(tempRoot_.path());
    }
    void TearDown() override {
        TempRoot::setOverrideForTesting(QString());
        SettingsFixture::TearDown();
    }
    TempDir tempRoot_;
};

}  // namespace tz::test
