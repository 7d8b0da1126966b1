#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::platform {

// Short secrets in the user's keyring, one item per service and key. Never a
// plaintext fallback: where no keyring answers, reads give nothing and writes fail.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored bytes; nothing when absent or when the keyring cannot be read.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString key) = 0;
    // Returns whether the keyring took the value.
    virtual QCoro::Task<bool> write(QString service, QString key, QByteArray value) = 0;
    // Removes the item; a missing item is not an error.
    virtual QCoro::Task<void> remove(QString service, QString key) = 0;

    // The desktop's keyring (the Secret Service); it holds no state of its own,
    // so one instance serves the whole process and the platform bundle.
    static std::shared_ptr<SecretStore> keyring();
};

}  // namespace tz::platform
