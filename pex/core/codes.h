// codes.h: the engine's status codes are pex.h's (PEX_OK, PEX_E_*): 0 is success, a positive
// result is a value (a count, a state, a new id). The codes the layers return and the engine
// passes through are the same values (checked in codes.cpp). The texts registered for the codes
// -800 .. -790 are the engine's own.
#pragma once

#include <cstdint>

// The registered texts of -800 .. -790, entry i for the code i - 800.
extern const char* const kCodeTexts[11];

// Registers kCodeTexts as the texts of their codes (get_err_desc).
void RegisterCodeTexts();
