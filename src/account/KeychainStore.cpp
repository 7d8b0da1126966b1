#include "account/KeychainStore.h"

#include <QStringDecoder>

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace tz {

namespace {

template <typename Job>
QCoro::Task<void> finish(Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(static_cast<QKeychain::Job*>(job), &QKeychain::Job::finished);
}

}  // namespace

QCoro::Task<std::optional<QString>> KeychainStore::string(QString key) const {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
    job->setKey(key);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError) co_return std::nullopt;
    const QByteArray bytes = job->binaryData();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> KeychainStore::set(QString value, QString key) const {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
    job->setKey(key);
    job->setBinaryData(value.toUtf8());
    co_await finish(job.get());
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<void> KeychainStore::remove(QString key) const {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
    job->setKey(key);
    co_await finish(job.get());
}

}  // namespace tz
