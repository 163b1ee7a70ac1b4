#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace Ambrel::UI {

// Posts functions from any thread to the thread of a QObject, while that object lives. Work in
// flight shares the gate; the object's owner closes it before the object dies, after which
// posts are dropped, so no thread ever reaches a freed object.
class GuiGate {
public:
    explicit GuiGate(QObject* context)
        : context_(context)
    {
    }
    GuiGate(const GuiGate&) = delete;
    GuiGate& operator=(const GuiGate&) = delete;

    // Any thread: queues `call` for the context's thread and returns at once.
    template <typename Call>
    void post(Call&& call)
    {
        std::lock_guard lock(mutex_);
        if (context_)
            QMetaObject::invokeMethod(context_, std::forward<Call>(call), Qt::QueuedConnection);
    }

    // The context's thread: drops every later post. What was posted before is dropped by Qt
    // with the context.
    void close()
    {
        std::lock_guard lock(mutex_);
        context_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* context_;
};

} // namespace Ambrel::UI
