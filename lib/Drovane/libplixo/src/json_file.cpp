#include "plixo/json_file.h"

#include <utility>

namespace plixo {

bool parse_json_stream(platform::InputFile stream, nlohmann::json& out, std::string* error) {
    if (!stream.is_open()) {
        if (error != nullptr) {
            *error = stream.status() == platform::FileReadStatus::TooLarge
                         ? "it is larger than " + std::to_string(platform::kMaxReplacedFileSize / (1024 * 1024)) +
                               " MiB"
                         : "it cannot be opened";
        }
        return false;
    }
    try {
        // The stream operator reads one value and leaves the rest unread; it takes no comments.
        nlohmann::json parsed;
        stream >> parsed;
        out = std::move(parsed);
        return true;
    } catch (const nlohmann::json::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

} // namespace plixo
