// What the workstation says about the installed service, as read from Windows: the Service Control
// Manager's configuration, the firewall's rules for the program, the data folder's rights and free
// space, and the program's signature. Plain data, judged by installation_verdicts.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::check {

// A question Windows did not answer carries the system's reason instead of its facts.
struct ServiceFacts {
  std::optional<std::string> query_error;
  bool registered = false;
  bool auto_start = false;
  std::string start_type;  // "automatic", "manual", "disabled", for the fix
  std::string account;     // as the manager holds it, e.g. "NT AUTHORITY\LocalService"
  std::string program;     // the program file the service runs, without quotes
};

struct RecoveryFacts {
  std::optional<std::string> query_error;
  int actions = 0;             // failure actions configured
  int restarts = 0;            // of which restart the service
  bool last_restarts = false;  // the last action, which repeats for every later failure
  bool on_error_exit = false;  // a stop with an error code counts as a failure
};

struct PreShutdownFacts {
  std::optional<std::string> query_error;
  std::chrono::milliseconds timeout{0};
};

struct FirewallRuleFacts {
  std::string name;
  bool enabled = false;
  bool inbound = false;
  bool allows = false;
  bool tcp = false;
  std::string local_ports;       // e.g. "8080"
  std::string remote_addresses;  // e.g. "LocalSubnet", "*", "192.168.1.0/255.255.255.0"
};

struct FirewallFacts {
  std::optional<std::string> query_error;
  std::vector<FirewallRuleFacts> program_rules;  // the rules naming the service's program
};

struct DataFolderFacts {
  std::string path;
  std::optional<std::string> query_error;
  bool exists = false;
  // The first of the folder and its working folders where the service's account may not do what
  // the service does there (create, flush, move and delete), if any.
  std::optional<std::string> not_writable;
};

struct FreeSpaceFacts {
  std::optional<std::string> query_error;
  std::uint64_t free_bytes = 0;
  std::uint64_t today_bytes = 0;  // the examinations uploaded today (the records folder)
};

struct SignatureFacts {
  enum class Outcome {
    kValid,
    kUnsigned,
    kAltered,        // the file changed after it was signed
    kUntrustedRoot,  // the signer's CA is not trusted on this machine
    kExpired,        // the certificate expired and the signature has no time stamp
    kOther,
  };
  std::string program;
  Outcome outcome = Outcome::kOther;
  std::string message;  // the system's text for kOther
};

struct InstallationFacts {
  ServiceFacts service;
  RecoveryFacts recovery;
  PreShutdownFacts pre_shutdown;
  FirewallFacts firewall;
  DataFolderFacts data_folder;
  FreeSpaceFacts free_space;
  SignatureFacts signature;
};

}  // namespace velmora::check
