#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "Ambrel/UIModels/Shell/ModelField.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ambrel::UI {

class ModelMirror;

// Copies the application model's observed values into the mirror, on the strands that own
// them, and forwards the open chat's timeline operations. Made and used on the GUI thread; the
// mirror outlives the feed.
class ModelFeed {
public:
    using Notify = std::function<void()>;
    using Change = std::function<void(ModelState&)>;
    using TimelineBatch = std::function<void(const std::vector<AmbrelProtocol::TimelineOp>&)>;

    // Which strand a source's values are read on.
    enum class Owner {
        // The model's main strand: its fields, the host store and the synchronizer.
        Model,
        // The agent registry's own strand.
        Registry,
        // The remote display environment's own strand.
        RemoteDisplay,
    };

    ModelFeed(std::shared_ptr<App::AppModel> model, ModelMirror& mirror);
    ~ModelFeed();
    ModelFeed(const ModelFeed&) = delete;
    ModelFeed& operator=(const ModelFeed&) = delete;

    // Subscribes on the owners' strands and copies every source's current value; returns at
    // once. Attaching again first detaches.
    void attach();
    // From now on the observers copy nothing; the model cannot remove them, so they stay as
    // idle closures.
    void detach();

    // Delivers the operations of `sessionId`'s timeline to `onOps` in order, in one batch per
    // wake of the GUI thread, while `receiver` lives. Replaces an earlier follow.
    void followTimeline(std::string sessionId, QObject* receiver, TimelineBatch onOps);
    // Removes the handler on the model's strand; batches still on their way are dropped.
    void unfollowTimeline();

    // A value of the mirror: `subscribe` runs on the main strand and registers `notify` with the
    // observed fields the value depends on; `capture` reads the value on the owner's strand and
    // returns the change that writes it into the state.
    void addSource(ModelField field, Owner owner, std::function<void(App::AppModel&, Notify)> subscribe,
        std::function<Change(App::AppModel&)> capture);

    // An observed field of one of the model's state areas, copied into the state's member of the
    // same name.
    template <typename Area, typename T, Support::ObservedChange change>
    void addSource(ModelField field, const Area& (App::AppModel::*area)() const,
        Support::Observed<T, change> Area::*source, T ModelState::*member)
    {
        addSource(
            field, Owner::Model,
            [area, source](App::AppModel& model, Notify notify) { ((model.*area)().*source).observe(std::move(notify)); },
            [area, source, member](App::AppModel& model) -> Change {
                return [value = ((model.*area)().*source).get(), member](
                           ModelState& state) mutable { state.*member = std::move(value); };
            });
    }

    // An observed field of the model, copied into the state's member of the same name.
    template <typename T, Support::ObservedChange change>
    void addSource(ModelField field, const Support::Observed<T, change>& (App::AppModel::*source)() const,
        T ModelState::*member)
    {
        addSource(
            field, Owner::Model,
            [source](App::AppModel& model, Notify notify) { (model.*source)().observe(std::move(notify)); },
            [source, member](App::AppModel& model) -> Change {
                return [value = (model.*source)().get(), member](
                           ModelState& state) mutable { state.*member = std::move(value); };
            });
    }

private:
    struct Source {
        ModelField field;
        Owner owner;
        std::function<void(App::AppModel&, Notify)> subscribe;
        std::function<Change(App::AppModel&)> capture;
    };
    struct Link;
    struct Follow;
    struct TimelineQueue;
    struct TimelineForwarder;

    // Declares every source; one line per member of the state.
    void addSources();

    std::shared_ptr<App::AppModel> model_;
    ModelMirror& mirror_;
    std::vector<Source> sources_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Follow> follow_;
};

} // namespace Ambrel::UI
