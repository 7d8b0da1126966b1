#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

namespace tz::app {

// One running app per user. The process that holds the lock file next to the
// socket is the running instance: it listens on a local socket in the user's
// private runtime folder (closed to other users) and keeps the lock until it
// ends; a later process hands its arguments to it and exits. Only the lock's
// holder ever removes a socket file, so a live socket is never removed.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // An empty path means "<private temp root>/instance".
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance unless another process holds the lock.
    // Returns false when another instance is running (then call forward()).
    bool claim();

    // Sends `messages` to the running instance, waiting up to `timeoutMs` for
    // it to listen (it may have just taken the lock); true when it received them.
    // No messages asks the running instance to show its window. A message longer
    // than kMaxMessageBytes is left out (logged without its content); when all
    // were left out nothing is sent and the result is true.
    bool forward(const QStringList& messages, int timeoutMs = 3000);

    // When forward() failed although another instance holds the lock (it is
    // frozen or stuck): says so in one sentence on stderr and as a desktop
    // notification (org.freedesktop.Notifications on the session bus, when a
    // notification service answers within a short time).
    static void reportNotAnswering();
    static QString notAnsweringSentence();

    // Takes the arguments after the program name out of the process's
    // argument memory, which other local users can read in /proc while the
    // process runs: returns them and overwrites each with zero bytes.
    static QStringList takeArguments(int argc, char** argv);

    // Each message that a later launch forwarded, on the main thread.
    std::function<void(const QString&)> onMessage;
    // A later launch without arguments (the user started the app again), on the main thread.
    std::function<void()> onActivate;

    QString socketPath() const { return path_; }

    static QString defaultSocketPath();

    // Longest message accepted, in bytes.
    static constexpr int kMaxMessageBytes = 16 * 1024;

private:
    void acceptConnection();

    QString path_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace tz::app
