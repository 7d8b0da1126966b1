/*
 * Gives account tests their own global state and readable failure output. An AccountEnvironment
 * swaps the shared settings and the deployment in its constructor and undoes that in its
 * destructor, so it has to outlive the code under test. WarningCapture does the same with Qt's
 * message handler, and a printer shows strings as quoted text.
 */
#pragma once

#include "core/Deployment.h"
#include "core/UserDefaults.h"
#include "support/TempDir.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <ostream>

// The test library finds PrintTo by the argument's type, so it has to stand in the namespace of
// QString.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tz::test {

// A private settings file as the shared store, and a deployment of the
// example hosts; restored when the test ends.
class AccountEnvironment {
public:
    AccountEnvironment() {
        auto store = std::make_unique<UserDefaults>(dir_.file("settings.json"));
        defaults_ = store.get();
        UserDefaults::setSharedForTesting(std::move(store));
        deployment_ = Deployment::builtIn();
        deployment_.appSiteHost = "app.zorvik.example";
        deployment_.teamSiteHost = "team.zorvik.example";
        deployment_.functionsHost = "functions.zorvik.example";
        deployment_.trustedDomain = "zorvik.example";
        deployment_.creditsPurchaseUrl = "https://pay.example.com/zorvik";
        Deployment::setForTesting(deployment_);
    }
    ~AccountEnvironment() {
        Deployment::resetForTesting();
        UserDefaults::setSharedForTesting(nullptr);
    }
    UserDefaults& defaults() { return *defaults_; }
    Deployment& deployment() { return deployment_; }
    // Passes the values on again after a test has changed them through deployment().
    void apply() { Deployment::setForTesting(deployment_); }
    QString dir() const { return dir_.path(); }

private:
    TempDir dir_;
    UserDefaults* defaults_ = nullptr;
    Deployment deployment_;
};

// Collects plain warning lines while alive.
class WarningCapture {
public:
    WarningCapture() {
        // The handler is a plain function without an object, so the list is static, and lines from
        // an earlier capture have to be cleared first.
        lines() = {};
        previous_ = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) lines().append(text);
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace tz::test
