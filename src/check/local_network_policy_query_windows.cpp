// The browsers' policy lists as the registry holds them: RegOpenKeyEx on each list's key, opened
// for reading only, and RegEnumValue over its values. A list that is not there is not set; any
// other refusal leaves its reason in the facts.
#include "check/local_network_policy_query_windows.h"

#include <cstdio>
#include <string>

#include "base/wide_path_windows.h"
#include "check/local_network_policy_query.h"

namespace velmora::check {
namespace {

using platform::NarrowText;

std::wstring Wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

std::string Failed(const char* call, const std::string& key, LONG code) {
  std::string text = platform::SystemErrorText(static_cast<unsigned long>(code));
  while (text.ends_with('.')) text.pop_back();
  char number[16];
  std::snprintf(number, sizeof number, "%ld", static_cast<long>(code));
  return std::string(call) + "(" + key + "): " + (text.empty() ? "error" : text) + " (" + number +
         ")";
}

// The string values of one list's key; nothing when the key does not exist.
void ReadList(HKEY root, const char* root_name, const PolicyBrowser& browser, std::string_view list,
              PolicyLists& lists, std::optional<std::string>& error) {
  const std::string path = std::string(browser.key) + "\\" + std::string(list);
  HKEY key = nullptr;
  // The 64-bit view: the one the browsers read, whatever this program's own build.
  const LONG opened =
      ::RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return;
  if (opened != ERROR_SUCCESS) {
    if (!error) error = Failed("RegOpenKeyEx", std::string(root_name) + "\\" + path, opened);
    return;
  }
  DWORD longest_name = 0, longest_data = 0;
  const char* call = "RegQueryInfoKey";
  LONG read = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &longest_name, &longest_data, nullptr, nullptr);
  std::vector<PolicyEntry> entries;
  std::vector<wchar_t> name(longest_name + 1);
  std::vector<BYTE> data(longest_data + sizeof(wchar_t));
  for (DWORD index = 0; read == ERROR_SUCCESS; ++index) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    call = "RegEnumValue";
    read = ::RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(),
                           &data_size);
    if (read != ERROR_SUCCESS) break;
    // The browsers take string values only; anything else in a list is not an entry.
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    // The stored text need not end with a NUL, and may end with several.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data_size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    entries.push_back({NarrowText(std::wstring_view(name.data(), name_length)), NarrowText(text)});
  }
  ::RegCloseKey(key);
  if (read != ERROR_NO_MORE_ITEMS && read != ERROR_SUCCESS && !error) {
    error = Failed(call, std::string(root_name) + "\\" + path, read);
  }
  if (!entries.empty()) lists[std::string(list)] = std::move(entries);
}

}  // namespace

std::vector<BrowserPolicyFacts> ReadLocalNetworkPolicies(HKEY machine, HKEY user) {
  std::vector<BrowserPolicyFacts> all;
  for (const PolicyBrowser& browser : kPolicyBrowsers) {
    BrowserPolicyFacts facts;
    facts.browser = browser;
    for (std::string_view list : kLocalNetworkPolicyLists) {
      ReadList(machine, "HKLM", browser, list, facts.machine, facts.query_error);
      ReadList(user, "HKCU", browser, list, facts.user, facts.query_error);
    }
    all.push_back(std::move(facts));
  }
  return all;
}

std::optional<std::vector<BrowserPolicyFacts>> QueryLocalNetworkPolicies() {
  return ReadLocalNetworkPolicies(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER);
}

}  // namespace velmora::check
