// text_check.h: the one check of names and texts that come from outside.
#pragma once

#include <cstddef>
#include <cstdint>

// A text field must end inside its size and hold no line break. 0 or -1000.
int32_t CheckText(const char* text, size_t size);
// A project or product name: a text of 1..31 bytes that is also a safe folder name (not "." or
// "..", no '/', '\\', ':' or control character). 0 or -1000.
int32_t CheckFolderName(const char* name);
