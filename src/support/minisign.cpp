/*
 * Checks a minisign signature over a block of bytes and answers with the comment that was signed
 * along with it. minisign_verify decodes both base64 texts into fixed-size structs, compares
 * algorithm and key id, and then verifies two signatures with the same key: one over the data or
 * its hash, one over the first signature plus the trusted comment. The comment is returned only
 * after both have passed, and signed_version can then pick the version field out of it.
 */
#include "support/minisign.h"

#include <cstring>
#include <vector>

#include "support/base64.h"

#include <sodium.h>

namespace orvane {

namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view bad_signature = "The signature verification failed";

// The lines of a minisign file, without line ends (CR LF accepted).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The results are views into `text`, so the caller has to keep that string alive while using
  // them. A final line end adds no empty line: "a\nb\n" gives two lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct PublicKey {
  uint8_t alg[2];
  uint8_t key_id[8];
  uint8_t key[32];
};

struct Signature {
  uint8_t alg[2];
  uint8_t key_id[8];
  uint8_t sig[64];
  std::string trusted_comment;
  uint8_t global_sig[64];
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return std::unexpected(file.error());
  std::string text = as_text(*file);
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: "))
    return std::unexpected("Failed to decode public key: it must be the contents of the public key file");
  auto box = base64_decode(lines[1]);
  // The sizes add up as 2 bytes of algorithm, 8 of key id and 32 of key. The exact check is what
  // keeps the copies below within the buffer.
  if (!box || box->size() != 42) return std::unexpected(std::string(invalid_encoding));
  PublicKey pk;
  std::memcpy(pk.alg, box->data(), 2);
  std::memcpy(pk.key_id, box->data() + 2, 8);
  std::memcpy(pk.key, box->data() + 10, 32);
  return pk;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return std::unexpected(file.error());
  std::string text = as_text(*file);
  auto lines = lines_of(text);
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(trusted))
    return std::unexpected("Failed to decode signature: it must be the contents of the signature file");
  auto box = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!box || box->size() != 74 || !global || global->size() != 64) return std::unexpected(std::string(invalid_encoding));
  Signature s;
  std::memcpy(s.alg, box->data(), 2);
  std::memcpy(s.key_id, box->data() + 2, 8);
  std::memcpy(s.sig, box->data() + 10, 64);
  // Copied into its own string, because the line is a view into `text`, which ends with this
  // function.
  s.trusted_comment = std::string(lines[2].substr(trusted.size()));
  std::memcpy(s.global_sig, global->data(), 64);
  return s;
}

}  // namespace

std::expected<std::string, std::string> minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                                                        std::span<const uint8_t> data) {
  auto pk = parse_public_key(pubkey_base64);
  if (!pk) return std::unexpected(pk.error());
  auto sig = parse_signature(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  if (std::memcmp(pk->alg, "Ed", 2) != 0) return std::unexpected("This signature algorithm is not supported by this implementation");
  // "ED" and "Ed" differ only in case but select what was signed: the 64-byte hash or the data
  // itself. The key is marked "Ed" in both cases.
  bool prehashed = std::memcmp(sig->alg, "ED", 2) == 0;
  if (!prehashed && std::memcmp(sig->alg, "Ed", 2) != 0) return std::unexpected("Unexpected signature algorithm");
  // A differing id gives a clearer message than a failed verification would; the signature checks
  // below are what decide.
  if (std::memcmp(pk->key_id, sig->key_id, 8) != 0)
    return std::unexpected("The signature was created with a different key than the one provided");
  // Runs once per process, as initialisation of a local static is thread-safe. sodium_init answers
  // 1 when the library was already set up, so only negative values are failures.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::unexpected("the signature library could not be initialised");
  bool ok;
  if (prehashed) {
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig->sig, hash, sizeof hash, pk->key) == 0;
  } else {
    ok = crypto_sign_verify_detached(sig->sig, data.data(), data.size(), pk->key) == 0;
  }
  if (!ok) return std::unexpected(std::string(bad_signature));
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<uint8_t> global(sig->sig, sig->sig + 64);
  // The second signature covers the 64 signature bytes followed by the comment text without its
  // "trusted comment: " prefix, in that order.
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_sig, global.data(), global.size(), pk->key) != 0)
    return std::unexpected(std::string(bad_signature));
  return sig->trusted_comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // The prefix is 8 bytes long, so "file:a\tversion:1.2.3" gives "1.2.3" on the second pass.
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace orvane
