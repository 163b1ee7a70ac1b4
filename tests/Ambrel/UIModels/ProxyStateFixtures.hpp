/*
 * Builders for the model state of a Client that is connected to a Proxy, shared by several UI
 * model tests. The small ones create devices, pairings, agents and a host record, and the last one
 * combines them into a connected and trusted state that a test then changes where it needs to.
 * They agree on derived ids and keys, such as "key-" followed by the device id, and tests rely on
 * these literal values.
 */
#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace UITest {

// A Client in Proxy mode whose device id is "client", paired with Proxy Macs.
inline AmbrelClient::Device proxyDevice(std::string id, bool online = true,
    std::optional<AmbrelProtocol::MacRole> role = AmbrelProtocol::MacRole::Proxy)
{
    AmbrelClient::Device device;
    device.id = id;
    device.name = "Proxy " + id;
    device.macRole = role;
    device.online = online;
    device.agreementKey = "key-" + id;
    return device;
}

inline AmbrelClient::Pairing proxyPairing(std::string id, AmbrelClient::Device proxy,
    AmbrelClient::PairingStatus status = AmbrelClient::PairingStatus::Active, std::string client = "client")
{
    AmbrelClient::Pairing pairing;
    pairing.id = std::move(id);
    // The device id has to be copied before the device is moved into the pairing below.
    pairing.macDeviceId = proxy.id;
    pairing.iosDeviceId = client;
    pairing.status = status;
    pairing.mac = std::move(proxy);
    pairing.ios.id = client;
    pairing.ios.agreementKey = "key-" + client;
    return pairing;
}

inline AmbrelProtocol::AgentInfo agentInfo(std::string id, bool available, std::optional<std::string> detail = {})
{
    AmbrelProtocol::AgentInfo agent;
    agent.id = id;
    agent.name = "Agent " + id;
    agent.available = available;
    agent.detail = std::move(detail);
    return agent;
}

// A Proxy that gives this Client a workspace and offers `agents`.
inline AmbrelProtocol::HostInfo proxyHost(std::vector<AmbrelProtocol::AgentInfo> agents, std::string revision = "rev-1")
{
    AmbrelProtocol::HostInfo host;
    host.deviceName = "Studio";
    host.agents = std::move(agents);
    host.executionWorkspaceBound = true;
    host.executionWorkspaceRevision = std::move(revision);
    AmbrelProtocol::ProjectInfo project;
    project.id = "p-1";
    project.name = "One";
    project.access = AmbrelProtocol::AccessLevel::Interact;
    host.projects.push_back(project);
    return host;
}

// Connected to the trusted upstream Proxy "mac-1".
inline Ambrel::UI::ModelState connectedState()
{
    Ambrel::UI::ModelState state;
    state.connection.value = AmbrelClient::ConnectionState::Connected{};
    state.localDeviceId = "client";
    state.upstreamProxyPairing = proxyPairing("pair-1", proxyDevice("mac-1"));
    // The upstream pairing is also in the general list, as a separate copy. A test that changes
    // one of them leaves the other as it was.
    state.pairings = {*state.upstreamProxyPairing};
    state.host.upstreamProxyID = "mac-1";
    // Has to equal the key that proxyDevice derives for "mac-1"; with any other value the Proxy
    // would count as untrusted.
    state.host.trustedProxyKeys["mac-1"] = "key-mac-1";
    state.remoteHost = proxyHost({agentInfo("claude", true)});
    state.sync = Ambrel::UI::SyncState{};
    return state;
}

} // namespace UITest
