#pragma once

#include "AskPanelFakes.h"

#include "assistant/ui/AskTaviConversationPanelController.h"
#include "assistant/ui/AskTaviConversationPanelView.h"
#include "assistant/ui/ConversationLoadingSkeleton.h"
#include "core/TaviTheme.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace tz::test {

// The Ask panel's store, composer and host over fakes of the service, the
// recorder and the voice services; light theme, no shimmer motion.
class AskPanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Shimmer::setReduceMotion(true);
        TaviTheme::setDarkOverrideForTesting(false);
        build();
    }
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        Shimmer::setReduceMotion(false);
    }
    // A new store, composer and host over the same fakes.
    virtual void build() {
        host.reset();
        composer.reset();
        store.reset();
        service.replies.clear();
        AskTaviConversationStore::Options options;
        options.account = account.account();
        options.fetcher = service.fetcher();
        options.clock = &clock;
        store = std::make_unique<AskTaviConversationStore>(std::move(options));
        composer = std::make_unique<AskTaviComposer>(recorder, voice.services());
        host = std::make_unique<FakeHost>(*store, *composer);
    }

    TempDir dir;
    ManualClock clock;
    FakeAccount account;
    FakeConversationService service;
    FakeRecorder recorder{dir.path()};
    FakeVoiceServices voice;
    std::unique_ptr<AskTaviConversationStore> store;
    std::unique_ptr<AskTaviComposer> composer;
    std::unique_ptr<FakeHost> host;
    AskTaviConversationFocusCoordinator focus;
    AskTaviPanelPinState pin;
};

}  // namespace tz::test
