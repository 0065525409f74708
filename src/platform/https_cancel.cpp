// Cancelling a fetch: the same on every system; what an interrupt does is
// each implementation's own.
#include "platform/https.hpp"

#include <utility>

namespace tessary::platform {

void HttpsCancel::cancel() {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    if (interrupt_) interrupt_();
}

bool HttpsCancel::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

HttpsCancel::Registration::Registration(HttpsCancel* owner, std::function<void()> interrupt) : owner_(owner) {
    if (!owner_) return;
    std::lock_guard guard(owner_->lock_);
    if (owner_->cancelled_) {
        interrupt();
        return;
    }
    owner_->interrupt_ = std::move(interrupt);
}

HttpsCancel::Registration::~Registration() {
    if (!owner_) return;
    std::lock_guard guard(owner_->lock_);
    owner_->interrupt_ = nullptr;
}

}  // namespace tessary::platform
