#include <filesystem>
#include <utility>

#include "output/tls_connection.hpp"
#include "platform/programs.hpp"

namespace pacely {
namespace {

// The module's file, and the folder it is installed in as seen from the program's own folder.
constexpr const char* module_file = "pacely-tls.so";
constexpr const char* installed_folder = PACELY_TLS_MODULE_FOLDER;

struct LoadedModule {
    TlsConnectionFunction function = nullptr;
    std::string failure;
};

LoadedModule load_module() {
    const auto self = platform::own_executable();
    if (!self)
        return {nullptr, "TLS can't be loaded: the program's own file is unknown"};
    // Beside the program in a build tree, in its library folder once installed.
    const std::filesystem::path here = self->parent_path();
    for (const auto& file : {here / module_file, here / installed_folder / module_file}) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            continue;
        auto function = platform::module_function(file, tls_module_function);
        if (!function)
            return {nullptr, "TLS can't be loaded from " + file.string() + ": " + function.error()};
        return {reinterpret_cast<TlsConnectionFunction>(*function), {}};
    }
    return {nullptr, std::string("TLS can't be loaded: ") + module_file + " is neither beside " +
                         self->string() + " nor in " + (here / installed_folder).string()};
}

} // namespace

boost::system::result<std::unique_ptr<Connection>, std::string>
tls_connection(std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::string host,
               const TlsOptions& options) {
    static const LoadedModule module = load_module();
    if (module.function == nullptr)
        return module.failure;
    return module.function(std::move(endpoints), std::move(host), options);
}

} // namespace pacely
