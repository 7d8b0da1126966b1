/*
 * Runs each keyring request as one QtKeychain job inside a coroutine: set the key, start the job,
 * suspend until it has finished, then turn its error code into the result. One store object serves
 * all callers of keyring().
 */
#include "platform/linux/QtKeychainSecretStore.h"

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace tz::platform {

namespace {

template <typename Job>
QCoro::Task<void> finish(Job* job) {
    // The caller's unique_ptr owns the job and reads its result after the wait; a job that deleted
    // itself would be freed twice.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(static_cast<QKeychain::Job*>(job), &QKeychain::Job::finished);
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> QtKeychainSecretStore::read(QString service, QString key) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(key);
    co_await finish(job.get());
    // A missing entry and a keyring that failed look the same to the caller.
    if (job->error() != QKeychain::NoError) co_return std::nullopt;
    co_return job->binaryData();
}

QCoro::Task<bool> QtKeychainSecretStore::write(QString service, QString key, QByteArray value) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service));
    job->setKey(key);
    job->setBinaryData(value);
    co_await finish(job.get());
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<void> QtKeychainSecretStore::remove(QString service, QString key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service));
    job->setKey(key);
    co_await finish(job.get());
}

std::shared_ptr<SecretStore> SecretStore::keyring() {
    static const auto store = std::make_shared<QtKeychainSecretStore>();
    return store;
}

}  // namespace tz::platform
