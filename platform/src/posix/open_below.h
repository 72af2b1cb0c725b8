#pragma once

// Opening a path below a folder without passing any link, with the kernel's resolution flags
// where the kernel has them and one component at a time where it does not.

#include <string>

namespace platform::posix {

// Opens `relative` below the folder `folder` (a descriptor) with `flags` (O_PATH, or O_RDONLY
// and its companions; O_CLOEXEC is added), refusing links (-ELOOP) and a leading "/" (-EXDEV).
// `relative` holds no ".."; one that would leave the folder fails with -EXDEV. Returns the
// descriptor, or minus the error number.
int open_below(int folder, const std::string& relative, int flags);

// The same for kernels without the resolution flags (or a sandbox that refuses them): each
// component is opened on its own, links not followed, and checked before the next is looked
// up inside it. Every ".." fails with -EXDEV.
int open_below_by_components(int folder, const std::string& relative, int flags);

} // namespace platform::posix
