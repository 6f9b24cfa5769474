#pragma once
// The application updater: release manifest check, installer download with its signature check,
// and the start of the installer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http.h"
#include "shell/context.h"

namespace orvane::platform {
struct InstallerStart;
}

namespace orvane {

// The limit of each request, body included.
inline constexpr std::chrono::milliseconds update_request_limit{45000};
inline constexpr uint64_t max_manifest_bytes = 1ull << 20;
inline constexpr uint64_t max_installer_bytes = 512ull << 20;
inline constexpr const char* manifest_too_large_text = "the release manifest is larger than 1 MiB";
inline constexpr const char* installer_too_large_text = "the installer is larger than 512 MiB";

struct UpdaterSettings {
  shell::UpdaterConfig config;
  std::string current_version;  // semantic version of the running program
  std::string extra_ca_file;    // PEM trusted besides the system store; empty in products
  std::chrono::milliseconds timeout = update_request_limit;
  uint64_t max_download = max_installer_bytes;  // tests lower it to stream past it quickly
};

// What a successful check gives.
struct UpdateRecord {
  std::string version;       // normalised semantic-version text
  std::string download_url;  // normalised by the URL parser
  std::string signature;     // base64 text of the minisign signature file
  platform::Headers headers;  // request headers for the download
};

class UpdateSession {
 public:
  virtual ~UpdateSession() = default;
  // The newer release, none when nothing newer is published, or the error text.
  virtual std::expected<std::optional<UpdateRecord>, std::string> check() = 0;
  // The installer's bytes once their signature verifies, or the error text.
  virtual std::expected<std::vector<uint8_t>, std::string> download(const UpdateRecord& record) = 0;
  // Starts the installer and ends the process; returns only with the error text (fakes of the
  // installer start return success).
  virtual std::expected<void, std::string> install(const UpdateRecord& record, std::span<const uint8_t> bytes) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual std::expected<std::unique_ptr<UpdateSession>, std::string> make(const UpdaterSettings& settings) = 0;
  // The shell's clean-up before exit, run just before an installer is started.
  void on_before_exit(std::function<void()> cleanup) { *before_exit_ = std::move(cleanup); }

 protected:
  std::shared_ptr<std::function<void()>> before_exit_ = std::make_shared<std::function<void()>>();
};

// The updater over HTTPS; installers are started through `installer`, which outlives it.
std::unique_ptr<Updater> make_updater(platform::InstallerStart& installer);

// Pieces of the updater with rules of their own.
enum class InstallerKind { nsis, msi };
std::string user_agent_text();
std::string download_status_text(long status);
std::optional<InstallerKind> installer_kind(std::span<const uint8_t> bytes);
// The signature check of a download, with the signed-version rule.
std::expected<void, std::string> verify_update(const std::string& pubkey, const UpdateRecord& record,
                                               std::span<const uint8_t> bytes);

}  // namespace orvane
