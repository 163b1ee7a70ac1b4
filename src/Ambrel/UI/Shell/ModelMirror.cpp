#include "Ambrel/UI/Shell/ModelMirror.hpp"

#include <algorithm>

namespace Ambrel::UI {

ModelMirror::ModelMirror(QObject* parent)
    : QObject(parent)
    , gate_(std::make_shared<GuiGate>(this))
{
    // The wake holds the gate, not the mirror: a producer that outlives the mirror posts
    // nothing.
    mailbox_ = std::make_shared<Mailbox>([gate = gate_, mirror = this] { gate->post([mirror] { mirror->drain(); }); });
}

ModelMirror::~ModelMirror()
{
    gate_->close();
}

void ModelMirror::watch(ModelFields fields, QObject* receiver, Watcher watcher)
{
    watcher(state_);
    const std::uint64_t id = nextWatch_++;
    // Frees what the watcher holds as soon as its receiver ends, not at the next drain.
    connect(receiver, &QObject::destroyed, this, [this, id] { forget(id); });
    watches_.push_back({id, fields, receiver, std::move(watcher)});
}

void ModelMirror::apply(ModelFields fields, const std::function<void(ModelState&)>& change)
{
    change(state_);
    publish(fields);
}

void ModelMirror::drain()
{
    const ModelFields fields = mailbox_->drain(state_);
    if (!fields.empty())
        publish(fields);
}

void ModelMirror::publish(const ModelFields& fields)
{
    // A copy: a watcher may add watches (a view making its rows), which have seen this state
    // already, or end receivers, whose watches are then skipped.
    const std::vector<Watch> watches = watches_;
    for (const Watch& watch : watches)
        if (watch.receiver && watch.fields.intersects(fields))
            watch.watcher(state_);
    emit changed(fields);
}

void ModelMirror::forget(std::uint64_t id)
{
    std::erase_if(watches_, [id](const Watch& watch) { return watch.id == id; });
}

} // namespace Ambrel::UI
