#pragma once

// The toolkit's set-up and everything a user of it includes.

#include "ui_toolkit/context.h"
#include "ui_toolkit/data_model.h"
#include "ui_toolkit/debugger.h"
#include "ui_toolkit/element.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/event.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/factory.h"
#include "ui_toolkit/input.h"
#include "ui_toolkit/property.h"
#include "ui_toolkit/property_parser.h"
#include "ui_toolkit/render_interface.h"
#include "ui_toolkit/stream_memory.h"
#include "ui_toolkit/style_sheet.h"
#include "ui_toolkit/style_sheet_specification.h"
#include "ui_toolkit/system_interface.h"
#include "ui_toolkit/types.h"
#include "ui_toolkit/variant.h"

namespace Rml {

namespace Style {
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
}

// Interfaces are installed before Initialise and stay the caller's. Without a system interface
// the toolkit keeps time with a steady clock and logs to the standard error stream.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

// Starts the toolkit (the font engine included); false when it cannot start.
bool Initialise();
// Destroys every context, font and registration; the interfaces stay installed.
void Shutdown();

// A new context; null before Initialise or when the name is taken.
Context* CreateContext(const String& name, Vector2i dimensions);
Context* GetContext(const String& name);

// Loads a font file as a face of its family. The weight is read from the font unless given; a
// fallback face serves characters the chosen family lacks. False (and logged) when the file
// cannot be read as a font.
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto);

// Releases the texture the toolkit loaded from `source`, so the next use loads it again.
void ReleaseTexture(const String& source);

} // namespace Rml
