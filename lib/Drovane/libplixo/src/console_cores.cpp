#include "plixo/console_cores.h"

namespace plixo {
namespace {

// Constant-initialised, so natives called during static initialisation of other units
// already see the real services.
constinit ConsoleCores installed_cores{};

} // namespace

const ConsoleCores& console_cores() {
    return installed_cores;
}

void set_console_cores(const ConsoleCores& cores) {
    installed_cores = cores;
}

} // namespace plixo
