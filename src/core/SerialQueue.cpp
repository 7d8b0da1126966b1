#include "core/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>

namespace tz {

SerialQueue::SerialQueue(const QString& name) : name_(name), thread_(new QThread), context_(new QObject) {
    thread_->setObjectName(name);
    context_->moveToThread(thread_);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    if (QCoreApplication::instance() && !QCoreApplication::closingDown()) {
        // Quit from inside the last job: a quit() from here can end the thread's loop
        // before the queued jobs (and this deletion) ran.
        QMetaObject::invokeMethod(
            context_,
            [ctx = context_, thread = thread_] {
                delete ctx;
                thread->quit();
            },
            Qt::QueuedConnection);
        thread_->wait();
    } else {
        // While the application goes (or after it went) queued jobs are no longer
        // delivered: end the loop directly, then drop the context of the ended thread.
        thread_->quit();
        thread_->wait();
        delete context_;
    }
    delete thread_;
}

void SerialQueue::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void SerialQueue::drain() {
    if (isCurrent()) return;
    QSemaphore done;
    post([&done] { done.release(); });
    done.acquire();
}

}  // namespace tz
