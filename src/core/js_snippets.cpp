#include "core/js_snippets.h"
