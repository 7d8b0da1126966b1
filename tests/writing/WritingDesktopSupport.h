#pragma once

#include "platform/Platform.h"
#include "writing/WritingDesktopTextboxes.h"
#include "writing/WritingSessionManager.h"

namespace tz::test {

// The writing manager's services as the app builds them on the test desktop:
// other programs' fields through the desktop's text layer, an app account
// signed in, no projects. `clipboard` is the one the insertion pastes through.
inline writing::WritingSessionManager::Services desktopWritingServices(const platform::Platform& platform,
                                                                         std::shared_ptr<platform::Clipboard> clipboard,
                                                                         UserDefaults& defaults) {
    writing::WritingDesktopTextboxes::Services t;
    t.fields = platform.textFields;
    t.windows = platform.activeWindow;
    t.input = platform.syntheticInput;
    t.clipboard = std::move(clipboard);
    t.tabs = platform.browserTabs;
    writing::WritingSessionManager::Services s;
    writing::WritingSessionManager::Account account;
    account.user = [] { return AuthUser{"uid-1", "a@example.com", "Ann", AuthProvider::ZorvikApp}; };
    account.validIdToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("tok"); };
    s.account = std::move(account);
    s.textboxes = std::make_shared<writing::WritingDesktopTextboxes>(std::move(t));
    s.screen = platform.screen;
    s.listProjects = [](QString, std::stop_token) -> QCoro::Task<ZorvikProjectList> { co_return {}; };
    s.defaults = &defaults;
    return s;
}

}  // namespace tz::test
