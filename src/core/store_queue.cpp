#include "core/store_queue.h"
