#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

// Short secrets of the signed-in account as text in the platform's secret
// store, one item per key under one service name. Never a plaintext fallback:
// where no keyring answers, reads give nothing and writes fail.
class KeychainStore final {
public:
    explicit KeychainStore(QString service,
                           std::shared_ptr<platform::SecretStore> secrets = platform::SecretStore::keyring())
        : service_(std::move(service)), secrets_(std::move(secrets)) {}

    const QString& service() const { return service_; }

    // The stored text, or nothing when absent, unreadable or not valid UTF-8.
    QCoro::Task<std::optional<QString>> string(QString key) const;
    // Stores `value`; returns whether the keyring took it.
    QCoro::Task<bool> set(QString value, QString key) const;
    // Removes the item; a missing item is not an error.
    QCoro::Task<void> remove(QString key) const;

private:
    QString service_;
    std::shared_ptr<platform::SecretStore> secrets_;
};

}  // namespace tz
