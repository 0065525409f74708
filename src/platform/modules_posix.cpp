#include "platform/modules.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace tessary::platform {

namespace {

// The folder of the program's own file: modules are taken from there and
// nowhere else, whatever the environment says.
std::filesystem::path program_folder() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw ModuleError("The program's own folder is not known: " + error.message());
    return program.parent_path();
}

template <typename Table>
const Table& load(const char* file_name, const char* entry_name) {
    const std::filesystem::path file = program_folder() / file_name;
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw ModuleError("The program's part " + file.string() + " could not be loaded: " + ::dlerror());
    using Entry = const Table* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, entry_name));
    if (!entry) throw ModuleError(file.string() + " is not the program's part: it has no " + entry_name);
    return *entry();
}

// Loads once; a load that failed is tried again at the next call (the
// module may have been put back).
template <typename Table>
const Table& load_once(const char* file_name, const char* entry_name) {
    static const Table* loaded = nullptr;
    static std::mutex lock;
    std::lock_guard hold(lock);
    if (!loaded) loaded = &load<Table>(file_name, entry_name);
    return *loaded;
}

}  // namespace

const DesktopModule& desktop_module() {
    return load_once<DesktopModule>("libtessary-desktop.so", "tessary_desktop_module");
}

const HttpsModule& https_module() { return load_once<HttpsModule>("libtessary-https.so", "tessary_https_module"); }

}  // namespace tessary::platform
