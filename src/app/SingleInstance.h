#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

namespace tz::app {

// One running app per user. The first process listens on a local socket in
// the user's private runtime folder (closed to other users); a later process
// hands its arguments to it and exits.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // An empty path means "<private temp root>/instance".
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance unless another one answers. Returns false
    // when another instance is running (then call forward()).
    bool claim();

    // Sends `messages` to the running instance; true when it received them.
    bool forward(const QStringList& messages, int timeoutMs = 3000);

    // Each message that a later launch forwarded, on the main thread.
    std::function<void(const QString&)> onMessage;

    QString socketPath() const { return path_; }

    static QString defaultSocketPath();

    // Longest message accepted, in bytes.
    static constexpr int kMaxMessageBytes = 16 * 1024;

private:
    void acceptConnection();

    QString path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tz::app
