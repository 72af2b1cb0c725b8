#pragma once

// The high-level interpreter of the game's graphics tasks. For each task the renderer context
// resets the RSP and calls `loadUCodeGBI` with the task's microcode addresses, which detects the
// microcode when they changed; the renderer application then hands the task's display list to
// `processDisplayLists`, which reads it in place in RDRAM, 8 bytes a command, and runs each
// command's handler from the current GBI. Raw RDP command buffers go through
// `processRDPLists` and the RDP-numbered GBI.
//
// Display lists are outside input: every walk is bounded in commands and nesting, and every
// command read lies inside RDRAM (or the raw buffer); a list that breaks a bound ends with one
// warning and leaves nothing behind for the next task.

#include <cstdint>

#include "vaelo/display_list.h"
#include "vaelo/gbi_manager.h"

namespace Vaelo {

class State;
class TimeSource;

class Interpreter {
public:
    // Commands one `processDisplayLists` or `processRDPLists` call runs at most: far beyond any
    // real frame, it stops a list that loops forever.
    static constexpr std::uint64_t commandLimit = 400000;
    // A list slower than this is reported under QX_PROF.
    static constexpr double slowListMilliseconds = 200.0;

    Interpreter();
    virtual ~Interpreter() = default;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setState(State* newState) { state = newState; }

    // Makes the command table of the microcode at these addresses the current one. Both
    // addresses are masked with 0xFFFFF8, and the microcode is detected again only when they
    // changed since the previous call. `fromTask` is true for the microcode a task starts with,
    // false for one that a display list loads in its middle. Virtual so that tests of the code
    // that drives the renderer can watch the call.
    virtual void loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask);

    // Runs the display list at physical `address`, whose first command is at `list` (null: none).
    // Virtual, like the two below, for the tests of the renderer application.
    virtual void processDisplayLists(std::uint32_t address, DisplayList* list);
    // Runs the raw RDP commands in [begin, end); a command cut by `end` is completed by the
    // start of the next call.
    virtual void processRDPLists(std::uint32_t address, DisplayList* begin, DisplayList* end);

    // For handlers that read the `count` commands after `*command`: whether they lie in what the
    // interpreter is walking (RDRAM for game lists, the buffer for raw RDP lists). When they do
    // not, a game list ends here with a warning (`*command` becomes null) and a raw RDP list goes
    // on; the handler then does nothing. Outside a walk (handlers called directly) it is true.
    bool canReadFollowing(DisplayList** command, std::uint32_t count);
    // Ends the game list being run with one warning: "[WARN] Display list 0x...: <reason>; the
    // list ends." `*command` becomes null. Outside a walk only the warning is printed.
    void endList(DisplayList** command, const char* reason);

    State* state = nullptr;
    GBIManager gbiManager;
    // The GBI of the last detected microcode; null before the first detection and after a
    // failed one.
    GBI* currentGBI = nullptr;
    // Commands with this byte go to `extendedHandler`; 0: extended commands off.
    std::uint8_t extendedOpcode = 0;
    GBIFunction extendedHandler = nullptr;
    std::uint32_t lastTextAddress = 0;
    std::uint32_t lastDataAddress = 0;
    // QX_PROF's slow-list report, and the clock it measures with.
    bool profile = false;
    TimeSource* clock = nullptr;

private:
    enum class Walk { None, GameList, RDPList };

    // The commands in [*command, *command + 1 + following) lie in the walked memory.
    bool readable(const DisplayList* command, std::uint32_t following) const;
    void runGameList(DisplayList* list, std::uint64_t& commandCount, double& slowest, std::uint32_t* slowestWords);
    void runRDPList(DisplayList* begin, DisplayList* end, std::uint64_t& commandCount);
    // Resets the walk and the return stack once a list is over, however it ended.
    void finishWalk();

    Walk walk = Walk::None;
    // The memory the walk may read, and whether the list has been ended by a bound.
    const std::uint8_t* readBegin = nullptr;
    const std::uint8_t* readEnd = nullptr;
    bool endedEarly = false;
    // A list skipped for want of a GBI was reported for the current microcode addresses.
    bool skippedListReported = false;
};

// The interpreter a handler runs under (the State's), or null.
Interpreter* interpreterOf(State* state);

} // namespace Vaelo
