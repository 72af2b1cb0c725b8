#pragma once

// A developer aid: with QX_DUMP_DL set, selected graphics tasks have their display list
// summarised on standard error, after the scan has corrected it. The summary lists the
// viewports, texture rectangles, scissors, fill rectangles and colour images as they are met,
// then counts the triangles drawn under each distinct render state.
//
// Tasks are numbered from 0 in submission order since the process started, dumped or not.
// QX_DUMP_DL is the first task to dump, QX_DUMP_DL_COUNT how many (default 2) and
// QX_DUMP_DL_STEP the distance between them (default 1).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "glue/display_list_walk.h"

namespace glue {

// Whether task n is dumped for the three settings: first <= n < first + count * step and
// (n - first) a multiple of step. A step of 0 or below selects nothing.
bool dl_dump_selects(std::int64_t n, int first, int count, int step);

class DisplayListDumper {
public:
    // The value of an environment variable, or nothing when it is not set.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
    // Receives each output line (with its newline) as soon as it is produced.
    using LineSink = std::function<void(const std::string& line)>;

    // The program's dumper reads the process environment and writes to standard error.
    DisplayListDumper();
    DisplayListDumper(EnvironmentLookup environment, LineSink sink);

    // The graphics-task hook's second handler: numbers the task and, when selected, dumps its
    // display list. Each variable is looked up once, when first needed.
    void dump(const DisplayListMemory& memory, std::uint32_t task);

    // The number the next task will get.
    std::int64_t task_count() const { return task_count_; }

private:
    void summarise(const DisplayListMemory& memory, std::uint32_t task, std::int64_t number);

    EnvironmentLookup environment_;
    LineSink sink_;
    std::int64_t task_count_ = 0;
    bool looked_up_ = false;
    bool step_looked_up_ = false;
    std::optional<std::string> first_;
    std::optional<std::string> count_;
    std::optional<std::string> step_;
};

// The program's dumper, created at first use and kept to the end of the process.
DisplayListDumper& process_display_list_dumper();

// The second handler of the graphics-task hook: the program's dumper over the whole RDRAM
// window.
void dump_display_list(std::uint8_t* rdram, std::uint32_t task);

} // namespace glue
