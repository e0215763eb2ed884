// The installation as Windows reports it, through documented calls only: the Service Control
// Manager (QueryServiceConfig, QueryServiceConfig2), the firewall's COM policy (INetFwPolicy2), the
// folder's security descriptor checked for the Local Service account (AuthzAccessCheck),
// GetDiskFreeSpaceEx and WinVerifyTrust. A call Windows refuses leaves its reason in the facts.
// Whether a file or folder is there, and the sizes of the day's examinations, come from the
// FileSystem the check was given, as every other file access of the programs does.
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <authz.h>
#include <netfw.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/product.h"
#include "base/wide_path_windows.h"
#include "check/folder_rights_windows.h"
#include "check/installation_query.h"

namespace velmora::check {
namespace {

using platform::NarrowText;

// The system's text for a Win32 error or an HRESULT, with its code.
std::string SystemMessage(DWORD code) {
  std::string text = platform::SystemErrorText(code);
  while (text.ends_with('.')) text.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return text.empty() ? std::string("error ") + hex : text + " (" + hex + ")";
}

std::string Failed(const char* call, DWORD code) {
  return std::string(call) + ": " + SystemMessage(code);
}

struct ScHandleCloser {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

// QueryServiceConfig2's answer for `level`, in a buffer as large as the call asks for.
std::optional<std::vector<BYTE>> ServiceConfig2(SC_HANDLE service, DWORD level, DWORD& error) {
  DWORD needed = 0;
  ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    error = ::GetLastError();
    return std::nullopt;
  }
  std::vector<BYTE> buffer(needed);
  if (!::QueryServiceConfig2W(service, level, buffer.data(), needed, &needed)) {
    error = ::GetLastError();
    return std::nullopt;
  }
  return buffer;
}

// The program file of a service's command line. Quoted, it is the quoted part; unquoted (as some
// installers register it), the first part up to a space that names an existing .exe file, the way
// CreateProcess reads such a line, else the whole line.
std::wstring ProgramOf(std::wstring_view command, FileSystem& file_system) {
  if (command.starts_with(L'"')) {
    const auto close = command.find(L'"', 1);
    return std::wstring(command.substr(1, close == command.npos ? command.npos : close - 1));
  }
  for (auto space = command.find(L' '); space != command.npos;
       space = command.find(L' ', space + 1)) {
    std::wstring candidate(command.substr(0, space));
    if (candidate.size() <= 4 || _wcsicmp(candidate.c_str() + candidate.size() - 4, L".exe") != 0) {
      continue;
    }
    const auto attributes = file_system.ReadAttributes(NarrowText(candidate));
    if (attributes && !attributes->is_directory) return candidate;
  }
  return std::wstring(command);
}

void QueryService(InstallationFacts& facts, std::wstring& program, FileSystem& file_system) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    facts.service.query_error = Failed("OpenSCManager", ::GetLastError());
    return;
  }
  ScHandle service(::OpenServiceW(manager.get(), WideProductName().c_str(), SERVICE_QUERY_CONFIG));
  if (!service) {
    if (::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
      facts.service.query_error = Failed("OpenService", ::GetLastError());
    }
    return;
  }
  facts.service.registered = true;

  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed > 0 ? needed : 1);
  if (!::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             needed, &needed)) {
    facts.service.query_error = Failed("QueryServiceConfig", ::GetLastError());
    return;
  }
  const auto& config = *reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  facts.service.auto_start = config.dwStartType == SERVICE_AUTO_START;
  facts.service.start_type = config.dwStartType == SERVICE_AUTO_START     ? "automatically"
                             : config.dwStartType == SERVICE_DEMAND_START ? "only by hand"
                             : config.dwStartType == SERVICE_DISABLED     ? "never (disabled)"
                                                                          : "at boot";
  if (config.lpServiceStartName != nullptr)
    facts.service.account = NarrowText(config.lpServiceStartName);
  if (config.lpBinaryPathName != nullptr) program = ProgramOf(config.lpBinaryPathName, file_system);
  facts.service.program = NarrowText(program);

  DWORD error = 0;
  if (auto actions = ServiceConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, error)) {
    const auto& failure = *reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(actions->data());
    facts.recovery.actions = static_cast<int>(failure.cActions);
    for (DWORD i = 0; i < failure.cActions; ++i) {
      if (failure.lpsaActions[i].Type == SC_ACTION_RESTART) ++facts.recovery.restarts;
    }
    facts.recovery.last_restarts =
        failure.cActions > 0 && failure.lpsaActions[failure.cActions - 1].Type == SC_ACTION_RESTART;
  } else {
    facts.recovery.query_error = Failed("QueryServiceConfig2(FAILURE_ACTIONS)", error);
  }
  if (auto flag = ServiceConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, error)) {
    facts.recovery.on_error_exit =
        reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flag->data())
            ->fFailureActionsOnNonCrashFailures != FALSE;
  } else if (!facts.recovery.query_error) {
    facts.recovery.query_error = Failed("QueryServiceConfig2(FAILURE_ACTIONS_FLAG)", error);
  }
  if (auto info = ServiceConfig2(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, error)) {
    facts.pre_shutdown.timeout = std::chrono::milliseconds(
        reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(info->data())->dwPreshutdownTimeout);
  } else {
    facts.pre_shutdown.query_error = Failed("QueryServiceConfig2(PRESHUTDOWN_INFO)", error);
  }
}

// Releases a COM interface when it goes out of scope.
template <typename Interface>
struct ComPtr {
  Interface* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  Interface** out() { return &p; }
  Interface* operator->() const { return p; }
};

struct Bstr {
  BSTR text = nullptr;
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(text); }
  std::wstring str() const { return text == nullptr ? std::wstring() : std::wstring(text); }
};

std::wstring ExpandedLower(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD length = ::ExpandEnvironmentStringsW(path.c_str(), buffer, std::size(buffer));
  std::wstring out = length > 0 && length <= std::size(buffer) ? std::wstring(buffer) : path;
  if (!out.empty()) ::CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

FirewallRuleFacts RuleFacts(INetFwRule* rule) {
  FirewallRuleFacts facts;
  Bstr name, ports, addresses;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  long protocol = 0;
  rule->get_Name(&name.text);
  rule->get_Enabled(&enabled);
  rule->get_Direction(&direction);
  rule->get_Action(&action);
  rule->get_Protocol(&protocol);
  rule->get_LocalPorts(&ports.text);
  rule->get_RemoteAddresses(&addresses.text);
  facts.name = NarrowText(name.str());
  facts.enabled = enabled != VARIANT_FALSE;
  facts.inbound = direction == NET_FW_RULE_DIR_IN;
  facts.allows = action == NET_FW_ACTION_ALLOW;
  facts.tcp = protocol == NET_FW_IP_PROTOCOL_TCP;
  facts.local_ports = NarrowText(ports.str());
  facts.remote_addresses = NarrowText(addresses.str());
  return facts;
}

void QueryFirewall(FirewallFacts& facts, const std::wstring& program) {
  const std::wstring wanted = ExpandedLower(program);
  ComPtr<INetFwPolicy2> policy;
  HRESULT result =
      ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(INetFwPolicy2), reinterpret_cast<void**>(policy.out()));
  if (FAILED(result)) {
    facts.query_error = Failed("CoCreateInstance(NetFwPolicy2)", result);
    return;
  }
  ComPtr<INetFwRules> rules;
  if (FAILED(result = policy->get_Rules(rules.out()))) {
    facts.query_error = Failed("INetFwPolicy2::get_Rules", result);
    return;
  }
  ComPtr<IUnknown> enumerator_unknown;
  ComPtr<IEnumVARIANT> enumerator;
  if (FAILED(result = rules->get__NewEnum(enumerator_unknown.out())) ||
      FAILED(result = enumerator_unknown->QueryInterface(
                 __uuidof(IEnumVARIANT), reinterpret_cast<void**>(enumerator.out())))) {
    facts.query_error = Failed("INetFwRules::get__NewEnum", result);
    return;
  }
  for (;;) {
    VARIANT item;
    ::VariantInit(&item);
    ULONG fetched = 0;
    if (enumerator->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
    ComPtr<INetFwRule> rule;
    if (item.vt == VT_DISPATCH && item.pdispVal != nullptr &&
        SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule),
                                                reinterpret_cast<void**>(rule.out())))) {
      Bstr application;
      if (SUCCEEDED(rule->get_ApplicationName(&application.text)) &&
          ExpandedLower(application.str()) == wanted) {
        facts.program_rules.push_back(RuleFacts(rule.p));
      }
    }
    ::VariantClear(&item);
  }
}

// What the security descriptor of `path` grants the Local Service account, as the system would
// decide it for that account's groups: the most it may ask for.
std::expected<ACCESS_MASK, std::string> LocalServiceGranted(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = ::GetNamedSecurityInfoW(
      path.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
      nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return std::unexpected(Failed("GetNamedSecurityInfo", read));
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor_owner(descriptor, ::LocalFree);

  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  if (!::CreateWellKnownSid(WinLocalServiceSid, nullptr, sid, &sid_size)) {
    return std::unexpected(Failed("CreateWellKnownSid", ::GetLastError()));
  }
  AUTHZ_RESOURCE_MANAGER_HANDLE manager = nullptr;
  if (!::AuthzInitializeResourceManager(AUTHZ_RM_FLAG_NO_AUDIT, nullptr, nullptr, nullptr, nullptr,
                                        &manager)) {
    return std::unexpected(Failed("AuthzInitializeResourceManager", ::GetLastError()));
  }
  AUTHZ_CLIENT_CONTEXT_HANDLE context = nullptr;
  LUID unused{};
  if (!::AuthzInitializeContextFromSid(0, sid, manager, nullptr, unused, nullptr, &context)) {
    const DWORD error = ::GetLastError();
    ::AuthzFreeResourceManager(manager);
    return std::unexpected(Failed("AuthzInitializeContextFromSid", error));
  }
  AUTHZ_ACCESS_REQUEST request{};
  request.DesiredAccess = MAXIMUM_ALLOWED;
  ACCESS_MASK granted = 0;
  DWORD error = ERROR_SUCCESS;
  AUTHZ_ACCESS_REPLY reply{};
  reply.ResultListLength = 1;
  reply.GrantedAccessMask = &granted;
  reply.Error = &error;
  const BOOL checked =
      ::AuthzAccessCheck(0, context, &request, nullptr, descriptor, nullptr, 0, &reply, nullptr);
  const DWORD check_error = ::GetLastError();
  ::AuthzFreeContext(context);
  ::AuthzFreeResourceManager(manager);
  if (!checked) return std::unexpected(Failed("AuthzAccessCheck", check_error));
  return error == ERROR_SUCCESS ? granted : ACCESS_MASK{0};
}

bool IsDirectory(FileSystem& file_system, const std::wstring& path) {
  const auto attributes = file_system.ReadAttributes(NarrowText(path));
  return attributes && attributes->is_directory;
}

void QueryDataFolder(InstallationFacts& facts, FileSystem& file_system) {
  wchar_t* program_data = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data);
  const std::wstring folder = (SUCCEEDED(found) ? std::wstring(program_data) : L"C:\\ProgramData") +
                              L"\\" + WideProductName();
  ::CoTaskMemFree(program_data);
  facts.data_folder.path = NarrowText(folder);

  facts.data_folder.exists = IsDirectory(file_system, folder);
  if (facts.data_folder.exists) {
    // Records and archive take examinations, which move from one to the other and are deleted;
    // logs takes the log, whose old files are renamed and removed.
    for (const wchar_t* sub : {L"", L"\\records", L"\\archive", L"\\logs"}) {
      const std::wstring path = folder + sub;
      if (*sub != L'\0' && !IsDirectory(file_system, path)) continue;
      auto granted = LocalServiceGranted(path);
      if (!granted) {
        facts.data_folder.query_error = granted.error();
        break;
      }
      if (!FolderGrantsWhatTheServiceDoes(*granted)) {
        facts.data_folder.not_writable = NarrowText(path);
        break;
      }
    }
  }

  ULARGE_INTEGER available{}, total{}, free{};
  const std::wstring volume_path = facts.data_folder.exists ? folder : std::wstring(L"C:\\");
  if (::GetDiskFreeSpaceExW(volume_path.c_str(), &available, &total, &free)) {
    facts.free_space.free_bytes = free.QuadPart;
  } else {
    facts.free_space.query_error = Failed("GetDiskFreeSpaceEx", ::GetLastError());
  }
  // The day's examinations: what is in records\ (earlier days' files move to the archive at the
  // first listing of a day). What cannot be read counts as nothing.
  const std::string records = NarrowText(folder + L"\\records");
  if (auto entries = file_system.ListDirectory(records)) {
    for (const DirEntry& entry : *entries) {
      if (entry.is_directory) continue;
      if (auto attributes = file_system.ReadAttributes(records + "\\" + entry.name)) {
        facts.free_space.today_bytes += static_cast<std::uint64_t>(attributes->size);
      }
    }
  }
}

void QuerySignature(SignatureFacts& facts, const std::wstring& program) {
  facts.program = NarrowText(program);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = program.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation needs the network, which a clinic workstation may not have; the chain is checked.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE: no interactive user, never any dialog.
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  using Outcome = SignatureFacts::Outcome;
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS:
      facts.outcome = Outcome::kValid;
      return;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      facts.outcome = Outcome::kUnsigned;
      return;
    case TRUST_E_BAD_DIGEST:
      facts.outcome = Outcome::kAltered;
      return;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      facts.outcome = Outcome::kUntrustedRoot;
      return;
    case CERT_E_EXPIRED:
      facts.outcome = Outcome::kExpired;
      return;
    default:
      facts.outcome = Outcome::kOther;
      facts.message = SystemMessage(static_cast<DWORD>(status));
  }
}

}  // namespace

std::optional<InstallationFacts> QueryInstallation(FileSystem& file_system) {
  InstallationFacts facts;
  std::wstring program;
  QueryService(facts, program, file_system);
  if (program.empty()) {
    // Not installed: the velmora.exe beside this program, if any, is the one to judge.
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring own(self, length);
    const auto folder_end = own.find_last_of(L"\\/");
    program = (folder_end == std::wstring::npos ? std::wstring() : own.substr(0, folder_end + 1)) +
              L"velmora.exe";
  }
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  QueryFirewall(facts.firewall, program);
  if (SUCCEEDED(com)) ::CoUninitialize();
  QueryDataFolder(facts, file_system);
  QuerySignature(facts.signature, program);
  return facts;
}

}  // namespace velmora::check
