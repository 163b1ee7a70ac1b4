/*
 * Maps the setup's fields to captions, choice lists and enabled flags in one pass, without
 * starting any work itself. Being busy disables all four actions, and each action adds its own
 * conditions to that.
 */
#include "Ambrel/UIModels/Settings/ProxyEnvironmentSectionsViewModel.hpp"

#include "Foundation/UnicodeText.hpp"

namespace Ambrel::UI {

ProxyEnvironmentSectionsViewModel ProxyEnvironmentSectionsViewModel::make(
    const Inputs& inputs, const std::string& importName, bool managedTartExists)
{
    ProxyEnvironmentSectionsViewModel model;
    const bool idle = !inputs.busy;
    // Shared by the runtime, copy and open actions, which all need Tart and a chosen VM.
    const bool vmReady = idle && inputs.tartInstalled && !inputs.selectedVM.empty();
    model.tartCaption = inputs.tartInstalled ? "Installed on this Proxy Mac" : "Required to run execution VMs on this Proxy Mac";
    model.installTitle = !inputs.tartInstalled ? "Install Tart" : managedTartExists ? "Reveal Tart" : "Install Current Release";
    model.busy = inputs.busy;
    model.status = inputs.status;
    // The empty value matches an empty selectedVM, so this entry stands for no choice.
    model.vmChoices.push_back({"Choose an existing VM", ""});
    for (const auto& vm : inputs.vms)
        model.vmChoices.push_back({vm.name + (vm.running ? " · Running" : " · Stopped"), vm.name});
    model.selectedVM = inputs.selectedVM;
    model.showsNoVMs = inputs.vms.empty();
    // Needs no selected VM, but a name of white space alone does not count.
    model.importEnabled = idle && inputs.tartInstalled
        && !Foundation::UnicodeText::trimmed(importName, Foundation::UnicodeText::Spaces::White).empty();
    for (const auto& xcode : inputs.xcodes)
        model.xcodeChoices.push_back({xcode.string(), xcode.string()});
    model.selectedXcode = inputs.selectedXcode;
    model.runtimeEnabled = vmReady;
    model.copyEnabled = vmReady && !inputs.selectedXcode.empty();
    model.openEnabled = vmReady;
    return model;
}

} // namespace Ambrel::UI
