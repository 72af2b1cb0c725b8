// The files a drag source names in its list of URIs: only local files reach the installer, named
// as the file system names them.

#include <gtest/gtest.h>

#include "posix/uri_list.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs a raw list with the paths expected from it, in list order. An escape counts only
// with two hex digits after the percent sign: %20 becomes a space and %C3%A9 two bytes, while %zz
// and %4 stay as written. An escaped NUL drops its whole entry.
TEST(UriList, NamesTheLocalFilesInOrder) {
    struct Case {
        const char* name;
        const char* list;
        std::vector<fs::path> files;
    };
    const Case cases[] = {
        {"a file manager's list",
         "file:///home/p/a.pxm\r\nfile:///home/p/b.vlz\r\n",
         {"/home/p/a.pxm", "/home/p/b.vlz"}},
        {"line feeds alone, no end at the last", "file:///a\nfile:///b", {"/a", "/b"}},
        {"escapes decoded, a stray percent kept",
         "file:///tmp/first%20mod.pxm\r\nfile:///tmp/caf%C3%A9%zz%4\r\n",
         {"/tmp/first mod.pxm", "/tmp/caf\xC3\xA9%zz%4"}},
        {"this machine by name or as localhost",
         "file://pellona-box/x.pxm\r\nFILE://LocalHost/y.pxm\r\n",
         {"/x.pxm", "/y.pxm"}},
        {"no host at all", "file:/home/p/old.pxm\r\n", {"/home/p/old.pxm"}},
        {"comments and empty lines", "# from the file manager\r\n\r\nfile:///c.pxm\r\n", {"/c.pxm"}},
        {"what names no local file is left out",
         "https://example.com/mod.pxm\r\nfile://other-box/x.pxm\r\nfile:relative.pxm\r\nfile://\r\n"
         "file:///nul%00here\r\nsmb://share/x\r\nfile:///kept\r\n",
         {"/kept"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::local_files_of_uri_list(c.list, "pellona-box"), c.files);
    }
}

} // namespace
