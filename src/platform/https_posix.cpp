// HTTPS through the HTTPS module (modules.hpp), which brings libcurl with it
// at the first fetch.
#include "platform/https.hpp"
#include "platform/modules.hpp"

namespace tessary::platform {

void https_get(const std::string& url, const HttpsOptions& options,
               const std::function<void(std::string_view chunk)>& on_chunk) {
    const HttpsModule* module = nullptr;
    try {
        module = &https_module();
    } catch (const ModuleError& e) {
        throw HttpsError(std::string("Cannot fetch ") + url + ": " + e.what());
    }
    module->https_get(url, options, on_chunk);
}

}  // namespace tessary::platform
