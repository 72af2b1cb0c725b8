#pragma once

// One entry of the file-type list the inspector's open and save dialogs show (texture-pack
// archives, preset libraries, replacement images, TMEM and shader dumps), in the wide form the
// Windows file dialog takes.

#include <string>

#include "platform/file_chooser.h"

namespace Vaelo {

struct FileFilter {
    // Both strings are UTF-8, converted strictly: text that is not well-formed throws
    // win32::Utf8ConversionException and no filter is made.
    FileFilter(const std::string& name, const std::string& spec);

    // The text the dialog shows for the filter.
    std::u16string name;
    // The extensions without dots, separated by commas ("dds,png").
    std::u16string spec;

    // The same entry in the form the desktop's file chooser takes.
    platform::FileChooserFilter chooserFilter() const;
};

} // namespace Vaelo
