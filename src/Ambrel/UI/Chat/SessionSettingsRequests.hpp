#pragma once

#include "Ambrel/UIModels/Chat/SessionSettingsChanges.hpp"

class QObject;

namespace Ambrel::UI {

class ModelActions;

// Settings changes as the model's actions: locally on the loaded session's strand, remotely as
// the matching request through the Proxy. Outcomes come back on the GUI thread while
// `receiver` lives.
class SessionSettingsRequests : public SessionSettingsPort {
public:
    SessionSettingsRequests(ModelActions& actions, QObject* receiver);

    void setConfigOption(const std::string& sessionId, bool remote, const std::string& configId,
        const std::string& value, Done done) override;
    void setOption(const std::string& sessionId, bool remote, SessionOptionMethod method, const std::string& value,
        Done done) override;

private:
    ModelActions& actions_;
    QObject* receiver_;
};

} // namespace Ambrel::UI
