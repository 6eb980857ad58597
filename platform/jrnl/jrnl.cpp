#include "jrnl.h"
