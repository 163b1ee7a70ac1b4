#pragma once

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UIModels/Shell/MirrorMailbox.hpp"
#include "Ambrel/UIModels/Shell/ModelField.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ambrel::UI {

// The GUI thread's copy of the application model. Producers on the model's strands put
// changes into its mailbox; the first change since the last drain wakes the GUI thread once,
// and the drain writes every change into `state()` and tells the watchers once. Used on the
// GUI thread, except for `mailbox()` and `gate()`, which producers share.
class ModelMirror : public QObject {
    Q_OBJECT
public:
    using Mailbox = MirrorMailbox<ModelState>;
    using Watcher = std::function<void(const ModelState&)>;

    explicit ModelMirror(QObject* parent = nullptr);
    ~ModelMirror() override;

    const ModelState& state() const { return state_; }

    // Calls `watcher` now, then after each drain that changed one of `fields`, until
    // `receiver` is destroyed.
    void watch(ModelFields fields, QObject* receiver, Watcher watcher);

    // Changes the state as a drain would, and tells the watchers of `fields`. For tests.
    void apply(ModelFields fields, const std::function<void(ModelState&)>& change);

    // Where producers put their changes; it lives as long as they hold it.
    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
    // Reaches this mirror's thread while the mirror lives.
    const std::shared_ptr<GuiGate>& gate() const { return gate_; }

signals:
    void changed(Ambrel::UI::ModelFields fields);
    // A pairing request waits for this computer.
    void pairingRequested();
    // A device was newly given access.
    void newDeviceConnected(QString name);

private:
    struct Watch {
        std::uint64_t id;
        ModelFields fields;
        QPointer<QObject> receiver;
        Watcher watcher;
    };

    void drain();
    void publish(const ModelFields& fields);
    void forget(std::uint64_t id);

    ModelState state_;
    std::shared_ptr<GuiGate> gate_;
    std::shared_ptr<Mailbox> mailbox_;
    std::vector<Watch> watches_;
    std::uint64_t nextWatch_ = 0;
};

} // namespace Ambrel::UI

Q_DECLARE_METATYPE(Ambrel::UI::ModelFields)
