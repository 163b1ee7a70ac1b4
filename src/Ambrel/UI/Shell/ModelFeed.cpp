#include "Ambrel/UI/Shell/ModelFeed.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UIModels/Shell/MirrorMailbox.hpp"

#include <QPointer>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <atomic>

namespace Ambrel::UI {

// What the observers of one attachment share. They hold it, never the feed or the mirror, so
// they outlive both safely.
struct ModelFeed::Link {
    std::atomic<bool> attached{true};
    std::shared_ptr<ModelMirror::Mailbox> mailbox;
    std::shared_ptr<GuiGate> gate;
    // Reached only inside calls posted through the gate, which run while the mirror lives.
    ModelMirror* mirror;

    // Runs `signal` on the mirror's thread, unless detached.
    void emitOnMirror(std::function<void(ModelMirror&)> signal) const
    {
        if (attached.load(std::memory_order_acquire))
            gate->post([target = mirror, signal = std::move(signal)] { signal(*target); });
    }
};

// The operations of the followed session on their way to the GUI thread.
struct ModelFeed::TimelineQueue {
    std::atomic<bool> active{true};
    OrderedBatches<AmbrelProtocol::TimelineOp> ops;

    explicit TimelineQueue(std::function<void()> wake)
        : ops(std::move(wake))
    {
    }
};

// The model's handler while a session is followed; named so that an unfollow can tell it apart
// from a later follow's.
struct ModelFeed::TimelineForwarder {
    std::string sessionId;
    std::shared_ptr<TimelineQueue> queue;

    void operator()(const std::string& id, std::vector<AmbrelProtocol::TimelineOp> ops) const
    {
        if (id == sessionId && queue->active.load(std::memory_order_acquire))
            queue->ops.push(std::move(ops));
    }
};

// The GUI side of a follow: who receives the batches. Only the GUI thread touches it.
struct ModelFeed::Follow {
    ModelFeed* feed;
    QPointer<QObject> receiver;
    TimelineBatch onOps;
    std::shared_ptr<TimelineQueue> queue;
};

ModelFeed::ModelFeed(std::shared_ptr<App::AppModel> model, ModelMirror& mirror)
    : model_(std::move(model))
    , mirror_(mirror)
{
    addSources();
}

ModelFeed::~ModelFeed()
{
    unfollowTimeline();
    detach();
}

void ModelFeed::addSource(ModelField field, Owner owner, std::function<void(App::AppModel&, Notify)> subscribe,
    std::function<Change(App::AppModel&)> capture)
{
    sources_.push_back({field, owner, std::move(subscribe), std::move(capture)});
}

void ModelFeed::attach()
{
    detach();
    link_ = std::make_shared<Link>();
    link_->mailbox = mirror_.mailbox();
    link_->gate = mirror_.gate();
    link_->mirror = &mirror_;
    asio::post(model_->mainStrand(), [owner = model_, link = link_, sources = sources_] {
        App::AppModel* model = owner.get();
        // Observers live inside the model, so they hold it weakly; a read queued on another
        // strand may run after the model has gone, and then reads nothing.
        const std::weak_ptr<App::AppModel> weak = owner;
        for (const Source& source : sources) {
            Platform::Strand strand = model->mainStrand();
            if (source.owner == Owner::Registry && model->registry())
                strand = model->registry()->strand();
            if (source.owner == Owner::RemoteDisplay && model->remoteDisplay())
                strand = model->remoteDisplay()->strand();
            // Reads on the owner's strand, whichever strand announced the change.
            Notify copy = [weak, link, strand, field = source.field, capture = source.capture] {
                asio::dispatch(strand, [weak, link, field, capture] {
                    if (!link->attached.load(std::memory_order_acquire))
                        return;
                    if (const auto held = weak.lock())
                        link->mailbox->put(field, capture(*held));
                });
            };
            source.subscribe(*model, copy);
            copy();
        }
        model->observePairingRequests(
            [link] { link->emitOnMirror([](ModelMirror& mirror) { emit mirror.pairingRequested(); }); });
        model->observeNewDevices([link](const std::string& deviceName) {
            link->emitOnMirror([name = QString::fromStdString(deviceName)](
                                   ModelMirror& mirror) { emit mirror.newDeviceConnected(name); });
        });
    });
}

void ModelFeed::detach()
{
    if (link_)
        link_->attached.store(false, std::memory_order_release);
    link_.reset();
}

void ModelFeed::followTimeline(std::string sessionId, QObject* receiver, TimelineBatch onOps)
{
    unfollowTimeline();
    auto follow = std::make_shared<Follow>(Follow{this, receiver, std::move(onOps), nullptr});
    std::weak_ptr<Follow> weakFollow = follow;
    // The wake reaches the follow through the mirror's gate; a follow that ended meanwhile is
    // gone, and its batch with it.
    follow->queue = std::make_shared<TimelineQueue>([gate = mirror_.gate(), weakFollow] {
        gate->post([weakFollow] {
            const auto current = weakFollow.lock();
            if (!current)
                return;
            auto batch = current->queue->ops.take();
            if (!batch.empty() && current->receiver && current->queue->active.load(std::memory_order_acquire))
                current->onOps(batch);
        });
    });
    follow_ = follow;
    QObject::connect(receiver, &QObject::destroyed, &mirror_, [weakFollow] {
        if (const auto current = weakFollow.lock(); current && current->feed->follow_ == current)
            current->feed->unfollowTimeline();
    });
    asio::post(model_->mainStrand(), [model = model_, forwarder = TimelineForwarder{std::move(sessionId), follow->queue}] {
        model->setLocalTimelineHandler(forwarder);
    });
}

void ModelFeed::unfollowTimeline()
{
    if (!follow_)
        return;
    const auto queue = follow_->queue;
    queue->active.store(false, std::memory_order_release);
    follow_.reset();
    asio::post(model_->mainStrand(), [model = model_, queue] {
        const auto* installed = model->localTimelineHandler().target<TimelineForwarder>();
        // A later follow's handler stays.
        if (installed && installed->queue == queue)
            model->setLocalTimelineHandler(nullptr);
    });
}

} // namespace Ambrel::UI
