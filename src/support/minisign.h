#pragma once
// minisign signatures (Ed25519 over the bytes, or over their BLAKE2b-512 hash in the "ED" form),
// given as base64 texts of the public key file and of the signature file.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The signature's trusted comment when it verifies; else the failure text.
std::expected<std::string, std::string> minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                                                        std::span<const uint8_t> data);

// The text of the first tab-separated field of a trusted comment that begins "version:", without
// that prefix; empty when there is none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace orvane
