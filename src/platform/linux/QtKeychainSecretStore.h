#pragma once

#include "platform/SecretStore.h"

namespace tz::platform {

// The Secret Service keyring through QtKeychain, with its plaintext fallback off.
class QtKeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString key) override;
    QCoro::Task<bool> write(QString service, QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString service, QString key) override;
};

}  // namespace tz::platform
