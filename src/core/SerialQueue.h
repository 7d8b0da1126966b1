#pragma once

#include "core/ResultGate.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// A named worker thread that runs submitted jobs one at a time, in order.
// `run` hands a job's result (or exception) back to the awaiting coroutine on
// its own thread.
class SerialQueue final {
public:
    explicit SerialQueue(const QString& name);
    ~SerialQueue();  // runs the jobs already queued, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString name() const { return name_; }

    // Fire and forget.
    void post(std::function<void()> job);

    // Runs `job` on the queue and returns its result to the caller's thread.
    // Pass the owner's stop token: once stop is requested the caller throws
    // CancelledError at once and the job's result is dropped (the job itself
    // still runs to its end).
    template <typename F>
    auto run(F job, std::stop_token stop = {}) -> QCoro::Task<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto gate = std::make_shared<ResultGate<R>>();
        post([gate, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    gate->succeed();
                } else {
                    gate->succeed(job());
                }
            } catch (...) {
                gate->fail(std::current_exception());
            }
        });
        auto waiting = gate->wait(std::move(stop));
        co_return co_await waiting;
    }

    // Blocks until every job posted so far has run.
    void drain();

    bool isCurrent() const { return QThread::currentThread() == thread_; }

private:
    QString name_;
    QThread* thread_;
    QObject* context_;
};

}  // namespace tz
