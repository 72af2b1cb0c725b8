/*
 * Keeps a file dialog filter's name and spec as UTF-16 and converts both back to UTF-8 for the
 * chooser.
 */
#include "vaelo/file_filter.h"

#include "platform/utf_conversion.h"

namespace Vaelo {

FileFilter::FileFilter(const std::string& name, const std::string& spec)
    : name(win32::utf8ToUtf16(name)), spec(win32::utf8ToUtf16(spec)) {}

platform::FileChooserFilter FileFilter::chooserFilter() const {
    return platform::FileChooserFilter::from_spec(win32::utf16ToUtf8(name), win32::utf16ToUtf8(spec));
}

} // namespace Vaelo
