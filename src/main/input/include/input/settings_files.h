#pragma once

// Loading the four settings files at start-up and writing them back when the configuration
// menu closes and when the program ends. Neither raises: a file-system failure is reported as
// a warning and the settings fall back to their defaults.
//
// A file whose write failed stays pending: every later save writes it again, and so does the
// program's end, orderly or forced. The player is told once (through the settings hooks' error
// message, or at the end through thalvix::report_error_at_end) when a write fails, and again
// only after every file was written since.

namespace plixo {

// Reads general.json, graphics.json, controls.json and sound.json from the data folder, in
// that order, creating the folder first. A file that cannot be read, even from its backup,
// is replaced by defaults and written anew; a file that was read is never rewritten here. A
// file that does not parse is first kept aside (set_aside_damaged_json), and the player is told
// once, in one message, which files were and where they are. The first call, once it has read
// the files, also has the forced end of the program (thalvix's pre-exit flushes) run
// save_changed_config.
void load_config();

// Writes all four files, in the same order, to the data folder. Writes nothing when there is
// no data folder.
void save_config();

// At the program's end: writes each file whose values changed since it was last read or
// written, or whose last write failed (graphics.json holds the live graphics settings, so
// changes the menu has not applied are not written). Never a file this run has not read (or
// written): before load_config the values are defaults, and the file keeps what it holds.
// Writes nothing when there is no data folder.
// A failure is told through thalvix::report_error_at_end: the end never waits for the player.
void save_changed_config();

// Writes graphics.json alone, as save_config would: for a graphics setting the program itself
// changed (the renderer's fallback from a graphics API that could not start).
void save_graphics_settings();

} // namespace plixo
