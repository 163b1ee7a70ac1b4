#pragma once

#include "Ambrel/UIModels/Composer/ComposerState.hpp"

class QObject;

namespace Ambrel::UI {

class ModelActions;
class UIWorker;

// A composer's work away from the GUI thread, all of it on the worker's pool: project file lists
// on a strand of it through the actions, image files read by the worker. Results land on the
// GUI thread while `receiver` lives.
ComposerServices backgroundComposerServices(ModelActions& actions, UIWorker& worker, QObject* receiver);

} // namespace Ambrel::UI
