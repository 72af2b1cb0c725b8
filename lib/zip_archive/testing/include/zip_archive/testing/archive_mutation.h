#pragma once

// Random damage to valid archives, for robustness tests and the fuzz driver: flipped bits,
// fields set to the values that break readers (0, all ones, the size itself), cut or grown tails
// and copied spans (which duplicate signatures in wrong places).

#include <cstdint>
#include <random>
#include <vector>

namespace zip_archive::testing {

// Applies one to four random mutations to `bytes`; never leaves it empty.
void mutate_archive(std::vector<std::uint8_t>& bytes, std::mt19937_64& random);

} // namespace zip_archive::testing
