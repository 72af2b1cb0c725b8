#include "vaelo/file_dialog.h"

namespace Vaelo {

// The chooser is a helper program here: the calling thread needs nothing.
void FileDialog::initialize() {}

void FileDialog::shutdown() {}

} // namespace Vaelo
