// script_builtins.h: the functions that the library adds to the script language of the flows
// (jump, print, the flow controls by id and the work plates), registered by pex_init.
// Implemented by: script_builtins.cpp.
#pragma once

// Registers the thirteen built-ins with the script engine, in their fixed order. Scripts
// compiled afterwards may call them; the registration outlives pex_deinit.
void RegisterScriptBuiltins();
