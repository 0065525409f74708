#include <windows.h>
// bcrypt.h needs the types windows.h defines.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/sha256.hpp"

namespace tessary::platform {

namespace {

[[noreturn]] void throw_status(const std::string& what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    std::string words = what;
    words += " (NTSTATUS ";
    words += code;
    words += ")";
    throw std::runtime_error(words);
}

// One provider for the whole program: opening it is slow, and CNG lets any
// thread create hashes from it. Never closed; the system drops it at exit.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) throw_status("cannot open the system's SHA-256", status);
        return opened;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    State() {
        // Since Windows 7 CNG keeps the hash object's memory itself.
        const NTSTATUS status = ::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
        if (!BCRYPT_SUCCESS(status)) throw_status("cannot start SHA-256", status);
    }
    ~State() { ::BCryptDestroyHash(hash); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    // BCryptHashData takes a ULONG length: feed larger messages in parts.
    constexpr std::size_t largest_part = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t part = std::min(bytes.size(), largest_part);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        const NTSTATUS status = ::BCryptHashData(state_->hash, data, static_cast<ULONG>(part), 0);
        if (!BCRYPT_SUCCESS(status)) throw_status("SHA-256 failed", status);
        bytes.remove_prefix(part);
    }
}

std::array<std::uint8_t, 32> Sha256::_finish() {
    std::array<std::uint8_t, 32> digest{};
    const NTSTATUS status = ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) throw_status("SHA-256 failed", status);
    return digest;
}

}  // namespace tessary::platform
