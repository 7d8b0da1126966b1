/*
 * Fetches the project list with a token from the account manager and publishes it through
 * changed(). Account changes and destruction both raise a generation number; a load compares its
 * own copy after each await and writes results or errors only if it still matches.
 */
#include "account/ZorvikProjectStore.h"

#include "account/AuthManager.h"

#include <QPointer>

namespace tz {

namespace {
// Signed out gives nullopt, so two signed-out states compare equal; the provider is included
// because a uid alone may repeat across providers.
std::optional<QString> keyOf(const std::optional<AuthUser>& user) {
    if (!user) return std::nullopt;
    return authProviderRawValue(user->provider) + QLatin1Char('\n') + user->uid;
}
}  // namespace

ZorvikProjectStore::ZorvikProjectStore(AuthManager& auth, QObject* parent)
    : QObject(parent), auth_(auth), accountKey_(keyOf(auth.user())) {
    connect(&auth_, &AuthManager::userChanged, this, &ZorvikProjectStore::onUserChanged);
}

ZorvikProjectStore::~ZorvikProjectStore() {
    // A load resumed by the cancellation sees another generation and touches nothing.
    ++generation_;
    stop_.request_stop();
}

void ZorvikProjectStore::onUserChanged() {
    const auto key = keyOf(auth_.user());
    // A signal for the same account keeps the list and lets running loads finish.
    if (key == accountKey_) return;
    accountKey_ = key;
    ++generation_;
    projects_.clear();
    defaultProjectId_.reset();
    loadError_.reset();
    loaded_ = false;
    loading_ = false;
    // Outdated loads return without calling finish, so their share of the count is dropped here.
    loadsRunning_ = 0;
    emit changed();
}

QCoro::Task<void> ZorvikProjectStore::load() {
    if (!auth_.isSignedIn()) co_return;
    QPointer<ZorvikProjectStore> self(this);
    const quint64 generation = generation_;
    ++loadsRunning_;
    loading_ = true;
    emit changed();
    auto finish = [&] {
        // With two overlapping loads the first leaves the count at 1 and loading_ stays true; the
        // second clears it.
        if (--loadsRunning_ <= 0) {
            loadsRunning_ = 0;
            loading_ = false;
        }
        emit changed();
    };
    try {
        const QString token = co_await auth_.validIdToken();
        // self is tested first, because generation_ cannot be read once the store is gone.
        if (!self || generation_ != generation) co_return;
        const ZorvikProjectList list = co_await ZorvikNotesClient::listProjects(token, stop_.get_token());
        if (!self || generation_ != generation) co_return;
        projects_ = list.projects;
        defaultProjectId_ = list.defaultProjectId;
        loadError_.reset();
        loaded_ = true;
        finish();
    } catch (const ZorvikNotesError& error) {
        if (!self || generation_ != generation) co_return;
        loadError_ = error.description();
        finish();
        if (error.kind() == ZorvikNotesError::Kind::RelinkRequired) auth_.handleZorvikTokenRejected();
    } catch (const std::exception& error) {
        if (!self || generation_ != generation) co_return;
        loadError_ = QString::fromUtf8(error.what());
        finish();
    }
}

}  // namespace tz
