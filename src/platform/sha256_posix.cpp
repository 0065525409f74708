/*
 * Hashes through OpenSSL's EVP calls: the constructor sets up a context, update() feeds it and
 * _finish() closes it. A result other than 1 becomes a std::runtime_error. A moved-from Sha256 has
 * no state, so it may only be destroyed or assigned to.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "platform/sha256.hpp"

namespace tessary::platform {

namespace {

[[noreturn]] void throw_openssl_error(const std::string& what) {
    std::string words = what;
    if (unsigned long code = ERR_get_error(); code != 0) {
        words += ": ";
        words += ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "unknown error";
    }
    // Empties this thread's error queue, so leftover entries are not reported as the reason for a
    // later failure.
    ERR_clear_error();
    throw std::runtime_error(words);
}

}  // namespace

struct Sha256::State {
    State() : context(EVP_MD_CTX_new()) {
        if (!context) throw_openssl_error("cannot start SHA-256");
    }
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    EVP_MD_CTX* context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // If this throws, state_ is already built, so its destructor frees the context.
    if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) throw_openssl_error("cannot start SHA-256");
}

Sha256::~Sha256() = default;

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw_openssl_error("SHA-256 failed");
}

std::array<std::uint8_t, 32> Sha256::_finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // The length must also be exactly 32, the size of the array returned.
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
        throw_openssl_error("SHA-256 failed");
    }
    return digest;
}

}  // namespace tessary::platform
