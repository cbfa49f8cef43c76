// The plug-in's own state: the record the player holds, and the endpoint
// window's life from init to quit.
#pragma once

#include "protocol/plugin_record.h"

// The one record, module-static and writable; the player writes hwndParent
// and hDllInstance into it before init. Nothing in the module copies them.
extern winampGeneralPurposePlugin pluginRecord;

// Registers the endpoint window class under the instance unless it is
// registered there already, and creates the hidden endpoint window on the
// calling thread. Failures are not examined.
void CreateEndpointWindow(HINSTANCE instance);

// Destroys the endpoint window; the class stays registered.
void DestroyEndpointWindow();
