#pragma once

#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Platform/Async.hpp"

class QObject;

namespace Ambrel::UI {

class ModelActions;
class UIWorker;

// A composer's work away from the GUI thread: project file lists on `strand` through the
// actions, image files read by the worker. Results land on the GUI thread while `receiver`
// lives.
ComposerServices backgroundComposerServices(ModelActions& actions, UIWorker& worker, Platform::Strand strand,
    QObject* receiver);

} // namespace Ambrel::UI
