#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zip_archive/archive_bytes.h"
#include "zip_archive/central_directory.h"

namespace zip_archive {

// Opens the archive with libzip, reading through `archive`, and checks that it lists exactly
// `walked`, in order: the same names (unconverted bytes, or the UTF-8 name of a matching
// Unicode path field), sizes, methods and encryption. libzip reports an AES entry (method 99)
// by the method inside the encryption, so only its encryption is compared. On a difference, or
// when libzip refuses the archive, `error` says what differed.
bool libzip_agrees(const ArchiveBytes& archive, const std::vector<Entry>& walked, std::string& error);

} // namespace zip_archive
