#include "tagdb.h"
