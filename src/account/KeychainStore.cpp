#include "account/KeychainStore.h"

#include <QStringDecoder>

namespace tz {

QCoro::Task<std::optional<QString>> KeychainStore::string(QString key) const {
    auto secrets = secrets_;  // the store outlives this call even if this object does not
    // The call is its own statement: no argument temporary lives across the suspension.
    auto reading = secrets->read(service_, key);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes) co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> KeychainStore::set(QString value, QString key) const {
    auto secrets = secrets_;
    auto writing = secrets->write(service_, key, value.toUtf8());
    co_return co_await std::move(writing);
}

QCoro::Task<void> KeychainStore::remove(QString key) const {
    auto secrets = secrets_;
    auto removing = secrets->remove(service_, key);
    co_await std::move(removing);
}

}  // namespace tz
