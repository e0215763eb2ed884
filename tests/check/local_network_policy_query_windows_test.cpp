// The browsers' policy lists as the check reads them from the registry (under Wine, whose registry
// answers as Windows' does): written under a key of the test's own that stands for HKLM and HKCU.
#include "check/local_network_policy_query_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::check {
namespace {

// A key under HKCU\Software of this test's own, removed with everything below it at the end.
class ScratchKey {
 public:
  explicit ScratchKey(const std::wstring& name)
      : path_(L"Software\\VelmoraTest-" + std::to_wstring(::GetCurrentProcessId()) + L"\\" + name) {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey() {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  HKEY get() const { return key_; }

  // Sets `name` in `list` of `browser_key`, as `type` with `bytes` of the text (its NUL included
  // unless told otherwise).
  void Set(const std::wstring& browser_key, const std::wstring& list, const std::wstring& name,
           DWORD type, const std::wstring& text, bool with_nul = true) {
    HKEY list_key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(key_, (browser_key + L"\\" + list).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &list_key, nullptr),
              ERROR_SUCCESS);
    const DWORD bytes = static_cast<DWORD>((text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t));
    EXPECT_EQ(::RegSetValueExW(list_key, name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(text.c_str()), bytes),
              ERROR_SUCCESS);
    ::RegCloseKey(list_key);
  }
  void SetDword(const std::wstring& browser_key, const std::wstring& list,
                const std::wstring& name) {
    HKEY list_key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(key_, (browser_key + L"\\" + list).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &list_key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(::RegSetValueExW(list_key, name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    ::RegCloseKey(list_key);
  }
  void CreateEmpty(const std::wstring& browser_key, const std::wstring& list) {
    HKEY list_key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(key_, (browser_key + L"\\" + list).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &list_key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(list_key);
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

constexpr const wchar_t* kEdge = L"SOFTWARE\\Policies\\Microsoft\\Edge";
constexpr const wchar_t* kChrome = L"SOFTWARE\\Policies\\Google\\Chrome";

std::vector<std::pair<std::string, std::string>> Entries(const PolicyLists& lists,
                                                         std::string_view list) {
  std::vector<std::pair<std::string, std::string>> out;
  if (auto it = lists.find(list); it != lists.end()) {
    for (const PolicyEntry& entry : it->second) out.emplace_back(entry.value_name, entry.pattern);
  }
  return out;
}

TEST(LocalNetworkPolicyQuery, ReadsEachBrowsersListsFromTheMachineAndTheUser) {
  ScratchKey machine(L"machine"), user(L"user");
  machine.Set(kEdge, L"LoopbackNetworkAllowedForUrls", L"1", REG_SZ, L"https://velmora.app");
  machine.Set(kEdge, L"LoopbackNetworkAllowedForUrls", L"2", REG_SZ, L"[*.]velmora.app");
  // Text stored without its NUL, and an expandable string: both are entries as the browsers read
  // them; a number in a list of strings is not.
  machine.Set(kEdge, L"LocalNetworkAccessBlockedForUrls", L"1", REG_SZ, L"*", false);
  machine.Set(kEdge, L"LocalNetworkAccessBlockedForUrls", L"2", REG_EXPAND_SZ,
              L"https://test.velmora.app");
  machine.SetDword(kEdge, L"LocalNetworkAccessBlockedForUrls", L"3");
  // A list key without values sets nothing; a value of another policy's key is not read.
  machine.CreateEmpty(kEdge, L"LoopbackNetworkBlockedForUrls");
  machine.Set(kEdge, L"URLBlocklist", L"1", REG_SZ, L"*");
  user.Set(kChrome, L"LocalNetworkAllowedForUrls", L"1", REG_SZ, L"https://velmora.app:443");
  user.Set(kChrome, L"LocalNetworkAllowedForUrls", L"12", REG_SZ, L"https://test.velmora.app");

  const std::vector<BrowserPolicyFacts> facts = ReadLocalNetworkPolicies(machine.get(), user.get());
  ASSERT_EQ(facts.size(), 2u);
  const BrowserPolicyFacts& edge = facts[0];
  const BrowserPolicyFacts& chrome = facts[1];
  EXPECT_EQ(edge.browser.name, "Edge");
  EXPECT_EQ(chrome.browser.name, "Chrome");
  EXPECT_FALSE(edge.query_error) << *edge.query_error;
  EXPECT_FALSE(chrome.query_error) << *chrome.query_error;

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Entries(edge.machine, "LoopbackNetworkAllowedForUrls"),
            (Pairs{{"1", "https://velmora.app"}, {"2", "[*.]velmora.app"}}));
  EXPECT_EQ(Entries(edge.machine, "LocalNetworkAccessBlockedForUrls"),
            (Pairs{{"1", "*"}, {"2", "https://test.velmora.app"}}));
  EXPECT_FALSE(edge.machine.contains("LoopbackNetworkBlockedForUrls"));
  EXPECT_FALSE(edge.machine.contains("URLBlocklist"));
  EXPECT_EQ(edge.machine.size(), 2u);
  EXPECT_TRUE(edge.user.empty());

  EXPECT_TRUE(chrome.machine.empty());
  EXPECT_EQ(Entries(chrome.user, "LocalNetworkAllowedForUrls"),
            (Pairs{{"1", "https://velmora.app:443"}, {"12", "https://test.velmora.app"}}));
}

TEST(LocalNetworkPolicyQuery, WhatWasReadDecidesTheLine) {
  ScratchKey machine(L"machine"), user(L"user");
  machine.Set(kEdge, L"LoopbackNetworkAllowedForUrls", L"1", REG_SZ, L"https://other.example");
  machine.Set(kEdge, L"LoopbackNetworkAllowedForUrls", L"4", REG_SZ, L"[*.]velmora.app");
  user.Set(kChrome, L"LoopbackNetworkBlockedForUrls", L"1", REG_SZ, L"https://velmora.app");

  const auto facts = ReadLocalNetworkPolicies(machine.get(), user.get());
  const Verdict edge =
      JudgeLocalNetworkAccess(facts[0], "https://test.velmora.app", ServiceTarget::kThisMachine);
  EXPECT_EQ(edge.level, Verdict::Level::kPass) << edge.text;
  EXPECT_NE(edge.text.find("\"[*.]velmora.app\" (value 4)"), std::string::npos) << edge.text;
  const Verdict chrome =
      JudgeLocalNetworkAccess(facts[1], "https://velmora.app", ServiceTarget::kThisMachine);
  EXPECT_EQ(chrome.level, Verdict::Level::kFail) << chrome.text;
  EXPECT_NE(chrome.text.find("HKCU\\SOFTWARE\\Policies\\Google\\Chrome\\"
                             "LoopbackNetworkBlockedForUrls"),
            std::string::npos)
      << chrome.text;
}

}  // namespace
}  // namespace velmora::check
