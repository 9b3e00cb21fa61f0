#include "core/cdp_client.h"
