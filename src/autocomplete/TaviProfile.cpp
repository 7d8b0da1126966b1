/*
 * Keeps a text about the signed-in account, first the account name and later the fetched profile.
 * refresh() decides at once what to show and whether to fetch; fetchProfile() then replaces the
 * text only if the same account is still signed in. A refresh without an account clears text and
 * owner.
 */
#include "autocomplete/TaviProfile.h"

#include "account/AuthManager.h"
#include "autocomplete/AutocompleteProfileClient.h"
#include "core/Clock.h"

namespace tz {

TaviProfile& TaviProfile::shared() {
    static TaviProfile* instance = new TaviProfile(Services{
        [] { return AuthManager::shared().user(); },
        []() -> QCoro::Task<QString> { co_return co_await AuthManager::shared().validIdToken(); },
        [](QString token) { return AutocompleteProfileClient::fetch(std::move(token)); },
        nullptr,
    });
    return *instance;
}

TaviProfile::TaviProfile(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.clock) services_.clock = &Clock::system();
}

void TaviProfile::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

void TaviProfile::refresh(bool force) {
    const std::optional<AuthUser> account = services_.user();
    if (!account) {
        setText(QString());
        owner_.reset();
        return;
    }
    const QDateTime now = services_.clock->now();
    // With kFreshSeconds at 21,600, an unforced refresh 21,599 seconds later returns here and one
    // at 21,600 goes on.
    if (!force && owner_ == account->uid && fetchedAt_ && fetchedAt_->secsTo(now) < kFreshSeconds) return;
    if (!(owner_ == account->uid && !text_.isEmpty())) setText(account->name);
    // Recorded before the fetch ends, so a failed fetch also counts as fresh until the period runs
    // out or force is set.
    owner_ = account->uid;
    fetchedAt_ = now;
    if (account->provider != AuthProvider::ZorvikApp) return;
    fetchProfile(QPointer<TaviProfile>(this), *account);
}

QCoro::Task<void> TaviProfile::fetchProfile(QPointer<TaviProfile> self, AuthUser account) {
    // Every failure is dropped: the name or the earlier profile stays.
    QString answer;
    try {
        if (!self) co_return;
        // Copied out first, since self may be destroyed during the awaits.
        auto token = self->services_.token;
        auto fetch = self->services_.fetch;
        const QString idToken = co_await token();
        answer = co_await fetch(idToken);
    } catch (...) {
        co_return;
    }
    const QString trimmed = answer.trimmed();
    if (!self || trimmed.isEmpty()) co_return;
    const std::optional<AuthUser> now = self->services_.user();
    if (!now || now->uid != account.uid) co_return;
    self->setText(trimmed);
}

}  // namespace tz
