/*
 * Keeps one process-wide folder path behind a mutex; readers get a copy, so a later set never
 * alters a path already returned.
 */
#include "plixo/config_path.h"

#include <mutex>
#include <utility>

namespace plixo {
namespace {

std::mutex config_path_mutex;
std::filesystem::path data_folder;

} // namespace

void set_config_path(std::filesystem::path path) {
    std::lock_guard lock(config_path_mutex);
    data_folder = std::move(path);
}

std::filesystem::path config_path() {
    std::lock_guard lock(config_path_mutex);
    return data_folder;
}

} // namespace plixo
