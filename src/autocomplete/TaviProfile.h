#pragma once

#include "account/AccountModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

class Clock;

// The writer profile of the signed-in account, held in memory so that local
// generation can say who is writing. Until a profile has arrived, and for
// team-edition accounts, it is the account's display name. Main thread.
class TaviProfile final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    static constexpr int kFreshSeconds = 21'600;

    // Where the profile comes from; shared() wires the account manager and the profile client.
    struct Services {
        std::function<std::optional<AuthUser>()> user;
        std::function<QCoro::Task<QString>()> token;
        std::function<QCoro::Task<QString>(QString token)> fetch;
        Clock* clock = nullptr;  // the system clock when absent
    };

    static TaviProfile& shared();
    explicit TaviProfile(Services services, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    const std::optional<QString>& owner() const { return owner_; }
    const std::optional<QDateTime>& fetchedAt() const { return fetchedAt_; }

    // Starts a fetch of the signed-in app-edition account's profile unless one
    // started less than six hours ago for the same account and `force` is false.
    // Returns before the fetch ends.
    void refresh(bool force);

signals:
    void textChanged();

private:
    void setText(const QString& text);
    static QCoro::Task<void> fetchProfile(QPointer<TaviProfile> self, AuthUser account);

    Services services_;
    QString text_;
    std::optional<QString> owner_;
    std::optional<QDateTime> fetchedAt_;
};

}  // namespace tz
