#include "oskit.h"
