#include "core/SerialQueue.h"

#include <QMetaObject>
#include <QSemaphore>

namespace tz {

SerialQueue::SerialQueue(const QString& name) : name_(name), thread_(new QThread), context_(new QObject) {
    thread_->setObjectName(name);
    context_->moveToThread(thread_);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    // The context is deleted and the loop quit from inside the thread, after the
    // jobs queued before; quitting from here could end the loop before the deletion.
    QMetaObject::invokeMethod(
        context_,
        [ctx = context_] {
            delete ctx;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    thread_->wait();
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
