#pragma once

namespace ACP {

// The only protocol version this client announces.
inline constexpr int protocolVersion = 1;

// Wire names of the protocol's methods, exact and case-sensitive. Some are declared only so
// that every name the protocol knows lives here; the client neither sends nor serves them.
namespace Method {
inline constexpr const char* initialize = "initialize";
inline constexpr const char* authenticate = "authenticate";
inline constexpr const char* sessionNew = "session/new";
inline constexpr const char* sessionLoad = "session/load";
inline constexpr const char* sessionFork = "session/fork";
inline constexpr const char* sessionResume = "session/resume";
inline constexpr const char* sessionList = "session/list";
inline constexpr const char* sessionPrompt = "session/prompt";
inline constexpr const char* sessionCancel = "session/cancel";
inline constexpr const char* sessionClose = "session/close";
inline constexpr const char* sessionSetMode = "session/set_mode";
inline constexpr const char* sessionSetModel = "session/set_model";
inline constexpr const char* sessionSetConfigOption = "session/set_config_option";
inline constexpr const char* sessionUpdate = "session/update";
inline constexpr const char* requestPermission = "session/request_permission";
inline constexpr const char* fsReadTextFile = "fs/read_text_file";
inline constexpr const char* fsWriteTextFile = "fs/write_text_file";
} // namespace Method

} // namespace ACP
