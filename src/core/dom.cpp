#include "core/dom.h"
