#include "core/page_nav.h"
