#include "core/filters.h"
