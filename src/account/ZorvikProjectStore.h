#pragma once

#include "account/ZorvikNotesClient.h"

#include <QObject>
#include <QString>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

class AuthManager;

// The projects of the signed-in account, loaded on demand. They belong to one
// account: they are cleared when the account changes, and a list that
// arrives for an account that is no longer signed in is dropped.
class ZorvikProjectStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)

public:
    explicit ZorvikProjectStore(AuthManager& auth, QObject* parent = nullptr);
    // Running loads end with the store: their requests and retry waits are cancelled.
    ~ZorvikProjectStore() override;

    const QList<ZorvikProject>& projects() const { return projects_; }
    const std::optional<QString>& defaultProjectId() const { return defaultProjectId_; }
    bool isLoading() const { return loading_; }
    // Whether a load has finished for this account (an empty list then means none).
    bool isLoaded() const { return loaded_; }
    // The sentence of the last failed load, cleared by the next success.
    const std::optional<QString>& loadError() const { return loadError_; }

    // Loads the project list; a refused token signs an app-edition account out.
    // Other failures keep the list and set loadError. Never throws.
    QCoro::Task<void> load();

signals:
    void changed();

private:
    void onUserChanged();

    AuthManager& auth_;
    QList<ZorvikProject> projects_;
    std::optional<QString> defaultProjectId_;
    std::optional<QString> loadError_;
    bool loading_ = false;
    bool loaded_ = false;
    int loadsRunning_ = 0;
    quint64 generation_ = 0;
    std::optional<QString> accountKey_;
    std::stop_source stop_;
};

}  // namespace tz
