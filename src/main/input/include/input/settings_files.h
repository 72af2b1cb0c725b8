#pragma once

// Loading the four settings files at start-up and writing them back when the configuration
// menu closes. Neither raises: a file-system failure is reported as a warning and the
// settings fall back to their defaults.

namespace plixo {

// Reads general.json, graphics.json, controls.json and sound.json from the data folder, in
// that order, creating the folder first. A file that cannot be read, even from its backup,
// is replaced by defaults and written anew; a file that was read is never rewritten here.
void load_config();

// Writes all four files, in the same order, to the data folder. Writes nothing when there is
// no data folder.
void save_config();

// Writes graphics.json alone, as save_config would: for a graphics setting the program itself
// changed (the renderer's fallback from a graphics API that could not start).
void save_graphics_settings();

} // namespace plixo
